// The change event a fetch produces: the namespace and, per key, what
// changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/reflect/fields.h"
#include "platform/textfmt/textfmt.h"

namespace confcenter {

enum class ChangeType : std::int32_t { ADD = 0, MODIFY = 1, DELETE = 2 };

// "ADD", "MODIFY", "DELETE"; "UNKNOW" for any other value.
std::string_view String(ChangeType type);
// Prints a ChangeType by its name.
void TextFormat(std::string& out, const textfmt::Spec& spec, ChangeType type);

struct Change {
  std::string OldValue;  // empty for ADD
  std::string NewValue;  // empty for DELETE
  confcenter::ChangeType ChangeType = confcenter::ChangeType::ADD;

  friend bool operator==(const Change&, const Change&) = default;

  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("OldValue", &Change::OldValue),
        reflect::MakeField("NewValue", &Change::NewValue),
        reflect::MakeField("ChangeType", &Change::ChangeType),
    };
  }
};

// What one fetch changed in one namespace; an event that reaches a receiver
// holds at least one change.
struct ChangeEvent {
  std::string Namespace;  // as the fetch response names it
  std::map<std::string, Change> Changes;

  static constexpr auto Fields() {
    return std::tuple{
        reflect::MakeField("Namespace", &ChangeEvent::Namespace),
        reflect::MakeField("Changes", &ChangeEvent::Changes),
    };
  }
};

}  // namespace confcenter
