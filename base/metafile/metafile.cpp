// The metafile handle: the reader that streams document values into the
// tables, the build step that lays the files out and checks them, and the
// loader calls.
#include "base/metafile/metafile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/metafile/document-log.h"
#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/log.h"
#include "core/text/base64.h"
#include "core/text/number-text.h"
#include "core/text/str.h"
#include "core/web/webcache.h"
#include "core/web/webget-errors.h"

namespace {

// Turns a JSON document, arriving value by value from the loader's parser, into the tables of one
// MetaFile. The observer only collects: it fills one scratch member per list, appends digests and
// notes overflowing numbers in invalid_value. The build callback then moves the last scratch
// members into their lists, sorts the padding, lays out the files, checks the pieces against the
// resulting stream and derives the data length of each piece; each step needs the one before.
// Functions that take a handle check its class tag before they use the loader or the tables.
class Reader;

}  // namespace

struct MetaFile {
  // Stays the first member: Class_Release and DeleteCallback get the handle as a bare void
  // pointer.
  ClassStruct header;
  core::AsyncHTTPStruct loader;
  base::FileList files;
  base::PieceList pieces;
  base::Padding padding;
  // One entry per piece, the piece size less the padding found in it; filled as the last step of a
  // successful build.
  std::vector<int32_t> piece_lengths;
  // True when the document listed at least one padding region; FinishFileList then adds the
  // regions to the files' pads.
  bool padded = false;
  bool report_error = true;
  // A value that could not be taken as given (an overflowing number): the
  // build refuses the document.
  bool invalid_value = false;
  std::string id;
  void* log_user = nullptr;
  MetaFileLogCallback log = nullptr;
  // Owned here because the JSON parser gets only a raw pointer to it. Reader is still incomplete
  // at this point, which works because a MetaFile is constructed and destroyed only further down,
  // after the class body.
  std::unique_ptr<Reader> reader;
};

namespace {

MetaFile* Self(MetaFile* metafile) {
  CHECK_CLASS(metafile, kMetaFileClassTag);
  return metafile;
}

// Keys are matched ignoring case. As written they are nearly always the
// very bytes looked for, which a plain comparison finds without folding
// each byte through the locale.
bool Equal(std::string_view a, std::string_view b) {
  // The size test comes first because the case-folding comparison is given a single length for
  // both texts.
  return a.size() == b.size() && (a == b || String_CompareLengthWithoutCase(a.data(), b.data(), a.size()));
}

// The keys of a value's path at depths 0 to 2, as JSON::GetKeyByDepth
// gives them (empty past the path's end), in one pass over the path.
std::array<std::string_view, 3> PathKeys(std::string_view path) {
  std::array<std::string_view, 3> keys;
  size_t start = 0;
  for (std::string_view& key : keys) {
    const size_t slash = path.find('\\', start);
    // The views point into `path` and are good only as long as it is. files\12\size gives "files",
    // "12" and "size"; id gives "id" and two empty keys; a fourth key is dropped.
    key = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return keys;
}

// Leading decimal digits as a signed value; 0 when the text does not start
// with a digit. False when the digits overflow the type.
template <typename T>
bool ParseDigits(std::string_view text, T* value) {
  *value = 0;
  // from_chars would accept a leading minus, so the digits are measured first: "-5" reads as 0 and
  // "12abc" as 12.
  size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == 0) return true;
  // On overflow from_chars leaves the 0 stored above, so only the false result tells it from a
  // real 0.
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + end, *value);
  return error == std::errc();
}

// Array positions in key paths: -1 for anything but decimal digits.
int64_t ParseIndex(std::string_view text) {
  int64_t index = -1;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  // Digits beyond the int64_t range also give -1, so the caller skips that value without marking
  // the document invalid.
  return std::from_chars(text.data(), text.data() + text.size(), index).ec == std::errc() ? index : -1;
}

// Moves the finished member into the list when the array position changes. Positions 0, 0, 1 push
// member 0 when the 1 arrives. The values of one element must therefore come together, and members
// are numbered by arrival: positions 0 and 2 become members 0 and 1.
template <typename Table>
void NextMember(Table& table, int64_t index) {
  if (index == table.scratch_index) return;
  if (table.scratch_index >= 0) table.members.push_back(std::move(table.scratch));
  // A moved-from member still holds its old numbers, which would leak into the next one without
  // this reset.
  table.scratch = {};
  table.scratch_index = index;
}

