// The INI reader: characters in the file's encoding, one line at a time.
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/formats/document-io.h"
#include "core/formats/ini.h"
#include "core/text/strw.h"

namespace core {

namespace {

constexpr int kReadChunk = 4096;
constexpr int kBufferSize = 4096;

bool IsUtf16(unsigned encoding) {
  return encoding == kStreamBOMUtf16LE || encoding == kStreamBOMUtf16BE || encoding == kStreamNoBOMUtf16LE ||
         encoding == kStreamNoBOMUtf16BE;
}

bool IsBigEndian(unsigned encoding) { return encoding == kStreamBOMUtf16BE || encoding == kStreamNoBOMUtf16BE; }

}  // namespace

// Turns the bytes of a stream into dictionary entries. Run feeds each byte to Byte, which joins
// UTF-16 units and surrogate pairs; Character then handles line breaks and escapes and collects
// UTF-8 text in line_, and EndLine has Classify store the finished line. A false from any step
// ends the load, but entries of earlier lines stay in the dictionary.
class Ini::Reader {
 public:
  // Keys before the first section header go into the root dictionary.
  Reader(Ini& ini, Stream* stream) : ini_(ini), stream_(stream), section_(ini.dictionary_) {}

  bool Run() {
    char chunk[kReadChunk];
    for (;;) {
      const int got = Stream_Read(stream_, chunk, kReadChunk);
      if (got <= 0) break;
      for (int i = 0; i < got; ++i) {
        if (!Byte(static_cast<uint8_t>(chunk[i]))) return false;
      }
    }
    // Stream_Read gives no bytes both at the end and on an error. On an error the unfinished last
    // line is dropped, not stored half read.
    if (Stream_HasError(stream_)) return false;
    // A lone high surrogate at the very end is kept as it came.
    if (high_surrogate_ != 0 && !Character(high_surrogate_)) return false;
    // The last line may lack a line break, so it is ended here.
    return EndLine();
  }

