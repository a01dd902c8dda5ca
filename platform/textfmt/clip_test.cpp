/*
 * Runs one table through Clip, ClipHead and a Clipped value inside Sprintf, which have to agree on
 * the same cut. Neighbouring limits show a multi-byte character first dropped whole, then kept
 * whole.
 */
#include "platform/textfmt/clip.h"

#include <gtest/gtest.h>

namespace {

TEST(Clip, CutsLongTextsAtAUtf8BoundaryAndSaysHowMuchWasLeftOut) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string clipped;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…(+1 bytes)"},
      {"ab\xE4\xB8\xAD", 3, "ab…(+3 bytes)"},  // a three-byte character from byte 2 on
      {"ab\xE4\xB8\xAD", 4, "ab…(+3 bytes)"},
      {"ab\xE4\xB8\xAD", 5, "ab\xE4\xB8\xAD"},
      {"a\xF0\x9F\x98\x80z", 4, "a…(+5 bytes)"},  // a four-byte character
      {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80…(+1 bytes)"},
      {"\x80\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80…(+2 bytes)"},  // no UTF-8: cut where asked
      {std::string(1048576, 'e'), textfmt::kClipBytes, std::string(4096, 'e') + "…(+1044480 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textfmt::Clip(c.text, c.max), c.clipped) << c.text.substr(0, 16) << " / " << c.max;
    EXPECT_EQ(textfmt::Sprintf("[%s]", textfmt::Clipped{c.text, c.max}), "[" + c.clipped + "]");
    // Without a mark find returns npos, so substr keeps the whole text, as ClipHead does for a
    // short one.
    EXPECT_EQ(textfmt::ClipHead(c.text, c.max), c.clipped.substr(0, c.clipped.find("…(+")));
  }
  // The limit counts bytes before quoting: a"b is three, although its quoted form is longer.
  EXPECT_EQ(textfmt::Sprintf("%q", textfmt::Clipped{"a\"bcd", 3}), "\"a\\\"b…(+2 bytes)\"");
}

}  // namespace