// The last member of a list has no successor to push it out, so the build does it here. A list
// that never got a value has scratch_index -1 and gains nothing.
template <typename Table>
void FlushScratch(Table& table) {
  if (table.scratch_index >= 0) table.members.push_back(std::move(table.scratch));
  table.scratch = {};
  table.scratch_index = -1;
}

// Sorts each value into the tables by its path. Returning true lets the parse go on, so unknown
// keys are passed over; false with `error` set refuses the document.
class Reader final : public core::JSON::Observer {
 public:
  explicit Reader(MetaFile* self) : self_(self) {}

  bool OnValue(core::JSON*, std::string_view path, core::JSON::Type type, std::string_view value, size_t, size_t,
               size_t, int& error) override {
    if (type == core::JSON::Type::kObject || type == core::JSON::Type::kArray) return true;
    const std::array<std::string_view, 3> keys = PathKeys(path);
    const std::string_view top = keys[0];
    if (Equal(top, "files")) {
      const int64_t index = ParseIndex(keys[1]);
      if (index >= 0) FileValue(index, keys[2], value);
    } else if (Equal(top, "id")) {
      self_->id.assign(value.substr(0, kMetaFileMaxIdLength));
    } else if (Equal(top, "pad")) {
      const int64_t index = ParseIndex(keys[1]);
      if (index >= 0) PadValue(index, keys[2], value);
    } else if (Equal(top, "pieces")) {
      return PiecesValue(keys, value, error);
    }
    return true;
  }

 private:
  void Check(bool ok) {
    if (!ok) self_->invalid_value = true;
  }

  void FileValue(int64_t index, std::string_view key, std::string_view value) {
    // Runs before the key is matched, so an element with only unknown keys still becomes a member,
    // and its empty name then fails the build.
    NextMember(self_->files, index);
    base::FileListMember& member = self_->files.scratch;
    if (Equal(key, "name")) {
      member.name.assign(value);
    } else if (Equal(key, "size")) {
      Check(ParseDigits(value, &member.size));
    } else if (Equal(key, "mtime")) {
      // The result is not looked at: an unreadable mtime does not refuse the document, while an
      // overflowing size does.
      String_ReadDouble(value, &member.mtime);
    } else if (Equal(key, "link")) {
      member.link.assign(value);
    } else if (Equal(key, "attr")) {
      // Only the low 8 bits come from the document; the flag above them is set by this line. "33"
      // (0x21) becomes 0x121, and "0" becomes 0x100, which still differs from a missing attr.
      member.attr = (std::atoi(std::string(value).c_str()) & 0xff) | base::kFileAttrPresent;
    } else if (Equal(key, "pad")) {
      Check(ParseDigits(value, &member.pad));
    }
  }

  void PadValue(int64_t index, std::string_view key, std::string_view value) {
    NextMember(self_->padding, index);
    base::PaddingMember& member = self_->padding.scratch;
    if (Equal(key, "offset")) {
      Check(ParseDigits(value, &member.offset));
    } else if (Equal(key, "size")) {
      // The field is a signed 32-bit integer, so a region of 2^31 bytes or more counts as an
      // overflow.
      Check(ParseDigits(value, &member.size));
    }
  }

  bool PiecesValue(const std::array<std::string_view, 3>& keys, std::string_view value, int& error) {
    const std::string_view key = keys[1];
    base::PieceList& pieces = self_->pieces;
    if (Equal(key, "size")) {
      int32_t size = 0;
      // Text without a leading digit gives 0, which is no overflow but is refused later by
      // CheckPieces. Without this key the default piece size stands.
      Check(ParseDigits(value, &size));
      pieces.SetPieceSize(size);
    } else if (Equal(key, "algorithm")) {
      pieces.SetAlgorithmName(value);
    } else if (Equal(key, "hashPadding")) {
      pieces.SetHashPadding(Equal(value, "true"));
    } else if (Equal(key, "digests") && !keys[2].empty()) {
      // The position in keys[2] is only tested for being there: digests are numbered in the order
      // they arrive.
      const std::vector<uint8_t> digest = core::Base64::Decode(value, false);
      // Refused at once because the digests lie in one flat array with a single length; one of
      // another length would shift those after it.
      if (!pieces.AppendDigest(digest.data(), digest.size())) {
        error = core::JSON::kErrorBuild;
        return false;
      }
    }
    return true;
  }

  MetaFile* self_;
};

// Returns false so that a check can log its reason and leave in one statement.
bool Fail(MetaFile* self, const char* why) {
  MetaFile_Log(self, "Invalid metafile: %s", why);
  return false;
}

