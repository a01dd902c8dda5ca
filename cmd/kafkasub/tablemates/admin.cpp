#include "cmd/kafkasub/tablemates/admin.h"

#include <cstdlib>
#include <string>

#include "logs/logs.h"

namespace tablemates {

std::pair<std::unique_ptr<metrics::AdminServer>, errors::Error> StartAdminListener(std::string_view version) {
  const char* address = std::getenv(metrics::kAdminAddrVariable);
  if (address == nullptr || *address == '\0') return {nullptr, errors::Error{}};
  auto [server, err] = metrics::AdminServer::Start({address, std::string(version)});
  if (err) return {nullptr, err};
  logs::Infof("admin listener on %s: /metrics /healthz /readyz", server->Address());
  return {std::move(server), errors::Error{}};
}

}  // namespace tablemates
