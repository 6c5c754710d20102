// The file, padding and piece tables of a metafile and their look-ups.
#include "base/metafile/metafile-tables.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/text/str.h"

namespace base {

void FileList::Reset() {
  members.clear();
  scratch = FileListMember{};
  scratch_index = -1;
  total_length = -1;
  total_padding = -1;
  by_name_.clear();
  named_ = 0;
  // The lock covers the sorted list alone, which const look-ups build on demand. Everything above
  // is cleared without it, so no look-up may run during a reset.
  std::lock_guard lock(sorted_lock_);
  sorted_.clear();
  sorted_.shrink_to_fit();
  sorted_built_ = false;
}

// The slot that holds `name`, or the free one where it would go.
size_t FileList::Slot(std::string_view name) const {
  // The mask works because the table size is a power of two. The table must not be empty, and the
  // probe ends because IndexName keeps at least half of the slots free.
  const size_t mask = by_name_.size() - 1;
  for (size_t slot = std::hash<std::string_view>()(name) & mask;; slot = (slot + 1) & mask) {
    // Slots hold the member's index plus one, which leaves 0 to mean free.
    const uint32_t held = by_name_[slot];
    if (held == 0 || members[held - 1].name == name) return slot;
  }
}

void FileList::Place(size_t index) {
  const size_t slot = Slot(members[index].name);
  if (by_name_[slot] != 0) return;  // the first member of a name stays
  by_name_[slot] = uint32_t(index + 1);
  ++named_;
}

// The member must already be in the list, since its name is read from there. The bound keeps index
// + 1 within a 32-bit slot.
void FileList::IndexName(size_t index) {
  CHECK_ASSERT(index < UINT32_MAX - 1, "File list too long");
  // Grows before more than half the slots are taken: with 16 slots the ninth name triggers it. A
  // list of 1000 members entered from scratch gets 2048 slots at once.
  if ((named_ + 1) * 2 > by_name_.size()) {
    // Sized for every member at once: the names of a list being finished
    // are entered one after another, and each doubling would place all of
    // them again.
    const size_t slots = std::max({size_t(16), by_name_.size() * 2, std::bit_ceil(members.size() * 2)});
    std::vector<uint32_t> old(slots, 0);
    old.swap(by_name_);
    named_ = 0;
    // Duplicates were dropped when the old table was filled, so the names are distinct and the
    // order of placing them again does not matter.
    for (const uint32_t held : old)
      if (held != 0) Place(held - 1);
  }
  Place(index);
  std::lock_guard lock(sorted_lock_);
  // Positions sorted earlier may lack the new name; the next prefix look-up sorts again.
  sorted_built_ = false;
}

// The table is empty until the first name is entered, and Slot cannot probe an empty one. The
// pointer returned is valid until the member list changes.
const FileListMember* FileList::FindByName(std::string_view name) const {
  if (by_name_.empty()) return nullptr;
  const uint32_t held = by_name_[Slot(name)];
  return held == 0 ? nullptr : &members[held - 1];
}

const FileListMember* FileList::FindByNamePrefix(std::string_view prefix) const {
  std::lock_guard lock(sorted_lock_);
  if (!sorted_built_) {
    sorted_.clear();
    sorted_.reserve(named_);
    // Taken from the name table, so a repeated name appears once, as its first member.
    for (const uint32_t held : by_name_)
      if (held != 0) sorted_.push_back(held - 1);
    std::sort(sorted_.begin(), sorted_.end(),
              [this](uint32_t a, uint32_t b) { return members[a].name < members[b].name; });
    sorted_built_ = true;
  }
  // The first name not before the prefix begins with it when any does.
  const auto first = std::partition_point(sorted_.begin(), sorted_.end(), [&](uint32_t position) {
    return std::string_view(members[position].name) < prefix;
  });
  // With "a.txt", "a/b" and "a/c", the prefix "a/" stops at "a/b". The comparison is still needed:
  // for "a0" the search ends past the last name, for "a-" at "a.txt".
  if (first == sorted_.end() || std::string_view(members[*first].name).substr(0, prefix.size()) != prefix)
    return nullptr;
  return &members[*first];
}

// Finds the first member that ends after o or starts at or after it, and the list size if there is
// none. Members must be in offset order. With members covering 0 to 10 and 10 to 20, o = 10 gives
// index 1.
size_t FileList::LowerBound(int64_t o) const {
  const auto found = std::partition_point(members.begin(), members.end(), [o](const FileListMember& member) {
    return !(member.End() > o || member.offset >= o);
  });
  return size_t(found - members.begin());
}

const FileListMember* FileList::FindByOffset(int64_t o) const {
  // The last member with offset <= o; members of no extent never hold o.
  auto found = std::upper_bound(members.begin(), members.end(), o,
                                [](int64_t value, const FileListMember& member) { return value < member.offset; });
  while (found != members.begin()) {
    --found;
    if (found->offset > o) continue;
    if (o < found->End()) return &*found;
    // An empty member that ends at o is stepped over, as one of the same offset before it may hold
    // o: a member from 10 to 20 followed by an empty one at 10 is found for o = 10. A member with
    // extent that ends at or before o ends the search.
    if (found->End() < o || found->size + found->pad > 0) return nullptr;
  }
  return nullptr;
}

void Padding::Reset() {
  members.clear();
  scratch = PaddingMember{};
  scratch_index = -1;
}

// Answers the position after the last member starting at or before o, not that member itself.
// Offsets 0, 100 and 200 with o = 100 give 2; 0 means that none starts so early.
size_t Padding::FindByOffset(int64_t o) const {
  const auto found = std::upper_bound(members.begin(), members.end(), o,
                                      [](int64_t value, const PaddingMember& member) { return value < member.offset; });
  return size_t(found - members.begin());
}

void PieceList::Reset() {
  digests_.clear();
  digests_.shrink_to_fit();
  digest_length_ = 0;
  piece_total_ = 0;
  piece_size_ = kDefaultPieceSize;
  algorithm_ = kDefaultHashAlgorithm;
  hash_padding_ = true;
  std::lock_guard lock(index_lock_);
  by_digest_.clear();
  index_built_ = false;
}

bool PieceList::AppendDigest(const uint8_t* digest, size_t length) {
  if (length == 0 || length > HASH_MAXSIZE) return false;
  // The first digest fixes the length for the table; later ones of another length are refused,
  // since a digest is found by multiplying its index by that length.
  if (digest_length_ == 0) digest_length_ = uint32_t(length);
  if (length != digest_length_) return false;
  // vector growth is geometric, so a large table costs amortised O(1) per digest.
  digests_.insert(digests_.end(), digest, digest + length);
  ++piece_total_;
  return true;
}

void PieceList::SetAlgorithmName(std::string_view name) {
  algorithm_.assign(name.substr(0, kMaxAlgorithmNameLength));
}

const HashInterface* PieceList::GetAlgorithm() const {
  return core::impl::HashInterfaceFromNameQuiet(algorithm_);
}

namespace {
// The first eight bytes serve as key, with zeros filling up a shorter digest. Different digests
// may share a key, so a match must be confirmed on the full bytes.
uint64_t DigestKey(const uint8_t* digest, size_t length) {
  uint64_t key = 0;
  std::memcpy(&key, digest, std::min<size_t>(length, sizeof key));
  return key;
}
}  // namespace

int32_t PieceList::GetIndexByDigest(const uint8_t* digest) const {
  CHECK_POINTER(digest);
  if (digest_length_ == 0) return -1;
  std::lock_guard lock(index_lock_);
  if (!index_built_) {
    by_digest_.reserve(size_t(piece_total_));
    for (int32_t i = 0; i < piece_total_; ++i)
      by_digest_.emplace(DigestKey(&digests_[size_t(i) * digest_length_], digest_length_), i);
    index_built_ = true;
  }
  int32_t first = -1;
  const auto [begin, end] = by_digest_.equal_range(DigestKey(digest, digest_length_));
  for (auto it = begin; it != end; ++it) {
    // Repeated pieces have equal digests, and the order within the range is not relied on: the
    // lowest index wins. Comparing indexes first saves needless byte comparisons.
    if ((first < 0 || it->second < first) &&
        std::memcmp(&digests_[size_t(it->second) * digest_length_], digest, digest_length_) == 0)
      first = it->second;
  }
  return first;
}

void PieceList::CheckIndex(int32_t index) const {
  CHECK_ASSERT(index >= 0 && index < piece_total_, "index out of bounds");
}

const uint8_t* PieceList::GetDigestPointer(int32_t index) const {
  CheckIndex(index);
  return &digests_[size_t(index) * digest_length_];
}

// A buffer smaller than the digest receives its leading bytes; the returned length tells how many.
size_t PieceList::GetDigestByIndex(int32_t index, uint8_t* buffer, size_t capacity) const {
  CHECK_POINTER(buffer);
  const size_t length = std::min<size_t>(digest_length_, capacity);
  std::memcpy(buffer, GetDigestPointer(index), length);
  return length;
}

std::string PieceList::GetDigestStringByIndex(int32_t index) const {
  return String_ConvertToHex(GetDigestPointer(index), std::min<size_t>(digest_length_, HASH_MAXSIZE), true);
}

bool PieceList::CompareByIndex(int32_t index, const uint8_t* bytes, size_t length) const {
  return length == digest_length_ && std::memcmp(GetDigestPointer(index), bytes, length) == 0;
}

void PieceList::GetIndexRangeByOffset(int64_t offset, int64_t length, bool clamp, int32_t* first,
                                      int32_t* last) const {
  CHECK_POINTER(first);
  CHECK_POINTER(last);
  // Avoids dividing by zero, and answers -1 for a clamped empty list just as the clamping below
  // does.
  if (piece_size_ < 1) {
    *first = *last = (clamp && piece_total_ == 0) ? piece_total_ - 1 : 0;
    return;
  }
  int64_t a = offset / piece_size_;
  // This is the piece at offset + length, not at the byte before it. With pieces of 100, offset 0
  // and length 100 give 0 to 1, or 0 to 0 when clamped to a single piece.
  int64_t b = (offset + length) / piece_size_;
  if (clamp) {
    // Raised to 0 first, then lowered to count - 1: -1 on an empty list.
    a = std::min<int64_t>(std::max<int64_t>(a, 0), piece_total_ - 1);
    b = std::min<int64_t>(std::max<int64_t>(b, 0), piece_total_ - 1);
  }
  *first = int32_t(a);
  *last = int32_t(b);
}

int32_t PieceList::GetIndexByOffset(int64_t offset, int64_t size) const {
  return size <= 0 ? 0 : int32_t(offset / size);
}

}  // namespace base
