#pragma once
// Text helpers shared by the host and the share service.

#include <string>
#include <string_view>

namespace shell {

bool is_valid_utf8(std::string_view text);
// Replaces every invalid UTF-8 sequence with U+FFFD (the WHATWG decoder's rules).
std::string utf8_repair(std::string_view text);
// Decodes every "%XX" with two hex digits; anything else, a lone "%" included, stays.
std::string percent_decode(std::string_view text);

}  // namespace shell
