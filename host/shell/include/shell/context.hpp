#pragma once
// The generated context: everything the shell knows about the application, built once at
// start-up and read-only afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access_rules.hpp"
#include "shell/content_table.hpp"

namespace shell {

// A certificate trusted for the share service's host only, for a self-hosted service.
struct pinned_certificate {
  std::string_view host;             // without the port
  std::string_view certificate_pem;  // empty: nothing pinned
};

struct semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  static std::optional<semver> parse(std::string_view text);
  friend bool operator==(const semver&, const semver&) = default;
};

struct size {
  double width = 0, height = 0;
};

// Every window setting the shell knows; defaults are the shell's. A backend applies each
// one that has a meaning on its platform and names the others where it applies the rest.
struct window_config {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a page of the content table, or an outside address
  std::string title;
  size inner_size{800, 600};
  std::optional<std::pair<double, double>> position;  // none: the system chooses
  bool center = false;
  std::optional<size> min_size, max_size;
  bool prevent_overflow = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true, visible = true;
  bool decorations = true, shadow = true;
  bool transparent = false;
  std::optional<std::uint32_t> background_color;  // 0xRRGGBBAA; none: the engine's
  bool always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false, content_protected = false;
  std::optional<std::string> theme;  // none: follow the system
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  std::optional<bool> devtools;  // not set: off
  bool javascript_disabled = false, incognito = false;
  std::optional<std::string> user_agent, proxy_url, additional_browser_args, data_directory;
  bool use_https_scheme = false, browser_extensions_enabled = false;
  bool autofill_enabled = true;
};

struct security_config {
  std::optional<std::string> csp, dev_csp;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool keep_digests_out_of_policy = false;
  std::vector<std::pair<std::string, std::string>> headers;
  enum class pattern { direct, isolated } pattern = pattern::direct;
  std::vector<std::string> capabilities;
};

struct app_config {
  std::string product_name, version, identifier;
  std::vector<window_config> windows;
  security_config security;
  bool with_global_interface = false;
  bool tray_icon = false;
  bool private_platform_api = false, desktop_app_id = false;  // only other systems read these
  std::string content_dir;
  std::vector<std::string> icons;
  std::vector<std::pair<std::string, std::string>> plugins;  // empty: plug-in defaults
};

// The first window the configuration asks the shell to create (a backend opens one), or none.
const window_config* window_to_create(const app_config& config);

struct package_info {
  std::string name;
  semver version;
  std::string authors, description, package_name;
};

struct rgba_image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel
};

struct generated_context {
  app_config config;
  package_info package;
  rgba_image default_window_icon;
  std::vector<std::string_view> global_interface_scripts;
  content_table assets;
  access_rules acl;
  pinned_certificate service_certificate;  // for the share service's host only
};

// The PNG image of the given size inside an icon file (.ico), or nothing.
std::optional<std::span<const std::uint8_t>> ico_png(std::span<const std::uint8_t> ico,
                                                     std::uint32_t size);

// Decodes a PNG held in memory to RGBA; nothing when the bytes are not a PNG. Each backend
// defines it with its platform's decoder.
std::optional<rgba_image> decode_png(std::span<const std::uint8_t> png);

}  // namespace shell
