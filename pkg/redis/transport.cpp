/*
 * Moves bytes over one non-blocking TCP connection, plain or under TLS, with time limits kept by
 * poll. Dial resolves, connects and, given a TLS context, completes the handshake before it hands
 * out the transport. Handshake, Write and Read share one pattern: try the call, wait for the
 * direction it needs if it would block, try again. The TLS session reaches the socket through a
 * custom BIO, whose callbacks leave errno in the shared Socket for TlsError. OpenSSL's error queue
 * belongs to the thread, so it is emptied before calls whose result is judged by it.
 */
#include "pkg/redis/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "pkg/redis/tls_errors.h"
#include "platform/textfmt/textfmt.h"

namespace redis {

// Held on the heap because the BIO and the message callback keep raw pointers to it, which must
// stay valid when the owning pointer is moved.
struct Transport::Socket {
  handles::UniqueFd fd;
  int last_errno = 0;  // of the last send or recv that failed
  bool cert_requested = false;  // the server asked for a client certificate
  bool ticket_seen = false;     // a session ticket came after the handshake
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kKeepAliveIdle = 15;  // seconds, as hiredis's redisEnableKeepAlive
// 15 / 3 = 5 seconds between probes. With three probes, a silent peer on an idle connection is
// given up after about 15 + 3 * 5 = 30 seconds.
constexpr int kKeepAliveInterval = kKeepAliveIdle / 3;
constexpr int kKeepAliveCount = 3;

using AddrInfoPtr = handles::Handle<addrinfo, freeaddrinfo>;

// EINTR counts as well: the call did nothing and can simply be made again.
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// poll() on one descriptor, again after a signal with the time that is left.
int PollFor(int fd, short events, milliseconds timeout) {
  // The deadline is fixed once so that signals cannot stretch the wait: with 5000 ms and a signal
  // after 1200, the next poll gets about 3800.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{fd, events, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // Clamped at 0 because a negative timeout makes poll wait without end, and at INT_MAX because
    // poll takes an int.
    const int n = ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(0, std::min<milliseconds::rep>(left.count(), INT_MAX))));
    if (n >= 0 || errno != EINTR) return n;
  }
}

void TuneSocket(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // best effort, as hiredis
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdle, sizeof kKeepAliveIdle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveInterval, sizeof kKeepAliveInterval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveCount, sizeof kKeepAliveCount);
}

// The system's failure of a call on the socket, in hiredis's words and kinds.
errors::Error SystemError(std::string_view addr, int saved_errno, std::string_view prefix = {}) {
  // All three mean that time ran out. Callers whose own wait expired pass EAGAIN or ETIMEDOUT to
  // get this same error.
  if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK || saved_errno == ETIMEDOUT) {
    return textfmt::Errorf(errors::Kind::kTimeout, "redis %s: i/o timeout", addr);
  }
  const std::string reason = std::strerror(saved_errno);
  if (prefix.empty()) return textfmt::Errorf(errors::Kind::kUnavailable, "redis %s: %s", addr, reason);
  return textfmt::Errorf(errors::Kind::kUnavailable, "redis %s: %s: %s", addr, prefix, reason);
}

// Waits for a non-blocking connect to end.
errors::Error FinishConnect(int fd, std::string_view addr, milliseconds timeout) {
  const int n = PollFor(fd, POLLOUT, timeout);
  if (n < 0) return SystemError(addr, errno, "poll(2)");
  if (n == 0) return SystemError(addr, ETIMEDOUT);
  // A socket turns writable when the connect ends, whether it succeeded or failed; SO_ERROR tells
  // which.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return SystemError(addr, errno, "getsockopt(SO_ERROR)");
  if (err != 0) return SystemError(addr, err);
  return {};
}

// The first IPv4 addresses of host, else its IPv6 ones, as hiredis looks them up.
errors::Result<AddrInfoPtr> Resolve(const HostPort& target, std::string_view addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  const std::string port = std::to_string(target.port);
  addrinfo* found = nullptr;
  int rv = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
  // IPv6 is asked for only when the IPv4 lookup fails. If both fail, the error text is that of the
  // second lookup.
  if (rv != 0) {
    hints.ai_family = AF_INET6;
    rv = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
  }
  if (rv != 0) return {nullptr, textfmt::Errorf(errors::Kind::kUnavailable, "redis %s: %s", addr, ::gai_strerror(rv))};
  return {AddrInfoPtr(found), errors::Error{}};
}

