/*
 * Wraps a base stream in a running cipher. Callers hold the embedded Stream, whose slots get the
 * CryptStream back as impl and reach the base through the same Stream. A write goes from the
 * caller's bytes to the scratch buffer, through the cipher and on to the base, while a read fills
 * the caller's buffer from the base and deciphers it in place. A cipher must be bound and keyed
 * before bytes move, and one refused write ends writing for good.
 */
#include "core/streams/cryptstream.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "core/core.h"
#include "core/platform/platform-error.h"
#include "core/runtime/core-class.h"

struct CryptStream {
  ClassStruct header;
  Stream stream;
  // Ciphertext of the current write; kept between writes.
  uint8_t* scratch;
  int scratch_capacity;
  CryptSymmetric* crypt;
  // Set once the base refused enciphered bytes: the key stream ran ahead of
  // what the peer received, so nothing written later could be deciphered.
  bool write_broken;
};

namespace {

CryptStream* Self(void* impl) {
  CHECK_CLASS(impl, kCryptStreamClassTag);
  return static_cast<CryptStream*>(impl);
}

// Null until CryptStream_SetBaseStreamHandle has run, so the slots test it before use.
Stream* Base(CryptStream* self) { return self->stream.base; }

void EnsureScratch(CryptStream* self, int n) {
  if (n <= self->scratch_capacity) return;
  // The old bytes are not carried over, because a write fills the buffer afresh. It never shrinks:
  // after a write of 5000 bytes, one of 100 reuses the same block.
  MEMORY_FREE(self->scratch);
  self->scratch = static_cast<uint8_t*>(MEMORY_ALLOC(n, 0));
  self->scratch_capacity = n;
}

bool Read(void* impl, void* destination, int n, int* count) {
  CryptStream* self = Self(impl);
  CHECK_POINTER(count);
  *count = 0;
  if (Base(self) == nullptr || !Stream_CanRead(Base(self)) || n <= 0) return false;
  const int got = Stream_Read(Base(self), destination, n);
  if (got <= 0) return false;
  *count = got;
  // Only the bytes that arrived are deciphered, so the cipher keeps step with the sender. If 100
  // are asked for and the base gives 40, the cipher advances by 40 and the next read goes on from
  // there.
  return CryptSymmetric_Decrypt(self->crypt, nullptr, 0, static_cast<uint8_t*>(destination), got);
}

// Records why the stream stopped writing: the base's error when it has one.
void BreakWrites(CryptStream* self) {
  // Neither CryptStream_Reset nor a new base clears this flag; writing again takes a new
  // CryptStream.
  self->write_broken = true;
  const int code = Stream_GetLastError(Base(self));
  Stream_SetLastError(&self->stream, code != 0 ? code : kPlatformErrnoBase + EIO);
}

bool Write(void* impl, const void* source, int n, int* count) {
  CryptStream* self = Self(impl);
  CHECK_POINTER(count);
  *count = 0;
  if (Base(self) == nullptr || !Stream_CanWrite(Base(self)) || self->write_broken || n < 0) return false;
  // An empty write succeeds before the source is checked, so it may come with a null source and
  // leaves the cipher where it was.
  if (n == 0) return true;
  CHECK_POINTER(source);
  EnsureScratch(self, n);
  std::memcpy(self->scratch, source, n);
  if (!CryptSymmetric_Encrypt(self->crypt, nullptr, 0, self->scratch, n)) return false;
  int sent = 0;
  // The cipher has already run once over all n bytes, so a retry sends the rest of the scratch
  // buffer and never enciphers again. With n = 100 and a base that takes 60, the next round offers
  // the remaining 40.
  while (sent < n) {
    int accepted = 0;
    const bool result = Stream_Write(Base(self), self->scratch + sent, n - sent, &accepted);
    // Bytes taken by a failing call still count, so the caller learns how much reached the base.
    if (accepted > 0) sent += accepted;
    if (!result || accepted <= 0) {
      *count = sent;
      BreakWrites(self);
      return false;
    }
  }
  *count = n;
  return true;
}

bool Seek(void* impl, int64_t offset, int origin) {
  CryptStream* self = Self(impl);
  return Base(self) != nullptr && Stream_Seek(Base(self), offset, origin);
}

bool Flush(void* impl) {
  CryptStream* self = Self(impl);
  // No ciphertext waits in the scratch buffer between writes, so flushing concerns the base alone.
  return Base(self) != nullptr && Stream_CanWrite(Base(self)) && Stream_Flush(Base(self));
}

bool Tell(void* impl, int64_t* position) {
  CryptStream* self = Self(impl);
  CHECK_POINTER(position);
  *position = 0;
  return Base(self) != nullptr && Stream_Tell(Base(self), position);
}

bool Length(void* impl, int64_t* length) {
  CryptStream* self = Self(impl);
  CHECK_POINTER(length);
  *length = 0;
  return Base(self) != nullptr && Stream_Length(Base(self), length);
}

bool IsOpen(void* impl) {
  CryptStream* self = Self(impl);
  return Base(self) != nullptr && Stream_IsOpen(Base(self));
}

bool Close(void* impl) {
  CryptStream* self = Self(impl);
  return Base(self) != nullptr && Stream_Close(Base(self));
}

constexpr StreamVptr kCryptStreamVptr = {
    .Peek = nullptr,
    .Write = Write,
    .Read = Read,
    .Seek = Seek,
    .Flush = Flush,
    .Tell = Tell,
    .Length = Length,
    .IsOpen = IsOpen,
    .Close = Close,
};

}  // namespace

CryptStream* CryptStream_Create() {
  // The zero fill supplies the null scratch buffer, its capacity of 0 and the cleared
  // write_broken.
  auto* self = static_cast<CryptStream*>(MEMORY_ALLOC(sizeof(CryptStream), kMemoryZeroFill));
  // Not shared by reference: CryptStream_Delete is the only way out.
  new (&self->header) ClassStruct(kCryptStreamClassTag, nullptr);
  new (&self->stream) Stream(self, &kCryptStreamVptr);
  self->crypt = CryptSymmetric_Create();
  return self;
}

void CryptStream_Delete(CryptStream** stream) {
  CHECK_POINTER(stream);
  CryptStream* self = Self(*stream);
  Class_Release(reinterpret_cast<void**>(&self->crypt));
  MEMORY_FREE(self->scratch);
  // The Stream was built by placement new, so its destructor has to be called by hand before the
  // memory goes.
  self->stream.~Stream();
  MEMORY_FREE(self);
  *stream = nullptr;
}

bool CryptStream_Reset(CryptStream* stream, const CryptSymmetricInterface* crypt_interface) {
  return CryptSymmetric_Reset(Self(stream)->crypt, crypt_interface);
}

bool CryptStream_SetEncryptKey(CryptStream* stream, const uint8_t* key, int32_t key_length, const uint8_t* iv,
                               int32_t iv_length) {
  return CryptSymmetric_SetEncryptKey(Self(stream)->crypt, key, key_length, iv, iv_length);
}

bool CryptStream_SetDecryptKey(CryptStream* stream, const uint8_t* key, int32_t key_length, const uint8_t* iv,
                               int32_t iv_length) {
  return CryptSymmetric_SetDecryptKey(Self(stream)->crypt, key, key_length, iv, iv_length);
}

bool CryptStream_SetBaseStreamHandle(CryptStream* stream, Stream* base) {
  return Stream_SetBaseStreamHandle(&Self(stream)->stream, base);
}

Stream* CryptStream_GetStreamHandle(CryptStream* stream) { return &Self(stream)->stream; }
