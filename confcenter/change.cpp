/*
 * Turns change kinds into text for printing and formatting.
 */
#include "confcenter/change.h"

namespace confcenter {

std::string_view String(ChangeType type) {
  switch (type) {
    case ChangeType::ADD: return "ADD";
    case ChangeType::MODIFY: return "MODIFY";
    case ChangeType::DELETE: return "DELETE";
  }
  // Reached when a cast yields a value outside the enumerators, such as 3.
  return "UNKNOW";
}

void TextFormat(std::string& out, const textfmt::Spec& spec, ChangeType type) {
  textfmt::FormatString(out, spec, String(type));
}

}  // namespace confcenter