// The operands are taken by value, so `sum` may point to one of them. After a false result it
// holds the wrapped value and must not be used.
bool AddChecked(int64_t a, int64_t b, int64_t* sum) { return !__builtin_add_overflow(a, b, sum); }

// Step 3 of the build: offsets, pads from the regions, totals, the index.
bool FinishFileList(MetaFile* self) {
  base::FileList& files = self->files;
  const std::vector<base::PaddingMember>& regions = self->padding.members;
  // Runs along the stream: each file begins where the data and padding of the one before it end.
  int64_t start = 0;
  int64_t total_length = 0;
  int64_t total_padding = 0;
  for (size_t i = 0; i < files.members.size(); ++i) {
    base::FileListMember& member = files.members[i];
    if (member.name.empty()) return Fail(self, "a file without name");
    if (!MetaFile_IsSafeName(member.name)) return Fail(self, "a file name outside the tree");
    if (!member.link.empty() && !MetaFile_IsSafeLinkTarget(member.name, member.link))
      return Fail(self, "a link target outside the tree");
    if (self->padded) {
      // An empty file takes no stream bytes, so it gets no region and the next file begins at the
      // same offset.
      if (member.size == 0) {
        member.pad = 0;
      } else {
        // Finds the first region that begins after `start`, relying on the sort done in Build.
        size_t r = self->padding.FindByOffset(start);
        if (r == regions.size()) return Fail(self, "no padding region after a file");
        int64_t end = 0;
        if (!AddChecked(start, member.size, &end) || !AddChecked(end, member.pad, &end))
          return Fail(self, "an offset overflows");
        // Takes the regions that begin no later than `end`, which grows with each one, so touching
        // regions chain. For start 0, size 100, no pad of its own and regions of 28 at 100 and 4
        // at 128, pad becomes 32 and the next file starts at 132; a region at 200 ends the loop.
        for (; r < regions.size(); ++r) {
          const base::PaddingMember& region = regions[r];
          if (region.size <= 0 || region.offset + region.size - 1 < start) continue;
          if (region.offset > end) break;
          member.pad += region.size;
          end += region.size;
        }
      }
    }
    // The final `start` equals the sum of both totals, so these checks also cover the addition in
    // StreamLength.
    int64_t next = 0;
    if (!AddChecked(start, member.size, &next) || !AddChecked(next, member.pad, &next) ||
        !AddChecked(total_length, member.size, &total_length) ||
        !AddChecked(total_padding, member.pad, &total_padding))
      return Fail(self, "an offset overflows");
    member.offset = start;
    files.IndexName(i);
    start = next;
  }
  // Written only once each file has passed. A fresh list that fails keeps -1, for which
  // StreamLength gives 0.
  files.total_length = total_length;
  files.total_padding = total_padding;
  return true;
}

// What requests and verification rely on: the piece table matches the
// stream and the digest algorithm.
bool CheckPieces(MetaFile* self) {
  const base::PieceList& pieces = self->pieces;
  if (pieces.GetPieceSize() < 1 || pieces.GetPieceSize() > kMetaFileMaxPieceSize)
    return Fail(self, "piece size out of range");
  const int64_t stream = self->files.StreamLength();
  // Rounds up: 10 stream bytes in pieces of 4 need (10 + 3) / 4 = 3 digests, and an empty stream
  // needs none. The range check above also keeps the divisor from being 0.
  const int64_t expected = (stream + pieces.GetPieceSize() - 1) / pieces.GetPieceSize();
  if (expected != pieces.GetCount()) return Fail(self, "digest count differs from the stream's pieces");
  const HashInterface* algorithm = pieces.GetAlgorithm();
  if (algorithm == nullptr) return Fail(self, "unknown digest algorithm");
  // Without pieces no digest has fixed a length, so there is nothing to compare.
  if (pieces.GetCount() > 0 && algorithm->kDigestSize != pieces.GetDigestLength())
    return Fail(self, "digest length differs from the algorithm's");
  for (const base::PaddingMember& region : self->padding.members)
    if (region.offset > std::numeric_limits<int64_t>::max() - int64_t(INT32_MAX))
      return Fail(self, "an offset overflows");
  return true;
}

void BuildPieceLengths(MetaFile* self) {
  const base::PieceList& pieces = self->pieces;
  self->piece_lengths.assign(size_t(pieces.GetCount()), pieces.GetPieceSize());
  if (!self->padded) return;
  // Each region is clipped to the end of the piece: with pieces of 100 bytes, a region of 50 at
  // offset 80 takes 20 from piece 0 and leaves 80. The null list asks for the sum alone.
  for (int32_t i = 0; i < pieces.GetCount(); ++i)
    self->piece_lengths[size_t(i)] -=
        int32_t(Padding_IntersectInto(self->padding, pieces.GetStartOffset(i), pieces.GetEndOffset(i), nullptr));
}

