// The access rules on any label, key, address and pattern: the glob agrees with a plain
// table-driven matcher, the program's grant admits the main window's local page only, and the
// opener's scope admits the four schemes without a program, and nothing else.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "embedded.hpp"
#include "shell/access_rules.hpp"

namespace {

// One step of a pattern: a literal byte, `?`, `*`, or a `[...]` set.
struct token {
  enum kind_t { literal, one, any, set } kind;
  char c = 0;
  explicit token(kind_t k, char literal_c = 0) : kind(k), c(literal_c) {}
  bool negate = false;
  std::vector<std::pair<char, char>> ranges;
  bool admits(char x) const {
    switch (kind) {
      case literal:
        return x == c;
      case one:
        return true;
      case set: {
        bool hit = false;
        for (const auto& [lo, hi] : ranges) hit = hit || (x >= lo && x <= hi);
        return hit != negate;
      }
      case any:
        break;
    }
    return false;
  }
};

// A set starts at "[", may be negated by "!" or "^", takes a "]" right after that as a member,
// writes ranges "a-z", and ends at the next "]"; a "[" that is never closed is a literal.
std::vector<token> tokens_of(std::string_view pattern) {
  std::vector<token> out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      out.emplace_back(token::any);
      continue;
    }
    if (c == '?') {
      out.emplace_back(token::one);
      continue;
    }
    if (c == '[') {
      token t(token::set);
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) t.negate = true, ++j;
      for (bool first = true; j < pattern.size() && (first || pattern[j] != ']'); first = false) {
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          t.ranges.emplace_back(pattern[j], pattern[j + 2]);
          j += 3;
        } else {
          t.ranges.emplace_back(pattern[j], pattern[j]);
          ++j;
        }
      }
      if (j < pattern.size()) {
        out.push_back(std::move(t));
        i = j;
        continue;
      }
    }
    out.emplace_back(token::literal, c);
  }
  return out;
}

// Whether the tokens match the whole text: matches[i][j] says whether tokens from i on match
// the text from j on.
bool table_match(std::string_view pattern, std::string_view text) {
  const auto tokens = tokens_of(pattern);
  const std::size_t n = tokens.size(), m = text.size();
  std::vector<std::vector<char>> matches(n + 1, std::vector<char>(m + 1, 0));
  matches[n][m] = 1;
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m + 1; j-- > 0;) {
      if (tokens[i].kind == token::any)
        matches[i][j] = matches[i + 1][j] || (j < m && matches[i][j + 1]);
      else
        matches[i][j] = j < m && tokens[i].admits(text[j]) && matches[i + 1][j + 1];
    }
  }
  return matches[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::access_rules rules = shell::resolve_grant(
      veltrip::embedded::access_permissions, veltrip::embedded::access_capabilities);
  static const shell::command_scope* scope = rules.global_scope("opener");
  FuzzedDataProvider in(data, size);
  const std::string pattern = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRandomLengthString(64);
  const bool local = in.ConsumeBool();
  const bool with_program = in.ConsumeBool();
  const std::string key = in.ConsumeRandomLengthString(64);

  if (shell::glob_match(pattern, text) != table_match(pattern, text)) __builtin_trap();

  // Labels and keys: `text` stands for both labels of the calling view.
  const bool granted = rules.allowed.contains(key);
  const bool admitted = rules.resolve(key, text, text, {local, local ? "" : text}).has_value();
  if (admitted != (granted && local && text == "main")) __builtin_trap();
  if (rules.resolve(key, "main", text, {true, ""}).has_value() != granted) __builtin_trap();

  // The opener's scope, on the address as the page passed it.
  const std::optional<std::string> with =
      with_program ? std::optional<std::string>(pattern) : std::nullopt;
  bool scheme = false;
  for (const std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    scheme = scheme || text.starts_with(prefix);
  if (scope->admits(text, with) != (scheme && !with_program)) __builtin_trap();
  return 0;
}
