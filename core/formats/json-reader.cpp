// The JSON scanner: one character at a time, with the stacks of core::JSON.
#include "core/formats/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/document-io.h"
#include "core/text/str-printf.h"
#include "core/text/str.h"
#include "core/text/strw.h"

namespace core {

namespace {

// What a scanner did with one character.
enum Step {
  kConsumed,      // taken; keep scanning at this depth
  kLeft,          // not taken; dispatch it again (the kind at this depth changed)
  kDone,          // taken, and the scalar is complete
  kDoneLeft,      // not taken, and the scalar is complete
  kClosedTop,     // taken: the top-level container closed, the document is complete
  kError,         // the last error is set; the character is not taken
};

// Bytes handed to the scanner per peek of a stream.
constexpr int kChunk = 4096;

// Characters skipped between tokens (the colon of a member among them).
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ':' || c == '\0';
}

constexpr int kDictionaryTypes[] = {
    kDictionaryTypeUnknown, kDictionaryTypeString,  kDictionaryTypeFloat64, kDictionaryTypeDictionary,
    kDictionaryTypeList,    kDictionaryTypeBoolean, kDictionaryTypeNull,
};

constexpr StringTableItem kErrorNames[] = {
    {0, "Unknown"},  {1, "ZeroLength"}, {2, "UnknownLength"},   {3, "Type"},
    {4, "FieldType"}, {5, "String"},    {6, "Integer"},         {7, "Boolean"},
    {8, "Null"},     {9, "DecodeSignature"}, {10, "Authenticate"}, {11, "Build"},
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsPrintableAscii(char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

JSON::JSON(void* dictionary, bool compact) : Printable("JSON", nullptr), dictionary_(dictionary), compact_(compact) {
  ClearParser();
}

JSON::~JSON() = default;

void JSON::ClearParser() {
  depth_ = 0;
  std::fill(std::begin(types_), std::end(types_), Type::kNone);
  for (std::string& key : keys_) key.clear();
  std::fill(std::begin(indexes_), std::end(indexes_), -1);
  std::fill(std::begin(path_lengths_), std::end(path_lengths_), 0);
  std::fill(std::begin(containers_), std::end(containers_), nullptr);
  containers_[0] = dictionary_;
  key_set_ = 0;
  state_ = 0;
  number_flags_ = 0;
  escape_count_ = 0;
  high_surrogate_ = 0;
  value_.clear();
  path_.clear();
  position_ = 0;
  line_ = 0;
  column_ = 0;
  value_done_ = false;
  comma_seen_ = false;
  token_was_string_ = false;
  finished_ = false;
}

void JSON::Reset() {
  ClearParser();
  last_error_ = 0;
  if (dictionary_ != nullptr) Dictionary_Reset(dictionary_);
}

void JSON::SetError(int code) {
  last_error_ = code;
  finished_ = true;
}

const char* JSON::TranslateError(int code) { return String_FromTable(kErrorNames, code); }

std::string_view JSON::GetKeyByDepth(std::string_view path, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t slash = path.find('\\', start);
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
  const size_t end = path.find('\\', start);
  return path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// ---- Loading -----------------------------------------------------------------

bool JSON::Fail(Stream* stream) {
  Stream_SetLastError(stream, last_error_);
  return false;
}

bool JSON::LoadStream(Stream* stream) {
  CHECK_POINTER(stream);
  Reset();
  const unsigned bom = Stream_ReadBOM(stream);
  if (bom != kStreamBOMUtf8) {
    Log(Severity::kError, "Unsupported text encoding [0x{:x}]", bom);
    SetError(kErrorFieldType);
    return Fail(stream);
  }
  int64_t length = 0;
  if (!Stream_Length(stream, &length) || length == 0) {
    SetError(kErrorZeroLength);
    return Fail(stream);
  }
  while (!finished_) {
    if (Pump(stream) == 0 && !finished_) Finish();
  }
  if (last_error_ != 0) return Fail(stream);
  return !Stream_HasError(stream);
}

bool JSON::Load(std::string_view text) { return Load(text.empty() ? "" : text.data(), text.size()) || last_error_ == 0; }

bool JSON::Load(const char* format, va_list args) {
  CHECK_POINTER(format);
  std::string text;
  String_VPrintFormat(format, text, args);
  return Load(std::string_view(text));
}

int JSON::Scan(Stream* stream, size_t* consumed) {
  CHECK_POINTER(stream);
  CHECK_POINTER(consumed);
  *consumed = 0;
  while (!finished_) {
    const size_t taken = Pump(stream);
    *consumed += taken;
    if (taken == 0 && !finished_) return 1;
  }
  return 0;
}

size_t JSON::Pump(Stream* stream) {
  char chunk[kChunk];
  if (Stream_CanPeek(stream)) {
    int seen = 0;
    // A peek that reaches the end of a buffered stream answers false with
    // the bytes it still has: those are input all the same.
    Stream_Peek(stream, chunk, kChunk, &seen);
    if (seen <= 0) return 0;
    const size_t used = Feed(chunk, static_cast<size_t>(seen));
    // Step over exactly what the scanner took; the peeked copy is not needed again.
    if (used > 0) Stream_Read(stream, chunk, static_cast<int>(used));
    return used;
  }
  // Without peeking every byte is read, even one the scanner leaves.
  int done = 0;
  if (!Stream_ReadChar(stream, chunk, &done) || done != 1) return 0;
  Feed(chunk, 1);
  return 1;
}

void JSON::Finish() {
  finished_ = true;
  const Type type = types_[depth_];
  if (type != Type::kNone && !ScalarComplete()) {
    FailAtEnd(type);
    return;
  }
  if (type != Type::kNone && !PopType()) return;
  // A document cut short is no partial success: what was read stays stored,
  // but the load fails. Ending at the top level here means no value came.
  if (depth_ > 0) {
    FailAtEnd(types_[depth_ - 1]);
  } else if (type == Type::kNone) {
    FailAtEnd(Type::kNone);
  }
}

bool JSON::ScalarComplete() const {
  switch (types_[depth_]) {
    case Type::kNumber: return state_ != 3 && state_ != 4 && state_ != 5;
    case Type::kBoolean: return value_ == "true" || value_ == "false";
    case Type::kNull: return value_ == "null";
    default: return false;  // a string is complete only at its closing quote
  }
}

void JSON::FailAtEnd(Type open) {
  static constexpr const char* kKinds[] = {"document", "string", "integer", "object", "array", "boolean", "null"};
  static constexpr int kCodes[] = {kErrorFieldType, kErrorString,    kErrorInteger, kErrorFieldType,
                                   kErrorFieldType, kErrorBoolean, kErrorNull};
  const int kind = static_cast<int>(open);
  Log(Severity::kError, "Unexpected end of input parsing {} [@ {}:{}]", kKinds[kind], line_, column_);
  SetError(kCodes[kind]);
}

// ---- The scanner -----------------------------------------------------------------

void JSON::Advance(const char* run, const char* stop) {
  const size_t n = static_cast<size_t>(stop - run);
  position_ += n;
  const char* last_feed = static_cast<const char*>(memrchr(run, '\n', n));
  if (last_feed == nullptr) {
    column_ += static_cast<int>(n);
  } else {
    line_ += static_cast<int>(std::count(run, stop, '\n'));
    column_ = static_cast<int>(stop - last_feed - 1);
  }
}

size_t JSON::Feed(const char* data, size_t size) {
  size_t i = 0;
  while (i < size && !finished_) {
    const Type type = types_[depth_];
    // Runs of plain string bytes, and of blanks between tokens, in one step.
    if ((type == Type::kString && state_ == 0) || type == Type::kNone) {
      const char* run = data + i;
      const char* end = data + size;
      const char* stop = run;
      if (type == Type::kString) {
        while (stop < end && *stop != '"' && *stop != '\\') ++stop;
        value_.append(run, static_cast<size_t>(stop - run));
      } else {
        while (stop < end && IsBlank(*stop)) ++stop;
      }
      if (stop != run) {
        Advance(run, stop);
        i += static_cast<size_t>(stop - run);
        continue;
      }
    } else if (type == Type::kNumber && state_ == 2) {
      // After a digit that is not a leading zero, more digits change
      // nothing but the text: a run of them in one step.
      const char* run = data + i;
      const char* stop = run;
      while (stop < data + size && *stop >= '0' && *stop <= '9') ++stop;
      if (stop != run) {
        value_.append(run, static_cast<size_t>(stop - run));
        position_ += static_cast<uint64_t>(stop - run);
        column_ += static_cast<int>(stop - run);
        i += static_cast<size_t>(stop - run);
        continue;
      }
    }
    const char c = data[i];
    int step;
    switch (type) {
      case Type::kNone: step = ScanType(c); break;
      case Type::kString: step = ScanString(c); break;
      case Type::kNumber: step = ScanInteger(c); break;
      case Type::kBoolean: step = ScanLiteral(c, value_ == "true" || value_ == "false", 5); break;
      case Type::kNull: step = ScanLiteral(c, value_ == "null", 4); break;
      default:
        Log(Severity::kError, "Unknown type [{}]", static_cast<int>(type));
        SetError(kErrorType);
        step = kError;
        break;
    }
    if (step == kConsumed || step == kDone || step == kClosedTop) {
      ++position_;
      if (c == '\n') {
        ++line_;
        column_ = 0;
      } else {
        ++column_;
      }
      ++i;
    }
    if (step == kDone || step == kDoneLeft) {
      if (!PopType() || depth_ == 0) finished_ = true;
    } else if (step == kClosedTop) {
      finished_ = true;
    }
  }
  return i;
}

bool JSON::InObject() const { return depth_ > 0 && types_[depth_ - 1] == Type::kObject; }

bool JSON::InArray() const { return depth_ > 0 && types_[depth_ - 1] == Type::kArray; }

void JSON::AdvanceIndex() {
  if (InArray()) ++indexes_[depth_];
}

void JSON::StartValue(Type type) {
  value_done_ = false;
  comma_seen_ = false;
  state_ = 0;
  number_flags_ = 0;
  escape_count_ = 0;
  high_surrogate_ = 0;
  value_.clear();
  token_was_string_ = type == Type::kString;
  AdvanceIndex();
  types_[depth_] = type;
}

int JSON::ScanType(char c) {
  Type starts = Type::kNone;
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': case ':': case '\0':
      return kConsumed;
    case ',':
      // An array element may not be empty: no comma right after "[" or
      // after another comma (a comma before "]" is only logged).
      if (InArray() && (comma_seen_ || indexes_[depth_] < 0)) break;
      value_done_ = false;
      comma_seen_ = true;
      // Inside an object a comma ends a pending key or value; elsewhere it only separates.
      if (InObject() && !PopType()) {
        if (last_error_ == 0) SetError(kErrorFieldType);
        finished_ = true;
        return kError;
      }
      return kConsumed;
    case ']':
    case '}':
      if (!value_done_ && comma_seen_) Log(Severity::kError, "Comma not expected [, @ {}:{}]", line_, column_);
      if (depth_ == 0) break;
      PopTypeClosing();
      comma_seen_ = false;
      return depth_ == 0 ? kClosedTop : kConsumed;
    case '"': starts = Type::kString; break;
    case '+': case '-': case '.':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      starts = Type::kNumber;
      break;
    case 't': case 'f': starts = Type::kBoolean; break;
    case 'n': starts = Type::kNull; break;
    case '[': starts = Type::kArray; break;
    case '{': starts = Type::kObject; break;
    default: break;
  }
  if (starts == Type::kNone || ((starts == Type::kArray || starts == Type::kObject) && depth_ >= kMaxDepth)) {
    if (IsPrintableAscii(c)) {
      Log(Severity::kError, "Unknown field type [{} @ {}:{}]", c, line_, column_);
    } else {
      Log(Severity::kError, "Unknown field type [\\x{:02x} @ {}:{}]", static_cast<unsigned char>(c), line_, column_);
    }
    SetError(kErrorFieldType);
    return kError;
  }
  if (value_done_ && !comma_seen_) Log(Severity::kError, "Comma expected [{} @ {}:{}]", c, line_, column_);
  if (starts == Type::kArray || starts == Type::kObject) return PushType(starts) ? kConsumed : kError;
  StartValue(starts);
  return starts == Type::kString ? kConsumed : kLeft;
}

bool JSON::PushType(Type type) {
  StartValue(type);
  if (!RaiseValue(type)) return false;
  ++depth_;
  types_[depth_] = Type::kNone;
  keys_[depth_].clear();
  indexes_[depth_] = -1;
  key_set_ &= ~(1u << depth_);
  path_lengths_[depth_] = path_.size();
  return true;
}

bool JSON::PopTypeClosing() {
  if (depth_ == 0) return false;
  keys_[depth_].clear();
  key_set_ &= ~(1u << depth_);
  --depth_;
  if (InObject()) {
    keys_[depth_].clear();
    key_set_ &= ~(1u << depth_);
  }
  types_[depth_] = Type::kNone;
  return true;
}

bool JSON::PopType() {
  bool raised = true;
  const uint32_t bit = 1u << depth_;
  if (InObject() && (key_set_ & bit) == 0) {
    // The token is the pending key; an empty string is a key, an empty comma is not.
    keys_[depth_].swap(value_);
    if (!keys_[depth_].empty() || token_was_string_) key_set_ |= bit;
  } else {
    raised = RaiseValue(types_[depth_]);
    value_done_ = true;
    if (InObject()) {
      keys_[depth_].clear();
      key_set_ &= ~bit;
    }
  }
  value_.clear();
  token_was_string_ = false;
  types_[depth_] = Type::kNone;
  return raised;
}

void JSON::BuildPath() {
  path_.resize(path_lengths_[depth_]);
  if (!path_.empty()) path_ += '\\';
  if (InArray()) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, indexes_[depth_]);
    path_.append(digits, written.ptr);
  } else {
    path_ += keys_[depth_];
  }
}

bool JSON::RaiseValue(Type type) {
  const bool container = type == Type::kObject || type == Type::kArray;
  const bool verbose = GetVerboseLevel() >= 9;
  if (container || observer_ != nullptr || verbose) BuildPath();
  const size_t length = value_.size();
  const uint64_t at = position_ >= length ? position_ - length : 0;
  if (verbose) {
    Log(9, "Path {} Type {} Buf {} BufSize {} StreamPos {} NodePos {} NodeSize {}", path_, static_cast<int>(type),
        value_, length, at, length, length);
  }
  if (observer_ != nullptr) {
    int error = 0;
    if (!observer_->OnValue(this, path_, type, value_, at, length, length, error)) {
      CHECK_ASSERT(error != 0, "Error code not set during json parsing");
      SetError(error);
      return false;
    }
  }
  void* container_handle = containers_[depth_];
  if (container) containers_[depth_ + 1] = nullptr;
  if (container_handle == nullptr) return true;
  if (depth_ == 0 && type == Type::kObject && Dictionary_IsEmpty(container_handle)) {
    containers_[1] = container_handle;
    return true;
  }
  // The item's key is the pending key itself, so a key may hold any character.
  const char* key = InObject() && (key_set_ & (1u << depth_)) != 0 ? keys_[depth_].c_str() : nullptr;
  void* item = nullptr;
  Dictionary_Add(container_handle, key, &item);
  const int item_type = kDictionaryTypes[static_cast<int>(type)];
  if (item_type != kDictionaryTypeUnknown) Dictionary_ItemSetType(container_handle, item, item_type);
  if (container) {
    Dictionary_ItemGetDictionaryHandle(container_handle, item, &containers_[depth_ + 1]);
  } else if (item_type != kDictionaryTypeUnknown && !value_.empty()) {
    Dictionary_ItemSetBuffer(container_handle, item, std::string_view(value_));
  }
  return true;
}

// ---- Scalars ---------------------------------------------------------------------

int JSON::ScanString(char c) {
  switch (state_) {
    case 0:
      if (c == '\\') {
        state_ = 1;
        return kConsumed;
      }
      if (c == '"') return kDone;
      value_ += c;
      return kConsumed;
    case 1:
      return ScanEscape(c);
    default:
      return ScanUnicode(c);
  }
}

int JSON::ScanEscape(char c) {
  char decoded;
  switch (c) {
    case '"': case '/': case '\\': decoded = c; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u':
      state_ = 2;
      escape_count_ = 0;
      return kConsumed;
    default:
      Log(Severity::kError, "Unexpected escape character in string [{} @ {}:{}]", c, line_, column_);
      SetError(kErrorString);
      return kError;
  }
  value_ += decoded;
  state_ = 0;
  return kConsumed;
}

int JSON::ScanUnicode(char c) {
  escape_[escape_count_++] = c;
  if (escape_count_ < 4) return kConsumed;
  uint32_t unit = 0;
  for (char digit : escape_) {
    const int value = HexValue(digit);
    if (value < 0) {
      Log(Severity::kError, "Unexpected unicode hex characters [{:.4s} @ {}:{}]", std::string_view(escape_, 4), line_,
          column_);
      SetError(kErrorString);
      return kError;
    }
    unit = unit << 4 | static_cast<uint32_t>(value);
  }
  state_ = 0;
  escape_count_ = 0;
  uint32_t character = unit;
  // A low surrogate right after a high one completes a pair: one four-byte character.
  const bool pairs = unit >= 0xDC00 && unit <= 0xDFFF && high_surrogate_ != 0 && value_.size() == high_surrogate_end_;
  if (pairs) {
    character = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00);
    value_.resize(value_.size() - 3);
  }
  char utf8[8];
  int written = 0;
  if (!CharUtf64_CopyToUtf8(character, utf8, sizeof utf8, &written)) {
    Log(Severity::kError, "Unexpected unicode character value [\\u{:x} @ {}:{}]", character, line_, column_);
    SetError(kErrorString);
    return kError;
  }
  value_.append(utf8, static_cast<size_t>(written));
  high_surrogate_ = 0;
  if (!pairs && unit >= 0xD800 && unit <= 0xDBFF) {
    high_surrogate_ = unit;
    high_surrogate_end_ = value_.size();
  }
  return kConsumed;
}

