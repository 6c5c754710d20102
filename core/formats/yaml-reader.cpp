// The YAML reader: a character-driven scanner filling the bound Dictionary.
#include <algorithm>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/document-io.h"
#include "core/text/strw.h"
#include "core/formats/yaml-scalar.h"
#include "core/formats/yaml.h"

namespace core {

namespace {

// Results of the quoted-text scanners.
constexpr int kOpen = 0;
// Tells the caller that the current character was the closing quote and is used up.
constexpr int kClosed = 1;
// The text ended one character earlier, so the current character still has to be scanned by
// whatever state comes next.
constexpr int kClosedNotConsumed = 2;

// Character states inside quoted text.
constexpr uint8_t kCharPlain = 0;
constexpr uint8_t kCharEscape = 1;
constexpr uint8_t kCharHex = 2;
// Needed because a closing quote and the first half of a doubled one look alike until the next
// character arrives.
constexpr uint8_t kCharQuote = 6;  // a single quote that may be the first of two

// Sub-states of a block mapping line.
enum MapState {
  // ScanMap picks the meaning of each character from these, and StartToken's zero makes kMapStart
  // the entry state.
  kMapStart = 0,
  kMapText,
  kMapColon,
  kMapSingleQuoted,
  kMapDoubleQuoted,
  kMapAfterQuoted,
  kMapQuotedColon,
};

// Sub-states after the three dashes of a start marker.
constexpr int kMarkerDone = 4;

// Items that aliases may produce: at least this many, else one per input byte.
constexpr uint64_t kAliasItemFloor = 4096;

// A character that ends a scanner but is no token of its own.
constexpr int kMaxRedispatch = 8;

// A carriage return counts as blank, so lines ending in CR LF read like lines ending in LF: the CR
// is trimmed with the other trailing blanks.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void TrimRight(std::string& text) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
}

std::string_view TrimmedRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsContainer(YAML::Type type) {
  return type == YAML::Type::kBlockSequence || type == YAML::Type::kFlowSequence ||
         type == YAML::Type::kBlockMapping || type == YAML::Type::kFlowMapping;
}

bool IsMapping(YAML::Type type) { return type == YAML::Type::kBlockMapping || type == YAML::Type::kFlowMapping; }

// Gives -1 for anything but a hex digit, which ScanHexDigit uses as its validity test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Counts the items of a tree, stopping once the count passes `limit`.
uint64_t CountItems(void* container, uint64_t limit) {
  uint64_t count = 0;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(container, &item); more && count <= limit;
       more = Dictionary_ItemGetNext(container, item, &item)) {
    ++count;
    void* child = nullptr;
    if (Dictionary_ItemIsContainer(container, item) && Dictionary_ItemGetDictionaryHandle(container, item, &child)) {
      // The child gets what is left of the limit. The min keeps the unsigned subtraction from
      // wrapping: with limit 10 and count 12 it passes 0, not a huge number.
      count += CountItems(child, limit - std::min(limit, count));
    }
  }
  return count;
}

}  // namespace

YAML::YAML(void* dictionary) : Printable("YAML", nullptr), dictionary_(dictionary) {}

YAML::~YAML() = default;

void YAML::Reset() {
  last_error_ = 0;
  position_ = 0;
  line_ = 1;
  column_ = 1;
  input_size_ = 0;
  for (Slot& slot : slots_) slot = Slot();
  depth_ = 0;
  state_ = Type::kNewLine;
  sub_state_ = 0;
  token_column_ = 0;
  char_state_ = kCharPlain;
  escape_count_ = 0;
  escape_length_ = 0;
  value_.clear();
  pending_.clear();
  name_.clear();
  anchor_.clear();
  anchors_.clear();
  alias_items_ = 0;
  document_state_ = 0;
  string_pending_ = false;
  quoted_key_pending_ = false;
  skip_blanks_ = false;
  done_ = false;
  if (dictionary_ != nullptr) Dictionary_Reset(dictionary_);
}

bool YAML::LoadStream(Stream* stream) {
  CHECK_POINTER(stream);
  Reset();
  // A stream that ReadBOM does not report as UTF-8 is refused before any character is scanned.
  if (Stream_ReadBOM(stream) != kStreamBOMUtf8) {
    SetError(kErrorFieldType);
    return Fail(stream);
  }
  // The length is needed beyond the empty check: AliasLimit derives the item budget from it.
  if (!Stream_Length(stream, &input_size_) || input_size_ <= 0) {
    SetError(kErrorZeroLength);
    return Fail(stream);
  }
  if (!ScanStream(stream)) return Fail(stream);
  return true;
}

// Pulls blocks into Feed until the scanner is done or the stream gives no more. Scanner state
// lives in members, so a token may be split between two blocks at any character.
bool YAML::ScanStream(Stream* stream) {
  if (stream->vptr->Read == nullptr) {
    SetError(kErrorZeroLength);
    return false;
  }
  char buffer[4096];
  while (!done_) {
    // A read that reaches the end may answer false with the bytes it got.
    int count = 0;
    const bool more = stream->vptr->Read(stream->impl, buffer, sizeof buffer, &count);
    if (count > 0) Feed(buffer, static_cast<size_t>(count));
    if (!more || count <= 0) break;
  }
  // The input ran out without an end being reached, so the last token and the open containers
  // still have to be finished.
  if (!done_) EOS();
  return last_error_ == 0 && !Stream_HasError(stream);
}

