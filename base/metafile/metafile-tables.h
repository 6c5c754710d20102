// The three tables of one metafile and their look-ups: the files laid one
// after another as one byte stream (FileList), the padding regions of that
// stream (Padding) and the pieces it is cut into with their digests
// (PieceList), plus PaddingIntersect, the padding regions inside one byte
// range.
//
// The tables are filled by the metafile reader (base/metafile/metafile.h)
// and finished by its build step; once a load has completed they are
// read-only and may be read from any thread. Nothing here validates outside
// input: the build step does that before a table is handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/runtime/core-class.h"

struct HashInterface;

namespace base {

// Attribute bits of a file as the document gives them (low 8 bits).
constexpr int kFileAttrReadOnly = 0x01;
constexpr int kFileAttrHidden = 0x02;
constexpr int kFileAttrExecutable = 0x04;
constexpr int kFileAttrSymLink = 0x08;
constexpr int kFileAttrDirectory = 0x20;
// Set when the document gave "attr" at all.
constexpr int kFileAttrPresent = 0x100;

// One file of the stream.
struct FileListMember {
  std::string name;    // relative path inside the tree, '/' separated
  std::string link;    // link target, empty when none
  double mtime = 0;    // modification time in seconds
  int32_t attr = 0;    // kFileAttr* bits
  int64_t pad = 0;     // padding bytes after the file's data in the stream
  int64_t size = 0;    // data bytes
  int64_t offset = 0;  // stream offset of the first byte (computed)

  bool HasAttr(int bit) const { return (attr & kFileAttrPresent) != 0 && (attr & bit) != 0; }
  bool IsSymLink() const { return HasAttr(kFileAttrSymLink); }
  // The first stream byte after the file's data and padding.
  int64_t End() const { return offset + size + pad; }
};

class FileList {
 public:
  std::vector<FileListMember> members;
  // The member being read and its list position (-1: none).
  FileListMember scratch;
  int64_t scratch_index = -1;
  // Sums of all sizes and all pads; -1 until the list is finished.
  int64_t total_length = -1;
  int64_t total_padding = -1;

  void Reset();
  // Enters a finished member's name in the index; the first member of a
  // name stays there.
  void IndexName(size_t index);
  // Exact (case-sensitive) name; null when absent.
  const FileListMember* FindByName(std::string_view name) const;
  // A member whose name begins with `prefix` (case-sensitive); null when
  // none. Which one, when several match, is not ordered. The first call
  // after names were entered sorts the named members once (four bytes
  // each); each call then costs a binary search. Any thread.
  const FileListMember* FindByNamePrefix(std::string_view prefix) const;
  // The member with offset <= o < offset + size + pad; null outside every
  // member.
  const FileListMember* FindByOffset(int64_t o) const;
  // The index of the first member whose extent reaches past `o` or that
  // starts at or after it (empty files at `o` included); members.size() when
  // none.
  size_t LowerBound(int64_t o) const;
  int64_t StreamLength() const { return total_length < 0 ? 0 : total_length + total_padding; }

 private:
  // The name index: open addressing over member positions (position + 1;
  // 0 is a free slot), a power of two at least twice the names, so that a
  // tree of many files costs four bytes a slot rather than a node and a
  // copy of each name.
  std::vector<uint32_t> by_name_;
  size_t named_ = 0;
  // The named members' positions in name order, for prefix look-ups; made
  // on the first one after the index changed.
  mutable std::mutex sorted_lock_;
  mutable std::vector<uint32_t> sorted_;
  mutable bool sorted_built_ = false;
  size_t Slot(std::string_view name) const;
  void Place(size_t index);
};

struct PaddingMember {
  int64_t offset = 0;  // stream offset of the region's first byte
  int32_t size = 0;    // bytes
};

class Padding {
 public:
  std::vector<PaddingMember> members;  // sorted by offset once built
  PaddingMember scratch;
  int64_t scratch_index = -1;

