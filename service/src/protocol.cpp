#include "protocol.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

#include "veltrip/text.hpp"

namespace veltrip::service {

std::string decode_form_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size()) {
      const auto code = name.substr(i + 1, 2);
      const char c = code == "22"                     ? '"'
                     : (code == "0D" || code == "0d") ? '\r'
                     : (code == "0A" || code == "0a") ? '\n'
                                                      : '\0';
      if (c) {
        out += c;
        i += 2;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

std::string iso8601(clock_type::time_point t) {
  const std::time_t seconds = clock_type::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return text;
}

std::optional<std::string> check_code(std::string_view code, const code_rules& rules) {
  if (code.empty()) return "the share code is empty";
  if (!veltrip::text::is_valid_utf8(code)) return "the share code is not UTF-8 text";
  std::size_t characters = 0;
  for (const unsigned char c : code) characters += (c & 0xC0) != 0x80;
  if (characters > rules.max_length)
    return "the share code is longer than " + std::to_string(rules.max_length) + " characters";
  if (characters < rules.min_length)
    return "the share code is shorter than " + std::to_string(rules.min_length) + " characters";
  for (const unsigned char c : code) {
    if (c < 0x20 || c == 0x7F) return "the share code holds a control character";
  }
  return std::nullopt;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  const auto decode = [](std::string_view text) {
    std::string plus_as_space(text);
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    return veltrip::text::percent_decode(plus_as_space);
  };
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const auto amp = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, amp);
    query.remove_prefix(std::min(amp + 1, query.size()));
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos)
      out.emplace_back(decode(pair), std::string());
    else
      out.emplace_back(decode(pair.substr(0, equals)), decode(pair.substr(equals + 1)));
  }
  return out;
}

std::optional<std::string> query_value(const std::vector<std::pair<std::string, std::string>>& q,
                                       std::string_view key) {
  for (const auto& [k, v] : q)
    if (k == key) return v;
  return std::nullopt;
}

std::string code_from_page_target(std::string_view path, std::string_view query) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string code = veltrip::text::percent_decode(path);
  if (!query.empty()) code += "?" + veltrip::text::percent_decode(query);
  return code;
}

range_request parse_range(std::string_view header, std::uint64_t size) {
  const auto number = [](std::string_view text, std::uint64_t& out) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
  };
  if (!header.starts_with("bytes=")) return std::monostate{};
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return std::monostate{};  // one range at most
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::monostate{};
  const auto first_text = header.substr(0, dash), last_text = header.substr(dash + 1);
  std::uint64_t first = 0, last = 0;
  if (first_text.empty()) {  // the last N bytes
    if (!number(last_text, last)) return std::monostate{};
    if (last == 0 || size == 0) return unsatisfiable_range{};
    return byte_range{size - std::min(last, size), size - 1};
  }
  if (!number(first_text, first)) return std::monostate{};
  if (last_text.empty()) {
    last = size ? size - 1 : 0;
  } else {
    if (!number(last_text, last) || last < first) return std::monostate{};
    last = std::min(last, size ? size - 1 : 0);
  }
  if (first >= size) return unsatisfiable_range{};
  return byte_range{first, last};
}

http::response json_reply(int status, std::string body) {
  http::response r{status, {}, std::move(body)};
  r.header("Content-Type", "application/json; charset=utf-8");
  return r;
}