bool Build(core::AsyncHTTPStruct*, void* user, int& code, int& sub_code) {
  auto* self = static_cast<MetaFile*>(user);
  // The last file and the last region are still in scratch; they must reach their lists before
  // `padded` is derived and the regions are sorted.
  FlushScratch(self->files);
  FlushScratch(self->padding);
  self->padded = !self->padding.members.empty();
  if (self->padded)
    std::stable_sort(self->padding.members.begin(), self->padding.members.end(),
                     [](const base::PaddingMember& a, const base::PaddingMember& b) { return a.offset < b.offset; });
  // An overflowing number was stored as 0, so the tables could look consistent; they are refused
  // before any layout.
  if (self->invalid_value) {
    Fail(self, "a number out of range");
  } else if (FinishFileList(self) && CheckPieces(self)) {
    BuildPieceLengths(self);
    return true;
  }
  // Failure is reported through `code`; the return value is true either way.
  code = kWebGetErrorInvalidContent;
  sub_code = 0;
  return true;
}

// The object was built by placement new in a MEMORY_ALLOC block, so the destructor is called by
// hand before the memory is freed. The reset comes first because it needs a live object with a
// valid tag.
bool DeleteCallback(void** location) {
  auto* self = Self(static_cast<MetaFile*>(*location));
  MetaFile_Reset(self);
  self->~MetaFile();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}

}  // namespace

MetaFile* MetaFile_Create() {
  void* block = MEMORY_ALLOC(sizeof(MetaFile), kMemoryZeroFill);
  auto* self = new (block) MetaFile();
  self->header = ClassStruct(kMetaFileClassTag, DeleteCallback);
  // The reader keeps this address as a plain pointer and is owned by the object it points to.
  self->reader = std::make_unique<Reader>(self);
  // The JSON parser is chosen before its handle is fetched below.
  AsyncHTTP_SetParser(&self->loader, core::AsyncHttpParser::kJSON);
  AsyncHTTP_SetBuildCallback(&self->loader, self, Build);
  core::JSON* json = self->loader.GetParserHandle();
  json->SetObserver(self->reader.get());
  // The values go into the tables only: a Dictionary of a million digests
  // would cost more than the tables themselves. A save writes the kept
  // bytes; without them there is nothing to save (962).
  json->SetDictionary(nullptr);
  return self;
}

bool MetaFile_Delete(MetaFile** metafile) {
  CHECK_POINTER(metafile);
  Self(*metafile);
  // Gives up one reference; DeleteCallback, set in the header, does the actual teardown.
  Class_Release(reinterpret_cast<void**>(metafile));
  return true;
}

bool MetaFile_Load(MetaFile* metafile, const char* url, bool authenticate) {
  auto* self = Self(metafile);
  CHECK_POINTER(url);
  // Passed on at this point, so MetaFile_SetReportError takes effect with the next load.
  AsyncHTTP_SetReportError(&self->loader, self->report_error);
  // A metafile fetched again (a repair right after a check) comes from
  // memory; file: URLs are never cached.
  self->loader.cache_store_ = core::WebCacheStore::Add("metafile");
  return AsyncHTTP_Load(&self->loader, url, authenticate);
}

bool MetaFile_Save(MetaFile* metafile, const char* path) { return AsyncHTTP_Save(&Self(metafile)->loader, path); }

bool MetaFile_Reset(MetaFile* metafile) {
  // The log callback and report_error are settings rather than document data, and are not touched
  // here.
  auto* self = Self(metafile);
  self->piece_lengths.clear();
  // clear() alone would keep the capacity of a table that has one entry per piece.
  self->piece_lengths.shrink_to_fit();
  self->id.clear();
  self->padded = false;
  self->invalid_value = false;
  self->files.Reset();
  self->pieces.Reset();
  self->padding.Reset();
  self->loader.Reset();
  if (core::JSON* json = self->loader.GetParserHandle()) json->Reset();
  return true;
}

bool MetaFile_Dump(MetaFile* metafile, void* dictionary) {
  auto* self = Self(metafile);
  CHECK_POINTER(dictionary);
  self->loader.Dump(dictionary);
  // Both totals read -1 as long as no build has finished the file list.
  Dictionary_SetIntByKey(dictionary, "totalLength", self->files.total_length);
  Dictionary_SetIntByKey(dictionary, "totalPadding", self->files.total_padding);
  return true;
}

