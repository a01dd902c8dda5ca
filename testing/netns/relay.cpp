/*
 * Runs socat inside a namespace as a child Process and turns its state into answers: Start returns
 * once the listening address shows up for the child's pid, and Connections counts lines in its
 * standard error. The Relay owns the Process, and destroying it ends the whole process group.
 */
#include "testing/netns/relay.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "testing/net/listening.h"
#include "testing/wait/eventually.h"

namespace testsupport {

// The negative pid addresses the group, which the child leads since its start. Process's own
// destructor then reaps the leader.
Relay::~Relay() {
  // socat serves each connection in a child of its own, in its process group.
  if (process_->Started()) ::kill(-process_->Pid(), SIGKILL);
}

errors::Result<std::unique_ptr<Relay>> Relay::Start(const std::string& netns, const std::string& listen_host,
                                                    int listen_port, const std::string& target,
                                                    const TlsEndpoint& tls) {
  std::string listen = (tls.Enabled() ? "OPENSSL-LISTEN:" : "TCP-LISTEN:") + std::to_string(listen_port) +
                       ",bind=" + listen_host + ",reuseaddr,fork";
  // The relay shows its certificate; it asks for one only with client_ca_file.
  if (tls.Enabled()) {
    listen += ",cert=" + tls.cert_file + ",key=" + tls.key_file;
    listen += tls.client_ca_file.empty() ? ",verify=0" : ",verify=1,cafile=" + tls.client_ca_file;
  }
  Process::Options options;
  // -d -d: a line per accepted connection, which Connections counts.
  options.argv = {"ip", "netns", "exec", netns, "socat", "-d", "-d", listen, "TCP:" + target};
  options.die_with_parent = true;
  auto process = std::make_unique<Process>(std::move(options));
  if (!process->Started()) return {nullptr, errors::New("relay: " + process->Stderr())};
  const std::string address = listen_host + ":" + std::to_string(listen_port);
  const pid_t pid = process->Pid();
  // ip replaces itself with socat, so the pid of the child is that of the listener.
  const bool listening = Eventually([&] {
    const auto addresses = ListeningAddresses(pid);
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
  });
  if (!listening) {
    // Ended and waited for before the message is built, so that the error text has what socat
    // wrote last.
    process->Signal(SIGKILL);
    (void)process->Wait(std::chrono::seconds(10));
    return {nullptr, errors::New("relay on " + address + " in " + netns + " does not listen: " + process->Stderr())};
  }
  return {std::unique_ptr<Relay>(new Relay(std::move(process), listen_port)), errors::Error{}};
}

std::size_t Relay::Connections() const {
  static constexpr std::string_view kAccepted = " accepting connection from ";
  const std::string err = process_->Stderr();
  std::size_t n = 0;
  for (auto pos = err.find(kAccepted); pos != std::string::npos; pos = err.find(kAccepted, pos + 1)) ++n;
  return n;
}

}  // namespace testsupport
