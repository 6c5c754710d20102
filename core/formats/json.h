// JSON reader and writer bound to one Dictionary.
//
// The reader is a character-driven scanner with a small stack of open
// containers (at most 31). Every completed value is raised at once: to the
// optional value observer, which sees it with its key path, and into the
// bound Dictionary. Containers are raised when they open, with an empty text.
// Callers that only need some values of a large document bind no Dictionary
// and use the observer alone.
//
// The reader is lenient on purpose, because documents already written rely on
// it: colons and commas are not required (a missing or trailing comma is only
// logged, an empty comma inside an object is skipped), a number may start with
// "+" or ".", and text after the top-level value is not read. It is not
// lenient about an end: a document cut short (an open container, string,
// number or literal when the input ends) or with no value at all fails, and
// an empty array element ("[1,,2]", "[,1]") fails. What a failed load read
// before the fault stays in the Dictionary. Numbers become Float64 items
// holding the number exactly as written.
//
// The writer writes the Dictionary pretty (four blanks per level, a blank
// after each colon, a line feed after each item) or compact, and always
// produces valid JSON for the values it can represent: strings are escaped
// with core::JsonEscape, and a number item whose text is no JSON number
// ("+5", "00", ".5", "0x1F") is written in a valid form of the same value.
// A number item whose text has no number in it at all ("-", which the
// lenient reader makes of a lone minus before a bracket, or "abc" set by a
// caller) cannot be written: the whole save fails, logs "Number item without
// a number" and gives no output.
//
// Not a handle: the caller embeds or allocates the object. It does not own
// the Dictionary or the observer. Use it from one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/runtime/printable.h"
#include "core/streams/stream.h"

namespace core::impl {
struct DocumentFrontEnd;
}  // namespace core::impl

namespace core {

class JSON : public Printable {
 public:
  // The kind of a value; also the kind being scanned at a depth (kNone while
  // a value is looked for). Items: String, Float64, Dictionary, List,
  // Boolean, Null; kNone makes an item without type.
  enum class Type : uint8_t { kNone = 0, kString = 1, kNumber = 2, kObject = 3, kArray = 4, kBoolean = 5, kNull = 6 };

  // Last-error codes (TranslateError names them).
  static constexpr int kErrorNone = 0;
  static constexpr int kErrorZeroLength = 1;       // empty input, or a stream without a length
  static constexpr int kErrorUnknownLength = 2;    // not raised by the reader
  static constexpr int kErrorType = 3;             // a kind no scanner handles
  static constexpr int kErrorFieldType = 4;        // unexpected character, bracket, depth or encoding
  static constexpr int kErrorString = 5;           // bad escape or \u digits
  static constexpr int kErrorInteger = 6;          // a character that breaks the number rules
  static constexpr int kErrorBoolean = 7;          // text that cannot become true or false
  static constexpr int kErrorNull = 8;             // text that cannot become null
  static constexpr int kErrorDecodeSignature = 9;  // codes 9 to 11 are stored by observers
  static constexpr int kErrorAuthenticate = 10;
  static constexpr int kErrorBuild = 11;

  // Containers that can be open at once.
  static constexpr int kMaxDepth = 31;

  class Observer {
   public:
    // Called for every value. `path` joins the keys from the top down to the
    // value's parent with single backslashes (array elements by decimal
    // index, no leading backslash); `position` is the characters consumed
    // minus the text's length, and both lengths are the text's length.
    // Returning false stops the parse; the observer must then store a
    // non-zero code in `error` (a zero code is fatal), which becomes the
    // reader's last error.
    virtual bool OnValue(JSON* json, std::string_view path, Type type, std::string_view value, size_t position,
                         size_t length, size_t size, int& error) = 0;

   protected:
    ~Observer() = default;
  };

  // `dictionary` may be null (observer only); `compact` writes no line
  // breaks, no indentation and no blank after a colon.
  explicit JSON(void* dictionary, bool compact = false);
  ~JSON();
  JSON(const JSON&) = delete;
  JSON& operator=(const JSON&) = delete;

  void SetObserver(Observer* observer) { observer_ = observer; }
  Observer* GetObserver() const { return observer_; }
  void* GetDictionary() const { return dictionary_; }
  // Binds another Dictionary (null: none), so that one writer can serve many.
  void SetDictionary(void* dictionary) { dictionary_ = dictionary; }
  // Whether private items are written with a "." before their key (default).
  void SetWritePrivatePrefix(bool value) { write_private_prefix_ = value; }
  int GetLastError() const { return last_error_; }
  // Stores a code of its own (9 to 11) for wrappers that fail around a
  // load, such as the signature decoder.
  void SetLastError(int code) { last_error_ = code; }
  // 0-based line and column of the next character, and characters consumed.
  int GetLine() const { return line_; }
  int GetColumn() const { return column_; }
  uint64_t GetStreamPosition() const { return position_; }