// Number states: 0 start, 1 after a leading zero, 2 in digits, 3 after the
// exponent mark, 4 a digit is required, 5 after a leading minus. Flags: bit 0
// a point was seen, bit 1 an exponent mark was seen.
int JSON::ScanInteger(char c) {
  constexpr uint8_t kPoint = 1;
  constexpr uint8_t kExponent = 2;
  bool valid = true;
  switch (c) {
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      valid = state_ != 1;
      state_ = 2;
      break;
    case '0':
      if (state_ == 0 || state_ == 5) {
        state_ = 1;
      } else if (state_ == 3 || state_ == 4) {
        state_ = 2;
      }
      break;
    case '+':
      valid = state_ == 0 || state_ == 3;
      state_ = 4;
      break;
    case '-':
      valid = state_ == 0 || state_ == 3;
      state_ = state_ == 0 ? 5 : 4;
      break;
    case '.':
      valid = (number_flags_ & kPoint) == 0 && state_ != 4;
      number_flags_ |= kPoint;
      state_ = 4;
      break;
    case 'e':
    case 'E':
      valid = (number_flags_ & kExponent) == 0 && state_ != 0 && state_ != 4 && state_ != 5;
      number_flags_ |= kExponent;
      state_ = 3;
      break;
    default:
      if (state_ != 3 && state_ != 4) return kDoneLeft;
      valid = false;
      break;
  }
  if (!valid) {
    Log(Severity::kError, "Unexpected character parsing integer [{} @ {}:{}]", c, line_, column_);
    SetError(kErrorInteger);
    return kError;
  }
  value_ += c;
  return kConsumed;
}

// A literal ends at the first character after a complete word; a word that
// has grown to `limit` characters without being complete is an error.
int JSON::ScanLiteral(char c, bool complete, size_t limit) {
  if (complete) return kDoneLeft;
  if (value_.size() >= limit) {
    if (types_[depth_] == Type::kBoolean) {
      Log(Severity::kError, "Unexpected characters parsing boolean [{:.5s} @ {}:{}]", value_, line_, column_);
      SetError(kErrorBoolean);
    } else {
      Log(Severity::kError, "Unexpected characters parsing null [{:.3s} @ {}:{}]", value_, line_, column_);
      SetError(kErrorNull);
    }
    return kError;
  }
  value_ += c;
  return kConsumed;
}

}  // namespace core
