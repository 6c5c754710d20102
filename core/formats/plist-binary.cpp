// The binary property-list reader, over the whole list in memory.
#include <algorithm>
#include <deque>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/plist.h"
#include "core/runtime/time.h"
#include "core/text/strw.h"

namespace core {

namespace {

// Checks a binary list's frame, then walks its objects from the top one and adds what they hold to
// the caller's Dictionary. Run takes the layout from the trailer and calls Read. Read finds an
// object through the offset table, decodes scalars itself and hands arrays and dicts to Container,
// which calls Read again for each element. The checks in Run must come first, because the later
// table lookups rely on them. The recursion shares the marks in reading_ against cycles and the
// budget_ against endless expansion.
constexpr char kMagic[] = "bplist00";
constexpr size_t kMagicSize = 8;
constexpr size_t kTrailerSize = 32;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of binary dates.
constexpr double kDateEpoch = 978307200.0;
// Lengths stay below this limit, so doubling one and multiplying it by a reference size of up to 8
// can't wrap in 64 bits.
constexpr uint64_t kHugeCount = 1ull << 31;

// Puts the first byte highest: 01 02 gives 1 * 256 + 2 = 258. Sizes up to 8 fit; beyond that the
// leading bytes would be shifted out.
uint64_t BigEndian(const uint8_t* data, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = value << 8 | data[i];
  return value;
}

double BigEndianDouble(const uint8_t* data) {
  const uint64_t bits = BigEndian(data, 8);
  double value;
  // Copies the bit pattern instead of converting the number, so 3F F0 followed by six zero bytes
  // gives 1.0.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// State of a single load, made by Load for one Run. It reads the caller's bytes in place, so they
// must outlive it.
class PlistBinary::Reader {
 public:
  Reader(const PlistBinary& owner, const uint8_t* data, size_t size) : owner_(owner), data_(data), size_(size) {}

  bool Run(void* dictionary) {
    if (size_ < kMagicSize || std::memcmp(data_, kMagic, kMagicSize) != 0) {
      owner_.Log(Severity::kError, "Invalid or unsupported binary plist");
      return false;
    }
    // With fewer than 8 + 32 = 40 bytes the trailer would overlap the magic, or start before the
    // data.
    if (size_ < kMagicSize + kTrailerSize) return Invalid();
    const uint8_t* trailer = data_ + size_ - kTrailerSize;
    offset_size_ = trailer[6];
    reference_size_ = trailer[7];
    const uint64_t count = BigEndian(trailer + 8, 8);
    const uint64_t top = BigEndian(trailer + 16, 8);
    table_ = BigEndian(trailer + 24, 8);
    // The table must start inside these bytes. The last test below divides instead of multiplying,
    // so a huge count can't wrap, and a zero offset size has been refused by then. With 100 bytes
    // in all the body is 68; a table at 60 with 2-byte offsets has room for (68 - 60) / 2 = 4
    // objects.
    const uint64_t body = size_ - kTrailerSize;
    // Every object takes at least one byte before the table.
    if (offset_size_ < 1 || offset_size_ > 8 || reference_size_ < 1 || reference_size_ > 8 || count == 0 ||
        count > body || top >= count || table_ < kMagicSize || table_ > body ||
        count > (body - table_) / offset_size_) {
      owner_.Log(Severity::kError, "Invalid binary plist trailer [{} objects, top {}, table {}]", count, top, table_);
      return false;
    }
    count_ = count;
    // The count is no larger than the body by now, so a false trailer can't ask for more flags
    // than the list has bytes.
    reading_.assign(count, false);
    // One Read per byte of the list. Objects may be shared, so a chain of ten arrays that each
    // name the next one ten times would otherwise grow into billions of items.
    budget_ = size_;
    uint64_t offset = 0;
    if (!ObjectOffset(top, &offset)) return false;
    // A top dict puts its entries straight into the caller's Dictionary; any other top object
    // becomes one item without key.
    if (data_[offset] >> 4 == 0xD) return Read(top, dictionary, nullptr, 0, true);
    return Read(top, dictionary, nullptr, 0, false);
  }

 private:
  // Returns false in every case, so that a failed bounds check can log and leave in one statement.
  bool Invalid() {
    owner_.Log(Severity::kError, "Invalid stream [LE:{}]", 0);
    return false;
  }

  // On success the offset lies between the magic and the table, so callers may read the marker
  // byte there without another check. With 2-byte offsets, object 3 has its entry at table_ + 6.
  bool ObjectOffset(uint64_t index, uint64_t* offset) {
    if (index >= count_) {
      owner_.Log(Severity::kError, "Object reference out of range ({})", index);
      return false;
    }
    *offset = BigEndian(data_ + table_ + index * offset_size_, offset_size_);
    if (*offset < kMagicSize || *offset >= table_) {
      owner_.Log(Severity::kError, "Object offset out of range ({})", *offset);
      return false;
    }
    return true;
  }

  // The bytes [at, at + n) lie before the offset table.
  bool Fits(uint64_t at, uint64_t n) const { return at <= table_ && n <= table_ - at; }

  // The element count of a marker at `offset`; `*start` is where the
  // elements begin.
  bool Length(uint64_t offset, uint64_t* length, uint64_t* start) {
    const uint8_t marker = data_[offset];
    *length = marker & 0x0F;
    *start = offset + 1;
    // A low half of 15 means that the count follows. The bytes 5F 10 14 make a string of 20
    // characters: 10 announces a one-byte integer, 14 is its value, and the text starts three
    // bytes after the marker.
    if (*length == 15) {
      if (!Fits(offset + 1, 1)) return Invalid();
      const uint8_t next = data_[offset + 1];
      if (next >> 4 != 0x1) {
        // Not an integer marker: the byte itself is the count.
        *length = next;
        *start = offset + 2;
      } else {
        // The low half is a power of two, so it can ask for up to 32768 bytes; more than 8
        // wouldn't fit BigEndian's result.
        const unsigned bytes = 1u << (next & 0x0F);
        if (bytes > 8) {
          owner_.Log(Severity::kError, "Invalid integer length ({})", bytes);
          return false;
        }
        if (!Fits(offset + 2, bytes)) return Invalid();
        *length = BigEndian(data_ + offset + 2, bytes);
        *start = offset + 2 + bytes;
      }
    }
    if (*length >= kHugeCount) {
      owner_.Log(Severity::kError, "Value length is too huge ({})", *length);
      return false;
    }
    return true;
  }

  // Checks only that the reference itself can be read. Whether the index names an object is left
  // to ObjectOffset.
  bool Reference(uint64_t at, uint64_t* index) {
    if (!Fits(at, reference_size_)) return Invalid();
    *index = BigEndian(data_ + at, reference_size_);
    return true;
  }

  // A dict entry before its value is read: the key points into the list's bytes or into keys_, and
  // value is an object index.
  struct Entry {
    std::string_view key;
    uint64_t value = 0;
  };

  // The text of a string object, for dict keys: ASCII in place, UTF-16
  // decoded and kept for the rest of the load.
  bool KeyView(uint64_t index, std::string_view* key) {
    uint64_t offset = 0;
    if (!ObjectOffset(index, &offset)) return false;
    const uint8_t kind = data_[offset] >> 4;
    if (kind != 0x5 && kind != 0x6) {
      owner_.Log(Severity::kError, "Dictionary key is no string (object {})", index);
      return false;
    }
    if (kind == 0x5) {
      uint64_t length = 0, start = 0;
      if (!Length(offset, &length, &start)) return false;
      if (!Fits(start, length)) return Invalid();
      *key = std::string_view(reinterpret_cast<const char*>(data_ + start), length);
      return true;
    }
    std::string text;
    if (!StringText(offset, kind, &text)) return false;
    // The view must be taken from the stored string, since the local one ends with this call.
    keys_.push_back(std::move(text));
    *key = keys_.back();
    return true;
  }

  bool StringText(uint64_t offset, uint8_t kind, std::string* text) {
    uint64_t length = 0, start = 0;
    if (!Length(offset, &length, &start)) return false;
    // UTF-16 lengths count 16-bit units, so a length of 5 takes 10 bytes.
    const uint64_t bytes = kind == 0x6 ? length * 2 : length;
    if (!Fits(start, bytes)) return Invalid();
    if (kind == 0x5) {
      text->assign(reinterpret_cast<const char*>(data_ + start), length);
    } else {
      std::u16string units(length, u'\0');
      // The text may start at an odd address, so the units are copied rather than read in place.
      // They keep the file's byte order, which FromUtf16BE expects.
      std::memcpy(units.data(), data_ + start, bytes);
      *text = FromUtf16BE(std::move(units));
    }
    return true;
  }

  // Reads object `index` into `container`: as an item keyed `key` (null:
  // unkeyed), or, with `fill`, a dict's entries straight into `container`.
  bool Read(uint64_t index, void* container, const char* key, int depth, bool fill) {
    // The top object has depth 0 and kMaxDepth itself is still accepted. This bounds the recursion
    // through Container.
    if (depth > kMaxDepth) {
      owner_.Log(Severity::kError, "Nesting too deep ({})", depth);
      return false;
    }
    if (budget_ == 0) {
      owner_.Log(Severity::kError, "More items than the list has bytes");
      return false;
    }
    --budget_;
    uint64_t offset = 0;
    if (!ObjectOffset(index, &offset)) return false;
    // The flag is set only while the object's container is being read. The same object may
    // therefore occur twice side by side, but not inside itself.
    if (reading_[index]) {
      owner_.Log(Severity::kError, "Object {} contains itself", index);
      return false;
    }
    const uint8_t marker = data_[offset];
    const uint8_t kind = marker >> 4, low = marker & 0x0F;
    void* item = nullptr;
    switch (kind) {
      case 0x0:
        if (low != 0 && low != 8 && low != 9) {
          owner_.Log(Severity::kError, "Unknown plist static type ({})", low);
          return false;
        }
        if (low == 0) return Dictionary_AddNull(container, key);
        return Dictionary_AddBoolean(container, key, low == 9);
      case 0x1: {
        // Sizes are 1, 2, 4 or 8 bytes. Shorter values aren't sign-extended: a single FF gives
        // 255, while eight of them give -1.
        const unsigned bytes = 1u << low;
        if (bytes > 8) {
          owner_.Log(Severity::kError, "Invalid integer length ({})", bytes);
          return false;
        }
        if (!Fits(offset + 1, bytes)) return Invalid();
        const uint64_t value = BigEndian(data_ + offset + 1, bytes);
        return Dictionary_AddInt(container, key, static_cast<int64_t>(value));
      }
      case 0x2: {
        const unsigned bytes = 1u << low;
        if (bytes != 8) {
          owner_.Log(Severity::kError, "Invalid float length ({})", bytes);
          return false;
        }
        if (!Fits(offset + 1, 8)) return Invalid();
        // The item has to exist before its type and text can be set, so the bounds check comes
        // first and a truncated real adds nothing.
        Dictionary_Add(container, key, &item);
        Dictionary_ItemSetType(container, item, kDictionaryTypeFloat64);
        return Dictionary_ItemSetBuffer(container, item, Plist::RealText(BigEndianDouble(data_ + offset + 1)));
      }
      case 0x3: {
        if (low != 3) {
          owner_.Log(Severity::kError, "Invalid date length ({})", 1u << low);
          return false;
        }
        if (!Fits(offset + 1, 8)) return Invalid();
        std::string text;
        // Dates count from 2001, so a stored 0 becomes 978307200 in Unix seconds. The result is
        // added as text, not as a number.
        const double seconds = BigEndianDouble(data_ + offset + 1) + kDateEpoch;
        if (!Time_EncodedString(seconds, kTimeIso8601Utc, text)) {
          owner_.Log(Severity::kError, "Invalid date ({})", seconds);
          return false;
        }
        return Dictionary_AddString(container, key, std::string_view(text));
      }
      case 0x4: {
        uint64_t length = 0, start = 0;
        if (!Length(offset, &length, &start)) return false;
        if (!Fits(start, length)) return Invalid();
        Dictionary_Add(container, key, &item);
        return Dictionary_ItemSetBuffer(container, item,
                                        std::string_view(reinterpret_cast<const char*>(data_ + start), length));
      }
      case 0x5:
      case 0x6: {
        std::string text;
        if (!StringText(offset, kind, &text)) return false;
        return Dictionary_AddString(container, key, std::string_view(text));
      }
      case 0xA:
      case 0xD:
        return Container(index, offset, kind == 0xD, container, key, depth, fill);
      default:
        owner_.Log(Severity::kError, "Unsupported plist object type ({})", kind);
        return false;
    }
  }

  bool Container(uint64_t index, uint64_t offset, bool dict, void* container, const char* key, int depth, bool fill) {
    uint64_t length = 0, start = 0;
    if (!Length(offset, &length, &start)) return false;
    const uint64_t references = dict ? length * 2 : length;
    // A dict of 3 entries with 2-byte references needs 6 * 2 = 12 bytes. Passing this check also
    // bounds the entries vector below by the size of the list.
    if (references > table_ || !Fits(start, references * reference_size_)) return Invalid();
    void* target = container;
    if (!fill) {
      if (dict) {
        target = Dictionary_AddDictionary(container, key);
      } else if (!Dictionary_AddList(container, key, &target)) {
        return false;
      }
    }
    // No return may stand between this line and the reset at the end, or the object would stay
    // marked and a later use of it would be taken for a cycle.
    reading_[index] = true;
    bool ok = true;
    if (!dict) {
      for (uint64_t i = 0; i < length && ok; ++i) {
        uint64_t element = 0;
        ok = Reference(start + i * reference_size_, &element) && Read(element, target, nullptr, depth + 1, false);
      }
    } else {
      // All keys come first, then all values: entry i has its key at reference i and its value at
      // reference length + i. Both are collected before any value is read, so that the entries can
      // be sorted.
      std::vector<Entry> entries(length);
      for (uint64_t i = 0; i < length && ok; ++i) {
        uint64_t key_index = 0;
        ok = Reference(start + i * reference_size_, &key_index) && KeyView(key_index, &entries[i].key) &&
             Reference(start + (length + i) * reference_size_, &entries[i].value);
      }
      if (!ok) entries.clear();
      // Entries in key order; of repeated keys the first counts.
      std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
      std::string key;
      for (size_t n = 0; n < entries.size() && ok; ++n) {
        // Comparing with the neighbour is enough for longer runs, since equal keys stand together
        // after the sort. Values skipped here aren't read and use no budget.
        if (n > 0 && entries[n].key == entries[n - 1].key) continue;
        // The view has no terminating zero, which Read's key parameter needs.
        key.assign(entries[n].key);
        ok = Read(entries[n].value, target, key.c_str(), depth + 1, false);
      }
    }
    reading_[index] = false;
    return ok;
  }

  const PlistBinary& owner_;
  const uint8_t* data_;
  size_t size_;
  uint8_t offset_size_ = 0;
  uint8_t reference_size_ = 0;
  uint64_t count_ = 0;
  // Start of the offset table and also the end of the object area, which Fits measures against.
  uint64_t table_ = 0;
  uint64_t budget_ = 0;
  std::vector<bool> reading_;
  // Decoded UTF-16 keys; a deque keeps the views into them valid.
  std::deque<std::string> keys_;
};

PlistBinary::PlistBinary(const Printable* parent, void* dictionary)
    : Printable("PlistBinary", parent), dictionary_(dictionary) {}

// Items added before an error stay in the Dictionary; nothing here takes them back.
bool PlistBinary::Load(const void* data, size_t size) {
  CHECK_POINTER(data);
  if (dictionary_ == nullptr) return false;
  return Reader(*this, static_cast<const uint8_t*>(data), size).Run(dictionary_);
}

bool PlistBinary::LoadStream(Stream* stream) {
  CHECK_POINTER(stream);
  int64_t length = 0;
  if (!Stream_Length(stream, &length) || length < 0 || !Stream_Seek(stream, 0, 0)) {
    Log(Severity::kError, "Invalid stream [LE:{}]", Stream_GetLastError(stream));
    return false;
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    // Pieces of at most 1 MiB keep the size within an int, however long the stream is.
    const int piece = static_cast<int>(std::min<size_t>(bytes.size() - got, 1 << 20));
    const int read = Stream_Read(stream, bytes.data() + got, piece);
    // An early end and a read error both stop the loop; the comparison after it turns either into
    // a failure.
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  if (got != bytes.size()) {
    Log(Severity::kError, "Invalid stream [LE:{}]", Stream_GetLastError(stream));
    return false;
  }
  return Load(bytes.data(), bytes.size());
}

}  // namespace core
