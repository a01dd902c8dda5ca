#include "testing/kafka/sasl_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>

#include "testing/kafka/scram.h"

namespace testsupport {
namespace {

constexpr std::int16_t kSaslHandshake = 17;
constexpr std::int16_t kApiVersions = 18;
constexpr std::int16_t kSaslAuthenticate = 36;
constexpr std::int16_t kUnsupportedSaslMechanism = 33;
constexpr std::int16_t kSaslAuthenticationFailed = 58;

// ---- the wire: big-endian integers, sizes before strings and bytes ----

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool Ok() const { return ok_; }
  std::string_view Rest() const { return data_.substr(at_); }
  std::size_t At() const { return at_; }

  std::uint64_t Int(int bytes) {
    if (!Has(static_cast<std::size_t>(bytes))) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(data_[at_++]);
    return v;
  }
  std::int16_t Int16() { return static_cast<std::int16_t>(Int(2)); }
  std::int32_t Int32() { return static_cast<std::int32_t>(Int(4)); }
  std::uint64_t UVarint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64 && Has(1); shift += 7) {
      const auto b = static_cast<unsigned char>(data_[at_++]);
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    ok_ = false;
    return 0;
  }
  std::string_view Take(std::size_t n) {
    if (!Has(n)) return {};
    const std::string_view out = data_.substr(at_, n);
    at_ += n;
    return out;
  }
  std::string_view String() {  // int16 size, -1 for null
    const std::int16_t n = Int16();
    return n < 0 ? std::string_view() : Take(static_cast<std::size_t>(n));
  }
  std::string_view Bytes() {  // int32 size
    const std::int32_t n = Int32();
    return n < 0 ? std::string_view() : Take(static_cast<std::size_t>(n));
  }
  void SkipTags() {
    for (std::uint64_t n = UVarint(); n > 0 && ok_; --n) {
      (void)UVarint();
      (void)Take(UVarint());
    }
  }

 private:
  bool Has(std::size_t n) {
    if (at_ + n > data_.size()) ok_ = false;
    return ok_;
  }
  std::string_view data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void PutInt(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void PutUVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void PutString(std::string& out, std::string_view s) {
  PutInt(out, s.size(), 2);
  out.append(s);
}
void PutBytes(std::string& out, std::string_view s) {
  PutInt(out, s.size(), 4);
  out.append(s);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads n bytes unless the peer closes or stop becomes readable.
bool ReadAll(int fd, int stop, std::string& out, std::size_t n) {
  out.clear();
  while (out.size() < n) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    char buf[4096];
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

// One size-prefixed frame (the size not included); nullopt at the end.
std::optional<std::string> ReadFrame(int fd, int stop) {
  std::string size;
  if (!ReadAll(fd, stop, size, 4)) return std::nullopt;
  const auto n = static_cast<std::size_t>(Reader(size).Int32());
  if (n > (64u << 20)) return std::nullopt;
  std::string body;
  if (!ReadAll(fd, stop, body, n)) return std::nullopt;
  return body;
}

bool WriteFrame(int fd, std::string_view body) {
  std::string out;
  PutInt(out, body.size(), 4);
  out.append(body);
  return WriteAll(fd, out);
}

// The broker's ApiVersions reply with SaslHandshake and SaslAuthenticate
// (versions 0 to 1) in place of any entries of theirs; an error reply or one
// that does not read as expected stays as it is.
std::string WithSasl(const std::string& reply, std::int16_t version) {
  Reader r(reply);
  const std::int32_t correlation = r.Int32();
  const std::int16_t error = r.Int16();
  if (!r.Ok() || error != 0) return reply;
  const bool flexible = version >= 3;
  const std::uint64_t count = flexible ? r.UVarint() - 1 : static_cast<std::uint64_t>(r.Int32());
  std::vector<std::string_view> kept;
  std::size_t entries = 0;
  for (std::uint64_t i = 0; i < count && r.Ok(); ++i) {
    const std::size_t start = r.At();
    Reader key(r.Rest());
    const std::int16_t api = key.Int16();
    (void)r.Take(6);
    if (flexible) r.SkipTags();
    const std::string_view entry = std::string_view(reply).substr(start, r.At() - start);
    if (api != kSaslHandshake && api != kSaslAuthenticate) kept.push_back(entry);
    ++entries;
  }
  if (!r.Ok() || entries != count) return reply;
  std::string out;
  PutInt(out, static_cast<std::uint32_t>(correlation), 4);
  PutInt(out, 0, 2);
  const std::size_t total = kept.size() + 2;
  if (flexible) {
    PutUVarint(out, total + 1);
  } else {
    PutInt(out, total, 4);
  }
  for (std::string_view e : kept) out.append(e);
  for (std::int16_t api : {kSaslHandshake, kSaslAuthenticate}) {
    PutInt(out, static_cast<std::uint16_t>(api), 2);
    PutInt(out, 0, 2);
    PutInt(out, 1, 2);
    if (flexible) PutUVarint(out, 0);
  }
  out.append(r.Rest());  // throttle time and tags
  return out;
}

// The request header of a non-flexible request: key, version, correlation
// id, client id; the reader is left at the body.
struct Header {
  std::int16_t api = 0;
  std::int16_t version = 0;
  std::int32_t correlation = 0;
};
Header ReadHeader(Reader& r) {
  Header h;
  h.api = r.Int16();
  h.version = r.Int16();
  h.correlation = r.Int32();
  return h;
}

std::string AuthenticateReply(const Header& h, std::int16_t error, std::string_view message,
                              std::string_view auth_bytes) {
  std::string out;
  PutInt(out, static_cast<std::uint32_t>(h.correlation), 4);
  PutInt(out, static_cast<std::uint16_t>(error), 2);
  if (error == 0) {
    PutInt(out, 0xffff, 2);  // no message
  } else {
    PutString(out, message);
  }
  PutBytes(out, auth_bytes);
  if (h.version >= 1) PutInt(out, 0, 8);  // no session lifetime
  return out;
}

// Passes bytes both ways until one side closes or stop is readable.
void Splice(int a, int b, int stop) {
  char buf[16384];
  while (true) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) return;
      if (!WriteAll(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
    }
  }
}

handles::UniqueFd Connect(const std::string& address) {
  const auto colon = address.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1) return {};
  handles::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return {};
  return fd;
}

std::string Nonce() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 24; ++i) out.push_back(kChars[rd() % (sizeof kChars - 1)]);
  return out;
}

}  // namespace