bool YAML::Fail(Stream* stream) {
  // An error the stream already holds is kept, since it is the earlier cause.
  if (last_error_ != 0 && !Stream_HasError(stream)) Stream_SetLastError(stream, last_error_);
  return false;
}

// The first error wins; later ones do not overwrite it. Setting done_ is what stops Feed and
// ScanStream, so a scanner may return either value after calling this.
void YAML::SetError(int code) {
  if (last_error_ == 0) last_error_ = code;
  done_ = true;
}

void YAML::FailAt(int code, const char* what, char c) {
  Log(Severity::kError, "{} [{} @ {}:{}]", what, c, line_, column_);
  SetError(code);
}

// Offers each character to the current state until one uses it up. Line and column move
// afterwards, so during Scan they still name the current character.
void YAML::Feed(const char* data, size_t size) {
  for (size_t i = 0; i < size && !done_; ++i) {
    const char c = data[i];
    // A zero byte counts as the end of the input, and whatever follows it is not read.
    if (c == 0) {
      EOS();
      return;
    }
    int tries = 0;
    while (!Scan(c) && !done_) {
      // A state that hands a character on must have changed state. The cap turns a cycle of such
      // handovers into an error instead of an endless loop.
      if (++tries == kMaxRedispatch) {
        Log(Severity::kError, "Unknown type [{}]", static_cast<int>(state_));
        SetError(kErrorType);
      }
    }
    // A failure leaves the position at the offending character.
    if (last_error_ != 0) return;
    ++position_;
    ++column_;
    if (c == '\n') {
      ++line_;
      column_ = 1;
    }
  }
}

// True means the character is used up. False means the state has changed and the new state must
// see the same character.
bool YAML::Scan(char c) {
  switch (state_) {
    case Type::kNode:
      return ScanType(c);
    case Type::kNewLine:
      return ScanNewLine(c);
    case Type::kBlockSequence:
      return ScanSequence(c);
    case Type::kBlockMapping:
      return ScanMap(c);
    case Type::kDocumentStart:
      return ScanDocumentDirective(c);
    case Type::kDocumentEnd:
      return ScanDocumentEnd(c);
    case Type::kPlain:
      return ScanString(c);
    case Type::kDoubleQuoted:
    case Type::kSingleQuoted:
      return ScanQuotedValue(c);
    case Type::kAnchor:
    case Type::kAlias:
      return ScanAnchor(c);
    case Type::kComment:
      if (c == '\n') EndLine();
      return true;
    default:
      Log(Severity::kError, "Unknown type [{}]", static_cast<int>(state_));
      SetError(kErrorType);
      return true;
  }
}

void YAML::StartToken(Type type) {
  state_ = type;
  sub_state_ = 0;
  char_state_ = kCharPlain;
  // Token columns count from 0 while column_ counts from 1. For "  key: 1" the key starts at
  // column_ 3, so token_column_ is 2, its indentation.
  token_column_ = column_ - 1;
}

// Inside a flow container indentation has no meaning, so scanning goes on with the next node.
// Elsewhere the next line's first character decides what the line is.
void YAML::EndLine() {
  StartToken(InFlow() ? Type::kNode : Type::kNewLine);
}

bool YAML::InFlow() const {
  return depth_ > 0 && (slots_[depth_ - 1].type == Type::kFlowSequence || slots_[depth_ - 1].type == Type::kFlowMapping);
}

bool YAML::InFlowMapping() const { return depth_ > 0 && slots_[depth_ - 1].type == Type::kFlowMapping; }

// Blanks are skipped without starting a token, so the token that follows records the indentation
// of the line as its column.
bool YAML::ScanNewLine(char c) {
  if (IsBlank(c)) return true;
  if (c == '\n') {
    EndLine();
    return true;
  }
  // Could be the "..." marker, which counts in column 1 alone. The sub-state holds the number of
  // dots seen, and ScanDocumentEnd turns fewer than three back into text.
  if (c == '.' && column_ == 1) {
    StartToken(Type::kDocumentEnd);
    sub_state_ = 1;
    return true;
  }
  if (c == '#') {
    StartToken(Type::kComment);
    return true;
  }
  if (c == '-') {
    // A dash line never continues a plain scalar.
    MaybeRaiseString();
    StartToken(Type::kBlockSequence);
    return true;
  }
  // Any other line is first read as a possible mapping key. ScanMap falls back to a plain scalar
  // when no colon turns up, and the character is handed on because it belongs to that text.
  StartToken(Type::kBlockMapping);
  pending_.clear();
  return false;
}

