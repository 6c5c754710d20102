// YAML reader and writer bound to one Dictionary.
//
// The reader is a streaming, character-driven scanner of the YAML the
// system's documents are written in: block mappings and sequences laid out by
// indentation, flow sequences and mappings, plain, single- and double-quoted
// scalars, comments, anchors and aliases, and one document with optional
// start ("---") and end ("...") markers. Tags, directives, complex keys,
// block scalar indicators and merge keys have no meaning: they are text.
//
// Typing of plain scalars: empty is Null; "null", "true" and "false" (any
// case in block context, exactly inside flow collections) are Null and
// Boolean; decimal numbers (and "0x" hexadecimal in block context) become
// Float64 items holding the text as written; everything else, "~", "yes",
// "1e5" and "0o17" included, is a String. Quoted scalars are Strings.
//
// An anchor keeps a copy of its node as it was when the node ended, so an
// alias raises that copy whatever later items do to the original (a
// Dictionary that refuses duplicate keys reuses and re-types items). Aliases
// may not name a container that is still open, and the items the anchors'
// copies and the aliases produce together are bounded by the size of the
// input, so a hostile document cannot recurse or exhaust memory.
//
// The writer writes two blanks per level and quotes every string that would
// otherwise read back as something else. A root number that begins with "-"
// ("-1") is quoted too, since a line starting with "- " or "-" and text is a
// sequence entry or an error: it reads back as a String with the same text.
//
// Not a handle: the caller embeds or allocates the object. It does not own
// the Dictionary. Use it from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/runtime/printable.h"
#include "core/streams/stream.h"

namespace core::impl {
struct DocumentFrontEnd;
}  // namespace core::impl

namespace core {

class YAML : public Printable {
 public:
  // What the scanner is doing at a depth. Block and flow sequences and
  // mappings also mark the open containers below the current depth.
  enum class Type : uint8_t {
    kNode = 0,
    kNewLine = 1,
    kBlockSequence = 2,
    kFlowSequence = 3,
    kBlockMapping = 4,
    kFlowMapping = 5,
    kDocumentStart = 6,
    kDocumentEnd = 7,
    kPlain = 8,
    kDoubleQuoted = 9,
    kSingleQuoted = 10,
    kAnchor = 11,
    kAlias = 12,
    kComment = 13,
  };

  // Last-error codes.
  static constexpr int kErrorNone = 0;
  static constexpr int kErrorDocument = 1;     // an end marker, or a second start marker
  static constexpr int kErrorZeroLength = 2;   // empty input, or a stream without a length
  static constexpr int kErrorEndOfStream = 3;  // the input ends inside a token
  static constexpr int kErrorFieldType = 4;    // unexpected character, depth or encoding
  static constexpr int kErrorString = 5;       // bad escape in a double-quoted scalar
  static constexpr int kErrorType = 7;         // a state no scanner handles
  static constexpr int kErrorAlias = 8;        // unknown, open or too costly alias
  static constexpr int kErrorFlowStart = 9;    // a flow collection beginning a block line

  // Slots of the scanner: the containers open at once plus the current token.
  static constexpr int kMaxDepth = 32;

  explicit YAML(void* dictionary);
  ~YAML();
  YAML(const YAML&) = delete;
  YAML& operator=(const YAML&) = delete;

  void* GetDictionary() const { return dictionary_; }
  int GetLastError() const { return last_error_; }
  // 1-based line and column of the next character.
  int GetLine() const { return line_; }
  int GetColumn() const { return column_; }
  // Whether the writer marks private items with a leading ".".
  void SetWritePrivatePrefix(bool value) { write_private_prefix_ = value; }

  // Reading. Each load starts with Reset. True when no error code was set
  // and the stream reports no error; on failure the code is also stored as
  // the stream's last error unless it holds one. Items read before a
  // failure stay in the Dictionary.
  bool LoadStream(Stream* stream);
  // The same through a 4096-byte read buffer.
  bool LoadStreamBuffered(Stream* stream);
  // Regular files only (a FIFO or device never blocks the caller). "Unable
  // to open file ({})" and false when the file cannot be opened.
  bool LoadFile(const char* path);
  bool Load(const void* data, size_t length);
  bool Load(std::string_view text) { return Load(text.data(), text.size()); }
  // Clears the scanner, the anchors, the last error and the bound Dictionary.
  void Reset();

  // Writing the bound Dictionary; nothing is written for an empty one, and
  // that fails. With no Dictionary bound: nothing, and true.
  bool SaveStream(Stream* stream);
  // The bytes written into the caller's buffer (no terminating zero); 0 when
  // the text does not fit or cannot be written.
  size_t SaveBuffer(void* buffer, size_t size);
  // The bytes the text takes.
  size_t SaveBufferEstimate();

