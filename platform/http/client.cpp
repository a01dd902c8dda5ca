/*
 * Fetches a URL with one blocking GET that a stop token can cut short. Get sets up a libcurl easy
 * handle, drives it through a multi handle of its own, and collects the body in a Transfer that
 * OnBody fills. Failures of the transfer pass through Translate, which picks the error kind that
 * tells callers whether to try again. An HTTP status other than 200 is no error here: it comes
 * back in the response with an empty body.
 */
#include "platform/http/client.h"

#include <atomic>
#include <mutex>

#include "platform/http/curl_handles.h"
#include "platform/http/redact.h"
#include "platform/textfmt/textfmt.h"

namespace http {
namespace {

// libcurl's global set-up must run once before its other calls; call_once makes threads that
// arrive together wait for it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State that Get shares with OnBody; it lives on Get's stack for the length of one transfer.
struct Transfer {
  CURL* easy = nullptr;
  std::size_t max_body = 0;
  std::string body;
  bool too_large = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return n;  // read to the end, keep nothing
  // Tested before appending, so body never grows past max_body: with a limit of 10 and 8 bytes
  // held, a piece of 3 is refused whole. The flag lets Translate tell this from other write
  // errors.
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, n);
  return n;
}

// The one place where libcurl's codes become our error kinds.
errors::Error Translate(CURLcode code, const std::string& url, const char* detail,
                        const Transfer& t, std::size_t max_body) {
  using errors::Kind;
  // libcurl's own message is more exact, but the buffer stays empty when it wrote none.
  const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  auto fail = [&](Kind kind, std::string_view what) {
    return textfmt::Errorf(kind, "GET %s: %s", ShownURL(url), what);
  };
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return fail(Kind::kTimeout, text);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
      return fail(Kind::kUnavailable, text);
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return fail(Kind::kClosed, text);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fail(Kind::kInvalid, text);
    case CURLE_TOO_MANY_REDIRECTS:
      return fail(Kind::kProtocol, text);
    case CURLE_WRITE_ERROR:
      if (t.too_large) {
        return fail(Kind::kProtocol, textfmt::Sprintf("response body larger than %d bytes", max_body));
      }
      return fail(Kind::kFailed, text);
    // Set by Get itself when a stop is requested; no libcurl callback is involved.
    case CURLE_ABORTED_BY_CALLBACK:
      return fail(Kind::kState, "request cancelled");
    default:
      return fail(Kind::kFailed, text);
  }
}

// "Name: value" lines for libcurl; a name or value with a line break would
// smuggle in a header of its own and is refused.
errors::Result<HeaderList> MakeHeaderList(const Headers& headers, const std::string& url) {
  HeaderList list;
  for (const auto& [name, value] : headers) {
    // A colon in the name would end it early and turn the rest into value; in a value it is
    // harmless.
    if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return {nullptr,
              textfmt::Errorf(errors::Kind::kInvalid, "GET %s: bad request header %q", ShownURL(url), name)};
    }
    const std::string line = name + ": " + value;
    // On failure append returns null and leaves the old list alone, which list still owns and
    // frees. On success the holder must be emptied before reset, or reset would free the list that
    // head points to.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return {nullptr, errors::Error(errors::Kind::kFailed, "GET " + ShownURL(url) + ": out of memory")};
    (void)list.release();  // head is the same list, one line longer
    list.reset(head);
  }
  return {std::move(list), errors::Error()};
}

}  // namespace

errors::Result<Response> Client::Get(const std::string& url, const Headers& headers,
                                               std::stop_token abort) const {
  GlobalInit();
  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) return {{}, errors::Error(errors::Kind::kFailed, "GET " + ShownURL(url) + ": out of memory")};
  auto [header_list, header_err] = MakeHeaderList(headers, url);
  if (header_err) return {{}, header_err};

  Transfer t;
  t.easy = easy.get();
  t.max_body = max_body_;
  char detail[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Path segments such as "." and ".." are names at the peer, not directions.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for time-outs, which would not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer, redirects included, not each wait.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // What came over TLS is never followed into plain text.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https://") ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());

  // The multi interface lets a stop request wake the transfer at once.
  MultiAttachment attached(multi.get(), h);
  if (!attached.ok()) return {{}, errors::Error(errors::Kind::kFailed, "GET " + ShownURL(url) + ": cannot start")};
  // Declared after multi, so it is destroyed first. Its destructor waits for a callback running on
  // another thread, so the wake-up cannot reach a freed handle.
  std::stop_callback wake(abort, [m = multi.get()] { curl_multi_wakeup(m); });

  CURLcode result = CURLE_OK;
  for (;;) {
    // Tested before each step, so a token already stopped ends the call before anything is sent.
    if (abort.stop_requested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // Holds unless a finished message for this handle replaces it, so a missing result counts as
      // a failure.
      result = CURLE_FAILED_INIT;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
      }
      break;
    }
    // Sleeps until there is traffic, a wake-up or one second has passed. A wake-up that comes just
    // before the poll is not lost: it makes the poll return at once.
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }

  if (result != CURLE_OK) return {{}, Translate(result, url, detail, t, max_body_)};
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (response.status == 200) response.body = std::move(t.body);
  return {std::move(response), {}};
}

}  // namespace http
