// Build-time generator: writes one C++ source that holds a content table (every file of the
// content folder as one Brotli stream, window bits 22, returned by the function NS::NAME),
// and named texts and byte blobs, for the library that owns them.
//
//   embed --out FILE [--content DIR --content-table NS::NAME] [--prepend KEY=FILE]...
//         [--substitute FROM=TO]... [--text NS::NAME=FILE]... [--blob NS::NAME=FILE]...
//
// Every --substitute replaces FROM with TO in the pages (.html files, in the content folder
// or given with --text): the build's service host and the page version. Pages' script
// elements that carry an integrity digest for a file of the table are checked against the
// bytes stored, so a page can never ship with a digest its script fails.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "embed: " << message << '\n';
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

std::string digest_base64(const char* algorithm, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_size = 0;
  const EVP_MD* type = EVP_get_digestbyname(algorithm);
  if (!type || !EVP_Digest(data.data(), data.size(), md, &md_size, type, nullptr))
    fail(std::string("digest failed: ") + algorithm);
  std::string out(4 * ((md_size + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md, static_cast<int>(md_size));
  out.resize(static_cast<size_t>(written));
  return out;
}

// Bytes as an initializer: numbers for std::uint8_t arrays, character literals for char
// arrays (where a number above 127 would be a narrowing conversion).
void write_bytes(std::ostream& out, const std::string& data, bool as_chars = false) {
  static constexpr char hex[] = "0123456789abcdef";
  out << "{";
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) out << "\n    ";
    const auto byte = static_cast<unsigned char>(data[i]);
    if (as_chars)
      out << "'\\x" << hex[byte >> 4] << hex[byte & 15] << "',";
    else
      out << static_cast<unsigned>(byte) << ',';
  }
  if (data.empty()) out << "0";
  out << "}";
}

// A C++ string_view of any bytes: a file name may hold quotes, backslashes or line breaks.
std::string string_view_literal(std::string_view text) {
  std::string out = "std::string_view(\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '-' || c == '_' || c == ' ';
    if (plain) {
      out += c;
    } else {  // three octal digits always end the escape
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    }
  }
  return out + "\", " + std::to_string(text.size()) + ")";
}

using substitutions = std::vector<std::pair<std::string, std::string>>;

// A page as the build ships it.
std::string substituted(std::string text, const substitutions& pairs) {
  for (const auto& [from, to] : pairs) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  }
  return text;
}

std::pair<std::string, std::string> split_pair(const std::string& given, const char* what) {
  const auto eq = given.find('=');
  if (eq == std::string::npos || eq == 0) fail(std::string("expected ") + what + ", got " + given);
  return {given.substr(0, eq), given.substr(eq + 1)};
}

struct named_file {
  std::string ns, name;
  fs::path file;
};

// "NS::NAME" as namespace and name.
std::pair<std::string, std::string> split_qualified(const std::string& qualified) {
  const auto sep = qualified.rfind("::");
  if (sep == std::string::npos) fail("expected a namespace in " + qualified);
  return {qualified.substr(0, sep), qualified.substr(sep + 2)};
}

named_file parse_named(const std::string& given) {
  const auto [qualified, file] = split_pair(given, "NS::NAME=FILE");
  const auto [ns, name] = split_qualified(qualified);
  return {ns, name, file};
}