errors::Result<std::unique_ptr<SaslFront>> SaslFront::Start(SaslFrontOptions options) {
  if (options.mechanism != "PLAIN" && options.mechanism != "SCRAM-SHA-256" && options.mechanism != "SCRAM-SHA-512") {
    return {nullptr, errors::New("sasl front: no such mechanism " + options.mechanism)};
  }
  std::unique_ptr<SaslFront> front(new SaslFront(std::move(options)));
  front->listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (!front->listener_ || ::bind(front->listener_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(front->listener_.get(), 64) != 0 ||
      ::getsockname(front->listener_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return {nullptr, errors::New(std::string("sasl front: listen: ") + std::strerror(errno))};
  }
  front->port_ = ntohs(sa.sin_port);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {nullptr, errors::New("sasl front: pipe")};
  front->stop_read_.reset(pipe_fds[0]);
  front->stop_write_.reset(pipe_fds[1]);
  front->acceptor_ = std::thread([f = front.get()] { f->Accept(); });
  return {std::move(front), errors::Error{}};
}

SaslFront::~SaslFront() {
  (void)!::write(stop_write_.get(), "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mu_);
  for (auto& t : connections_) t.join();
}

void SaslFront::Accept() {
  while (true) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    handles::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, c = std::move(client)]() mutable { Serve(std::move(c)); });
  }
}

void SaslFront::Serve(handles::UniqueFd client) {
  const int stop = stop_read_.get();
  handles::UniqueFd broker = Connect(options_.backend);
  if (!broker) return;
  std::optional<ScramServer> scram;
  if (options_.mechanism != "PLAIN") {
    std::string salt = Nonce();
    scram.emplace(options_.mechanism == "SCRAM-SHA-256" ? ScramHash::kSha256 : ScramHash::kSha512,
                  options_.username, options_.password, Nonce(), salt);
  }
  bool handshaken = false;
  int scram_step = 0;
  while (true) {
    const auto request = ReadFrame(client.get(), stop);
    if (!request) return;
    Reader r(*request);
    const Header h = ReadHeader(r);
    if (h.api == kApiVersions) {
      if (!WriteFrame(broker.get(), *request)) return;
      const auto reply = ReadFrame(broker.get(), stop);
      if (!reply || !WriteFrame(client.get(), WithSasl(*reply, h.version))) return;
      continue;
    }
    (void)r.String();  // client id
    if (h.api == kSaslHandshake && h.version >= 1) {
      const std::string_view mechanism = r.String();
      handshaken = mechanism == options_.mechanism;
      std::string out;
      PutInt(out, static_cast<std::uint32_t>(h.correlation), 4);
      PutInt(out, handshaken ? 0 : static_cast<std::uint16_t>(kUnsupportedSaslMechanism), 2);
      PutInt(out, 1, 4);
      PutString(out, options_.mechanism);
      if (!WriteFrame(client.get(), out) || !handshaken) return;
      continue;
    }
    if (h.api != kSaslAuthenticate || !handshaken) return;  // nothing else before authentication
    const std::string_view auth = r.Bytes();
    if (!r.Ok()) return;
    std::optional<std::string> answer;  // nullopt: refused
    bool done = false;
    if (!scram) {
      // "authzid NUL user NUL password"
      const auto first = auth.find('\0');
      const auto second = first == std::string_view::npos ? first : auth.find('\0', first + 1);
      if (second != std::string_view::npos && auth.substr(first + 1, second - first - 1) == options_.username &&
          auth.substr(second + 1) == options_.password) {
        answer = "";
        done = true;
      }
    } else {
      // The client's first message, then its final one.
      auto [reply, err] = scram_step == 0 ? scram->First(auth) : scram->Final(auth);
      if (!err) answer = reply;
      done = scram_step++ == 1;
    }
    if (!answer) {
      ++refused_;
      (void)WriteFrame(client.get(), AuthenticateReply(h, kSaslAuthenticationFailed,
                                                        "Authentication failed: Invalid username or password", ""));
      return;
    }
    if (!WriteFrame(client.get(), AuthenticateReply(h, 0, "", *answer))) return;
    if (done) break;
  }
  ++authenticated_;
  Splice(client.get(), broker.get(), stop);
}

}  // namespace testsupport