http::response error_reply(int status, std::string_view kind, std::string_view message) {
  const nlohmann::json body = {{"status", kind}, {"message", message}};
  return json_reply(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

// The parts of a get reply in order: JSON text, or a file written as Base64.
class get_reply_writer {
 public:
  explicit get_reply_writer(open_share share) : files_(std::move(share.files)) {
    const auto json_text = [](const auto& value) {
      return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string text =
        "{\"status\":\"ok\",\"texts\":" + json_text(share.info.texts) + ",\"files\":[";
    for (std::size_t i = 0; i < share.info.files.size(); ++i) {
      text += (i ? ",{\"filename\":" : "{\"filename\":") + json_text(share.info.files[i].name) +
              ",\"content\":\"";
      segments_.push_back({std::move(text), -1, 0});
      text.clear();
      const std::uint64_t size = share.info.files[i].size;
      segments_.push_back({{}, static_cast<int>(i), size});
      text = "\"}";
    }
    text += "],\"expires_at\":\"" + iso8601(share.info.expires_at) + "\"}";
    segments_.push_back({std::move(text), -1, 0});
  }

  std::uint64_t length() const {
    std::uint64_t total = 0;
    for (const auto& s : segments_) total += s.file < 0 ? s.text.size() : (s.size + 2) / 3 * 4;
    return total;
  }

  std::size_t read(std::span<char> out) {
    std::size_t n = 0;
    while (n < out.size()) {
      if (!carry_.empty()) {
        const std::size_t take = std::min(carry_.size(), out.size() - n);
        std::memcpy(out.data() + n, carry_.data(), take);
        carry_.erase(0, take);
        n += take;
        continue;
      }
      if (current_ == segments_.size()) break;
      auto& s = segments_[current_];
      if (s.file < 0) {
        const std::size_t take = std::min<std::size_t>(s.text.size() - done_, out.size() - n);
        std::memcpy(out.data() + n, s.text.data() + done_, take);
        n += take;
        done_ += take;
        if (done_ == s.text.size()) next();
        continue;
      }
      // Base64 of the file: every four characters written stand for three bytes read.
      if (done_ == (s.size + 2) / 3 * 4) {
        next();
        continue;
      }
      const std::uint64_t offset = done_ / 4 * 3, left = s.size - offset;
      const std::size_t quads = (out.size() - n) / 4;
      std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>({quads ? quads * 3 : 3, slice_.size(), left}));
      if (want < left) want -= want % 3;
      const std::size_t got =
          files_[static_cast<std::size_t>(s.file)]->read(offset, {slice_.data(), want});
      if (got != want)
        throw storage_error(storage_error::kind::failed,
                            "a stored file is shorter than its record");
      if (quads == 0) {  // too little room for even one group
        carry_.resize(veltrip::text::base64_length(got));
        done_ += veltrip::text::base64_encode_into({slice_.data(), got}, carry_.data());
        continue;
      }
      const std::size_t written =
          veltrip::text::base64_encode_into({slice_.data(), got}, out.data() + n);
      done_ += written;
      n += written;
    }
    return n;
  }

 private:
  struct segment {
    std::string text;
    int file;
    std::uint64_t size;
  };
  void next() {
    ++current_;
    done_ = 0;
  }

  std::vector<std::unique_ptr<file_reader>> files_;
  std::vector<segment> segments_;
  std::size_t current_ = 0;
  std::uint64_t done_ = 0;  // of the current segment, in characters of the reply
  std::string carry_;
  std::vector<char> slice_ = std::vector<char>(48u << 10);
};

}  // namespace

http::stream_body get_reply(open_share share) {
  auto writer = std::make_shared<get_reply_writer>(std::move(share));
  const std::uint64_t length = writer->length();
  return {length, [writer](std::uint64_t, std::span<char> out) { return writer->read(out); }};
}

std::string share_page(const std::string& code, const share_info* value) {
  std::string html = R"(<!DOCTYPE html>
<html lang="ja"><head><meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Veltrip</title>
<style>
body{margin:0;background:#0f1117;color:#fff;font-family:sans-serif;display:flex;justify-content:center}
main{width:95%;max-width:700px;background:#1a1d29;padding:25px;border-radius:20px;margin:20px 0}
h1{margin-top:0;font-size:1.4em;word-break:break-all}a{color:#7db3ff}
pre{white-space:pre-wrap;word-break:break-word;background:#1d2230;padding:10px;border-radius:10px}
.small{opacity:.7;font-size:14px}
</style></head><body><main>
)";
  html += "<h1>" + html_escape(code) + "</h1>\n";
  if (!value) {
    html += "<p>この共有コードには何も共有されていません。</p>\n";
  } else {
    for (const auto& text : value->texts) html += "<pre>" + html_escape(text) + "</pre>\n";
    for (std::size_t i = 0; i < value->files.size(); ++i) {
      html += "<p>📄 <a href=\"/Veltrip?mode=file&amp;code=" +
              html_escape(veltrip::text::percent_encode(code)) + "&amp;index=" + std::to_string(i) +
              "\" download=\"" + html_escape(value->files[i].name) + "\">" +
              html_escape(value->files[i].name) + "</a></p>\n";
    }
    html += "<p class=\"small\">有効期限: " + html_escape(iso8601(value->expires_at)) + "</p>\n";
  }
  html += "</main></body></html>\n";
  return html;
}

}  // namespace veltrip::service
