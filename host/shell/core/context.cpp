#include "shell/context.hpp"

#include <charconv>

namespace shell {

namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc{} && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text, bool numeric_leading_zero_ok) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('.', start), text.size());
    const auto part = text.substr(start, end - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!alnum && c != '-') return false;
      numeric = numeric && c >= '0' && c <= '9';
    }
    if (numeric && !numeric_leading_zero_ok && part.size() > 1 && part.front() == '0') return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<semver> semver::parse(std::string_view text) {
  semver v;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!valid_identifiers(v.build, true)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = text.substr(dash + 1);
    if (!valid_identifiers(v.pre_release, false)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, first), v.major) ||
      !parse_number(text.substr(first + 1, second - first - 1), v.minor) ||
      !parse_number(text.substr(second + 1), v.patch))
    return std::nullopt;
  return v;
}

std::optional<std::span<const std::uint8_t>> ico_png(std::span<const std::uint8_t> ico,
                                                     std::uint32_t size) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(ico[at] | ico[at + 1] << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (ico.size() < 6 || u16(0) != 0 || u16(2) != 1) return std::nullopt;
  const std::uint32_t count = u16(4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * std::size_t{i};
    if (entry + 16 > ico.size()) return std::nullopt;
    // Width and height are stored as one byte each, 0 meaning 256.
    const std::uint32_t width = ico[entry] ? ico[entry] : 256,
                        height = ico[entry + 1] ? ico[entry + 1] : 256;
    const std::size_t length = u32(entry + 8), offset = u32(entry + 12);
    if (width != size || height != size || offset > ico.size() || length > ico.size() - offset)
      continue;
    auto image = ico.subspan(offset, length);
    if (image.size() >= 8 && image[0] == 0x89 && image[1] == 'P') return image;
  }
  return std::nullopt;
}

const window_config* window_to_create(const app_config& config) {
  for (const auto& window : config.windows) {
    if (window.create) return &window;
  }
  return nullptr;
}

}  // namespace shell
