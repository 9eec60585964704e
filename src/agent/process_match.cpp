#include "agent/process_match.h"

#include <cstdint>

#include "agent/text_rules.h"
#include "core/utf8.h"

namespace tarnwick {

namespace {

// Removes `suffix` from the end again and again while the text still ends with it.
void strip_suffix_repeatedly(std::string& text, std::string_view suffix) {
  while (text.size() >= suffix.size() && std::string_view(text).ends_with(suffix)) {
    text.resize(text.size() - suffix.size());
  }
}

// An optional "+", then one or more ASCII digits, at most 4294967295; leading zeros allowed.
std::optional<std::uint32_t> parse_process_id(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<ProcessInfo> parse_process_list(std::string_view output) {
  std::string text = decode_utf8_lossy(output);
  std::vector<ProcessInfo> rows;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line;
    auto feed = rest.find('\n');
    if (feed == std::string_view::npos) {
      line = rest;  // a last line without "\n" keeps its "\r"
      rest = {};
    } else {
      line = rest.substr(0, feed);
      rest.remove_prefix(feed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (auto row = parse_tasklist_line(line)) rows.push_back(std::move(*row));
  }
  return rows;
}

std::optional<ProcessInfo> parse_tasklist_line(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  auto end_field = [&] {
    fields.emplace_back(trim_white_space(field));
    field.clear();
  };
  // Byte by byte is character by character here: the quote and the comma are ASCII, and no
  // byte of a multi-byte UTF-8 sequence is.
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      end_field();
      if (fields.size() == 2) break;  // fields after the second are not used
    } else {
      field.push_back(c);
    }
  }
  if (fields.size() < 2) end_field();
  if (fields.size() < 2) return std::nullopt;
  auto pid = parse_process_id(fields[1]);
  if (!pid) return std::nullopt;
  ProcessInfo row;
  row.name = fields[0];
  row.path = fields[0];
  row.pid = *pid;
  return row;
}

std::string normalize_name(std::string_view text) {
  std::string key = to_lower_full(text);
  strip_suffix_repeatedly(key, ".exe");
  strip_suffix_repeatedly(key, " helper");
  return std::string(trim_white_space(key));
}

std::optional<std::string> next_path_token(std::string_view path, std::size_t& pos) {
  std::string_view word = next_word(path, pos);
  if (word.empty()) return std::nullopt;
  auto sep = word.find_last_of("/\\");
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
    if (process.path_key.find(bundle) != std::string::npos) return true;
    for (const auto& token : process.tokens) {
      if (token == key) return true;
    }
  }
  return false;
}

bool rule_matches(const AppRule& rule, const ProcessInfo& process) {
  return keys_match(rule_keys(rule), process_keys(process));
}

}  // namespace tarnwick