 private:
  bool Byte(uint8_t byte) {
    // Bytes of UTF-8 text pass one by one; a multi-byte character needs no decoding, as the syntax
    // looks only for ASCII characters.
    if (!IsUtf16(ini_.encoding_)) return Character(byte, true);
    if (!half_) {
      first_ = byte;
      half_ = true;
      return true;
    }
    half_ = false;
    // The bytes 41 00 give 0x0041 in little endian and 0x4100 in big endian.
    const uint32_t unit = IsBigEndian(ini_.encoding_) ? (first_ << 8 | byte) : (byte << 8 | first_);
    if (high_surrogate_ != 0) {
      const uint32_t high = high_surrogate_;
      high_surrogate_ = 0;
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (unit >= 0xDC00 && unit <= 0xDFFF) return Character(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      // An unpaired high surrogate goes out alone; the current unit is still handled below and may
      // itself start a pair.
      if (!Character(high)) return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_surrogate_ = unit;
      return true;
    }
    return Character(unit);
  }

  // `raw`: a byte of UTF-8 text, kept as it is.
  bool Character(uint32_t value, bool raw = false) {
    // Breaks are tested before escapes, so a backslash at the end of a line does not join it to
    // the next.
    if (value == '\r' || value == '\n') {
      // A CR LF pair is one line break.
      if (value == '\r' || !last_was_cr_) ++breaks_;
      last_was_cr_ = value == '\r';
      // The LF of a CR LF pair ends a second, empty line, which Classify ignores.
      return EndLine();
    }
    last_was_cr_ = false;
    // Set at the first character of a line, so messages name the line where the text began.
    if (line_.empty() && !escape_pending_) line_start_ = breaks_ + 1;
    if (ini_.escapes_ && escape_pending_) {
      escape_pending_ = false;
      switch (value) {
        case ':':
        case ';':
        case '\\':
          return Append(static_cast<char>(value));
        case 'n':
          return Append('\n');
        case 'r':
          return Append('\r');
        case 't':
          return Append('\t');
        default:
          // An unknown escape keeps its backslash: after the break the character itself is
          // appended below, so "\q" stays "\q".
          if (!Append('\\')) return false;
          break;
      }
    } else if (ini_.escapes_ && value == '\\' && !line_.empty()) {
      // A backslash that opens a line is taken literally, which is why the writer refuses keys
      // that would need an escape there.
      escape_pending_ = true;
      return true;
    }
    if (raw || value < 0x80) return Append(static_cast<char>(value));
    char bytes[8];
    int length = 0;
    CharUtf64_CopyToUtf8(value, bytes, sizeof bytes, &length);
    for (int i = 0; i < length; ++i) {
      if (!Append(bytes[i])) return false;
    }
    return true;
  }

  bool Append(char c) {
    line_ += c;
    // The limit counts UTF-8 bytes after escapes are decoded; the longest accepted line has
    // kMaxLine - 1 of them.
    if (static_cast<int>(line_.size()) < kMaxLine) return true;
    ini_.Log(Severity::kError, "Line too long [{} @ Line {}]", line_.size(), line_start_);
    return false;
  }

  bool EndLine() {
    // A backslash still waiting at the end of the line stands for itself.
    if (escape_pending_) {
      escape_pending_ = false;
      if (!Append('\\')) return false;
    }
    const bool classified = Classify();
    line_.clear();
    return classified;
  }

  bool Classify() {
    if (line_.empty() || line_.find_first_not_of(" \t") == std::string::npos) return true;
    const int shown = line_start_;
    // Only the very first character decides. Nothing is trimmed, so " ;x" is no comment and fails
    // for want of a '='.
    if (line_[0] == ';' || line_[0] == '#') {
      ini_.Log(0, "Found comment [{} @ Line {}]", line_, shown);
      return true;
    }
    if (line_[0] == '[') {
      const size_t close = line_.find(']');
      if (close == std::string::npos) {
        ini_.Log(Severity::kError, "Malformed section header [{} @ Line {}]", line_, shown);
        return false;
      }
      // For "[net]" `close` is 4 and the name has 3 characters; text after the first ']' is
      // ignored.
      const std::string name = line_.substr(1, close - 1);
      ini_.Log(0, "Found section [{} @ Line {}]", name, shown);
      void* item = nullptr;
      // The name is looked up from the root, not from section_, so sections do not nest. Later
      // keys go to the new section_.
      Dictionary_EnsureDictionary(ini_.dictionary_, name.c_str(), &item, &section_);
      return true;
    }
    const size_t equals = line_.find('=');
    if (equals == std::string::npos) {
      ini_.Log(Severity::kError, "Malformed key/value pair format [{} @ Line {}]", line_, shown);
      return false;
    }
    // The first '=' splits the line, blanks included: "a =b=c" gives the key "a " and the value
    // "b=c".
    const std::string key = line_.substr(0, equals);
    const std::string_view value = std::string_view(line_).substr(equals + 1);
    if (!value.empty() && value[0] == ';') ini_.Log(0, "Found comment [{} @ Line {}]", line_, shown);
    // "key=" and "=value" are accepted but store nothing.
    if (key.empty() || value.empty()) return true;
    // The value may be a secret: only the key is logged.
    ini_.Log(0, "Found parameter [{} @ Line {}]", key, shown);
    Dictionary_AddString(section_, key.c_str(), value);
    return true;
  }

  Ini& ini_;
  Stream* stream_;
  void* section_;
  std::string line_;
  int breaks_ = 0;      // line breaks seen; a CR LF pair is one
  int line_start_ = 1;  // physical line (from 1) of the line being collected
  bool last_was_cr_ = false;
  bool escape_pending_ = false;
  // Set while first_ holds the first byte of a UTF-16 unit; kept in the object because a unit may
  // straddle two chunks.
  bool half_ = false;
  uint8_t first_ = 0;
  // A high surrogate waiting for its partner; 0 means none, as no surrogate has that value.
  uint32_t high_surrogate_ = 0;
};

// A null dictionary is allowed here; the loads and the whole-document saves then answer false.
Ini::Ini(void* dictionary, bool escapes) : Printable("Ini", nullptr), dictionary_(dictionary), escapes_(escapes) {}

// Code 0 means no mark was found and selects UTF-8 without one. An unknown code changes nothing.
bool Ini::SetEncoding(unsigned code) {
  switch (code) {
    case 0:
      encoding_ = kStreamBOMUtf8;
      utf8_mark_ = false;
      return true;
    case kStreamBOMUtf8:
      encoding_ = code;
      utf8_mark_ = true;
      return true;
    case kStreamBOMUtf16LE:
    case kStreamBOMUtf16BE:
    case kStreamNoBOMUtf16LE:
    case kStreamNoBOMUtf16BE:
      encoding_ = code;
      return true;
    default:
      return false;
  }
}

bool Ini::LoadStream(Stream* stream) {
  CHECK_POINTER(stream);
  if (dictionary_ == nullptr) return false;
  uint8_t head[3] = {};
  int seen = 0;
  // A peek may answer false with bytes (a buffer that ends before the
  // base): the bytes count.
  if (Stream_CanPeek(stream)) Stream_Peek(stream, head, sizeof head, &seen);
  // Must be worked out before Stream_ReadBOM reads from the stream. Without peeking `seen` stays
  // 0, and the text counts as unmarked.
  const bool marked = seen == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
  const unsigned encoding = Stream_ReadBOM(stream);
  if (!SetEncoding(encoding)) {
    Log(Severity::kError, "Unexpected Byte Order Mark");
    return false;
  }
  // Overrides what SetEncoding chose, so that a later save writes a UTF-8 mark only if one was
  // seen here. The encoding itself is kept for saving too.
  utf8_mark_ = encoding == kStreamBOMUtf8 && marked;
  return Reader(*this, stream).Run();
}

bool Ini::LoadFile(const char* path) {
  CHECK_POINTER(path);
  if (dictionary_ == nullptr) return false;
  File* file = File_Create();
  bool loaded = false;
  // Only a regular file: a FIFO or device named here never blocks the caller.
  if (File_Open(file, path, kFileOpenRead | kFileOpenQuietMissing | kFileOpenRegularOnly)) {
    loaded = impl::LoadThroughReadBuffer(File_GetStreamHandle(file), kBufferSize,
                                         [this](Stream* stream) { return LoadStream(stream); });
    File_Close(file);
  } else {
    // Logged at level 0, not as an error as in SaveFile; the caller learns of it from the false
    // result.
    Log(0, "Unable to open file ({})", path);
  }
  File_Delete(&file);
  return loaded;
}

}  // namespace core
