// The transforms of a storage request: piece header, decryption, inflation,
// delta, padding and the digest check. Every one works in place in the
// request's buffer and reads only inside its content.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/storage/storagerequest-internal.h"
#include "core/core.h"
#include "core/crypto/aes.h"
#include "core/crypto/hash.h"
#include "core/crypto/hmac.h"
#include "core/web/webget-errors.h"

namespace {

// Most significant byte first: 01 02 gives 258. The caller checks the bounds, and count must not
// exceed 4, or the leading bytes are shifted out.
uint32_t ReadBig(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// A cursor over the content that refuses to read past it.
struct Cursor {
  const uint8_t* bytes;
  size_t length;
  // Never passes length, because Take is what advances it; the subtraction in Take relies on this.
  size_t at = 0;

  bool Take(size_t count, const uint8_t** out) {
    // Written as a subtraction because at + count could wrap for a huge count. A refused Take
    // leaves the cursor and the output as they were.
    if (count > length - at) return false;
    *out = bytes + at;
    at += count;
    return true;
  }
  bool Byte(uint32_t* value) {
    const uint8_t* p;
    if (!Take(1, &p)) return false;
    *value = *p;
    return true;
  }
  bool Big(int count, uint32_t* value) {
    const uint8_t* p;
    if (!Take(size_t(count), &p)) return false;
    *value = ReadBig(p, count);
    return true;
  }
  // Reads a digest that names its own algorithm: a length byte, the name, then as many bytes as
  // that algorithm's digest has. A 4-letter name with a 20-byte digest takes 25 bytes. An unknown
  // name fails, as the digest's length would be unknown too. The cursor may already have moved on
  // failure, so callers drop the whole parse.
  bool Algorithm(const HashInterface** algorithm, const uint8_t** digest) {
    uint32_t name_length = 0;
    const uint8_t* name;
    if (!Byte(&name_length) || !Take(name_length, &name)) return false;
    *algorithm = core::impl::HashInterfaceFromNameQuiet(std::string_view(reinterpret_cast<const char*>(name), name_length));
    return *algorithm != nullptr && Take((*algorithm)->kDigestSize, digest);
  }
};

}  // namespace

namespace {

// The piece went to its target as it came: nothing of it is in the buffer.
bool Landed(StorageRequest* self) { return self->landed.load() != nullptr; }

}  // namespace

// Checks the header, takes its flags and delta source window into the request, and moves the
// payload to byte 0. It must run before the other transforms, which read their flags from the
// request and expect their data at the start of the buffer. Every refusal comes before the content
// is moved or shortened.
bool StorageRequest_HeaderRemove(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  // The stream took it off.
  if (Landed(self)) return true;
  const int32_t content = self->content_length.load();
  if (self->buffer == nullptr || self->allocated < 4 || content < kPieceHeaderLength) return false;
  StorageRequest_Touch(self, 0);
  const uint8_t* bytes = self->buffer;
  // The magic is read least significant byte first, unlike the big-endian numbers in the rest of
  // the header.
  const uint32_t magic = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  if (magic != kPieceHeaderMagic) return false;
  const uint32_t flags = bytes[5] & kStorageRequestFlagMask;
  const int length = (flags & kStorageRequestFlagVCDiff) ? kPieceHeaderDeltaLength : kPieceHeaderLength;
  // The first length check covered the plain header only. A delta header is longer, and its window
  // fields at bytes 6 to 10 may be read only after this one.
  if (content < length) return false;
  if (flags & kStorageRequestFlagVCDiff) {
    VCDiffDecoder_SetSourceWindowPieceIndex(self->decoder, int32_t(ReadBig(bytes + 6, 4)));
    VCDiffDecoder_SetSourceWindowPieceCount(self->decoder, bytes[10]);
  }
  // From here the flags tell which transforms are still to be undone. Decryption, inflation and
  // delta decoding each clear their own bit on success and return at once when it is clear, so a
  // repeated call does no harm.
  self->flags = flags;
  {
    std::lock_guard guard(self->fill_lock);
    // Uses the length from before the header goes, so the mark covers all bytes that are moved or
    // zeroed below; it never shrinks here.
    self->dirty = std::max(self->dirty, size_t(content));
  }
  // Source and destination overlap, hence memmove. The freed tail is zeroed so that no payload
  // bytes stay behind the new end.
  std::memmove(self->buffer, self->buffer + length, size_t(content - length));
  std::memset(self->buffer + content - length, 0, size_t(length));
  self->content_length.store(content - length);
  return true;
}

// Parses the container, checks the digest over it, derives the key, tests the password on the
// verifier and only then decrypts the data. Up to that last step the buffer is not written and the
// flag stays set, so after a wrong password the call can be repeated with another one. Returns 0
// when done or when nothing is encrypted.
int StorageRequest_AESDecrypt(StorageRequest* request, int bits, const char* password, size_t password_length) {
  auto* self = StorageRequest_Self(request);
  CHECK_ASSERT(bits % AES_BLOCKSIZE == 0, "Bits must be a multiple of AES_BLOCKSIZE");
  if ((self->flags & kStorageRequestFlagAES256) == 0) return 0;
  if (self->buffer == nullptr) return kAESDecryptMalformed;
  StorageRequest_Touch(self, size_t(self->content_length.load()));
  Cursor cursor{self->buffer, size_t(self->content_length.load())};
  const uint8_t* salt;
  uint32_t verifier_length = 0;
  const uint8_t* verifier;
  const HashInterface* first = nullptr;
  const uint8_t* verifier_digest;
  uint32_t filler = 0;
  uint32_t data_length = 0;
  const uint8_t* data;
  // The order of the fields is salt, verifier length, verifier, its digest, filler count, data
  // length, data. CBC works on whole blocks, so both lengths must be multiples of the block size;
  // filler must not exceed the data, or the plain length computed below would wrap.
  if (!cursor.Take(kPieceSaltLength, &salt) || !cursor.Big(2, &verifier_length) ||
      verifier_length > kPieceMaxVerifier || verifier_length % AES_BLOCKSIZE != 0 ||
      !cursor.Take(verifier_length, &verifier) || !cursor.Algorithm(&first, &verifier_digest) ||
      !cursor.Byte(&filler) || !cursor.Big(4, &data_length) || data_length % AES_BLOCKSIZE != 0 ||
      filler > data_length || !cursor.Take(data_length, &data))
    return kAESDecryptMalformed;
  // Taken before the cursor moves on: the container digest covers everything up to the end of the
  // data, but not itself.
  const size_t signed_length = cursor.at;
  const HashInterface* second = nullptr;
  const uint8_t* container_digest;
  // The IV is the 16 bytes from offset 6; a container shorter than that
  // has no IV.
  if (!cursor.Algorithm(&second, &container_digest) || cursor.length < 6 + AES_BLOCKSIZE)
    return kAESDecryptMalformed;

  uint8_t digest[HASH_MAXSIZE];
  // Checked ahead of the password, so that a damaged container is reported as damaged and not as a
  // wrong password.
  if (!Hash_QuickDigest(second, self->buffer, signed_length, digest, sizeof digest) ||
      std::memcmp(digest, container_digest, second->kDigestSize) != 0)
    return kAESDecryptDamaged;

  uint8_t key[64];
  const size_t key_length = size_t(bits / 8);
  // Bits become bytes: 256 give a 32-byte key, and 512 are the most that fit.
  CHECK_ASSERT(key_length <= sizeof key, "Key of %d bits", bits);
  if (!HMACSHA1_DeriveKey(reinterpret_cast<const uint8_t*>(password), password_length, salt, kPieceSaltLength,
                          kPieceKeyIterations, key, key_length))
    return kAESDecryptWrongPassword;
  AES* aes = AES_Create();
  AES_SetMode(aes, kAESModeCBC);
  int outcome = 0;
  // One byte more than the verifier, so that an empty one has an address.
  std::vector<uint8_t> plain_verifier(verifier, verifier + verifier_length);
  plain_verifier.push_back(0);
  // The password is right when the decrypted verifier hashes to the digest stored beside it. The
  // verifier is decrypted in a copy, which keeps the container intact for another attempt. One
  // cipher object, with key and IV set once, takes the verifier first and the data second; keep
  // that order.
  if (!AES_SetDecryptKey(aes, key, int32_t(key_length), self->buffer + 6, AES_BLOCKSIZE) ||
      (verifier_length > 0 && !AES_Decrypt(aes, nullptr, 0, plain_verifier.data(), int32_t(verifier_length))) ||
      !Hash_QuickDigest(first, plain_verifier.data(), verifier_length, digest, sizeof digest) ||
      std::memcmp(digest, verifier_digest, first->kDigestSize) != 0) {
    outcome = kAESDecryptWrongPassword;
  } else {
    uint8_t* writable = self->buffer + (data - self->buffer);
    if (data_length > 0 && !AES_Decrypt(aes, nullptr, 0, writable, int32_t(data_length))) {
      outcome = kAESDecryptMalformed;
    } else {
      // The filler made the data up to whole blocks: 1000 bytes are stored as 1008 with a filler
      // of 8, and 1000 remain here.
      const size_t plain = data_length - filler;
      std::memmove(self->buffer, writable, plain);
      std::memset(self->buffer + plain, 0, size_t(self->content_length.load()) - plain);
      self->content_length.store(int32_t(plain));
      self->flags &= ~uint32_t(kStorageRequestFlagAES256);
    }
  }
  AES_Delete(&aes);
  std::memset(key, 0, sizeof key);
  return outcome;
}

// Returns 0 or a zlib status. A body that was streamed has its outcome already, which is returned
// without touching the buffer.
int StorageRequest_GZipInflate(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  int streamed = 0;
  bool verified = false;
  if (StorageRequest_StreamOutcome(self, &streamed, &verified)) return streamed;
  if ((self->flags & kStorageRequestFlagGZip) == 0) return 0;
  if (self->buffer == nullptr) return Z_BUF_ERROR;
  StorageRequest_Touch(self, size_t(self->allocated));
  const size_t content = size_t(self->content_length.load());
  // The output is written from byte 0 of the same buffer, over its own input, so the compressed
  // bytes are read from a copy.
  uint8_t* side = StorageRequest_Side(self, content);
  std::memcpy(side, self->buffer, content);
  size_t written_length = 0;
  const int status = StorageInflater_InflateWhole(StorageRequest_Inflater(self), side, content, self->buffer,
                                                  size_t(self->allocated), &written_length);
  if (status != Z_STREAM_END) {
    // Z_OK would read as success: a stream cut short, or one that fills the
    // buffer before its end, is a buffer error.
    return status == Z_OK ? Z_BUF_ERROR : status;
  }
  CHECK_ASSERT(written_length <= INT32_MAX, "The value is too big (%zu)", written_length);
  const int32_t written = int32_t(written_length);
  // Clears up to the end of the allocation, so that nothing of the compressed bytes or of partial
  // blocks stays behind the result.
  std::memset(self->buffer + written, 0, size_t(self->allocated - written));
  self->content_length.store(written);
  self->flags &= ~uint32_t(kStorageRequestFlagGZip);
  return 0;
}

// First half of undoing a delta: tells which source pieces the caller has to provide through the
// request's delta before VCDiffInflate. The window stays in the side buffer until then, so nothing
// else may use that buffer in between. Without the delta flag it succeeds and leaves both outputs
// unset.
bool StorageRequest_VCDiffLoad(StorageRequest* request, int32_t* source_index, int32_t* source_count) {
  auto* self = StorageRequest_Self(request);
  CHECK_POINTER(source_index);
  CHECK_POINTER(source_count);
  if ((self->flags & kStorageRequestFlagVCDiff) == 0) return true;
  StorageRequest_Touch(self, 0);
  const size_t content = size_t(self->content_length.load());
  uint8_t* side = StorageRequest_Side(self, content);
  std::memcpy(side, self->buffer, content);
  VCDiffDecoder_SetDeltaBuffer(self->decoder, side, uint32_t(content));
  if (!VCDiffDecoder_Init(self->decoder)) return false;
  *source_index = VCDiffDecoder_GetSourceWindowPieceIndex(self->decoder);
  *source_count = VCDiffDecoder_GetSourceWindowPieceCount(self->decoder);
  return true;
}

// Second half: decodes the window loaded by VCDiffLoad against the content of the delta request,
// which must hold the source pieces by now. Without the delta flag there is nothing to do and it
// succeeds.
bool StorageRequest_VCDiffInflate(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  if ((self->flags & kStorageRequestFlagVCDiff) == 0) return true;
  StorageRequest* delta = self->delta;
  if (delta == nullptr || self->buffer == nullptr) return false;
  StorageRequest_Touch(self, size_t(self->allocated));
  uint8_t* source = StorageRequest_GetPointerAt(delta, 0);
  VCDiffDecoder_SetSourceBuffer(self->decoder, source, uint32_t(delta->content_length.load()));
  uint32_t written = 0;
  // The window was copied to the side buffer by VCDiffLoad; the target is
  // written straight into this buffer.
  const bool ok = source != nullptr && VCDiffDecoder_Decode(self->decoder, self->buffer, uint32_t(self->total), &written);
  // The position taken in the source request is given back here, ahead of the check, so that
  // failure releases it as well.
  StorageRequest_ReleasePointer(delta, &source);
  if (!ok) {
    // The content was overwritten in part: give back the delta window.
    const size_t content = size_t(self->content_length.load());
    // The content length changes only on success, so it is still the window's length, and the side
    // buffer holds exactly that many bytes.
    std::memcpy(self->buffer, self->side.get(), content);
    return false;
  }
  std::memset(self->buffer + written, 0, size_t(self->allocated) - written);
  self->content_length.store(int32_t(written));
  self->flags &= ~uint32_t(kStorageRequestFlagVCDiff);
  self->rebuilt = true;
  return true;
}

namespace {

// No member has padding: both layouts put every byte at the same place.
bool LayoutsCoincide(const StorageRequest* self) {
  // Padding shifts all that follows it: 28 bytes after the first member put each later one at
  // least 28 bytes further on in the padded layout.
  return std::all_of(self->members.begin(), self->members.end(), [](const StorageRequestMember& member) {
    return member.padding_length == 0 && member.compact_position == member.padded_position;
  });
}

}  // namespace

// Goes from the compact layout, members back to back, to the padded one with zeros in the gaps.
// When the layouts coincide or the piece has landed in its target no bytes move, but the length
// and the flag are still brought up to date.
int StorageRequest_PadInflate(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  if (self->flags & kStorageRequestFlagPad) return 0;
  int32_t length = 0;
  for (const StorageRequestMember& member : self->members) length += member.length + member.padding_length;
  if (!LayoutsCoincide(self) && !Landed(self)) {
    StorageRequest_Touch(self, size_t(length));
    // Members move towards higher addresses, so the last goes first. With 100 bytes plus 28 of
    // padding and then 50 bytes, the second member moves from 100 to 128 before the first one's
    // padding zeroes 100 to 127; front to back, that would wipe its start.
    for (auto it = self->members.rbegin(); it != self->members.rend(); ++it) {
      std::memmove(self->buffer + it->padded_position, self->buffer + it->compact_position, size_t(it->length));
      std::memset(self->buffer + it->padded_position + it->length, 0, size_t(it->padding_length));
    }
  }
  self->content_length.store(length);
  self->flags |= kStorageRequestFlagPad;
  return 0;
}

int StorageRequest_PadDeflate(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  if ((self->flags & kStorageRequestFlagPad) == 0) return 0;
  int32_t length = 0;
  for (const StorageRequestMember& member : self->members) length += member.length;
  if (!LayoutsCoincide(self) && !Landed(self)) {
    StorageRequest_Touch(self, size_t(self->allocated));
    int32_t padded_end = 0;
    // Here members move towards lower addresses, so the first goes first. If a third member moved
    // from 256 to 150 early, it would overwrite the end of a second one still lying at 128 to 177.
    for (const StorageRequestMember& member : self->members) {
      std::memmove(self->buffer + member.compact_position, self->buffer + member.padded_position,
                   size_t(member.length));
      padded_end = member.padded_position + member.length + member.padding_length;
    }
    // Clears what the longer layout leaves behind: for 100 plus 28 of padding and 50, bytes 150 to
    // 177.
    if (padded_end > length) std::memset(self->buffer + length, 0, size_t(padded_end - length));
  }
  self->content_length.store(length);
  self->flags &= ~uint32_t(kStorageRequestFlagPad);
  return 0;
}

int StorageRequest_GZipDeflate(StorageRequest* request) {
  // Nothing is compressed here: content that is already in this form passes, anything else is
  // unsupported. AESEncrypt answers the same way.
  return StorageRequest_HasFlag(request, kStorageRequestFlagGZip) ? 0 : 501;
}

int StorageRequest_AESEncrypt(StorageRequest* request) {
  return StorageRequest_HasFlag(request, kStorageRequestFlagAES256) ? 0 : 501;
}

// Hashes each piece in the current layout and compares it with the piece list; the first mismatch
// ends the check. A streamed body is not hashed again, its stream's verdict is used. Members must
// be in order, since a piece is gathered from its first member and judged at its last.
int StorageRequest_Verify(StorageRequest* request) {
  auto* self = StorageRequest_Self(request);
  int streamed = 0;
  bool verified = false;
  if (StorageRequest_StreamOutcome(self, &streamed, &verified)) return verified ? 0 : kWebGetErrorHashFailure;
  StorageRequest_Touch(self, 0);
  const bool pad = (self->flags & kStorageRequestFlagPad) != 0;
  const base::PieceList& pieces = *MetaFile_GetPieceList(self->metafile);
  const HashInterface* algorithm = pieces.GetAlgorithm();
  if (algorithm == nullptr) return kWebGetErrorHashFailure;
  const int64_t content = self->content_length.load();
  int64_t start = 0;
  int64_t sum = 0;
  for (const StorageRequestMember& member : self->members) {
    if (member.first_of_piece) {
      start = pad ? member.padded_position : member.compact_position;
      sum = 0;
    }
    // In the padded layout the padding is part of the hashed bytes: members of 100 plus 28 and 50
    // in one piece hash 178 bytes, in the compact layout 150.
    sum += member.length + (pad ? member.padding_length : 0);
    if (!member.last_of_piece) continue;
    // A piece that reaches past the content fails before hashing, so leftover bytes in the buffer
    // never count as received.
    if (content < start + sum || self->buffer == nullptr) return kWebGetErrorHashFailure;
    uint8_t digest[HASH_MAXSIZE];
    if (!Hash_QuickDigest(algorithm, self->buffer + start, size_t(sum), digest, sizeof digest))
      return kWebGetErrorHashFailure;
    if (!pieces.CompareByIndex(member.piece_index, digest, algorithm->kDigestSize)) return kWebGetErrorHashFailure;
  }
  return 0;
}
