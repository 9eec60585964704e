#include "agent/process_match.h"

#include <gtest/gtest.h>

#include "agent/text_rules.h"
#include "core/utf8.h"

namespace tarnwick {
namespace {

ProcessInfo row(std::string name, std::uint32_t pid) {
  return ProcessInfo{name, name, pid};
}

TEST(DecodeUtf8Lossy, OneReplacementPerMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80", fffd},
      {"\xC0\x80", fffd + fffd},                        // overlong lead byte
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98"
       "A",
       fffd + "A"},        // truncated four-byte sequence
      {"\xE2\x82", fffd},  // truncated at the end
      {"\xE2\x82\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},
      {"\xFF\xFE", fffd + fffd},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decode_utf8_lossy(in), out);
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(in)));
  }
}

TEST(NormalizeName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {".exe", ""},
      {"  Foo.EXE", "foo"},
      {"Foo Helper", "foo"},
      {"FOO.EXE.EXE", "foo"},
      {"a.exe.exe", "a"},
      {"x helper helper", "x"},
      {"xhelper", "xhelper"},
      {"App Helper.exe", "app"},
      {"app.exe helper", "app.exe"},
      {"app.exe ", "app.exe"},
      {"\xE3\x80\x80Tool\xC2\xA0", "tool"},      // ideographic space and no-break space
      {"\xE2\x80\x8BTool", "\xE2\x80\x8Btool"},  // a zero-width space is not white space
      // Final_Sigma: a capital sigma after a cased letter and not before one is final.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
      {"\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},
      {"\xCE\xA3", "\xCF\x83"},
      // Lower-cased before ".exe" goes: the "." is skipped and the "e" after it is cased.
      {"Player \xCE\x91\xCE\xA3.exe", "player \xCE\xB1\xCF\x83"},
      // U+0130 lower-cases to two characters: i and a combining dot above.
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"\xC3\x84RGER.EXE", "\xC3\xA4rger"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_name(in), out) << in;
}

TEST(PathTokens, Table) {
  using Tokens = std::vector<std::string>;
  const std::pair<std::string, Tokens> cases[] = {
      {"", {}},
      {" \t ", {}},
      {"Media Player.exe", {"media", "player"}},
      {R"(C:\Apps\Tool.exe)", {"tool"}},
      {"/usr/lib/", {""}},
      {"Tool.EXE", {"tool"}},
      {"a.EXE.exe", {"a"}},
      {"x\xE3\x80\x80y", {"x", "y"}},
      {"Chat Helper.exe", {"chat", "helper"}},
      // ".exe" goes before lower-casing, so the sigma ends its word and becomes the final one.
      {"Player \xCE\x91\xCE\xA3.exe", {"player", "\xCE\xB1\xCF\x82"}},
  };
  for (const auto& [path, tokens] : cases) EXPECT_EQ(path_tokens(path), tokens) << path;
  // "/usr/bin/My" is a word of its own: its part after the last slash is "My".
  EXPECT_EQ(path_tokens("/usr/bin/My Tool"), (Tokens{"my", "tool"}));
}

AppRule rule(std::string label, std::vector<std::string> names = {},
             std::vector<std::string> bundles = {}) {
  AppRule r;
  r.id = "r";
  r.label = std::move(label);
  r.processNames = std::move(names);
  r.bundleIds = std::move(bundles);
  return r;
}

TEST(RuleMatches, Table) {
  struct Case {
    AppRule rule;
    ProcessInfo process;
    bool matches;
  };
  const Case cases[] = {
      {rule("Media"), row("Media Player.exe", 1), true},
      {rule("Player"), row("Media Player.exe", 1), true},
      {rule("Media Player"), row("Media Player.exe", 1), true},
      {rule("exe"), row("exe tool.exe", 1), false},
      {rule("exe"), row("exe", 1), true},
      {rule("ab"), row("AB.exe", 1), true},
      {rule("ab"), row("ab helper tool.exe", 1), false},
      {rule("Mail.exe"), row("mail.exe", 1), true},
      {rule("Chat Helper"), row("chat.exe", 1), true},
      {rule(" Slack "), row("slack", 1), true},
      {rule("Slack"), row("slacker", 1), false},
      {rule("Editor", {"nothing", "code"}), row("Code.exe", 1), true},
      {rule("Editor", {}), row("editor.exe", 1), true},
      {rule("Zed", {}, {"slack", "com.tinyspeck.slackmacgap"}), row("slack", 1), false},
      {rule(""), row("", 1), true},
      {rule(""), row(".exe", 1), true},
      {rule(""), row("x", 1), false},
      // Bytes, not characters, decide which keys may match by token: "éé" is four bytes.
      {rule("\xC3\x89\xC3\x89"), row("x \xC3\xA9\xC3\xA9", 1), true},
      {rule("a\xC3\x89"), row("x a\xC3\xA9", 1), false},
      {rule("abcd"), row("x abcd", 1), true},
      {rule("abc"), row("x abc", 1), false},
      // A final sigma is a different key from an ordinary one.
      {rule("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), row("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82.exe", 1),
       true},
      {rule("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), row("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", 1), false},
      // The name key of "Player ΑΣ.exe" keeps an ordinary sigma; its token has the final one.
      {rule("\xCE\x91\xCE\xA3"), row("Player \xCE\x91\xCE\xA3.exe", 1), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule_matches(c.rule, c.process), c.matches)
        << "rule '" << c.rule.label << "' process '" << c.process.name << "'";
  }
}

TEST(RuleMatches, ApplicationBundleInThePath) {
  ProcessInfo bundled{"helper-bin", "/Applications/Slack.app/Contents/MacOS/helper-bin", 1};
  EXPECT_TRUE(rule_matches(rule("Slack"), bundled));
  EXPECT_FALSE(rule_matches(rule("Slac"), bundled));
  ProcessInfo short_bundle{"bin", "/Apps/Sla.app/bin", 1};
  EXPECT_FALSE(rule_matches(rule("Sla"), short_bundle));
  // The tokens come from the raw path, the name key from the name.
  ProcessInfo linux_row{"tool", "/opt/Big Suite/suite-tool", 1};
  EXPECT_TRUE(rule_matches(rule("suite-tool"), linux_row));
  EXPECT_TRUE(rule_matches(rule("tool"), linux_row));
  EXPECT_FALSE(rule_matches(rule("opt"), linux_row));
}

TEST(TextRules, TrimAndWords) {
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \t\r\n"), "");
  EXPECT_EQ(trim_white_space("\xE2\x80\xA8 a b \xE3\x80\x80"), "a b");
  // Ill-formed bytes are kept, never taken for white space.
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  std::string text = "  one\xC2\x85two  three";
  std::size_t pos = 0;
  EXPECT_EQ(next_word(text, pos), "one");
  EXPECT_EQ(next_word(text, pos), "two");
  EXPECT_EQ(next_word(text, pos), "three");
  EXPECT_EQ(next_word(text, pos), "");
}

}  // namespace
}  // namespace tarnwick
