/*
 * Decides whether an app rule matches a running process by comparing normalized keys. A rule
 * yields one candidate key for its label and one per process name; a process yields a name key, a
 * normalized path and one token per path word. keys_match tries each candidate against the exact
 * name and, for keys longer than three bytes, against a "/key.app/" folder in the path and against
 * each path token.
 */
#include "agent/process_match.h"

#include "agent/text_rules.h"

namespace tarnwick {

namespace {

// Removes `suffix` from the end again and again while the text still ends with it.
void strip_suffix_repeatedly(std::string& text, std::string_view suffix) {
  // Repeated, so "tool.exe.exe" becomes "tool".
  while (text.size() >= suffix.size() && std::string_view(text).ends_with(suffix)) {
    text.resize(text.size() - suffix.size());
  }
}

}  // namespace

std::string normalize_name(std::string_view text) {
  // Lower-casing first lets "Foo Helper.EXE" lose both suffixes and give "foo"; trimming comes
  // last, so "foo helper " keeps its suffix and gives "foo helper".
  std::string key = to_lower_full(text);
  strip_suffix_repeatedly(key, ".exe");
  strip_suffix_repeatedly(key, " helper");
  return std::string(trim_white_space(key));
}

std::optional<std::string> next_path_token(std::string_view path, std::size_t& pos) {
  std::string_view word = next_word(path, pos);
  if (word.empty()) return std::nullopt;
  auto sep = word.find_last_of("/\\");
  // Keeps only the text after the last '/' or '\', so a word ending in "\Apps\Tool.exe" gives
  // "tool".
  std::string part(sep == std::string_view::npos ? word : word.substr(sep + 1));
  strip_suffix_repeatedly(part, ".exe");
  return normalize_name(part);
}

std::vector<std::string> path_tokens(std::string_view path) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (auto token = next_path_token(path, pos)) tokens.push_back(std::move(*token));
  return tokens;
}

ProcessKeys process_keys(const ProcessInfo& process) {
  return ProcessKeys{normalize_name(process.name), normalize_name(process.path),
                     path_tokens(process.path)};
}

std::vector<CandidateKey> rule_keys(const AppRule& rule) {
  std::vector<CandidateKey> keys;
  keys.reserve(1 + rule.processNames.size());
  auto add = [&](const std::string& candidate) {
    std::string key = normalize_name(candidate);
    std::string bundle = "/" + key + ".app/";
    keys.push_back(CandidateKey{std::move(key), std::move(bundle)});
  };
  add(rule.label);
  for (const auto& name : rule.processNames) add(name);
  return keys;
}

bool keys_match(const std::vector<CandidateKey>& rule_keys, const ProcessKeys& process) {
  for (const auto& [key, bundle] : rule_keys) {
    if (key == process.name_key) return true;
    // Short keys match by the whole name only.
    if (key.size() <= 3) continue;
    // The bundle is matched inside the normalized path: key "notes" matches a path containing
    // "/notes.app/".
    if (process.path_key.find(bundle) != std::string::npos) return true;
    for (const auto& token : process.tokens) {
      if (token == key) return true;
    }
  }
  return false;
}

// Works out both key sets on every call; keys_match with keys prepared once avoids that when many
// pairs are tried.
bool rule_matches(const AppRule& rule, const ProcessInfo& process) {
  return keys_match(rule_keys(rule), process_keys(process));
}

}  // namespace tarnwick
