#include "platform/reflect/yaml_nesting.h"

#include <vector>

namespace reflect {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }
bool EndsToken(std::string_view line, std::size_t i) { return i >= line.size() || IsBlank(line[i]); }

std::size_t SkipBlanks(std::string_view line, std::size_t i) {
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

// The offset just past the closing quote of a scalar whose text starts at i
// (after the opening quote), or npos when it goes on past the line.
std::size_t QuotedEnd(std::string_view line, std::size_t i, char quote) {
  while (i < line.size()) {
    const char c = line[i];
    if (quote == '"' && c == '\\') {
      i += 2;
    } else if (c != quote) {
      ++i;
    } else if (quote == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
      i += 2;  // '' is a quote inside the text
    } else {
      return i + 1;
    }
  }
  return npos;
}

// Where a plain scalar of block context that starts at i ends on its line:
// at the ":" of a ": " that makes it a key, at a " #" comment, or at the end.
std::size_t PlainEnd(std::string_view line, std::size_t i) {
  for (std::size_t j = i; j < line.size(); ++j) {
    if (line[j] == ':' && EndsToken(line, j + 1)) return j;
    if (line[j] == '#' && j > i && IsBlank(line[j - 1])) return j;
  }
  return line.size();
}

class NestingScan {
 public:
  explicit NestingScan(int max_level) : max_(static_cast<std::size_t>(max_level < 0 ? 0 : max_level)) {}

  std::optional<TextPlace> Run(std::string_view text) {
    std::size_t start = 0;
    for (line_ = 1; !found_; ++line_) {
      std::size_t end = text.find('\n', start);
      if (end == npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      Line(line);
      if (end == text.size()) break;
      start = end + 1;
    }
    return found_;
  }

 private:
  enum class Open { kNothing, kSingleQuoted, kDoubleQuoted, kBlockScalar, kPlain };
  struct Block {
    std::size_t column;
    bool sequence;
  };
  struct FlowCollection {
    bool map;
    bool pair;  // a sequence entry "k: v": a mapping of its own, one level deeper
  };

  std::size_t Level() const { return blocks_.size() + flow_levels_; }
  bool InFlow() const { return !flows_.empty(); }

  // Notes a node at the current level; false once one sat too deep.
  bool Node(std::size_t column) {
    if (!found_ && Level() > max_) found_ = TextPlace{line_, column + 1};
    return !found_;
  }

  // The column of the innermost block collection, -1 at the top.
  long Parent() const { return blocks_.empty() ? -1 : static_cast<long>(blocks_.back().column); }

  void Line(std::string_view line) {
    const std::size_t indent = line.find_first_not_of(' ');
    switch (open_) {
      case Open::kBlockScalar:
      case Open::kPlain:
        // Blank lines and lines indented deeper than the collection that
        // holds the scalar are its text.
        if (indent == npos || static_cast<long>(indent) > parent_) return;
        open_ = Open::kNothing;
        break;
      case Open::kSingleQuoted:
      case Open::kDoubleQuoted: {
        const std::size_t end = QuotedEnd(line, 0, open_ == Open::kDoubleQuoted ? '"' : '\'');
        if (end == npos) return;
        open_ = Open::kNothing;
        // An implicit key never spans lines: in block context the rest is no node.
        if (InFlow()) Flow(line, end);
        return;
      }
      case Open::kNothing:
        break;
    }
    if (InFlow()) {
      Flow(line, 0);
      return;
    }
    if (indent == npos || line[indent] == '#') return;
    std::size_t p = indent;
    if (p == 0 && line[0] == '%') return;  // a directive
    if (p == 0 && (line.starts_with("---") || line.starts_with("...")) && EndsToken(line, 3)) {
      blocks_.clear();  // a document marker
      if (line[0] == '.') return;
      p = SkipBlanks(line, 3);
      if (p < line.size() && line[p] != '#') Content(line, p);
      return;
    }
    // Block collections indented deeper than this line end here.
    while (!blocks_.empty() && blocks_.back().column > p) blocks_.pop_back();
    // Indicators of entries ("- ", "? ", ": "), as many as the line holds.
    while ((line[p] == '-' || line[p] == '?' || line[p] == ':') && EndsToken(line, p + 1)) {
      if (!Place(p, line[p] == '-')) return;
      p = SkipBlanks(line, p + 1);
      if (p == line.size() || line[p] == '#') return;
    }
    Content(line, p);
  }

  // An entry of a block collection at column: opens the collection unless
  // it is the one already open there. A sequence may sit at the column of
  // its mapping's key, and then it is a level of its own.
  bool Place(std::size_t column, bool sequence) {
    while (!blocks_.empty() && (blocks_.back().column > column ||
                                (blocks_.back().column == column && blocks_.back().sequence && !sequence))) {
      blocks_.pop_back();
    }
    if (!blocks_.empty() && blocks_.back().column == column && (blocks_.back().sequence || !sequence)) return true;
    if (!Node(column)) return false;
    blocks_.push_back({column, sequence});
    return true;
  }

  // "&anchor" and "!tag" in front of a node.
  static std::size_t SkipProperties(std::string_view line, std::size_t p, bool flow) {
    while (p < line.size() && (line[p] == '&' || line[p] == '!')) {
      while (p < line.size() && !IsBlank(line[p]) && !(flow && IsFlowIndicator(line[p]))) ++p;
      p = SkipBlanks(line, p);
    }
    return p;
  }

  // A node that starts at p in block context, first on its line after the
  // indicators: a key when ": " follows it on the line.
  void Content(std::string_view line, std::size_t start) {
    const std::size_t p = SkipProperties(line, start, false);
    if (p == line.size() || line[p] == '#') return;  // the node follows on a later line
    const char c = line[p];
    if (c == '[' || c == '{' || c == '|' || c == '>') {
      Value(line, p);
      return;
    }
    std::size_t end;
    if (c == '"' || c == '\'') {
      end = QuotedEnd(line, p + 1, c);
      if (end == npos) {
        Node(p);
        open_ = c == '"' ? Open::kDoubleQuoted : Open::kSingleQuoted;
        return;
      }
      end = SkipBlanks(line, end);
    } else {
      end = PlainEnd(line, p);
    }
    if (end < line.size() && line[end] == ':' && EndsToken(line, end + 1)) {
      if (!Place(start, false) || !Node(p)) return;  // the key; its mapping sits at its column
      Value(line, SkipBlanks(line, end + 1));
      return;
    }
    if (!Node(p)) return;
    if (c != '"' && c != '\'' && end == line.size()) OpenPlain();
  }

  // The value of a block entry, at p on the entry's line.
  void Value(std::string_view line, std::size_t p) {
    p = SkipProperties(line, p, false);
    if (p == line.size() || line[p] == '#') return;  // on a later line
    const char c = line[p];
    if (c == '[' || c == '{') {
      Flow(line, p);
      return;
    }
    if (!Node(p)) return;
    if (c == '|' || c == '>') {
      open_ = Open::kBlockScalar;
      parent_ = Parent();
    } else if (c == '"' || c == '\'') {
      if (QuotedEnd(line, p + 1, c) == npos) open_ = c == '"' ? Open::kDoubleQuoted : Open::kSingleQuoted;
    } else if (PlainEnd(line, p) == line.size()) {
      OpenPlain();
    }
  }

  // A plain scalar that may go on over the lines indented deeper than its collection.
  void OpenPlain() {
    open_ = Open::kPlain;
    parent_ = Parent();
  }

  // Flow context from p to the end of the line, or until the outermost flow
  // collection closes; p is in a flow collection or at the "[" or "{" of one.
  void Flow(std::string_view line, std::size_t p) {
    while (p < line.size()) {
      const char c = line[p];
      if (IsBlank(c)) {
        ++p;
      } else if (c == '#' && (p == 0 || IsBlank(line[p - 1]))) {
        return;  // a comment to the end of the line
      } else if (c == '[' || c == '{') {
        if (!Node(p)) return;
        flows_.push_back({c == '{', false});
        ++flow_levels_;
        plain_ = false;
        ++p;
      } else if (c == ']' || c == '}') {
        plain_ = false;
        ++p;
        EndPair();
        flows_.pop_back();
        --flow_levels_;
        if (!InFlow()) {
          // Back in block context: a ": " makes the collection a key.
          const std::size_t colon = SkipBlanks(line, p);
          if (colon < line.size() && line[colon] == ':' && EndsToken(line, colon + 1)) {
            Value(line, SkipBlanks(line, colon + 1));
          }
          return;
        }
      } else if (c == ',') {
        EndPair();
        plain_ = false;
        ++p;
      } else if ((c == ':' && (EndsToken(line, p + 1) || IsFlowIndicator(line[p + 1]) ||
                               (!plain_ && p > 0 && (line[p - 1] == '"' || line[p - 1] == '\'')))) ||
                 (c == '?' && !plain_ && EndsToken(line, p + 1))) {
        // A value indicator (right after a quoted key it needs no blank), or
        // an explicit key.
        plain_ = false;
        ++p;
        if (!flows_.back().map && !flows_.back().pair) {
          flows_.back().pair = true;
          ++flow_levels_;
          if (!Node(p - 1)) return;
        }
      } else if (plain_) {
        ++p;  // inside a plain scalar, quotes and properties are text
      } else if (c == '"' || c == '\'') {
        if (!Node(p)) return;
        const std::size_t end = QuotedEnd(line, p + 1, c);
        if (end == npos) {
          open_ = c == '"' ? Open::kDoubleQuoted : Open::kSingleQuoted;
          return;
        }
        p = end;
      } else if (c == '&' || c == '!' || c == '*') {
        while (p < line.size() && !IsBlank(line[p]) && !IsFlowIndicator(line[p])) ++p;
      } else {
        if (!Node(p)) return;
        plain_ = true;
        ++p;
      }
    }
  }

  // A pair in the innermost flow sequence ends with its entry.
  void EndPair() {
    if (flows_.back().pair) {
      flows_.back().pair = false;
      --flow_levels_;
    }
  }

  const std::size_t max_;
  std::size_t line_ = 0;
  std::optional<TextPlace> found_;
  std::vector<Block> blocks_;
  std::vector<FlowCollection> flows_;
  std::size_t flow_levels_ = 0;  // the flow collections open and the pairs among them
  bool plain_ = false;  // a plain scalar of flow context is under way
  Open open_ = Open::kNothing;
  long parent_ = -1;  // for kBlockScalar and kPlain: the column of the collection around it
};

}  // namespace

std::optional<TextPlace> FindNestedDeeper(std::string_view text, int max_level) {
  return NestingScan(max_level).Run(text);
}

}  // namespace reflect
