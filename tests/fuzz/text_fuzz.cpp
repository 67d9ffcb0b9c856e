// The text codecs the host reads request paths and bridge bytes with, on any bytes: UTF-8
// repair agrees with the web's decoder written out step by step, percent coding and Base64
// read back what they wrote, and the host's lossy path decoding always yields UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "shell/asset_resolver.hpp"
#include "veltrip/text.hpp"

namespace t = veltrip::text;

namespace {

// The UTF-8 decoder of the WHATWG Encoding standard, with replacement, as the standard
// writes it: one U+FFFD for each maximal invalid subpart.
std::string whatwg_decode(std::string_view bytes) {
  std::string out;
  unsigned needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
  std::uint32_t code_point = 0;
  const auto emit = [&out](std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        emit(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x7;
      } else {
        emit(0xFFFD);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The byte is read again as the start of what follows.
      code_point = needed = seen = 0;
      lower = 0x80, upper = 0xBF;
      emit(0xFFFD);
      continue;
    }
    ++i;
    lower = 0x80, upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      emit(code_point);
      code_point = needed = seen = 0;
    }
  }
  if (needed != 0) emit(0xFFFD);
  return out;
}

bool is_base64_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string keep = in.ConsumeRandomLengthString(8);
  std::erase(keep, '%');  // a kept "%" would read back as the start of an escape
  const std::string raw = in.ConsumeRemainingBytesAsString();

  // UTF-8: the repair is the web's decoder, and repaired text is valid and stays as it is.
  const std::string repaired = t::utf8_repair(raw);
  if (repaired != whatwg_decode(raw)) __builtin_trap();
  if (!t::is_valid_utf8(repaired) || t::utf8_repair(repaired) != repaired) __builtin_trap();
  if (t::is_valid_utf8(raw) != (repaired == raw)) __builtin_trap();

  // Percent coding: what is encoded decodes back, and the encoding holds nothing to escape.
  const std::string encoded = t::percent_encode(raw, keep);
  if (t::percent_decode(encoded) != raw) __builtin_trap();
  for (const char c : encoded) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (!unreserved && c != '%' && keep.find(c) == std::string::npos) __builtin_trap();
  }
  if (t::percent_decode(raw).size() > raw.size()) __builtin_trap();

  // The host's reading of a request path: always UTF-8, whatever the escapes held.
  if (!t::is_valid_utf8(shell::percent_decode_lossy(raw))) __builtin_trap();
  const std::string key = shell::key_from_name(raw);
  if (!key.starts_with('/') || key.find("//") != std::string::npos ||
      key.find('\\') != std::string::npos || key.find("/./") != std::string::npos ||
      (key.size() > 1 && (key.ends_with('/') || key.ends_with("/."))))
    __builtin_trap();

  // Base64: what is encoded decodes back, with or without its padding; a text that decodes
  // holds only the alphabet before its padding, and gives three bytes for four characters.
  const std::string base64 = t::base64_encode(raw);
  const auto back = t::base64_decode(base64);
  if (!back || std::string(back->begin(), back->end()) != raw) __builtin_trap();
  const auto unpadded = t::base64_decode(std::string_view(base64).substr(0, base64.find('=')));
  if (!unpadded || *unpadded != *back) __builtin_trap();
  if (const auto decoded = t::base64_decode(raw)) {
    const std::string_view text = std::string_view(raw).substr(0, raw.find('='));
    for (const char c : text)
      if (!is_base64_alphabet(c)) __builtin_trap();
    if (decoded->size() != text.size() * 3 / 4) __builtin_trap();
  }
  return 0;
}
