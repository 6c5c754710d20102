// Splitting the end point's deciphered stream into JSON object texts.
#include "workflow/endpoint/endpoint-records.h"

namespace workflow {
namespace {

// Cuts a byte stream into the texts of top-level JSON objects with a state machine whose state
// lasts from one Feed to the next, so a record may arrive in pieces. Feed buffers the bytes and
// passes them to Step, which looks at the string and scalar flags first and then at the expected
// token, using Value and Close for nesting. A record is complete when Close empties the container
// stack.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsScalarByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

void EndPointRecordScanner::Reset() {
  pending_.clear();
  open_.clear();
  expect_ = Expect::kKeyOrClose;
  in_string_ = false;
  escape_ = false;
  in_scalar_ = false;
}

bool EndPointRecordScanner::Value(char c) {
  if (c == '"') {
    in_string_ = true;
  } else if (c == '{') {
    open_.push_back('{');
    expect_ = Expect::kKeyOrClose;
    return true;
  } else if (c == '[') {
    open_.push_back('[');
    expect_ = Expect::kValueOrClose;
    return true;
  } else if (IsScalarByte(c)) {
    in_scalar_ = true;
  } else {
    return false;
  }
  // Set when a string or scalar starts, so the right token is already expected once it ends.
  expect_ = Expect::kCommaOrClose;
  return true;
}

bool EndPointRecordScanner::Close(char c) {
  if (open_.empty() || open_.back() != (c == '}' ? '{' : '[')) return false;
  open_.pop_back();
  expect_ = Expect::kCommaOrClose;
  return true;
}

bool EndPointRecordScanner::Step(char c) {
  if (in_string_) {
    if (escape_) {
      escape_ = false;
    } else if (c == '\\') {
      escape_ = true;
    } else if (c == '"') {
      in_string_ = false;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      return false;
    }
    return true;
  }
  if (in_scalar_) {
    if (IsScalarByte(c)) return true;
    // The byte that ends a scalar is not part of it and is judged below: in {"a":12} the closing
    // brace ends 12 and then closes the object.
    in_scalar_ = false;
  }
  if (IsBlank(c)) return true;
  switch (expect_) {
    case Expect::kKeyOrClose:
      if (c == '}') return Close(c);
      [[fallthrough]];
    case Expect::kKey:
      if (c != '"') return false;
      in_string_ = true;
      expect_ = Expect::kColon;
      return true;
    case Expect::kColon:
      if (c != ':') return false;
      expect_ = Expect::kValue;
      return true;
    case Expect::kValueOrClose:
      if (c == ']') return Close(c);
      return Value(c);
    case Expect::kValue:
      return Value(c);
    case Expect::kCommaOrClose:
      if (c == '}' || c == ']') return Close(c);
      if (c != ',') return false;
      // The stack is not empty here, because Feed resets the scanner as soon as it empties. After
      // a comma a key is required, so {"a":1,} is malformed.
      expect_ = open_.back() == '{' ? Expect::kKey : Expect::kValue;
      return true;
  }
  return false;
}

void EndPointRecordScanner::Feed(std::string_view bytes, const Handler& record, const Handler& malformed) {
  for (const char c : bytes) {
    if (pending_.empty()) {
      if (c != '{') continue;  // between records
      Reset();
      pending_.push_back(c);
      open_.push_back('{');
      continue;
    }
    pending_.push_back(c);
    if (!Step(c)) {
      // The wrong byte is left out of the malformed text: {"a"{"b":1} reports {"a" and then yields
      // {"b":1} as a record.
      pending_.pop_back();
      malformed(pending_);
      Reset();
      // The byte that broke the record may open the next one.
      if (c == '{') {
        pending_.push_back(c);
        open_.push_back('{');
      }
      continue;
    }
    if (open_.empty()) {
      record(pending_);
      Reset();
    } else if (pending_.size() > kMaxRecord) {
      malformed(pending_);
      Reset();
    }
  }
}

}  // namespace workflow
