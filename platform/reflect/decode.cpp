#include "platform/reflect/decode.h"

namespace reflect::detail {

void DecodeProblems::Add(const std::string& path, std::string what) {
  items_.push_back((path.empty() ? std::string("record") : path) + ": " + std::move(what));
}

errors::Error DecodeProblems::ToError() const {
  if (items_.empty()) return {};
  std::string text = "decoding failed for " + std::to_string(items_.size()) + " field(s): ";
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) text.append("; ");
    text.append(items_[i]);
  }
  return errors::Error(errors::Kind::kInvalid, std::move(text));
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const Value* FindFieldEntry(const Value& map, std::string_view key) {
  if (const Value* exact = map.Find(key)) return exact;
  for (const MapEntry& e : map.AsMap()) {
    if (e.key.type() == Value::Type::kString && EqualFoldAscii(e.key.AsString(), key)) {
      return &e.value;
    }
  }
  return nullptr;
}

std::string KeyText(const Value& key) {
  switch (key.type()) {
    case Value::Type::kString: return key.AsString();
    case Value::Type::kInt: return std::to_string(key.AsInt());
    case Value::Type::kUint: return std::to_string(key.AsUint());
    case Value::Type::kBool: return key.AsBool() ? "true" : "false";
    default: return key.Describe();
  }
}

std::string JoinPath(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out = base;
  out.push_back('.');
  out.append(name);
  return out;
}

}  // namespace reflect::detail
