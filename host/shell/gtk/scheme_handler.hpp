#pragma once
#include <webkit2/webkit2.h>

#include "shell/content_table.hpp"

namespace shell::gtk {

inline constexpr const char* content_scheme = "veltrip";
inline constexpr const char* page_origin = "veltrip://localhost";
inline constexpr const char* page_address = "veltrip://localhost/";

// Serves the content table under the private scheme, registered as secure and CORS-enabled.
void register_content_scheme(WebKitWebContext* context, const content_table& table);

}  // namespace shell::gtk