bool YAML::ScanSequence(char c) {
  // A blank or line break after the dash confirms a sequence entry. PushType uses the dash's
  // column, not that of the content, to find the sequence it belongs to.
  if (IsBlank(c) || c == '\n') {
    if (!PushType(Type::kBlockSequence, token_column_)) return true;
    state_ = Type::kNode;
    if (c == '\n') EndLine();
    return true;
  }
  if (c == '-') {
    // Two dashes at the left edge can become the "---" marker. The sub-state 2 counts the dashes
    // seen so far.
    if (token_column_ == 0) {
      StartToken(Type::kDocumentStart);
      token_column_ = 0;
      sub_state_ = 2;
    } else {
      // Indented, two dashes are ordinary text. StartToken would record the second dash, so the
      // column of the first is put back, as a key is placed by its first character.
      const int column = token_column_;
      StartToken(Type::kBlockMapping);
      token_column_ = column;
      sub_state_ = kMapText;
      pending_ = "--";
    }
    return true;
  }
  FailAt(kErrorFieldType, "Unexpected ch parsing block sequence", c);
  return true;
}

// Sub-state 2 waits for the third dash and 3 for the blank or line break that must follow it.
// After that the rest of the line may hold blanks and a comment.
bool YAML::ScanDocumentDirective(char c) {
  if (sub_state_ == 2) {
    if (c != '-') {
      Log(Severity::kError, "Unexpected ch in document directive [{:?} @ {}:{}]", c, line_, column_);
      SetError(kErrorFieldType);
      return true;
    }
    sub_state_ = 3;
    return true;
  }
  if (sub_state_ == 3) {
    if (!IsBlank(c) && c != '\n') {
      Log(Severity::kError, "Unexpected ch in document directive [{:?} @ {}:{}]", c, line_, column_);
      SetError(kErrorFieldType);
      return true;
    }
    // Content or a marker came before, so this one opens a second document. The pending scalar is
    // raised and the containers are closed first, which leaves the first document complete in the
    // Dictionary.
    if (document_state_ != 0) {
      MaybeRaiseString();
      PopType(0);
      SetError(kErrorDocument);
      return true;
    }
    document_state_ = 1;
    sub_state_ = kMarkerDone;
  }
  if (c == '\n') {
    EndLine();
  } else if (c == '#') {
    StartToken(Type::kComment);
  } else if (!IsBlank(c)) {
    // Content after the marker on its line is not read.
    MaybeRaiseString();
    PopType(0);
    done_ = true;
  }
  return true;
}

bool YAML::ScanDocumentEnd(char c) {
  if (c == '.' && sub_state_ < 3) {
    ++sub_state_;
    return true;
  }
  // Fewer than three dots were text after all. For ".5" the one dot seen goes back into pending_,
  // and the 5 is handed to ScanMap, which collects ".5".
  if (sub_state_ < 3) {
    const int dots = sub_state_;
    StartToken(Type::kBlockMapping);
    token_column_ = 0;
    sub_state_ = kMapText;
    pending_.assign(static_cast<size_t>(dots), '.');
    return false;
  }
  MaybeRaiseString();
  PopType(0);
  if (c == '\n') {
    SetError(kErrorDocument);
  } else {
    // Content after the marker on its line is not read.
    done_ = true;
  }
  return true;
}

// Collects the start of a block line in pending_ until it is clear whether it is a key or a
// scalar. Nothing is added to the Dictionary before that, so an undecided line can still continue
// the plain scalar of the line above.
bool YAML::ScanMap(char c) {
  switch (sub_state_) {
    case kMapStart:
      if (c == '\'' || c == '"') {
        sub_state_ = c == '\'' ? kMapSingleQuoted : kMapDoubleQuoted;
        char_state_ = kCharPlain;
        // A quoted text is literal from its first character, whatever the
        // fold of a plain scalar before it left behind.
        skip_blanks_ = false;
        return true;
      }
      // A line outside flow containers may not begin with a flow container; ScanType accepts one
      // after a key or a dash.
      if (c == '[' || c == '{') {
        MaybeRaiseString();
        SetError(kErrorFlowStart);
        return true;
      }
      document_state_ = 1;
      sub_state_ = kMapText;
      return false;
    case kMapText:
      if (c == '#' || c == '\n') {
        // No key on this line: it is (the continuation of) a plain scalar.
        state_ = Type::kPlain;
        string_pending_ = true;
        // State 5 tells ScanString that the last character was blank, which is what makes a number
        // sign start a comment: "a #b" gives "a", but "a#b" stays whole.
        char_state_ = !pending_.empty() && IsBlank(pending_.back()) ? 5 : 0;
        // Appended rather than assigned, so the lines of a folded scalar join up: "a" and then "b"
        // on the next line give "a b", the blank coming from Fold.
        value_ += pending_;
        pending_.clear();
        return false;
      }
      if (c == ':') {
        sub_state_ = kMapColon;
      } else {
        pending_ += c;
      }
      return true;
    case kMapColon:
    case kMapQuotedColon:
      // A colon ends a key when a blank or line break follows it. In "a:b" the colon is put back
      // as text and the b is handed on to kMapText.
      if (IsBlank(c) || c == '\n') {
        const bool quoted = sub_state_ == kMapQuotedColon;
        // Must come before SetKey: it raises a scalar still pending from the lines above, closes
        // deeper containers and makes the mapping for this column the innermost one, which SetKey
        // then writes to.
        if (!PushType(Type::kBlockMapping, token_column_)) return true;
        SetKey(pending_, quoted);
        pending_.clear();
        StartToken(Type::kNode);
        if (c == '\n') EndLine();
        return true;
      }
      pending_ += ':';
      sub_state_ = kMapText;
      return false;
    case kMapSingleQuoted:
    case kMapDoubleQuoted: {
      const int result =
          sub_state_ == kMapSingleQuoted ? ScanStringQuoted(c, pending_) : ScanStringQuotedEscaped(c, pending_);
      if (result != kOpen) sub_state_ = kMapAfterQuoted;
      // The end of a single-quoted text shows one character late, and that character must then be
      // judged by kMapAfterQuoted.
      return result != kClosedNotConsumed;
    }
    case kMapAfterQuoted:
      if (IsBlank(c)) return true;
      if (c == ':') {
        sub_state_ = kMapQuotedColon;
        return true;
      }
      if (c == '\n' || c == '#') {
        // A quoted text alone on its line.
        document_state_ = 1;
        MaybeRaiseString();
        // Both quote styles pass kDoubleQuoted, which keeps RaiseValue from typing the text: a
        // quoted 12 stays a String.
        RaiseScalar(Type::kDoubleQuoted, pending_);
        pending_.clear();
        if (c == '\n') {
          EndLine();
        } else {
          StartToken(Type::kComment);
        }
        return true;
      }
      sub_state_ = kMapText;
      return false;
    default:
      Log(Severity::kError, "Unknown type [{}]", static_cast<int>(state_));
      SetError(kErrorType);
      return true;
  }
}