// The TLS layer's I/O: send and recv on the socket, the errno of a failure
// kept for the error text, and never SIGPIPE.
int BioWrite(BIO* bio, const char* data, int len) {
  auto* socket = static_cast<Transport::Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(socket->fd.get(), data, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0) {
    socket->last_errno = errno;
    // The retry flag is what makes SSL_get_error answer WANT_WRITE; without it a full send buffer
    // would look like a broken connection.
    if (WouldBlock(errno)) BIO_set_retry_write(bio);
  }
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int len) {
  auto* socket = static_cast<Transport::Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // At the end of the stream recv returns 0 and last_errno is left as it was, which TlsError
  // relies on to tell a close from a failure.
  const ssize_t n = ::recv(socket->fd.get(), data, static_cast<size_t>(len), 0);
  if (n < 0) {
    socket->last_errno = errno;
    if (WouldBlock(errno)) BIO_set_retry_read(bio);
  }
  return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and needs success for it. Nothing is buffered here,
// so there is nothing to do; other requests are answered with 0.
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  // BIO_read and BIO_write refuse a BIO that is not marked initialised.
  BIO_set_init(bio, 1);
  return 1;
}

// Built once, on first use, and shared by the connections of all threads. Null if the allocation
// failed, which Handshake checks.
const BIO_METHOD* SocketMethod() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "redis socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;  // kept for the process's life
  }();
  return method;
}

// Watches the handshake messages the server sends.
void OnMessage(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  // Only handshake messages from the server matter; write_p is non-zero for those this side sends.
  // The first byte of a handshake message is its type.
  if (write_p != 0 || content_type != SSL3_RT_HANDSHAKE || len == 0) return;
  auto* socket = static_cast<Transport::Socket*>(arg);
  const auto type = static_cast<const unsigned char*>(buf)[0];
  if (type == SSL3_MT_CERTIFICATE_REQUEST) socket->cert_requested = true;
  if (type == SSL3_MT_NEWSESSION_TICKET) socket->ticket_seen = true;
}

bool IsIpAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Transport::Transport(std::unique_ptr<Socket> socket, std::string addr, milliseconds io_timeout)
    : socket_(std::move(socket)), addr_(std::move(addr)), io_timeout_(io_timeout) {}

Transport::~Transport() {
  // A close_notify when it can go at once; the server needs none.
  if (ssl_ && SSL_is_init_finished(ssl_.get())) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }
}

// dial_timeout limits the connect and then, counted afresh, the handshake: with 3000 ms the two
// together may take about 6000. io_timeout applies to later reads and writes.
errors::Result<std::unique_ptr<Transport>> Transport::Dial(const HostPort& target, std::string_view addr,
                                                           milliseconds dial_timeout, milliseconds io_timeout,
                                                           const TlsContext* tls) {
  auto [found, rerr] = Resolve(target, addr);
  if (rerr) return {nullptr, rerr};
  auto socket = std::make_unique<Socket>();
  int last_errno = 0;
  // The next address is tried only when no socket could be made or connect reports at once that
  // the host is unreachable. Any other failure, a time-out included, ends the dial.
  for (const addrinfo* p = found.get(); p != nullptr; p = p->ai_next) {
    handles::UniqueFd fd(::socket(p->ai_family, p->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, p->ai_protocol));
    if (!fd) {
      last_errno = errno;
      continue;
    }
    if (::connect(fd.get(), p->ai_addr, p->ai_addrlen) != 0) {
      if (errno == EHOSTUNREACH) {
        last_errno = errno;
        continue;
      }
      // EINPROGRESS is the normal answer of a non-blocking connect; its outcome is collected by
      // FinishConnect.
      if (errno != EINPROGRESS) return {nullptr, SystemError(addr, errno)};
      if (errors::Error err = FinishConnect(fd.get(), addr, dial_timeout)) return {nullptr, err};
    }
    TuneSocket(fd.get());
    socket->fd = std::move(fd);
    break;
  }
  if (!socket->fd) {
    return {nullptr, textfmt::Errorf(errors::Kind::kUnavailable, "redis %s: Can't create socket: %s", addr,
                                     std::strerror(last_errno))};
  }
  // From here the transport owns the socket, so a failed handshake closes it on return.
  std::unique_ptr<Transport> transport(new Transport(std::move(socket), std::string(addr), io_timeout));
  if (tls != nullptr) {
    if (errors::Error err = transport->Handshake(*tls, target.host, dial_timeout)) return {nullptr, err};
  }
  return {std::move(transport), errors::Error{}};
}