const char* MetaFile_GetId(MetaFile* metafile) {
  auto* self = Self(metafile);
  // Points into the handle's own string, so it is good only until a reset, another load or the
  // deletion of the handle.
  return self->id.empty() ? nullptr : self->id.c_str();
}

// This and the next two return pointers into the handle itself: they are good only while it lives,
// and callers must not free them.
base::FileList* MetaFile_GetFileList(MetaFile* metafile) { return &Self(metafile)->files; }
base::PieceList* MetaFile_GetPieceList(MetaFile* metafile) { return &Self(metafile)->pieces; }
base::Padding* MetaFile_GetPadding(MetaFile* metafile) { return &Self(metafile)->padding; }
bool MetaFile_IsPadded(MetaFile* metafile) { return Self(metafile)->padded; }

int32_t MetFile_GetUnpaddedPieceLength(MetaFile* metafile, int32_t index) {
  auto* self = Self(metafile);
  // The table is empty before a successful build and after a reset, so any index fails then.
  const int32_t piece_length_array_size = int32_t(self->piece_lengths.size());
  CHECK_ASSERT(index >= 0 && index < piece_length_array_size, "Index out of range (%d)", index);
  return self->piece_lengths[size_t(index)];
}

bool MetaFile_IsAlive(MetaFile* metafile) { return AsyncHTTP_IsAlive(&Self(metafile)->loader); }

bool MetaFile_IsLoadComplete(MetaFile* metafile) {
  auto* self = Self(metafile);
  // complete_ serves loads and saves alike and saved_ tells them apart, so this turns false once a
  // save has completed.
  return self->loader.complete_ && !self->loader.saved_ && !AsyncHTTP_IsAlive(&self->loader);
}

bool MetaFile_IsSaveComplete(MetaFile* metafile) {
  auto* self = Self(metafile);
  return self->loader.complete_ && self->loader.saved_;
}

double MetaFile_GetResumeTime(MetaFile* metafile) { return Self(metafile)->loader.resume_time_; }

bool MetaFile_GetLastError(MetaFile* metafile, int* code, int* sub_code) {
  return AsyncHTTP_GetLastError(&Self(metafile)->loader, code, sub_code);
}

bool MetaFile_SetLimitSize(MetaFile* metafile, int32_t bytes) {
  AsyncHTTP_SetLimitSize(&Self(metafile)->loader, bytes);
  return true;
}

bool MetaFile_SetEventQueue(MetaFile* metafile, EventQueue* queue) {
  Self(metafile)->loader.event_queue_ = queue;
  return true;
}

bool MetaFile_SetErrorCallback(MetaFile* metafile, void* user, core::AsyncHTTPStruct::ErrorCallback callback) {
  AsyncHTTP_SetErrorCallback(&Self(metafile)->loader, user, callback);
  return true;
}

bool MetaFile_SetCertStoreHandle(MetaFile* metafile, CertStoreInterface* store) {
  AsyncHTTP_SetCertStoreHandle(&Self(metafile)->loader, store);
  return true;
}

bool MetaFile_SetKeepOriginal(MetaFile* metafile, bool keep) {
  AsyncHTTP_SetKeepOriginal(&Self(metafile)->loader, keep);
  return true;
}

bool MetaFile_SetHashAlgorithm(MetaFile* metafile, const char* name) {
  return AsyncHTTP_SetHashAlgorithm(&Self(metafile)->loader, name);
}

bool MetaFile_SetDigest(MetaFile* metafile, const char* hex) {
  return AsyncHTTP_SetDigest(&Self(metafile)->loader, hex);
}

bool MetaFile_SetReportError(MetaFile* metafile, bool report) {
  Self(metafile)->report_error = report;
  return true;
}

bool MetaFile_SetLogCallback(MetaFile* metafile, void* user, MetaFileLogCallback callback) {
  auto* self = Self(metafile);
  // Kept as given, without taking ownership: it must stay valid as long as messages can be logged.
  self->log_user = user;
  self->log = callback;
  return true;
}

bool MetaFile_Log(MetaFile* metafile, const char* format, ...) {
  auto* self = Self(metafile);
  va_list args;
  va_start(args, format);
  // Held in a variable because va_end has to run before the function returns.
  const bool written = base::DocumentLogV(self->log, self->log_user, "MetaFile", format, args);
  va_end(args);
  return written;
}

core::MeterRW* MetaFile_GetMeterRW(MetaFile* metafile) { return AsyncHTTP_GetMeterRW(&Self(metafile)->loader); }
