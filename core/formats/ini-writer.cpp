// The INI writer: UTF-8 text written in the file's encoding.
#include <string>
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file-replace.h"
#include "core/formats/document-io.h"
#include "core/formats/ini.h"
#include "core/text/strw.h"

namespace core {

// Builds the document as UTF-8 in text_ and sends it out in the file's encoding. Section, Lines
// and Newline only collect; Flush converts and writes everything collected so far. Mark writes
// straight to the stream, so it has to come before the first Flush. When Section or Lines answers
// false, text_ may hold half an entry, and the callers give up without flushing it.
class Ini::Writer {
 public:
  Writer(Ini& ini, Stream* stream) : ini_(ini), stream_(stream) {}

  bool Mark() {
    const unsigned encoding = ini_.encoding_;
    // kStreamBOMUtf8 stands for UTF-8 with or without a mark; utf8_mark_ tells which.
    if (encoding == 0 || (encoding == kStreamBOMUtf8 && !ini_.utf8_mark_)) return true;
    int done = 0;
    return Stream_WriteBOM(stream_, encoding, &done);
  }

  // The text of one container's key/value lines; false for an item that
  // cannot be written.
  bool Lines(void* container, bool* wrote) {
    *wrote = false;
    void* item = nullptr;
    for (bool more = Dictionary_ItemGetFirst(container, &item); more;
         more = Dictionary_ItemGetNext(container, item, &item)) {
      // Containers have no key/value line; SaveStream gives the root's dictionaries a section
      // each.
      if (Dictionary_ItemIsContainer(container, item)) continue;
      const char* key = nullptr;
      const char* text = nullptr;
      int length = 0;
      // Items without a key or a text are passed over and do not fail the save.
      if (!Dictionary_ItemGetKeyPtr(container, item, &key) || key == nullptr) continue;
      if (!Dictionary_ItemGetBufferPtr(container, item, &text, &length) || text == nullptr) continue;
      // A private item gets a leading dot, "key" becoming ".key". It is added before Key runs, so
      // the checks see the name as it will stand in the file.
      std::string name = Dictionary_ItemIsPrivate(container, item) ? "." + std::string(key) : std::string(key);
      if (!Key(name) || !Value(std::string_view(text, static_cast<size_t>(length)))) return false;
      text_ += '\n';
      *wrote = true;
    }
    return true;
  }

  bool Section(const std::string& name) {
    // The reader ends a name at the first ']', so "a]b" would come back as "a". Without escapes a
    // line break would cut the header in two.
    if (name.find(']') != std::string::npos || (ini_.escapes_ && !name.empty() && name[0] == '\\') ||
        (!ini_.escapes_ && name.find_first_of("\r\n") != std::string::npos)) {
      ini_.Log(Severity::kError, "Unable to write section [{}]", name);
      return false;
    }
    text_ += '[';
    Escaped(name);
    text_ += "]\n";
    return true;
  }

  void Newline() { text_ += '\n'; }

  // Writes what was collected in the file's encoding.
  bool Flush() {
    // Nothing collected is a success and leaves the stream untouched.
    if (text_.empty()) return true;
    bool written;
    const unsigned encoding = ini_.encoding_;
    if (encoding == 0 || encoding == kStreamBOMUtf8) {
      // StreamSink repeats short writes until all bytes are out or one write fails.
      written = impl::StreamSink(stream_, text_.data(), text_.size());
    } else {
      const bool big = encoding == kStreamBOMUtf16BE || encoding == kStreamNoBOMUtf16BE;
      const std::u16string units = ToUtf16(text_);
      std::string bytes;
      bytes.reserve(units.size() * 2);
      for (char16_t unit : units) {
        // Splitting the unit by shifts makes the result independent of the host's byte order:
        // 0x0041 goes out as 00 41 in big endian and 41 00 in little endian.
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += big ? high : low;
        bytes += big ? low : high;
      }
      written = impl::StreamSink(stream_, bytes.data(), bytes.size());
    }
    // Cleared after a failed write as well, so the same text is not sent twice.
    text_.clear();
    return written;
  }