// Decides what kind of value starts here, after a key, after a dash or inside a flow container.
// States that finish a value come back here.
bool YAML::ScanType(char c) {
  if (column_ == 1 && !InFlow() && c != '\n') {
    StartToken(Type::kNewLine);
    return false;
  }
  // In a flow mapping the quoted text before this point is a key if a colon follows. Any other
  // character makes it a key with an empty value and is then scanned itself.
  if (quoted_key_pending_) {
    if (IsBlank(c) || c == '\n') return true;
    quoted_key_pending_ = false;
    SetKey(pending_, true);
    pending_.clear();
    if (c == ':') return true;
    RaisePendingNull();
    return false;
  }
  switch (c) {
    case '"':
    case '\'':
      if (!InFlow() && (depth_ == 0 || slots_[depth_ - 1].type == Type::kBlockSequence)) {
        // After "- " a quoted text followed by ": " is the first key of a mapping entry.
        StartToken(Type::kBlockMapping);
        pending_.clear();
        return false;
      }
      MaybeRaiseString();
      StartToken(c == '"' ? Type::kDoubleQuoted : Type::kSingleQuoted);
      value_.clear();
      skip_blanks_ = false;
      return true;
    case '#':
      StartToken(Type::kComment);
      return true;
    case '&':
    case '*':
      StartToken(c == '&' ? Type::kAnchor : Type::kAlias);
      name_.clear();
      return true;
    case ',':
      // A comma in a flow sequence is a mere separator, since scalars are raised when their text
      // ends. "[a,,b]" therefore gives two items, not three.
      if (depth_ > 0 && slots_[depth_ - 1].type == Type::kFlowSequence) return true;
      if (InFlowMapping()) {
        // Completes an entry such as "{a: , b: 1}", where key a is still waiting for its value.
        RaisePendingNull();
        return true;
      }
      FailAt(kErrorFieldType, "Unknown field type", c);
      return true;
    case '@':
    case '`':
      Log(Severity::kError, "Invalid use of Reserved Indicator [{} @ {}:{}]", c, line_, column_);
      return true;
    case '[':
    case '{':
      MaybeRaiseString();
      if (!OpenContainer(c == '[' ? Type::kFlowSequence : Type::kFlowMapping, column_ - 1)) {
        FailAt(kErrorFieldType, "Unknown field type", c);
      }
      StartToken(Type::kNode);
      return true;
    case ']':
    case '}': {
      const Type kind = c == ']' ? Type::kFlowSequence : Type::kFlowMapping;
      if (depth_ > 0 && slots_[depth_ - 1].type == kind) {
        MaybeRaiseString();
        PopType(depth_ - 1);
        if (depth_ == 0) done_ = true;
        StartToken(Type::kNode);
        return true;
      }
      // A bracket that does not match the innermost container is not an error; it falls through
      // and starts a text.
      break;
    }
    case '\n':
      EndLine();
      return true;
    default:
      if (IsBlank(c)) return true;
      break;
  }
  const Slot* top = depth_ > 0 ? &slots_[depth_ - 1] : nullptr;
  // A value after a block key is read as plain text to its end, so "a: b: c" gives key a the text
  // "b: c".
  if (InFlow() || (top != nullptr && top->type == Type::kBlockMapping)) {
    StartToken(Type::kPlain);
    string_pending_ = true;
    value_.clear();
  } else {
    // After "- " or at the top level the text may be a mapping key.
    StartToken(Type::kBlockMapping);
    pending_.clear();
  }
  return false;
}

