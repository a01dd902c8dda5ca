#include "platform/textfmt/clip.h"

namespace textfmt {
namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string_view ClipHead(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t cut = max;
  // A sequence is at most four bytes: back over at most three continuation
  // bytes to its lead byte.
  for (int i = 0; i < 3 && cut > 0 && IsContinuation(text[cut]); ++i) --cut;
  if (IsContinuation(text[cut])) cut = max;  // not UTF-8 here: cut where asked
  return text.substr(0, cut);
}

std::string Clip(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  const std::string_view head = ClipHead(text, max);
  return Sprintf("%s…(+%d bytes)", head, text.size() - head.size());
}

void TextFormat(std::string& out, const Spec& spec, const Clipped& value) {
  if (value.text.size() <= value.max) {
    FormatValue(out, spec, value.text);
  } else {
    FormatValue(out, spec, Clip(value.text, value.max));
  }
}

}  // namespace textfmt