errors::Error Transport::Handshake(const TlsContext& tls, const std::string& host, milliseconds dial_timeout) {
  ERR_clear_error();
  SslPtr ssl(SSL_new(tls.get()));
  BIO* bio = SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (!ssl || bio == nullptr) {
    // No session owns the BIO yet, so it is freed here; BIO_free accepts null.
    BIO_free(bio);
    return textfmt::Errorf(errors::Kind::kFailed, "redis %s: tls: %s", addr_, TakeTlsReason());
  }
  BIO_set_data(bio, socket_.get());
  SSL_set_bio(ssl.get(), bio, bio);  // the session owns the BIO from here
  const std::string& name = tls.options().server_name.empty() ? host : tls.options().server_name;
  // The name to expect has to be set before the handshake, since OpenSSL compares it while
  // verifying the certificate. Without it any certificate from an accepted CA would pass.
  if (tls.options().verify) {
    const int named = IsIpAddress(name) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str())
                                        : SSL_set1_host(ssl.get(), name.c_str());
    if (named != 1) return textfmt::Errorf(errors::Kind::kInvalid, "redis %s: tls: bad server name %q", addr_, name);
  }
  // SNI carries host names only, so a literal address is left out. It is sent even with verify
  // off, because the server may choose its certificate by it.
  if (!IsIpAddress(name)) (void)SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  SSL_set_msg_callback(ssl.get(), OnMessage);
  SSL_set_msg_callback_arg(ssl.get(), socket_.get());
  SSL_set_connect_state(ssl.get());
  // Stored before the loop because TlsError and AwaitVerdict work on ssl_.
  ssl_ = std::move(ssl);

  const auto deadline = Clock::now() + dial_timeout;
  for (;;) {
    ERR_clear_error();
    // Cleared each round: an EAGAIN left from the previous one would turn a plain close by the
    // server into a time-out in TlsError.
    socket_->last_errno = 0;
    const int rc = SSL_do_handshake(ssl_.get());
    if (rc == 1) return AwaitVerdict(deadline);
    const int code = SSL_get_error(ssl_.get(), rc);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
      // Built before ssl_ is reset, since the verification result is read from the session.
      errors::Error err = TlsError(code, socket_->last_errno);
      ssl_.reset();  // no close_notify after a failed handshake
      return err;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // The deadline may already have passed; then this is one poll without waiting. The same
    // deadline goes on to AwaitVerdict.
    auto [ready, werr] = Wait(code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, std::max(left, milliseconds(0)));
    if (werr) return werr;
    if (!ready) return SystemError(addr_, ETIMEDOUT);
  }
}

errors::Error Transport::AwaitVerdict(Clock::time_point deadline) {
  // With TLS 1.3 the client's handshake ends before the server has checked
  // the client's certificate: a refusal would come as an alert, and could be
  // lost to a reset if a command went first. The server's first session
  // ticket says it took the certificate; a server that sends none is waited
  // for until the dial time-out, then taken as it is.
  if (!socket_->cert_requested || SSL_version(ssl_.get()) != TLS1_3_VERSION) return {};
  while (!socket_->ticket_seen) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    auto [ready, werr] = Wait(POLLIN, std::max(left, milliseconds(0)));
    if (werr) return werr;
    if (!ready) return {};
    char byte;
    ERR_clear_error();
    socket_->last_errno = 0;
    // Peeking makes OpenSSL process waiting records, which runs OnMessage for a ticket and brings
    // up an alert, yet leaves application data for Read. Getting such data also shows that the
    // server went on.
    const int rc = SSL_peek(ssl_.get(), &byte, 1);
    if (rc > 0) return {};
    const int code = SSL_get_error(ssl_.get(), rc);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) return TlsError(code, socket_->last_errno);
  }
  return {};
}

// False without an error means the time ran out; the caller decides whether that is a failure.
errors::Result<bool> Transport::Wait(short events, milliseconds timeout) const {
  const int n = PollFor(socket_->fd.get(), events, timeout);
  if (n < 0) return {false, SystemError(addr_, errno, "poll(2)")};
  return {n > 0, errors::Error{}};
}

errors::Error Transport::IoError(int saved_errno) const { return SystemError(addr_, saved_errno); }