// Adds to a plain scalar in value_. Outside flow containers it ends at a comment or when a later
// line proves to be something else; inside them a comma or the matching bracket ends it too.
bool YAML::ScanString(char c) {
  if (c == '#' && (value_.empty() || char_state_ == 5)) {
    MaybeRaiseString();
    StartToken(Type::kComment);
    return true;
  }
  if (InFlow()) {
    const bool mapping = InFlowMapping();
    if (c == ',') {
      MaybeRaiseString();
      StartToken(Type::kNode);
      return true;
    }
    if ((c == ']' && !mapping) || (c == '}' && mapping)) {
      MaybeRaiseString();
      StartToken(Type::kNode);
      // The bracket is handed back to ScanType, which closes the container after the scalar has
      // been raised into it.
      return false;
    }
    if (c == ':' && mapping) {
      // In a flow mapping the colon needs no blank after it: "{a:b}" sets key a. The text is
      // already trimmed, so it is passed as quoted to be taken as it is.
      SetKey(TrimmedRight(value_), true);
      value_.clear();
      string_pending_ = false;
      StartToken(Type::kNode);
      return true;
    }
  }
  if (c == '\n') {
    // Whether the scalar goes on is open until the next line has been looked at, so it stays
    // pending in value_ with a joining blank.
    Fold(value_);
    char_state_ = 5;
    if (!InFlow()) {
      const bool pending = string_pending_;
      EndLine();
      string_pending_ = pending;
    }
    return true;
  }
  if (IsBlank(c)) {
    if (skip_blanks_) return true;
    char_state_ = 5;
  } else {
    skip_blanks_ = false;
    char_state_ = kCharPlain;
  }
  value_ += c;
  return true;
}

// Replaces the blanks around a line break by one space. On an empty line the space is trimmed and
// added again, so several breaks in a row still give one.
void YAML::Fold(std::string& out) {
  TrimRight(out);
  out += ' ';
  skip_blanks_ = true;
}

bool YAML::ScanQuotedValue(char c) {
  const int result =
      state_ == Type::kSingleQuoted ? ScanStringQuoted(c, value_) : ScanStringQuotedEscaped(c, value_);
  if (result == kOpen) return true;
  // The text cannot be raised yet, because in "{'a': 1}" it is a key. It waits in pending_, as
  // value_ is cleared for the next token.
  if (InFlowMapping() && !slots_[depth_ - 1].key_set) {
    // Maybe a key: the next character tells.
    quoted_key_pending_ = true;
    pending_ = value_;
  } else {
    RaiseScalar(Type::kDoubleQuoted, value_);
  }
  value_.clear();
  StartToken(Type::kNode);
  return result == kClosed;
}

int YAML::ScanStringQuoted(char c, std::string& out) {
  if (char_state_ == kCharQuote) {
    char_state_ = kCharPlain;
    // The quote before was the closing one. A second quote instead adds one to the text, so
    // 'it''s' reads as it's.
    if (c != '\'') return kClosedNotConsumed;
    out += '\'';
    return kOpen;
  }
  if (c == '\'') {
    char_state_ = kCharQuote;
    return kOpen;
  }
  if (c == '\n') {
    Fold(out);
    return kOpen;
  }
  if (skip_blanks_ && IsBlank(c)) return kOpen;
  skip_blanks_ = false;
  out += c;
  return kOpen;
}

int YAML::ScanStringQuotedEscaped(char c, std::string& out) {
  if (char_state_ == kCharEscape) {
    char_state_ = kCharPlain;
    ScanEscape(c, out);
    return kOpen;
  }
  if (char_state_ == kCharHex) {
    ScanHexDigit(c, out);
    return kOpen;
  }
  if (c == '"') {
    skip_blanks_ = false;
    return kClosed;
  }
  if (c == '\n') {
    Fold(out);
    return kOpen;
  }
  if (skip_blanks_ && IsBlank(c)) return kOpen;
  // Cleared before the backslash test, so an escaped blank at the start of a continued line is
  // kept while the plain indentation before it is dropped.
  skip_blanks_ = false;
  if (c == '\\') {
    char_state_ = kCharEscape;
  } else {
    out += c;
  }
  return kOpen;
}

bool YAML::ScanEscape(char c, std::string& out) {
  switch (c) {
    case ' ': case '"': case '/': case '\\': out += c; return true;
    case '0': out += '0'; return true;
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'e': out += '\x1b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case 'N': out += "\xC2\x85"; return true;
    case '_': out += "\xC2\xA0"; return true;
    case 'L': out += "\xE2\x80\xA8"; return true;
    case 'P': out += "\xE2\x80\xA9"; return true;
    case 'x': case 'u': case 'U':
      char_state_ = kCharHex;
      escape_count_ = 0;
      // The number of digits that must follow; ScanHexDigit takes each next character as a digit
      // until it is reached.
      escape_length_ = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      std::fill(std::begin(escape_digits_), std::end(escape_digits_), 0);
      return true;
    default:
      FailAt(kErrorString, "Unexpected escape ch in string", c);
      return false;
  }
}

