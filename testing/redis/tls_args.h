// redis-server arguments that add a TLS port beside the plain one (the
// fixture's own connections keep using the plain port):
//
//   options.extra_args = testsupport::TlsServerArgs(tls_port, server_cert, pki->CaFile(), "yes");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testing/tls/test_pki.h"

namespace testsupport {

// auth_clients: "no", "optional" or "yes" (a client certificate signed by ca_file required).
inline std::vector<std::string> TlsServerArgs(int tls_port, const CertFiles& server, const std::string& ca_file,
                                              std::string_view auth_clients = "no") {
  return {"--tls-port",         std::to_string(tls_port), "--tls-cert-file",    server.cert,
          "--tls-key-file",     server.key,               "--tls-ca-cert-file", ca_file,
          "--tls-auth-clients", std::string(auth_clients)};
}

}  // namespace testsupport
