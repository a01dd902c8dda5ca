#include "platform/reflect/yaml_events.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <exception>
#include <sstream>
#include <string>
#include <utility>

#include "platform/textfmt/textfmt.h"

namespace reflect {
namespace {

YamlMark From(const YAML::Mark& m) { return {m.pos, m.line, m.column}; }

// Thrown out of the parser to stop it; caught below.
struct Stop {
  errors::Error err;
};

class Recorder final : public YAML::EventHandler {
 public:
  std::vector<YamlEvent> Take() { return std::move(events_); }

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (documents_++ > 0) {
      throw Stop{textfmt::Errorf(errors::Kind::kInvalid,
                                 "yaml: line %d: a second document starts here; a namespace holds one",
                                 mark.line + 1)};
    }
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Anchor(anchor);
    events_.push_back({YamlEvent::Kind::kNull, From(mark), {}, {}, 0});
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const std::size_t target = anchor < anchors_.size() ? anchors_[anchor] : kNone;
    if (target == kNone) throw Stop{YamlErrorAt(From(mark), "the referenced anchor is not defined")};
    const YamlEvent& node = events_[target];
    if ((node.kind == YamlEvent::Kind::kSequence || node.kind == YamlEvent::Kind::kMap) && node.link == 0) {
      throw Stop{YamlErrorAt(From(mark), "alias inside the node of its own anchor")};
    }
    events_.push_back({YamlEvent::Kind::kAlias, From(mark), {}, {}, target});
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Anchor(anchor);
    events_.push_back({YamlEvent::Kind::kScalar, From(mark), tag, value, 0});
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Start(YamlEvent::Kind::kSequence, mark, anchor);
  }
  void OnSequenceEnd() override { End(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Start(YamlEvent::Kind::kMap, mark, anchor);
  }
  void OnMapEnd() override { End(); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The node about to be recorded is the one of anchor (yaml-cpp numbers
  // every anchor it meets, a name given again included, from 1).
  void Anchor(YAML::anchor_t anchor) {
    if (anchor == YAML::NullAnchor) return;
    if (anchors_.size() <= anchor) anchors_.resize(anchor + 1, kNone);
    anchors_[anchor] = events_.size();
  }
  void Start(YamlEvent::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    Anchor(anchor);
    open_.push_back(events_.size());
    events_.push_back({kind, From(mark), {}, {}, 0});
  }
  void End() {
    events_[open_.back()].link = events_.size();
    open_.pop_back();
    events_.push_back({YamlEvent::Kind::kEnd, {}, {}, {}, 0});
  }

  std::vector<YamlEvent> events_;
  std::vector<std::size_t> anchors_;  // by yaml-cpp's anchor number: the event of its node
  std::vector<std::size_t> open_;     // collections not closed yet
  int documents_ = 0;
};

// The reader's position and message. A few messages end in a piece of the
// text (an escape character, unicode digits); that part is left out, since
// the text may be a secret.
errors::Error SyntaxError(const YAML::Exception& e) {
  std::string text = "yaml: ";
  if (!e.mark.is_null()) {
    text += "line " + std::to_string(e.mark.line + 1) + ", column " + std::to_string(e.mark.column + 1) + ": ";
  }
  text.append(e.msg, 0, e.msg.find(": "));
  return errors::Error(errors::Kind::kInvalid, std::move(text));
}

}  // namespace

errors::Error YamlErrorAt(const YamlMark& mark, std::string_view what) {
  return textfmt::Errorf(errors::Kind::kInvalid, "yaml: line %d, column %d: %s", mark.line + 1, mark.column + 1, what);
}

errors::Result<std::vector<YamlEvent>> ReadYamlEvents(std::string_view text) {
  Recorder recorder;
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    // A second call sees whether another document follows.
    if (parser.HandleNextDocument(recorder)) (void)parser.HandleNextDocument(recorder);
  } catch (const Stop& stop) {
    return {{}, stop.err};
  } catch (const YAML::Exception& e) {
    return {{}, SyntaxError(e)};
  } catch (const std::exception& e) {
    return {{}, errors::Error(errors::Kind::kInvalid, std::string("yaml: ") + e.what())};
  }
  return {recorder.Take(), {}};
}

}  // namespace reflect