bool YAML::ScanHexDigit(char c, std::string& out) {
  // Stored before it is checked, so that the message can show the offending character as well.
  escape_digits_[escape_count_++] = c;
  if (HexValue(c) < 0) {
    Log(Severity::kError, "Unexpected Unicode hex characters [{:.4s} @ {}:{}]",
        std::string_view(escape_digits_, static_cast<size_t>(escape_count_)), line_, column_);
    SetError(kErrorString);
    return false;
  }
  if (escape_count_ < escape_length_) return true;
  char_state_ = kCharPlain;
  uint64_t value = 0;
  // Each digit was checked on arrival, so HexValue cannot give -1 here. For 00e9 the value is 14 *
  // 16 + 9 = 233, which is then written as UTF-8.
  for (int i = 0; i < escape_length_; ++i) value = value * 16 + static_cast<uint64_t>(HexValue(escape_digits_[i]));
  char bytes[8];
  int length = 0;
  if (!CharUtf64_CopyToUtf8(value, bytes, sizeof bytes, &length) || length == 0) {
    Log(Severity::kError, "Unexpected Unicode ch value [\\u{:x} @ {}:{}]", value, line_, column_);
    SetError(kErrorString);
    return false;
  }
  out.append(bytes, static_cast<size_t>(length));
  return true;
}

bool YAML::ScanAnchor(char c) {
  if (IsBlank(c) || c == '\n') {
    if (state_ == Type::kAnchor) {
      // Kept until the next value takes it: a scalar binds it at once, a container carries it in
      // its slot until it closes.
      anchor_ = name_;
    } else {
      RaiseAlias(name_);
    }
    StartToken(Type::kNode);
    return false;
  }
  // A name ends at a blank or line break, so a flow character right after it is an error: "[*a ,
  // b]" loads, "[*a, b]" does not.
  if (c == '[' || c == ']' || c == '{' || c == '}' || c == ',') {
    if (state_ == Type::kAnchor) {
      Log(Severity::kError, "Unexpected char in anchor [{}]", name_);
    } else {
      Log(Severity::kError, "Unexpected char in alias [{}]", name_);
    }
    SetError(kErrorFieldType);
    return true;
  }
  name_ += c;
  return true;
}

// Finishes the token in hand and closes all containers, or sets an error when the token cannot end
// here.
void YAML::EOS() {
  switch (state_) {
    case Type::kBlockMapping:
      if (sub_state_ == kMapSingleQuoted || sub_state_ == kMapDoubleQuoted) break;
      [[fallthrough]];
    case Type::kDocumentStart:
      if (state_ == Type::kDocumentStart && sub_state_ < 3) break;
      [[fallthrough]];
    case Type::kAnchor:
    case Type::kAlias:
      // As if the last line had ended.
      for (int tries = 0; !Scan('\n') && !done_ && tries < kMaxRedispatch; ++tries) {
      }
      if (!done_) EOS();
      return;
    case Type::kSingleQuoted:
      if (char_state_ != kCharQuote) break;
      // The last character was a quote that might have been doubled. Any character other than a
      // quote settles that it closed the text, which is then raised.
      ScanQuotedValue('\n');
      [[fallthrough]];
    case Type::kNode:
    case Type::kNewLine:
    case Type::kPlain:
    case Type::kComment:
      if (quoted_key_pending_) {
        quoted_key_pending_ = false;
        SetKey(pending_, true);
        pending_.clear();
      }
      MaybeRaiseString();
      PopType(0);
      done_ = true;
      return;
    default:
      break;
  }
  // Reached by double-quoted text that was not closed and by a start marker cut off after two
  // dashes, among others.
  Log(Severity::kError, "Unexpected end of stream [{}:{}]", line_, column_);
  SetError(kErrorEndOfStream);
}

// Makes the container for a key or dash at this column the innermost one. Deeper containers are
// closed, one of the same kind at the same column is continued, and otherwise a new one is opened
// inside what is left.
bool YAML::PushType(Type kind, int column) {
  MaybeRaiseString();
  int keep = 0;
  bool open = true;
  for (int i = depth_ - 1; i >= 0; --i) {
    const Slot& slot = slots_[i];
    if (slot.column > column) continue;
    // A sequence may stand at the column of its key. With "a:", "- 1" and "b: 2" all at column 0,
    // the key b closes the sequence and goes on with the mapping around it.
    if (slot.column == column && kind == Type::kBlockMapping && slot.type == Type::kBlockSequence) continue;
    keep = i + 1;
    // A container of the other kind at the same column stays open and becomes the parent, which is
    // how "- 1" under "a:" at column 0 becomes the value of a.
    open = slot.column < column || slot.type != kind;
    break;
  }
  PopType(keep);
  if (!open) {
    // The entry before may have had no value, as in "a:" followed by "b: 1"; it is filled before
    // the next one starts.
    RaisePendingNull();
    if (kind == Type::kBlockSequence) slots_[depth_ - 1].entry_open = true;
    return true;
  }
  if (!OpenContainer(kind, column)) {
    FailAt(kErrorFieldType, "Unknown field type", kind == Type::kBlockSequence ? '-' : ':');
    return false;
  }
  return true;
}