// Sorts a failed TLS call into an orderly close, a socket failure or a TLS failure. saved_errno
// must come from that same call, and the error queue must not have been touched since.
errors::Error Transport::TlsError(int ssl_result, int saved_errno) {
  switch (ssl_result) {
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return textfmt::Errorf(errors::Kind::kClosed, "redis %s: Server closed the connection", addr_);
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        // No queued error and no errno: recv returned 0, so the stream ended without close_notify.
        if (saved_errno == 0) {
          return textfmt::Errorf(errors::Kind::kClosed, "redis %s: Server closed the connection", addr_);
        }
        return IoError(saved_errno);
      }
      break;
    default: break;
  }
  return textfmt::Errorf(errors::Kind::kTls, "redis %s: tls: %s", addr_, TakeTlsReason(ssl_.get()));
}

// Returns once all bytes are handed over. The time-out applies to each wait and not to the whole,
// and after an error part of the bytes may already have gone out.
errors::Error Transport::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t chunk = std::min<size_t>(bytes.size(), INT_MAX);
    ssize_t n = 0;
    short want = POLLOUT;
    if (ssl_) {
      ERR_clear_error();
      socket_->last_errno = 0;
      // With partial writes on, at most one record of 16384 bytes need go per call: 40000 bytes
      // may leave as 16384, 16384 and 7232.
      const int rc = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(chunk));
      if (rc <= 0) {
        const int code = SSL_get_error(ssl_.get(), rc);
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) return TlsError(code, socket_->last_errno);
        // TLS can need to read before it can write, so the wait follows what OpenSSL asks for.
        want = code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      }
      n = rc;
    } else {
      n = ::send(socket_->fd.get(), bytes.data(), chunk, MSG_NOSIGNAL);
      if (n < 0 && !WouldBlock(errno)) return IoError(errno);
    }
    if (n > 0) {
      // Moves only past bytes that were accepted, so a retry offers the same data again, as
      // SSL_write requires.
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    auto [ready, werr] = Wait(want, io_timeout_);
    if (werr) return werr;
    if (!ready) return IoError(EAGAIN);
  }
  return {};
}

// Returns as soon as there is at least one byte, not when buf is full. buf must not be empty: recv
// with no room returns 0, which here means closed.
errors::Result<std::size_t> Transport::Read(std::span<char> buf) {
  const size_t cap = std::min<size_t>(buf.size(), INT_MAX);
  for (;;) {
    ssize_t n = 0;
    short want = POLLIN;
    // The read comes before the wait because OpenSSL may hold decrypted bytes that poll on the
    // socket cannot see.
    if (ssl_) {
      ERR_clear_error();
      socket_->last_errno = 0;
      const int rc = SSL_read(ssl_.get(), buf.data(), static_cast<int>(cap));
      if (rc <= 0) {
        const int code = SSL_get_error(ssl_.get(), rc);
        if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) return {0, TlsError(code, socket_->last_errno)};
        want = code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
      }
      n = rc;
    } else {
      n = ::recv(socket_->fd.get(), buf.data(), cap, 0);
      if (n == 0) return {0, textfmt::Errorf(errors::Kind::kClosed, "redis %s: Server closed the connection", addr_)};
      if (n < 0 && !WouldBlock(errno)) return {0, IoError(errno)};
    }
    if (n > 0) return {static_cast<std::size_t>(n), errors::Error{}};
    auto [ready, werr] = Wait(want, io_timeout_);
    if (werr) return {0, werr};
    if (!ready) return {0, IoError(EAGAIN)};
  }
}

// True when the connection is open with nothing to read, so a new command would get its own reply.
// It does not wait and takes no application data.
bool Transport::Idle() const {
  if (ssl_) {
    if (SSL_pending(ssl_.get()) > 0) return false;
    char byte;
    ERR_clear_error();
    // Asked of the TLS layer and not of the socket, where a late session ticket would look like
    // unasked data. Such records are processed here, and WANT_READ then means nothing else came.
    const int rc = SSL_peek(ssl_.get(), &byte, 1);
    if (rc > 0) return false;  // unasked data: the stream is out of step
    const int code = SSL_get_error(ssl_.get(), rc);
    ERR_clear_error();
    return code == SSL_ERROR_WANT_READ;
  }
  char byte;
  // MSG_PEEK leaves the byte in place for a later read.
  const ssize_t n = ::recv(socket_->fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return false;  // closed by the server
  if (n > 0) return false;   // unasked data: the stream is out of step
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace redis
