// The padding regions inside one byte range of the stream.
#include <algorithm>

#include "base/metafile/metafile-tables.h"
#include "core/core.h"

// Collects the padding regions that begin after one stream offset and no later than another, with
// their total size. Padding_IntersectInto does the walk and needs the padding table sorted by
// offset. The handle only stores the result, which the getters return until the next build or
// reset.
struct PaddingIntersect {
  ClassStruct header;
  std::vector<base::PaddingMember> members;
  int64_t total = 0;
};

namespace {
PaddingIntersect* Self(PaddingIntersect* intersect) {
  CHECK_CLASS(intersect, kPaddingIntersectClassTag);
  return intersect;
}

bool DeleteCallback(void** location) {
  auto* self = Self(static_cast<PaddingIntersect*>(*location));
  // Pairs with the placement new in PaddingIntersect_Create; it releases the vector before the
  // block goes.
  self->~PaddingIntersect();
  MEMORY_FREE(self);
  *location = nullptr;
  return true;
}
}  // namespace

int64_t Padding_IntersectInto(const base::Padding& padding, int64_t first, int64_t last,
                              std::vector<base::PaddingMember>* out) {
  int64_t total = 0;
  for (size_t i = padding.FindByOffset(first); i < padding.members.size(); ++i) {
    // A copy, so that clipping leaves the padding table unchanged.
    base::PaddingMember member = padding.members[i];
    if (member.offset > last) break;
    // `last` is inclusive, hence the + 1: with last 99, a region of 50 at offset 80 is cut to 20.
    member.size = int32_t(std::min<int64_t>(member.size, last - member.offset + 1));
    total += member.size;
    if (out != nullptr) out->push_back(member);
  }
  return total;
}

PaddingIntersect* PaddingIntersect_Create() {
  void* block = MEMORY_ALLOC(sizeof(PaddingIntersect), kMemoryZeroFill);
  auto* self = new (block) PaddingIntersect();
  self->header = ClassStruct(kPaddingIntersectClassTag, DeleteCallback);
  return self;
}

bool PaddingIntersect_Reset(PaddingIntersect* intersect) {
  auto* self = Self(intersect);
  self->members.clear();
  self->total = 0;
  return true;
}

bool PaddingIntersect_Build(PaddingIntersect* intersect, const base::Padding* padding, int64_t first, int64_t last) {
  auto* self = Self(intersect);
  CHECK_POINTER(padding);
  // The walk appends, so an earlier result has to go first.
  PaddingIntersect_Reset(self);
  self->total = Padding_IntersectInto(*padding, first, last, &self->members);
  return true;
}

int64_t PaddingIntersect_GetTotalSize(PaddingIntersect* intersect) { return Self(intersect)->total; }

const std::vector<base::PaddingMember>& PaddingIntersect_MembersGet(PaddingIntersect* intersect) {
  // Refers to the handle's own vector, which the next build changes.
  return Self(intersect)->members;
}

bool PaddingIntersect_Delete(PaddingIntersect** intersect) {
  CHECK_POINTER(intersect);
  Self(*intersect);
  return Class_Release(reinterpret_cast<void**>(intersect)) >= 0;
}
