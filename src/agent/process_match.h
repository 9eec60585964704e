#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.h"
#include "core/process_info.h"

namespace tarnwick {

// The matching key of a name: lower-cased, trailing ".exe" and " helper" removed, trimmed.
std::string normalize_name(std::string_view text);

// The next matching token of a path, one per word, starting at `pos` and advancing it; none
// when no word is left.
std::optional<std::string> next_path_token(std::string_view path, std::size_t& pos);
std::vector<std::string> path_tokens(std::string_view path);

// Whether the rule's label or one of its process names matches the process.
bool rule_matches(const AppRule& rule, const ProcessInfo& process);

// The same match with the keys worked out beforehand, so that a scan computes them once per
// rule and once per process.
struct ProcessKeys {
  std::string name_key;
  std::string path_key;
  std::vector<std::string> tokens;
};
struct CandidateKey {
  std::string key;
  std::string bundle;  // "/" + key + ".app/"
};
ProcessKeys process_keys(const ProcessInfo& process);
std::vector<CandidateKey> rule_keys(const AppRule& rule);  // label first, then processNames
bool keys_match(const std::vector<CandidateKey>& rule_keys, const ProcessKeys& process);

}  // namespace tarnwick