bool YAML::OpenContainer(Type kind, int column) {
  // Tested before anything is added, so a refused container leaves no item behind. At most
  // kMaxDepth - 1 can be open.
  if (depth_ >= kMaxDepth - 1) return false;
  // Must run before depth_ grows, because the new item belongs to the container that is the
  // innermost one now and uses up its key.
  void* child = RaiseValue(kind, {});
  Slot& slot = slots_[depth_++];
  slot = Slot();
  slot.type = kind;
  slot.column = column;
  slot.container = child;
  slot.entry_open = kind == Type::kBlockSequence;
  // The anchor waits in the slot until PopType, when the container holds all its items and can be
  // copied whole.
  slot.anchor = std::move(anchor_);
  anchor_.clear();
  return true;
}

// Closes the innermost containers until `keep` are left. Each first gets a value for an entry
// still waiting for one.
void YAML::PopType(int keep) {
  while (depth_ > keep) {
    RaisePendingNull();
    if (quoted_key_pending_ && InFlowMapping()) {
      quoted_key_pending_ = false;
      SetKey(pending_, true);
      pending_.clear();
      RaisePendingNull();
    }
    Slot& slot = slots_[depth_ - 1];
    if (!slot.anchor.empty()) {
      const std::string name = std::move(slot.anchor);
      slot.anchor.clear();
      void* holder = nullptr;
      void* holder_item = nullptr;
      // An anchor names an item, not the Dictionary inside it, so the item that holds this
      // container is looked up. Without a bound Dictionary it stays null and just the name is
      // recorded.
      if (slot.container != nullptr) Dictionary_GetParent(slot.container, &holder, &holder_item);
      BindAnchor(name, holder, holder_item);
    }
    --depth_;
  }
}

void YAML::RaisePendingNull() {
  const Slot* top = Top();
  // The empty plain text lets YamlTypeOfPlain choose the type, and TakeKey clears both marks, so a
  // second call raises nothing.
  if (top != nullptr && (top->key_set || top->entry_open)) RaiseValue(Type::kPlain, {});
}

// Stores the key for the next value raised in the innermost container. Outside a mapping it does
// nothing.
void YAML::SetKey(std::string_view key, bool quoted) {
  // An empty key is a key too, so that a mapping never holds unkeyed items.
  Slot* top = Top();
  if (top == nullptr || !IsMapping(top->type)) return;
  // A key whose value never came.
  if (top->key_set) RaiseValue(Type::kPlain, {});
  top->key.assign(quoted ? key : TrimmedRight(key));
  top->key_set = true;
}

void YAML::MaybeRaiseString() {
  if (!string_pending_) return;
  // Cleared before raising, so the scalar cannot be raised twice. The trim removes the blank that
  // Fold left after the last line.
  string_pending_ = false;
  skip_blanks_ = false;
  TrimRight(value_);
  RaiseScalar(Type::kPlain, value_);
  value_.clear();
}

void YAML::RaiseScalar(Type type, std::string_view text) {
  Slot* top = Top();
  // In "{a, b: 1}" the text a has no colon and becomes a key. The empty rest is passed as plain,
  // so it is typed like any other missing value.
  if (top != nullptr && top->type == Type::kFlowMapping && !top->key_set) {
    // A flow mapping entry without a colon: a key with an empty value.
    SetKey(text, true);
    text = {};
    type = Type::kPlain;
  }
  RaiseValue(type, text);
}

// Adds one item to the innermost container, under the waiting key if there is one. Returns the
// nested Dictionary for a container and null for a scalar or when no Dictionary is bound.
void* YAML::RaiseValue(Type type, std::string_view text) {
  // Marks the document as begun, which turns a later "---" into an error.
  document_state_ = 1;
  const char* key = TakeKey();
  // A container's anchor is bound when the container closes.
  if (dictionary_ == nullptr) {
    if (!IsContainer(type)) BindAnchor(nullptr, nullptr);
    return nullptr;
  }
  void* container = Container();
  // A mapping at the top level gets no item of its own: its keys go straight into the bound
  // Dictionary, as long as that is still empty.
  if (depth_ == 0 && IsMapping(type) && Dictionary_IsEmpty(container)) {
    anchor_.clear();
    return container;
  }
  void* item = nullptr;
  Dictionary_Add(container, key, &item);
  int item_type = kDictionaryTypeString;
  switch (type) {
    case Type::kBlockSequence:
    case Type::kFlowSequence:
      item_type = kDictionaryTypeList;
      break;
    case Type::kBlockMapping:
    case Type::kFlowMapping:
      item_type = kDictionaryTypeDictionary;
      break;
    case Type::kPlain:
      // Only unquoted text is typed by its content. InFlow is passed along, so the result may
      // depend on where the text stands.
      switch (impl::YamlTypeOfPlain(text, InFlow())) {
        case impl::YamlPlainType::kNull: item_type = kDictionaryTypeNull; break;
        case impl::YamlPlainType::kBoolean: item_type = kDictionaryTypeBoolean; break;
        case impl::YamlPlainType::kNumber: item_type = kDictionaryTypeFloat64; break;
        case impl::YamlPlainType::kString: break;
      }
      break;
    default:
      break;
  }
  Dictionary_ItemSetType(container, item, item_type);
  void* child = nullptr;
  if (IsContainer(type)) {
    Dictionary_ItemGetDictionaryHandle(container, item, &child);
    return child;
  }
  if (item_type != kDictionaryTypeNull && !text.empty()) Dictionary_ItemSetBuffer(container, item, text);
  // Comes last because the anchor takes a copy of the item as it is at that moment.
  BindAnchor(container, item);
  return nullptr;
}

