// The RAII holders of libcurl's handles; business code never calls the
// cleanup functions itself.
#pragma once

#include <curl/curl.h>

#include "platform/handles/handle.h"

namespace http {

using EasyHandle = handles::Handle<CURL, curl_easy_cleanup>;
using MultiHandle = handles::Handle<CURLM, curl_multi_cleanup>;
using HeaderList = handles::Handle<curl_slist, curl_slist_free_all>;

// Keeps an easy handle attached to a multi handle while it lives; the easy
// handle must be removed before either is cleaned up.
class MultiAttachment {
 public:
  MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiAttachment() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  bool ok() const { return attached_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

}  // namespace http
