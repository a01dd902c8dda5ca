// Owners of OpenSSL handles: the only place that frees them.
#pragma once

#include <openssl/ssl.h>

#include "platform/handles/handle.h"

namespace redis {

using SslCtxPtr = handles::Handle<SSL_CTX, SSL_CTX_free>;
using SslPtr = handles::Handle<SSL, SSL_free>;

}  // namespace redis