  // Reading. Each load starts from a clean state and empties the bound
  // Dictionary. True when no error code was set and the stream reports no
  // error; on failure the code is also stored as the stream's last error
  // unless it holds one. A UTF-16 or UTF-32 text fails with kErrorFieldType.
  bool LoadStream(Stream* stream);
  // Through a BufferedStream with a 4096-byte read buffer.
  bool LoadStreamBuffered(Stream* stream);
  // Regular files only (a FIFO or device never blocks the caller). Logs
  // "Unable to open file (<path>)" when the file cannot be opened.
  bool LoadFile(const char* path);
  bool Load(const void* data, size_t length);
  bool Load(std::string_view text);
  // Formats the text with the system's printf engine first.
  bool Load(const char* format, va_list args);

  // Incremental scan for a stream that delivers a document in pieces: reads
  // what the stream holds now and answers 0 when the top-level value is
  // complete or an error stopped it (see GetLastError), non-zero when more
  // bytes are needed. `*consumed` is the bytes taken from the stream by this
  // call. A scalar at the end of the bytes stays pending until a further
  // byte ends it, so a number or literal split across two pieces is read
  // whole. A document incomplete so far is no error here: the scan cannot
  // know that the input has ended, so a caller whose input ends while the
  // scan still asks for more holds a document cut short. Call Reset before
  // the next document; until then the scan answers 0 and takes nothing.
  int Scan(Stream* stream, size_t* consumed);
  // Clears the parser state, the last error and the bound Dictionary.
  void Reset();

  // Writing the bound Dictionary (nothing when none is bound). True when the
  // output stayed good.
  bool SaveStream(Stream* stream);
  // The bytes written into the caller's buffer (no terminating zero); 0 when
  // the text does not fit or cannot be written.
  size_t SaveBuffer(void* buffer, size_t size);
  // The bytes the text takes.
  size_t SaveBufferEstimate();
  // Writes through a 4096-byte write buffer, then cuts the file after the
  // text. Logs "Unable to open file (<path>)" when it cannot be opened.
  bool SaveFile(const char* path);

  // The name of an error code; "Unknown" for a code not in the table.
  static const char* TranslateError(int code);
  // The component `index` (from 0) of an observer key path; empty when the
  // path has fewer components.
  static std::string_view GetKeyByDepth(std::string_view path, int index);

  friend std::ostream& operator<<(std::ostream& stream, const JSON& json);

 private:
  friend struct impl::DocumentFrontEnd;
  class Writer;

  // The writer over any byte sink; false when the sink refused.
  bool WriteTo(void* user, bool (*sink)(void* user, const char* data, size_t size));

  // Scans the bytes until the document is complete, an error stops it or
  // the bytes run out; answers the bytes consumed.
  size_t Feed(const char* data, size_t size);
  // Moves the position, line and column over the bytes [run, stop).
  void Advance(const char* run, const char* stop);
  // The input has ended: completes the scalar being scanned. A document
  // without a value, or cut short inside a scalar or a container, fails.
  void Finish();
  // Whether the scalar being scanned is a whole value as it stands.
  bool ScalarComplete() const;
  // Logs the end of input inside `open` (kNone: before any value) and sets
  // the error of that kind.
  void FailAtEnd(Type open);
  // Peeks (or reads one byte) from the stream and feeds it until the
  // document is done or the stream has nothing more; answers the bytes taken.
  size_t Pump(Stream* stream);
  void ClearParser();
  bool Fail(Stream* stream);

  // Scanners of one character; see the Step values in json-reader.cpp.
  int ScanType(char c);
  int ScanString(char c);
  int ScanEscape(char c);
  int ScanUnicode(char c);
  int ScanInteger(char c);
  int ScanLiteral(char c, bool complete, size_t limit);

  void StartValue(Type type);
  bool PushType(Type type);
  bool PopTypeClosing();
  bool PopType();
  bool RaiseValue(Type type);
  void AdvanceIndex();
  bool InObject() const;
  bool InArray() const;
  void BuildPath();
  void SetError(int code);

  Observer* observer_ = nullptr;
  void* dictionary_;
  int last_error_ = 0;
  int indentation_ = 4;
  int depth_ = 0;
  Type types_[kMaxDepth + 1];
  // Per slot: the pending key inside an object, the element index inside an
  // array (-1 before the first element).
  std::string keys_[kMaxDepth + 1];
  int64_t indexes_[kMaxDepth + 1];
  // Length of the key path up to (not including) each slot's key.
  size_t path_lengths_[kMaxDepth + 1];
  void* containers_[kMaxDepth + 1];
  uint32_t key_set_ = 0;
  uint8_t state_ = 0;
  uint8_t number_flags_ = 0;
  char escape_[4] = {};
  int escape_count_ = 0;
  // A decoded high surrogate and the value length just after it, so that a
  // following low surrogate joins it into one character.
  uint32_t high_surrogate_ = 0;
  size_t high_surrogate_end_ = 0;
  std::string value_;
  std::string path_;
  uint64_t position_ = 0;
  int line_ = 0;
  int column_ = 0;
  bool write_private_prefix_ = true;
  bool compact_;
  bool value_done_ = false;
  bool comma_seen_ = false;
  bool token_was_string_ = false;
  bool finished_ = false;
};

}  // namespace core
