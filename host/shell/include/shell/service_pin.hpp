#pragma once
// A certificate pinned for the share service's host only, for a self-hosted service.

#include <string_view>

namespace shell {

struct pinned_certificate {
  std::string_view host;             // without the port
  std::string_view certificate_pem;  // empty: nothing pinned
};

// Generated at build time from the service options.
pinned_certificate service_pin();

}  // namespace shell
