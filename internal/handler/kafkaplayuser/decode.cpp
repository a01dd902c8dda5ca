#include "internal/handler/kafkaplayuser/decode.h"

#include <optional>
#include <string>
#include <tuple>

#include "platform/reflect/json_reader.h"
#include "platform/textfmt/textfmt.h"

namespace kafkaplayuser {
namespace {

using errors::Kind;

// ASCII only, whatever the locale: bytes from 0x80 never fold here.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Walks the reader's events and fills the record; no document is built.
// Values of keys the record does not have are only checked for syntax.
class UserInfoReader final : public reflect::JsonEvents {
 public:
  explicit UserInfoReader(UserInfo& out) : out_(out) {}

  // Scalars other than strings pass a null pointer, which is how Scalar tells that there is no
  // text to store.
  errors::Error Null() override { return Scalar("null", nullptr); }
  errors::Error Bool(bool) override { return Scalar("bool", nullptr); }
  errors::Error Number(std::string_view) override { return Scalar("number", nullptr); }
  errors::Error String(std::string& s) override { return Scalar("string", &s); }

  errors::Error StartObject() override {
    // Runs before the increment, so that the container is judged by the depth it stands at: the
    // record itself at 0.
    Nested("object");
    ++depth_;
    return {};
  }
  errors::Error EndObject() override {
    --depth_;
    return {};
  }
  errors::Error StartArray() override {
    Nested("array");
    ++depth_;
    return {};
  }
  errors::Error EndArray() override {
    --depth_;
    return {};
  }
  errors::Error Key(std::string& k) override {
    // An unknown key empties target_, so its value is skipped. Keys further down belong to a
    // nested value and must not select a field.
    if (depth_ == 1) target_ = Find(k);
    return {};
  }

  errors::Error Result() const {
    if (type_error_) return errors::Error(Kind::kInvalid, *type_error_);
    return {};
  }

 private:
  struct Target {
    std::string* field = nullptr;
    std::string_view name;  // its JSON key
  };

  // An exact match first; only a key matching none is folded.
  std::optional<Target> Find(std::string_view k) {
    std::optional<Target> found;
    ForEachJsonField([&](std::string_view name, std::string& member) {
      if (!found && name == k) found = Target{&member, name};
    });
    if (found) return found;
    ForEachJsonField([&](std::string_view name, std::string& member) {
      if (!found && EqualFoldKey(k, name)) found = Target{&member, name};
    });
    return found;
  }

  // fn(json name, member) for every field, from a table made once: every
  // key of every message is looked up here.
  template <class Fn>
  void ForEachJsonField(Fn&& fn) {
    static constexpr auto kFields = UserInfo::Fields();
    std::apply([&](const auto&... field) { (fn(field.TagName("json"), field.Get(out_)), ...); }, kFields);
  }

  void TypeError(std::string_view json_type) {
    if (type_error_) return;
    // At depth 0 there is no field to name. At depth 1 the callers have checked that target_ is
    // set.
    if (depth_ == 0) {
      type_error_ = textfmt::Sprintf("json: cannot unmarshal %s into value of type kafkaplayuser.UserInfo", json_type);
    } else {
      type_error_ = textfmt::Sprintf("json: cannot unmarshal %s into field UserInfo.%s of type string", json_type,
                                     target_->name);
    }
  }

  // An object or array starts: wrong where a record or a text is wanted.
  void Nested(std::string_view json_type) {
    if (depth_ == 0 && json_type == "array") TypeError(json_type);
    if (depth_ == 1 && target_) TypeError(json_type);
    // The container has used up its key.
    if (depth_ == 1) target_.reset();
  }

  errors::Error Scalar(std::string_view json_type, std::string* text) {
    if (depth_ == 0) {
      if (json_type != "null") TypeError(json_type);
    } else if (depth_ == 1 && target_) {
      // null takes neither branch: the field keeps what it has, which is empty unless an earlier
      // repeat of the key filled it.
      if (text != nullptr) {
        *target_->field = std::move(*text);
      } else if (json_type != "null") {
        TypeError(json_type);
      }
      target_.reset();
    }
    return {};
  }

  // A reference, so the record must outlive the reader.
  UserInfo& out_;
  int depth_ = 0;
  std::optional<Target> target_;  // the field named by the last key at depth 1
  std::optional<std::string> type_error_;
};

}  // namespace

// k advances by one, two or three bytes for each byte of name, so the lengths may differ: "uſers"
// has 6 bytes and matches "users", with k going 1, 3, 4, 5, 6.
bool EqualFoldKey(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (char n : name) {
    if (k >= key.size()) return false;
    char lower = Lower(n);
    if (lower == 's' && key.substr(k).starts_with("\xC5\xBF")) {
      k += 2;
    } else if (lower == 'k' && key.substr(k).starts_with("\xE2\x84\xAA")) {
      k += 3;
    } else if (Lower(key[k]) == lower && static_cast<unsigned char>(key[k]) < 0x80) {
      ++k;
    } else {
      return false;
    }
  }
  // Bytes left over mean that the key is longer than the name.
  return k == key.size();
}

errors::Result<UserInfo> DecodeUserInfo(std::string_view json) {
  UserInfo info;
  UserInfoReader reader(info);
  if (auto err = reflect::ReadJson(json, reader, reflect::JsonExtent::kWhole, reflect::JsonUnicode::kReplace)) {
    return {UserInfo{}, err};
  }
  if (auto err = reader.Result()) return {UserInfo{}, err};
  return {std::move(info), errors::Error{}};
}

}  // namespace kafkaplayuser
