// The content handler on any request address: every answer is a file of the table (the page
// when nothing else fits), never anything outside it, with the page's origin and a type; and
// a table that has lost its page answers 500 naming the request in UTF-8.

#include <brotli/encode.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shell/asset_resolver.hpp"
#include "shell/content_table.hpp"
#include "veltrip/text.hpp"

namespace {

constexpr std::string_view origin = "veltrip://localhost";

// A small table: pages (one not UTF-8), a script, a nested page, odd names, and a stream
// that does not decode, which counts as no entry.
struct fixture {
  std::deque<std::string> keys;
  std::deque<shell::bytes> streams;
  std::vector<shell::content_entry> entries;
  std::map<std::string, std::string, std::less<>> served;  // key -> bytes as served
  shell::content_table table;

  explicit fixture(bool with_page) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/index.html", "<!DOCTYPE html><p>page \xE5\x85\xB1</p>"},
        {"/main.js", "console.log(1)"},
        {"/docs/index.html", "<!DOCTYPE html>docs"},
        {"/latin.html", "caf\xE9"},
        {"/a b/%41.css", "body{}"},
        {"/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
        {"/broken.css", ""},
    };
    for (const auto& [key, plain] : files) {
      if (key == "/index.html" && !with_page) continue;
      shell::bytes stream(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
      std::size_t size = stream.size();
      BrotliEncoderCompress(1, 22, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                            stream.data());
      stream.resize(key == "/broken.css" ? size / 2 : size);
      streams.push_back(std::move(stream));
      entries.push_back({keys.emplace_back(key), streams.back(), plain.size()});
      if (key != "/broken.css")
        served[key] = key.ends_with(".html") ? veltrip::text::utf8_repair(plain) : plain;
    }
    table = shell::content_table({entries, {}});
  }
};

// One request against one table: the answer's headers, and a body that is one of the
// table's files, or with no page to fall back on, the 500 text naming the request in UTF-8.
void check(const fixture& f, const std::string& address) {
  const shell::response r = shell::handle_content_request(f.table, address, origin);
  const std::string* allow = r.header("Access-Control-Allow-Origin");
  const std::string* type = r.header("Content-Type");
  if (!allow || *allow != origin || !type || type->empty()) __builtin_trap();
  const std::string body(r.body.begin(), r.body.end());
  if (r.status == 500) {
    if (f.served.contains("/index.html") || *type != "text/plain" ||
        !body.starts_with("asset not found: ") || !veltrip::text::is_valid_utf8(body))
      __builtin_trap();
    return;
  }
  bool from_table = false;
  for (const auto& [key, bytes] : f.served) from_table = from_table || bytes == body;
  if (r.status != 200 || !from_table) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fixture full(true), without_page(false);
  FuzzedDataProvider in(data, size);
  const bool with_origin = in.ConsumeBool();
  const std::string address =
      (with_origin ? std::string(origin) : std::string()) + in.ConsumeRemainingBytesAsString();
  check(full, address);
  check(without_page, address);
  return 0;
}