// Every script element of a page with an integrity digest for a file we serve must match it.
void check_integrity(const std::string& page_key, const std::string& page,
                     const std::map<std::string, std::string>& plain) {
  static const std::regex script_tag(R"(<script\b[^>]*>)", std::regex::icase);
  static const std::regex src_attr(R"re(\bsrc\s*=\s*"([^"]*)")re", std::regex::icase);
  static const std::regex integrity_attr(R"re(\bintegrity\s*=\s*"(sha(256|384|512)-[^"\s]+)")re",
                                         std::regex::icase);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), script_tag);
       it != std::sregex_iterator(); ++it) {
    const std::string tag = it->str();
    std::smatch src, integrity;
    if (!std::regex_search(tag, src, src_attr) ||
        !std::regex_search(tag, integrity, integrity_attr))
      continue;
    std::string target = src[1];
    // An empty address names the page itself, which no digest of a script can match.
    if (target.empty()) fail(page_key + ": a script with an integrity digest has an empty src");
    if (target.find("://") != std::string::npos) continue;
    if (target.rfind("./", 0) == 0) target = target.substr(1);
    if (target.front() != '/') target = "/" + target;
    const auto found = plain.find(target);
    if (found == plain.end())
      fail(page_key + ": script " + target + " is not in the content table");
    const std::string algorithm = "sha" + integrity[2].str();
    const std::string actual = algorithm + "-" + digest_base64(algorithm.c_str(), found->second);
    if (actual != integrity[1].str())
      fail(page_key + ": the integrity of " + target + " is " + actual + ", the page says " +
           integrity[1].str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out_path, content_dir;
  std::string content_table;
  substitutions substitute;
  std::vector<std::pair<std::string, fs::path>> prepends;
  std::vector<named_file> texts, blobs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--out")
      out_path = value();
    else if (arg == "--content")
      content_dir = value();
    else if (arg == "--content-table")
      content_table = value();
    else if (arg == "--substitute")
      substitute.push_back(split_pair(value(), "FROM=TO"));
    else if (arg == "--prepend")
      prepends.push_back(split_pair(value(), "KEY=FILE"));
    else if (arg == "--text")
      texts.push_back(parse_named(value()));
    else if (arg == "--blob")
      blobs.push_back(parse_named(value()));
    else
      fail("unknown argument " + arg);
  }
  if (out_path.empty()) fail("--out is required");
  if (!content_dir.empty() && content_table.empty()) fail("--content needs --content-table");

  std::ostringstream out;
  out << "// Generated by host/tools/embed at build time. Do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n";

  if (!content_dir.empty()) {
    std::map<std::string, std::string> plain;
    for (const auto& entry : fs::recursive_directory_iterator(content_dir)) {
      if (!entry.is_regular_file()) continue;
      std::string key = "/" + fs::relative(entry.path(), content_dir).generic_string();
      std::string bytes = read_file(entry.path());
      if (key.ends_with(".html")) bytes = substituted(std::move(bytes), substitute);
      plain.emplace(std::move(key), std::move(bytes));
    }
    for (const auto& [key, file] : prepends) plain[key] = read_file(file) + "\n" + plain[key];
    for (const auto& [key, bytes] : plain) {
      if (key.ends_with(".html")) check_integrity(key, bytes, plain);
    }

    out << "#include \"shell/content_table.hpp\"\n\nnamespace {\n";
    size_t n = 0;
    std::vector<std::string> digests;
    for (const auto& [key, bytes] : plain) {
      out << "constexpr std::uint8_t entry_" << n++ << "[] = ";
      write_bytes(out, compress(bytes));
      out << ";\n";
      // Script files get the digest a content policy would list for them.
      if (key.ends_with(".js"))
        digests.push_back("'sha256-" + digest_base64("sha256", bytes) + "'");
    }
    out << "constexpr shell::content_entry entries[] = {\n";
    n = 0;
    for (const auto& [key, bytes] : plain) {
      out << "    {" << string_view_literal(key) << ", entry_" << n << ", " << bytes.size()
          << "},\n";
      ++n;
    }
    out << "};\n";
    out << "constexpr shell::csp_digest digests[] = {\n";
    for (const auto& digest : digests)
      out << "    {shell::csp_digest::kind::script, \"" << digest << "\"},\n";
    if (digests.empty()) out << "    {shell::csp_digest::kind::script, \"\"},\n";
    const auto [ns, name] = split_qualified(content_table);
    out << "};\n}  // namespace\n\n"
        << "namespace " << ns << " {\nshell::content_table_parts " << name << "();\n"
        << "shell::content_table_parts " << name << "() {\n"
        << "  return {entries, std::span(digests, " << digests.size() << ")};\n}\n}\n";
  }

  for (const auto& t : texts) {
    std::string data = read_file(t.file);
    if (t.file.extension() == ".html") data = substituted(std::move(data), substitute);
    out << "\nnamespace " << t.ns << " {\nextern const std::string_view " << t.name << ";\n"
        << "namespace { constexpr char " << t.name << "_data[] = ";
    write_bytes(out, data, true);
    out << "; }\nconst std::string_view " << t.name << "(" << t.name << "_data, " << data.size()
        << ");\n}\n";
  }
  for (const auto& b : blobs) {
    const std::string data = read_file(b.file);
    out << "\nnamespace " << b.ns << " {\nextern const std::span<const std::uint8_t> " << b.name
        << ";\n"
        << "namespace { constexpr std::uint8_t " << b.name << "_data[] = ";
    write_bytes(out, data);
    out << "; }\nconst std::span<const std::uint8_t> " << b.name << "(" << b.name << "_data, "
        << data.size() << ");\n}\n";
  }

  // Write only on change, so an unchanged table does not rebuild the program.
  const std::string text = out.str();
  if (fs::exists(out_path) && read_file(out_path) == text) return 0;
  std::ofstream file(out_path, std::ios::binary);
  file << text;
  return file ? 0 : 1;
}