 private:
  friend struct impl::DocumentFrontEnd;
  class Writer;

  // The writer over any byte sink; false when the sink refused.
  bool WriteTo(void* user, bool (*sink)(void* user, const char* data, size_t size));

  // An open container.
  struct Slot {
    Type type = Type::kNode;
    int column = 0;             // 0-based indentation column of its first token
    void* container = nullptr;  // receives its values
    std::string key;            // pending key of a mapping
    bool key_set = false;       // the mapping has a pending key
    bool entry_open = false;    // a block sequence entry still waits for its value
    std::string anchor;         // the anchor of this container, bound when it closes
  };

  // An anchored node: a root of its own holding one copy of the item, or
  // null when scanning without a Dictionary.
  struct ReleaseCopy {
    void operator()(void* root) const;
  };
  using Anchor = std::unique_ptr<void, ReleaseCopy>;

  bool ScanStream(Stream* stream);
  // Scans a piece of input; stops early once the scan has ended.
  void Feed(const char* data, size_t size);
  bool Fail(Stream* stream);

  // Scanners of one character in the current state: true when consumed.
  bool Scan(char c);
  bool ScanType(char c);
  bool ScanNewLine(char c);
  bool ScanSequence(char c);
  bool ScanMap(char c);
  bool ScanString(char c);
  bool ScanQuotedValue(char c);
  // Quoted text into `out`: kOpen, kClosed, or kClosedNotConsumed.
  int ScanStringQuoted(char c, std::string& out);
  int ScanStringQuotedEscaped(char c, std::string& out);
  bool ScanEscape(char c, std::string& out);
  bool ScanHexDigit(char c, std::string& out);
  bool ScanAnchor(char c);
  bool ScanDocumentDirective(char c);
  bool ScanDocumentEnd(char c);
  // The input has ended in the current state.
  void EOS();
  void EndLine();
  void Fold(std::string& out);

  void StartToken(Type type);
  // Places a block mapping key or sequence entry at `column`.
  bool PushType(Type kind, int column);
  // Closes the open containers above `keep`, giving pending keys and entries
  // their empty value.
  void PopType(int keep);
  // Gives the innermost container's pending key or entry its empty value.
  void RaisePendingNull();
  void SetKey(std::string_view key, bool quoted);
  void MaybeRaiseString();
  void RaiseScalar(Type type, std::string_view text);
  void* RaiseValue(Type type, std::string_view text);
  void RaiseAlias(const std::string& name);
  // The innermost container's pending key (null when none), now used.
  const char* TakeKey();
  // Binds the pending anchor name to a copy of the item, counting the
  // copied items against the alias bound.
  void BindAnchor(void* container, void* item);
  void BindAnchor(const std::string& name, void* container, void* item);
  // Items that anchors' copies and aliases may produce together.
  uint64_t AliasLimit() const;
  // Counts the items against that bound; false (and the alias error) past it.
  bool Charge(uint64_t items);
  bool OpenContainer(Type kind, int column);
  void* Container() const { return depth_ == 0 ? dictionary_ : slots_[depth_ - 1].container; }
  Slot* Top() { return depth_ == 0 ? nullptr : &slots_[depth_ - 1]; }
  bool InFlow() const;
  bool InFlowMapping() const;
  void SetError(int code);
  void FailAt(int code, const char* what, char c);

  void* dictionary_;
  int last_error_ = 0;
  uint64_t position_ = 0;
  int line_ = 1;
  int column_ = 1;
  int64_t input_size_ = 0;
  Slot slots_[kMaxDepth];
  int depth_ = 0;  // open containers
  Type state_ = Type::kNewLine;
  int sub_state_ = 0;
  int token_column_ = 0;
  uint8_t char_state_ = 0;
  char escape_digits_[8] = {};
  int escape_count_ = 0;
  int escape_length_ = 0;
  std::string value_;
  std::string pending_;
  std::string name_;    // the anchor or alias name being scanned
  std::string anchor_;  // waits for the next item raised
  std::unordered_map<std::string, Anchor> anchors_;
  uint64_t alias_items_ = 0;
  int document_state_ = 0;
  bool string_pending_ = false;
  bool quoted_key_pending_ = false;
  bool skip_blanks_ = false;  // after a fold: the next line's leading blanks
  bool write_private_prefix_ = true;
  bool done_ = false;
};

}  // namespace core
