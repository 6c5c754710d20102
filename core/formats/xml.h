// XML reader and writer bound to one Dictionary.
//
// The reader is a tolerant, character-driven scanner. It maps
//   an element            -> a Dictionary item keyed by the element name,
//   an attribute          -> an item keyed "-" plus its name: a String, or a
//                            Null when it has no value,
//   a run of text         -> a String item "#text" (stored as the private key
//                            "text"), one per run, in document order,
//   an element holding only one run of text -> a String item keyed by the
//                            element name,
//   a comment             -> a String item "!--",
//   a declaration or processing instruction ("<?xml ...?>", "<!DOCTYPE ...>")
//                         -> a Dictionary item "?xml" / "!DOCTYPE" holding its
//                            words as attributes ("-?" for the closing "?").
// Text is trimmed, raw line breaks in it are dropped and character references
// (named and numeric) are decoded once; CDATA sections are raw text. Document
// type subsets are not processed and nothing is ever fetched, so entity
// references of a document type stay as written. Malformed markup never fails
// a load: it yields what the rules produce. Only an empty input (error 1) and
// elements nested deeper than kMaxDepth (error 2) fail.
//
// The writer walks such a Dictionary, compact (the default) or indented by
// four blanks per level with a line feed after each element. Its output is
// well-formed and reads back unchanged: markup characters, line breaks and
// white space at the edges of a text are written as references. Booleans and
// numbers are written as element text, a Null as an empty element, the
// elements of a List item as repeated elements named by the List's key, and
// an unkeyed String as text. A save fails on what XML cannot hold: an
// element or attribute name holding markup characters, and control
// characters other than tab, line feed and carriage return.
//
// Not a handle: the caller embeds or allocates the object; it does not own
// the Dictionary. Use it from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/runtime/printable.h"
#include "core/streams/stream.h"

namespace core {

namespace impl {
struct DocumentFrontEnd;
}

class XML : public Printable {
 public:
  // The kind of node being raised at a depth, and the Dictionary type each
  // becomes.
  enum class Type : uint8_t {
    kNone = 0,
    kText = 1,         // String: text or an attribute value
    kElement = 2,      // Dictionary
    kAttribute = 3,    // Null: attribute without value
    kUntyped = 4,      // an item without type
    kDeclarationEnd = 5,
    kComment = 6,      // String
  };

  static constexpr int kErrorNone = 0;
  static constexpr int kErrorZeroLength = 1;  // empty stream, or one without a length
  static constexpr int kErrorDepth = 2;       // elements nested deeper than kMaxDepth

  // Elements that can be open at once.
  static constexpr int kMaxDepth = 32;

  // `dictionary` may be null (loads and saves then do nothing).
  explicit XML(void* dictionary);
  XML(const XML&) = delete;
  XML& operator=(const XML&) = delete;

  void* GetDictionary() const { return dictionary_; }
  void SetCompact(bool compact) { compact_ = compact; }
  bool GetCompact() const { return compact_; }
  int GetLastError() const { return last_error_; }
  // Characters consumed by the last load.
  uint64_t GetStreamPosition() const { return position_; }

  // Reading. Each load resets the scanner and empties the bound Dictionary.
  // True when no error was set and the stream reports none; on failure the
  // code is also stored as the stream's last error unless it holds one.
  bool LoadStream(Stream* stream);
  // Through a 4096-byte read buffer, regular files only (a FIFO or device
  // never blocks the caller); "Unable to open file (<path>)" when the file
  // cannot be opened.
  bool LoadFile(const char* path);
  bool Load(const void* data, size_t length);
  // Clears the scanner, the last error and the bound Dictionary.
  void Reset();

  // Writing. True when the output stayed good and every item could be
  // written (true, writing nothing, when no Dictionary is bound).
  bool SaveStream(Stream* stream);
  // The bytes written into the caller's buffer; 0 when the text does not fit
  // or cannot be written.
  size_t SaveBuffer(void* buffer, size_t size);
  size_t SaveBufferEstimate();
  // Replaces the file whole (core/files/file-replace.h); a failed save leaves
  // the old file. "Unable to open file (<path>)" when it cannot be written.
  bool SaveFile(const char* path);

  // "Unknown" (0 and codes not listed), "ZeroLength", "Depth".
  static const char* TranslateError(int code);

  // Document builders. Each gives back the item it found or made.
  // The first item "?xml" with "-version" and "-encoding" set from the
  // arguments (a null argument removes the item) and a Null "-?" last.
  static bool EnsureRoot(void* dictionary, const char* version, const char* encoding, void** item);
  // The item "!DOCTYPE" (made right after "?xml"), emptied and given four
  // Null items "-" plus each word. A null word is fatal.
  static bool EnsureDocType(void* dictionary, const char* word1, const char* word2, const char* word3,
                            const char* word4, void** item);
  // The child element's Dictionary, made when missing.
  static bool EnsureElement(void* dictionary, const char* name, void** item, void** child);
  // The String item "-" plus the name, set to the value.
  static bool EnsureAttribute(void* dictionary, const char* name, const char* value);

 private:
  class Writer;
  friend struct impl::DocumentFrontEnd;

  // The writer over a sink of the front end.
  bool WriteTo(void* user, bool (*sink)(void* user, const char* data, size_t size));

  void ClearScanner();
  void Feed(const char* data, size_t size);
  void Step(char c);
  void ScanStateOutside(char c);
  void ScanStateElement(char c);
  void ScanStateAttributeName(char c);
  void ScanStateAttributeValue(char c);
  void ScanStateInnerElement(char c);
  void ScanStateComment(char c);
  void ScanStateCData(char c);
  // Raises the element named by the value buffer; false when too deep.
  bool OpenElement(bool declaration);
  void CloseElement(const std::string& name);
  void CloseLevel();
  void RaiseValue(const char* key, Type type, const std::string& value, bool decode);
  void* Container() const;
  void LogRaise(const char* key);
  void SetError(int code);

  void* dictionary_;
  // Per depth: the type raised there, the element's key and item, and the
  // Dictionary of the element open at that depth (depth 1: the bound one).
  Type types_[kMaxDepth + 2];
  std::string keys_[kMaxDepth + 2];
  void* items_[kMaxDepth + 2];
  void* containers_[kMaxDepth + 2];
  int depth_ = 1;
  std::string value_;
  std::string pending_key_;
  uint8_t token_state_ = 0;
  int scan_state_ = 0;
  uint64_t position_ = 0;
  int last_error_ = 0;
  bool declaration_ = false;
  bool compact_ = true;
};

}  // namespace core
