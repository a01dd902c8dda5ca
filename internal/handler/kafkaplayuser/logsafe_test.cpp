/*
 * Tables of inputs and exact outputs for escaping, formatting and cutting, including bytes that
 * are not valid UTF-8.
 */
#include "internal/handler/kafkaplayuser/logsafe.h"

#include <gtest/gtest.h>

namespace kafkaplayuser {
namespace {

TEST(EscapeControlsTest, Cases) {
  // The inputs are std::string so that the row with a zero byte can give its length; a plain
  // literal would end there.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text, 【PlayUser】 and ü", "plain text, 【PlayUser】 and ü"},
      {"a\nb", "a\\nb"},
      {"\r\n", "\\x0d\\n"},
      {std::string("\0\x01\x09\x1b\x1f", 5), "\\x00\\x01\\x09\\x1b\\x1f"},
      {"\x7f", "\\x7f"},
      {" ~", " ~"},
      {"back\\slash \\n stays", "back\\slash \\n stays"},
      {"\x80\xff\xc2\x9b", "\x80\xff\xc2\x9b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeControls(in), out) << in;
}

TEST(LogSafeTest, FormatsEscapedWithTheVerbsWidth) {
  EXPECT_EQ(textfmt::Sprintf("[%s]", LogSafe{"a\nb"}), "[a\\nb]");
  // The width counts the escaped text: four characters, padded on the right to six.
  EXPECT_EQ(textfmt::Sprintf("[%-6s]", LogSafe{"a\nb"}), "[a\\nb  ]");
  EXPECT_EQ(textfmt::Sprintf("[%s]", LogSafe{"ab"}), "[ab]");
}

TEST(HeadTest, Cases) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string head;
  };
  // In the 4-byte character with max 4, cut steps back from 4 to its first byte at 1, the full
  // three steps allowed. The row of 0x80 bytes also reaches 1, finds no start there and returns to
  // 4.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab\xE4\xB8\xAD", 3, "ab"},          // a 3-byte character from byte 2 on
      {"ab\xE4\xB8\xAD", 4, "ab"},
      {"ab\xE4\xB8\xAD", 5, "ab\xE4\xB8\xAD"},
      {"a\xF0\x9F\x98\x80z", 4, "a"},       // a 4-byte character
      {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
      {"\x80\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80"},  // not UTF-8: cut where asked
  };
  for (const auto& c : cases) EXPECT_EQ(Head(c.text, c.max), c.head) << c.text << " / " << c.max;
}

}  // namespace
}  // namespace kafkaplayuser