// Adds a copy of the anchored item under the waiting key. Later changes to either side do not
// reach the other.
void YAML::RaiseAlias(const std::string& name) {
  for (int i = 0; i < depth_; ++i) {
    // The anchor's container is still being read, so a copy would lack its end and the container
    // would have to hold itself.
    if (slots_[i].anchor == name) {
      Log(Severity::kError, "Alias to a container still open [{}]", name);
      SetError(kErrorAlias);
      return;
    }
  }
  const auto found = anchors_.find(name);
  if (found == anchors_.end()) {
    SetError(kErrorAlias);
    return;
  }
  void* copy = found->second.get();
  if (copy == nullptr) {
    // Scanning without a Dictionary.
    TakeKey();
    return;
  }
  // Held by the map entry, which a re-anchoring below may replace.
  Anchor held(Dictionary_AddRef(copy));
  void* source_item = nullptr;
  Dictionary_ItemGetFirst(copy, &source_item);
  void* source = nullptr;
  Dictionary_ItemGetDictionaryHandle(copy, source_item, &source);
  // One for the item itself plus all items below it: an alias to a list of three scalars counts 4.
  const uint64_t items = 1 + (source != nullptr ? CountItems(source, AliasLimit()) : 0);
  // Charged before the merge, so that aliases to trees which themselves came from aliases stop at
  // the budget instead of after the copying.
  if (!Charge(items)) {
    Log(Severity::kError, "Aliases make too many items [{}]", name);
    return;
  }
  document_state_ = 1;
  const char* key = TakeKey();
  void* container = Container();
  void* item = nullptr;
  Dictionary_Add(container, key, &item);
  const int type = Dictionary_ItemGetType(copy, source_item);
  Dictionary_ItemSetType(container, item, type);
  const char* text = nullptr;
  int length = 0;
  if (source != nullptr) {
    void* child = nullptr;
    Dictionary_ItemGetDictionaryHandle(container, item, &child);
    // Copies the nested items into the new child, which exists once the item's type has been set.
    Dictionary_Merge(child, source, kDictionaryMergeOverwrite);
  } else if (type != kDictionaryTypeNull && Dictionary_ItemGetBufferPtr(copy, source_item, &text, &length)) {
    Dictionary_ItemSetBuffer(container, item, std::string_view(text, static_cast<size_t>(length)));
  }
  BindAnchor(container, item);
}

// Hands out the waiting key and marks the entry as filled. Null means an unkeyed item, as in a
// sequence or at the top level. The pointer refers to the slot's own string, so it must be used
// before the next SetKey.
const char* YAML::TakeKey() {
  Slot* top = Top();
  if (top == nullptr) return nullptr;
  const char* key = IsMapping(top->type) && top->key_set ? top->key.c_str() : nullptr;
  top->key_set = false;
  top->entry_open = false;
  return key;
}

void YAML::BindAnchor(void* container, void* item) {
  if (anchor_.empty()) return;
  const std::string name = std::move(anchor_);
  // Emptied explicitly, since a moved-from string has no fixed content and a leftover name would
  // bind to the next value too.
  anchor_.clear();
  BindAnchor(name, container, item);
}

void YAML::BindAnchor(const std::string& name, void* container, void* item) {
  if (item == nullptr) {
    // Records that the name exists, so an alias to it passes the lookup in RaiseAlias even though
    // there is nothing to copy.
    anchors_[name] = nullptr;
    return;
  }
  Anchor copy(Dictionary_Create());
  void* state = nullptr;
  // The copy is a Dictionary with the anchored item as its single entry, which keeps type, text
  // and nested items together for RaiseAlias.
  Dictionary_MergeItem(copy.get(), &state, container, item, kDictionaryMergeOverwrite);
  // Copies made for anchors draw on the same budget as aliases: a list of three scalars costs 4
  // here and 4 more for each alias to it.
  if (!Charge(CountItems(copy.get(), AliasLimit()))) {
    Log(Severity::kError, "Anchors make too many items [{}]", name);
    return;
  }
  // A name used again replaces the earlier copy; aliases already raised keep what they got.
  anchors_[name] = std::move(copy);
}

// An input of 100 bytes may make 4096 items this way, one of 10000 bytes may make 10000.
uint64_t YAML::AliasLimit() const { return std::max<uint64_t>(kAliasItemFloor, static_cast<uint64_t>(input_size_)); }

bool YAML::Charge(uint64_t items) {
  // A refused amount is not added, so alias_items_ stays within the limit.
  if (alias_items_ + items > AliasLimit()) {
    SetError(kErrorAlias);
    return false;
  }
  alias_items_ += items;
  return true;
}

// Gives back one reference. The extra one that RaiseAlias takes while copying is returned in the
// same way.
void YAML::ReleaseCopy::operator()(void* root) const { Dictionary_Release(&root); }

}  // namespace core
