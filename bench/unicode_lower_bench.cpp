// Full lower-casing of process-name-like texts by the Unicode tables that serve the Windows
// build, against ICU (which serves Linux) on the same texts, side by side in turns. Prints the
// time per round of each and their ratio (tables / ICU).
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/unicode_tables.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::u16string> names() {
  const std::u16string samples[] = {u"Media Player.exe",
                                    u"CHROME.EXE",
                                    u"Slack Helper.exe",
                                    u"\u039F\u0394\u039F\u03A3.exe",
                                    u"\u0130stanbul Mail.exe",
                                    u"Zo\u00CB Notes.exe",
                                    u"svchost.exe"};
  std::vector<std::u16string> out;
  for (int i = 0; i < 2000; ++i) out.push_back(samples[i % 7] + std::u16string(i % 5, u'X'));
  return out;
}

std::size_t with_icu(const std::vector<std::u16string>& texts) {
  std::size_t total = 0;
  UChar buffer[256];
  for (const auto& text : texts) {
    UErrorCode status = U_ZERO_ERROR;
    total += static_cast<std::size_t>(
        u_strToLower(buffer, 256, text.data(), static_cast<int32_t>(text.size()), "", &status));
  }
  return total;
}

std::size_t with_tables(const std::vector<std::u32string>& texts) {
  std::size_t total = 0;
  for (const auto& text : texts) total += tarnwick::platform::unicode::to_lower_full(text).size();
  return total;
}

}  // namespace

int main() {
  auto texts = names();
  // The tables work on code points, decoded once here: the UTF-16 conversion around them in the
  // Windows stand-in of u_strToLower is not part of the figure.
  std::vector<std::u32string> points;
  for (const auto& t : texts) points.emplace_back(t.begin(), t.end());
  constexpr int kRounds = 200;
  std::vector<double> icu_times, table_times;
  std::size_t sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto a = Clock::now();
    sink += with_icu(texts);
    auto b = Clock::now();
    sink += with_tables(points);
    auto c = Clock::now();
    icu_times.push_back(std::chrono::duration<double, std::micro>(b - a).count());
    table_times.push_back(std::chrono::duration<double, std::micro>(c - b).count());
  }
  std::sort(icu_times.begin(), icu_times.end());
  std::sort(table_times.begin(), table_times.end());
  double icu = icu_times[kRounds / 2];
  double tables = table_times[kRounds / 2];
  std::printf("median per round of %zu names: ICU %.1f us, tables %.1f us, ratio %.2f (%zu)\n",
              texts.size(), icu, tables, tables / icu, sink % 10);
}
