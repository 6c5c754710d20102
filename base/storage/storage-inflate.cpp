// zlib reads the header of every stream (stopping at the first deflate
// block with Z_BLOCK) and, in an ISA-L build, hands the rest of a gzip
// stream to ISA-L, which also checks its trailer (CRC-32 and length).
#include "base/storage/storage-inflate.h"

#include <zlib.h>

#include <memory>

#if TARNEX_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "core/core.h"

struct StorageInflater {
  StorageInflaterKind kind = StorageInflaterKind::kZlib;
  z_stream zlib{};
  // Filled by zlib as it reads the header: `done` 1 after a gzip header,
  // -1 for zlib's framing, 0 while the header is still coming.
  gz_header head{};
  bool body_in_isal = false;
  int fault = Z_OK;  // the first fault, answered from then on
  uint64_t total_out = 0;
#if TARNEX_HAVE_ISAL
  std::unique_ptr<inflate_state> isal;
#endif
};

namespace {

// zlib's pass; with `to_header` it stops once a header was read.
int ZlibPass(StorageInflater* self, const uint8_t** in, size_t* in_length, uint8_t* out, size_t out_length,
             size_t* produced, bool to_header) {
  z_stream& z = self->zlib;
  z.next_in = const_cast<uint8_t*>(*in);
  z.avail_in = uInt(*in_length);
  z.next_out = out;
  z.avail_out = uInt(out_length);
  const int status = inflate(&z, to_header ? Z_BLOCK : Z_NO_FLUSH);
  *produced = out_length - z.avail_out;
  *in += *in_length - z.avail_in;
  *in_length = z.avail_in;
  return status;
}

#if TARNEX_HAVE_ISAL
int IsalPass(StorageInflater* self, const uint8_t** in, size_t* in_length, uint8_t* out, size_t out_length,
             size_t* produced) {
  inflate_state& state = *self->isal;
  state.next_in = const_cast<uint8_t*>(*in);
  state.avail_in = uint32_t(*in_length);
  state.next_out = out;
  state.avail_out = uint32_t(out_length);
  const int status = isal_inflate(&state);
  *produced = out_length - state.avail_out;
  const size_t taken = *in_length - state.avail_in;
  *in += taken;
  *in_length = state.avail_in;
  // Every fault in the deflate data or the trailer is one zlib calls a
  // data error (a bad block, symbol, distance or check).
  if (status < 0) return Z_DATA_ERROR;
  if (state.block_state == ISAL_BLOCK_FINISH) return Z_STREAM_END;
  return taken == 0 && *produced == 0 ? Z_BUF_ERROR : Z_OK;
}
#endif

}  // namespace

bool StorageInflater_Has(StorageInflaterKind kind) {
  return kind == StorageInflaterKind::kZlib || (TARNEX_HAVE_ISAL && kind == StorageInflaterKind::kIsal);
}

StorageInflaterKind StorageInflater_Best() {
  return StorageInflater_Has(StorageInflaterKind::kIsal) ? StorageInflaterKind::kIsal : StorageInflaterKind::kZlib;
}

StorageInflater* StorageInflater_Create(StorageInflaterKind kind) {
  CHECK_ASSERT(StorageInflater_Has(kind), "The build has no such inflater");
  auto* self = new StorageInflater();
  self->kind = kind;
  const int status = inflateInit2(&self->zlib, 47);
  CHECK_ASSERT(status == Z_OK, "Cannot set up the inflater (%d)", status);
#if TARNEX_HAVE_ISAL
  if (kind == StorageInflaterKind::kIsal) {
    self->isal = std::make_unique<inflate_state>();
    isal_inflate_init(self->isal.get());
  }
#endif
  return self;
}

void StorageInflater_Delete(StorageInflater** inflater) {
  if (*inflater == nullptr) return;
  inflateEnd(&(*inflater)->zlib);
  delete *inflater;
  *inflater = nullptr;
}

int StorageInflater_Reset(StorageInflater* self) {
  self->total_out = 0;
  self->body_in_isal = false;
  self->fault = Z_OK;
  const int status = inflateReset(&self->zlib);
  if (status != Z_OK || self->kind != StorageInflaterKind::kIsal) return status;
  self->head = gz_header{};
  return inflateGetHeader(&self->zlib, &self->head);
}

int StorageInflater_Inflate(StorageInflater* self, const uint8_t** in, size_t* in_length, uint8_t* out,
                            size_t out_length, size_t* produced) {
  *produced = 0;
  if (self->fault != Z_OK) return self->fault;
  int status = Z_OK;
  if (!self->body_in_isal) {
    const bool to_header = self->kind == StorageInflaterKind::kIsal && self->head.done == 0;
    status = ZlibPass(self, in, in_length, out, out_length, produced, to_header);
    if (to_header && status == Z_OK && self->head.done == -1 && *in_length > 0) {
      // zlib's framing: zlib inflates it all.
      size_t more = 0;
      status = ZlibPass(self, in, in_length, out + *produced, out_length - *produced, &more, false);
      *produced += more;
      if (status == Z_BUF_ERROR && *produced > 0) status = Z_OK;
    }
    self->total_out += *produced;
#if TARNEX_HAVE_ISAL
    if (to_header && status == Z_OK && self->head.done == 1) {
      // The gzip header was read and zlib stands at the first block: the
      // deflate data and the trailer go to ISA-L from here.
      self->body_in_isal = true;
      isal_inflate_reset(self->isal.get());
      self->isal->crc_flag = ISAL_GZIP_NO_HDR_VER;
      self->isal->hist_bits = 0;
    }
#endif
    if (!self->body_in_isal || *in_length == 0) return status;
  }
#if TARNEX_HAVE_ISAL
  size_t more = 0;
  status = IsalPass(self, in, in_length, out + *produced, out_length - *produced, &more);
  *produced += more;
  self->total_out += more;
  if (status == Z_BUF_ERROR && *produced > 0) status = Z_OK;
  if (status == Z_DATA_ERROR) self->fault = status;
#endif
  return status;
}

int StorageInflater_InflateWhole(StorageInflater* self, const uint8_t* in, size_t in_length, uint8_t* out,
                                 size_t out_length, size_t* produced) {
  int status = StorageInflater_Reset(self);
  *produced = 0;
  if (status != Z_OK) return status;
  const uint8_t* at = in;
  size_t left = in_length;
  status = StorageInflater_Inflate(self, &at, &left, out, out_length, produced);
  if (status == Z_STREAM_END || self->kind == StorageInflaterKind::kZlib) return status;
  // A stream that did not end in the room: zlib's answer, which may be a
  // fault found a few bytes later or a stream that ends exactly there.
  status = inflateReset(&self->zlib);
  if (status != Z_OK) return status;
  at = in;
  left = in_length;
  status = ZlibPass(self, &at, &left, out, out_length, produced, false);
  self->total_out = *produced;
  return status;
}

uint64_t StorageInflater_GetTotalOut(StorageInflater* self) { return self->total_out; }