  void Reset();
  // The first region whose offset is greater than o; members.size() when
  // none.
  size_t FindByOffset(int64_t o) const;
};

constexpr const char* kDefaultHashAlgorithm = "SHA1";
constexpr int32_t kDefaultPieceSize = 0x400000;
constexpr size_t kMaxAlgorithmNameLength = 319;

class PieceList {
 public:
  PieceList() { Reset(); }
  // Defaults: no digests, piece size 4 MiB, "SHA1", hashPadding true.
  void Reset();

  // Appends one digest; the first fixes the digest length. False (nothing
  // appended) for an empty digest or one of another length.
  bool AppendDigest(const uint8_t* digest, size_t length);

  int32_t GetCount() const { return piece_total_; }
  int32_t GetPieceSize() const { return piece_size_; }
  void SetPieceSize(int32_t size) { piece_size_ = size; }
  uint32_t GetDigestLength() const { return digest_length_; }
  const std::string& GetAlgorithmName() const { return algorithm_; }
  void SetAlgorithmName(std::string_view name);
  bool GetHashPadding() const { return hash_padding_; }
  void SetHashPadding(bool value) { hash_padding_ = value; }
  // The digest table of the algorithm name; null for an unknown name.
  const HashInterface* GetAlgorithm() const;

  // The first piece whose digest equals the first digest-length bytes of
  // `digest`; -1 when none. Through an index built on first use.
  int32_t GetIndexByDigest(const uint8_t* digest) const;
  // Copies min(digest length, capacity) bytes; fatal for an index outside
  // 0 .. count - 1 ("index out of bounds").
  size_t GetDigestByIndex(int32_t index, uint8_t* buffer, size_t capacity) const;
  const uint8_t* GetDigestPointer(int32_t index) const;
  // Lowercase hexadecimal (at most 64 bytes of digest); fatal like above.
  std::string GetDigestStringByIndex(int32_t index) const;
  // True when `length` is the digest length and the bytes equal piece i's.
  bool CompareByIndex(int32_t index, const uint8_t* bytes, size_t length) const;

  int64_t GetStartOffset(int32_t index) const { return int64_t(index) * piece_size_; }
  int64_t GetEndOffset(int32_t index) const { return int64_t(index) * piece_size_ + piece_size_ - 1; }
  // first = offset / size, last = (offset + length) / size, each clamped to
  // 0 .. count - 1 with `clamp`; see the metafile documentation for a piece
  // size below 1. Callers pass the extent minus one as `length`.
  void GetIndexRangeByOffset(int64_t offset, int64_t length, bool clamp, int32_t* first, int32_t* last) const;
  int32_t GetIndexByOffset(int64_t offset, int64_t size) const;

 private:
  void CheckIndex(int32_t index) const;

  std::vector<uint8_t> digests_;
  uint32_t digest_length_ = 0;
  int32_t piece_total_ = 0;
  int32_t piece_size_ = kDefaultPieceSize;
  std::string algorithm_;
  bool hash_padding_ = true;

  // Digest look-up: the first 8 digest bytes to the first piece with them.
  mutable std::mutex index_lock_;
  mutable bool index_built_ = false;
  mutable std::unordered_multimap<uint64_t, int32_t> by_digest_;
};

}  // namespace base

constexpr unsigned kPaddingIntersectClassTag = 0xebd73fb4;

// The padding regions inside one byte range of the stream: those whose
// offset is greater than `first` and not greater than `last`, in offset
// order, each clipped to end at `last`. A reference-counted handle.
struct PaddingIntersect;

PaddingIntersect* PaddingIntersect_Create();
bool PaddingIntersect_Reset(PaddingIntersect* intersect);
bool PaddingIntersect_Build(PaddingIntersect* intersect, const base::Padding* padding, int64_t first, int64_t last);
int64_t PaddingIntersect_GetTotalSize(PaddingIntersect* intersect);
const std::vector<base::PaddingMember>& PaddingIntersect_MembersGet(PaddingIntersect* intersect);
bool PaddingIntersect_Delete(PaddingIntersect** intersect);

// The regions of PaddingIntersect_Build, without a handle: the table walk
// the handle and the piece-length table share.
int64_t Padding_IntersectInto(const base::Padding& padding, int64_t first, int64_t last,
                              std::vector<base::PaddingMember>* out);