 private:
  bool Key(const std::string& key) {
    // With escapes on, a key may not start with a character the writer
    // escapes: the reader takes no escape at the first character of a line.
    const bool bad_start = key.empty() || key[0] == '[' || key[0] == ';' || key[0] == '#' ||
                           (ini_.escapes_ && std::string_view("\\\t\n\r").find(key[0]) != std::string_view::npos);
    // The reader splits at the first '=', so a key "a=b" would come back as "a". A start of '[',
    // ';' or '#' would turn the line into a header or a comment.
    if (bad_start || key.find('=') != std::string::npos ||
        (!ini_.escapes_ && key.find_first_of("\r\n") != std::string::npos)) {
      ini_.Log(Severity::kError, "Unable to write key [{}]", key);
      return false;
    }
    Escaped(key);
    text_ += '=';
    return true;
  }

  bool Value(std::string_view value) {
    // A raw line break would end the value early, and the rest would be read as a line of its own.
    // The message leaves the value out.
    if (!ini_.escapes_ && value.find_first_of("\r\n") != std::string_view::npos) {
      ini_.Log(Severity::kError, "Unable to write a value with a line break");
      return false;
    }
    Escaped(value);
    return true;
  }

  // The counterpart of the reader's decoding; both follow escapes_, so a file must be read with
  // the setting it was written with.
  void Escaped(std::string_view text) {
    if (!ini_.escapes_) {
      text_.append(text);
      return;
    }
    for (char c : text) {
      switch (c) {
        case '\t':
          text_ += "\\t";
          break;
        case '\n':
          text_ += "\\n";
          break;
        case '\r':
          text_ += "\\r";
          break;
        case '\\':
          // Doubling keeps a backslash from pairing with the next character: "C:\new" written
          // plainly would be read with a line break in place of "\n".
          text_ += "\\\\";
          break;
        default:
          text_ += c;
      }
    }
  }

  Ini& ini_;
  Stream* stream_;
  std::string text_;
};

// Writes only the key/value lines of `dictionary`, with no mark, header or blank line, so a caller
// can lay out the rest. If an item is refused, none of its lines reach the stream.
bool Ini::SaveStream(Stream* stream, void* dictionary, bool* wrote) {
  CHECK_POINTER(stream);
  CHECK_POINTER(dictionary);
  CHECK_POINTER(wrote);
  Writer writer(*this, stream);
  return writer.Lines(dictionary, wrote) && writer.Flush();
}

bool Ini::SaveStream(Stream* stream) {
  CHECK_POINTER(stream);
  if (dictionary_ == nullptr) return false;
  Writer writer(*this, stream);
  if (!writer.Mark()) return false;
  // Everything is checked before the first byte goes out, so that a bad
  // item fails the save instead of leaving a file without later sections.
  bool wrote = false;
  // Root keys must come before any section; after a header the reader would put them into that
  // section.
  if (!writer.Lines(dictionary_, &wrote)) return false;
  // The blank line is for human readers only; the reader skips it.
  if (wrote) writer.Newline();
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary_, &item); more;
       more = Dictionary_ItemGetNext(dictionary_, item, &item)) {
    if (Dictionary_ItemGetType(dictionary_, item) != kDictionaryTypeDictionary) continue;
    const char* key = nullptr;
    Dictionary_ItemGetKeyPtr(dictionary_, item, &key);
    // A dictionary without a key is written under the header "[]".
    std::string name = key == nullptr ? std::string() : key;
    if (Dictionary_ItemIsPrivate(dictionary_, item)) name = "." + name;
    void* section = nullptr;
    Dictionary_ItemGetDictionaryHandle(dictionary_, item, &section);
    if (!writer.Section(name) || !writer.Lines(section, &wrote)) return false;
    writer.Newline();
  }
  // A single Flush sends all sections at once, so the whole text is held in memory until then.
  return writer.Flush();
}

bool Ini::SaveFile(const char* path) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  const bool saved = File_Replace(path, [this](Stream* stream) { return SaveStream(stream); });
  // Also reached when SaveStream refused an item, in which case this line follows the more exact
  // message about the key, value or section.
  if (!saved) Log(Severity::kError, "Unable to open file ({})", path);
  return saved;
}

}  // namespace core
