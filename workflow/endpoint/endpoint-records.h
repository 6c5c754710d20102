// The record scanner of the end point's receiving side: the deciphered
// stream is a run of JSON objects back to back; each complete top-level
// object is handed on as text.
//
// The scanner follows the JSON grammar's structure (objects, arrays,
// strings, and scalars as runs of letters, digits and "+-."), so a record
// that breaks it is known at its first wrong byte: that much of it is handed
// to `malformed` and the scanning restarts at the next opening brace, the
// wrong byte itself included. Bytes before an object's opening brace are
// skipped. A record growing past kMaxRecord bytes is dropped whole (and
// handed to `malformed`). Scalars are not checked further:
// the JSON reader of each record does that.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace workflow {

class EndPointRecordScanner {
 public:
  static constexpr size_t kMaxRecord = 16 * 1024 * 1024;

  using Handler = std::function<void(std::string_view text)>;

  // Consumes all of `bytes`; `record` runs once per complete object,
  // `malformed` once per object given up.
  void Feed(std::string_view bytes, const Handler& record, const Handler& malformed);
  // Forgets a partial record.
  void Reset();

 private:
  // What the grammar allows next outside a string.
  enum class Expect { kKeyOrClose, kKey, kColon, kValue, kValueOrClose, kCommaOrClose };

  // One byte of a started record; false when it breaks the grammar.
  bool Step(char c);
  bool Close(char c);
  bool Value(char c);

  std::string pending_;
  std::string open_;  // '{' and '[' of the containers around the position
  Expect expect_ = Expect::kKeyOrClose;
  bool in_string_ = false;
  bool escape_ = false;
  bool in_scalar_ = false;
};

}  // namespace workflow
