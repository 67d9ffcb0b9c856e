#pragma once
// Text codecs shared by the desktop host and the share service: UTF-8 checks, percent coding
// and Base64. Plain functions over bytes; nothing here knows a window or a server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrip::text {

bool is_valid_utf8(std::string_view text);
// Replaces every invalid UTF-8 sequence with U+FFFD (the WHATWG decoder's rules).
std::string utf8_repair(std::string_view text);

// Decodes every "%XX" with two hex digits; anything else, a lone "%" included, stays.
std::string percent_decode(std::string_view text);
// Writes every byte as "%XX" (upper-case digits) except ASCII letters, digits, "-_.~" and the
// characters in `also_keep`.
std::string percent_encode(std::string_view text, std::string_view also_keep = {});

// Standard alphabet (RFC 4648), padded.
std::string base64_encode(std::string_view bytes);
// The same into `out`, which holds base64_length(bytes.size()) characters; returns that length.
std::size_t base64_encode_into(std::string_view bytes, char* out);
constexpr std::size_t base64_length(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}
// Standard alphabet; the padding may be left off; any other character refuses the text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace veltrip::text
