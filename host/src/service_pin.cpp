#include "shell/service_pin.hpp"

namespace shell {
extern const std::string_view pinned_service_host;  // VELTRIP_SERVICE_HOST
extern const std::string_view pinned_service_pem;   // VELTRIP_SERVICE_CERT, or empty

pinned_certificate service_pin() {
  std::string_view host = pinned_service_host;
  while (!host.empty() && (host.back() == '\n' || host.back() == '\r')) host.remove_suffix(1);
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos)
    host = host.substr(0, colon);
  return {host, pinned_service_pem};
}
}  // namespace shell
