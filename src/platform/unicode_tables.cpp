/*
 * Answers Unicode property and lower-case questions from the included tables. The property tests
 * search range lists, and simple_lower searches one-to-one pairs. to_lower_full handles ASCII
 * directly and capital sigma by context, then tries the full table and finally the simple one.
 * Every search is binary, so each table must stay sorted by its first field.
 */
#include "platform/unicode_tables.h"

#include <algorithm>
#include <iterator>

namespace tarnwick::platform::unicode {

namespace {

// An inclusive span of code points; a list of them must be sorted and must not overlap.
struct CodeRange {
  char32_t first;
  char32_t last;
};

struct LowerPair {
  char32_t from;
  char32_t to;
};

// One code point whose lower case is `length` code points, at most three, held in `to`.
struct FullLower {
  char32_t from;
  int length;
  char32_t to[3];
};

#include "platform/unicode_tables_data.inc"

// Finds the last range starting at or before c, then checks that c lies within it. With ranges
// {0x41,0x5A} and {0x61,0x7A}, 0x60 lands on the first range and fails because 0x60 > 0x5A.
template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// Final_Sigma: a cased letter before, skipping case-ignorable characters, and none after. A
// character that is both cased and case-ignorable is skipped, as ICU does.
bool is_final_sigma(std::u32string_view text, std::size_t at) {
  bool cased_before = false;
  // Scans back from the sigma: the first character that is not case-ignorable decides, and
  // reaching the start of the text means it is not final.
  for (std::size_t i = at; i-- > 0;) {
    if (is_case_ignorable(text[i])) continue;
    cased_before = is_cased(text[i]);
    break;
  }
  if (!cased_before) return false;
  // Then scans forward: a cased letter after it, past any case-ignorable ones, makes it not final,
  // so the sigma in "ΑΣΑ" becomes σ and the one in "ΟΔΟΣ" becomes ς.
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (is_case_ignorable(text[i])) continue;
    return !is_cased(text[i]);
  }
  return true;
}

}  // namespace

bool is_white_space(char32_t c) {
  return in_ranges(kWhiteSpace, c);
}

bool is_cased(char32_t c) {
  return in_ranges(kCased, c);
}

bool is_case_ignorable(char32_t c) {
  return in_ranges(kCaseIgnorable, c);
}

char32_t simple_lower(char32_t c) {
  auto it = std::lower_bound(std::begin(kSimpleLower), std::end(kSimpleLower), c,
                             [](const LowerPair& p, char32_t v) { return p.from < v; });
  return it != std::end(kSimpleLower) && it->from == c ? it->to : c;
}

std::u32string to_lower_full(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Most names are ASCII, whose mapping needs no table.
    if (c < 0x80) {
      out.push_back(c >= U'A' && c <= U'Z' ? c + 0x20 : c);
      continue;
    }
    if (c == kCapitalSigma) {
      out.push_back(is_final_sigma(text, i) ? kFinalSigma : kSmallSigma);
      continue;
    }
    auto it = std::lower_bound(std::begin(kFullLower), std::end(kFullLower), c,
                               [](const FullLower& p, char32_t v) { return p.from < v; });
    if (it != std::end(kFullLower) && it->from == c) {
      out.append(it->to, static_cast<std::size_t>(it->length));
    } else {
      out.push_back(simple_lower(c));
    }
  }
  return out;
}

}  // namespace tarnwick::platform::unicode
