/*
 * Connect builds the whole connection in order: TCP socket, TLS context with the CA, handshake,
 * then the reply reader. After that a command goes through Append, which formats it into a byte
 * queue, and GetReply, which writes the queue and reads until the reader has a full reply. Command
 * is one of each. The queue, the reader and the failure flag live in Impl and have no lock, so one
 * thread at a time may use a peer.
 */
#include "bench/recorder/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/handles/handle.h"
#include "platform/handles/unique_fd.h"

namespace bench {

// Members are destroyed in reverse order, so the SSL object goes before its context and before the
// descriptor it reads and writes.
struct TlsPeer::Impl {
  handles::UniqueFd fd;
  handles::Handle<SSL_CTX, SSL_CTX_free> ctx;
  handles::Handle<SSL, SSL_free> ssl;
  handles::Handle<redisReader, redisReaderFree> reader;
  std::string queued;  // commands appended and not written yet
  // Never reset: once set, each later GetReply returns nullptr, since a command missing from the
  // stream would pair later replies with the wrong commands.
  bool failed = false;  // a command could not be formatted
};

TlsPeer::TlsPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsPeer::~TlsPeer() = default;

std::unique_ptr<TlsPeer> TlsPeer::Connect(const std::string& host, int port, const std::string& ca_file,
                                          std::string* why) {
  auto impl = std::make_unique<Impl>();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    *why = "an IPv4 address is needed: " + host;
    return nullptr;
  }
  impl->fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->fd || ::connect(impl->fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    *why = "connect failed";
    return nullptr;
  }
  // Without this, a small command could be held back until the peer acknowledges earlier data,
  // which would distort the timings.
  const int on = 1;
  (void)::setsockopt(impl->fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!impl->ctx || SSL_CTX_load_verify_locations(impl->ctx.get(), ca_file.c_str(), nullptr) != 1) {
    *why = "cannot read " + ca_file;
    return nullptr;
  }
  SSL_CTX_set_verify(impl->ctx.get(), SSL_VERIFY_PEER, nullptr);
  impl->ssl.reset(SSL_new(impl->ctx.get()));
  // Ties the certificate to the address dialled; a valid chain to the CA alone would accept any
  // server that CA has signed. It must be set before the handshake.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(impl->ssl.get()), host.c_str());
  SSL_set_fd(impl->ssl.get(), impl->fd.get());
  if (SSL_connect(impl->ssl.get()) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    *why = text;
    return nullptr;
  }
  impl->reader.reset(redisReaderCreate());
  return std::unique_ptr<TlsPeer>(new TlsPeer(std::move(impl)));
}

redisReply* TlsPeer::Command(int argc, const char** argv, const size_t* lens) {
  Append(argc, argv, lens);
  return GetReply();
}

void TlsPeer::Append(int argc, const char** argv, const size_t* lens) {
  char* cmd = nullptr;
  const int len = redisFormatCommandArgv(&cmd, argc, argv, lens);
  if (len < 0) {
    impl_->failed = true;
    return;
  }
  impl_->queued.append(cmd, static_cast<size_t>(len));
  redisFreeCommand(cmd);
}

redisReply* TlsPeer::GetReply() {
  if (impl_->failed) return nullptr;
  if (!impl_->queued.empty()) {
    const int len = static_cast<int>(impl_->queued.size());
    const int written = SSL_write(impl_->ssl.get(), impl_->queued.data(), len);
    impl_->queued.clear();
    if (written != len) return nullptr;
  }
  char buf[16 * 1024];
  for (;;) {
    void* reply = nullptr;
    // The reader is asked before the socket because one read may have brought several pipelined
    // replies; reading first could block for bytes that have already arrived.
    if (redisReaderGetReply(impl_->reader.get(), &reply) != REDIS_OK) return nullptr;
    if (reply != nullptr) return static_cast<redisReply*>(reply);
    const int n = SSL_read(impl_->ssl.get(), buf, sizeof buf);
    if (n <= 0 || redisReaderFeed(impl_->reader.get(), buf, static_cast<size_t>(n)) != REDIS_OK) return nullptr;
  }
}

}  // namespace bench
