// A storage request: one or more pieces of a metafile in flight between
// storages, with the file regions each piece covers, one page-aligned
// buffer that holds the piece bytes, the flags that say what form those
// bytes are in (base/storage/storage-flags.h), and the transforms that turn
// a fetched piece into verified plain content.
//
// Buffer layouts: in the padded layout each member's bytes lie at its padded
// position followed by its padding (zeros), so a piece occupies its piece
// size; in the compact layout the members' bytes follow each other. Both
// positions count from the start of the buffer across all pieces of the
// request, in member order.
//
// Piece header (a piece as a piece server sends it):
//   0  4  magic 0x613B2B6E little-endian (6E 2B 3B 61)
//   4  1  reserved
//   5  1  the piece's StorageRequestFlag bits
//   6  4  with the vcdiff flag: first source piece, big-endian, signed
//   10 1  with the vcdiff flag: number of source pieces
// The header is 6 bytes, or 11 with the delta fields. It is only taken when
// the content covers it; otherwise the piece is taken as its storage keeps
// pieces and the digest decides.
//
// Encrypted-piece container (the content when the flags hold aes256):
//   0       6   the salt of the key derivation (PBKDF2-HMAC-SHA1, 1000
//               rounds, 32-byte key for AES-256-CBC); bytes 6..21 are the IV
//   6       2   N, verifier length, big-endian, 0..320, a multiple of 16
//   8       N   the verifier, encrypted
//   8+N     1   L1, then L1 bytes: the first algorithm name
//           D1  its digest of the decrypted verifier
//           1   P, filler bytes at the end of the decrypted data (P <= E)
//           4   E, encrypted data length, big-endian, a multiple of 16
//           E   the encrypted data (one CBC stream with the verifier)
//           1   L2, then L2 bytes: the second algorithm name
//           D2  its digest of the container from 0 to the end of the data
// Every field must lie inside the content.
//
// A reference-counted handle. A request is used by one chain at a time; its
// transforms run on a storage pool thread, back ends fill its buffer from
// I/O threads through held positions (GetPointerAt / ReleasePointer, an
// atomic count that Reset checks) or as one body (BodyBegin to BodyEnd).
//
// Zero fill: after Reset or Alloc the buffer reads zero wherever nothing
// has been written since. The fill itself waits for the next holder of a
// position (or transform), and a body leaves zeros around its own bytes
// instead, so that the bytes a body lands are never filled first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/metafile/metafile.h"
#include "base/storage/storage-flags.h"

constexpr unsigned kStorageRequestClassTag = 0x1ff7d3a3;
constexpr uint32_t kPieceHeaderMagic = 0x613B2B6E;
constexpr int kPieceHeaderLength = 6;
constexpr int kPieceHeaderDeltaLength = 11;
// Spare bytes after the pieces for headers and containers larger than them.
constexpr int kStorageRequestSpare = 8192;
// Key derivation of encrypted pieces.
constexpr int kPieceSaltLength = 6;
constexpr uint32_t kPieceKeyIterations = 1000;
constexpr int kPieceMaxVerifier = 320;

// Outcomes of StorageRequest_AESDecrypt.
constexpr int kAESDecryptMalformed = 6;
constexpr int kAESDecryptDamaged = 7;
constexpr int kAESDecryptWrongPassword = 8;

namespace base {
class Storage;
}

struct StorageRequestMember {
  const base::FileListMember* file = nullptr;
  int64_t stream_offset = 0;
  int64_t file_offset = 0;
  int32_t piece_index = 0;
  int32_t compact_position = 0;
  int32_t padded_position = 0;
  int32_t length = 0;          // bytes of file data
  int32_t padding_length = 0;  // padding after them inside the piece
  bool cached = false;
  bool last_of_file = false;
  bool first_of_piece = false;
  bool last_of_piece = false;
};

struct StorageRequest;

// Fatal when memory runs out (as is a first gzip piece whose inflater
// cannot be set up).
StorageRequest* StorageRequest_Create();
bool StorageRequest_Delete(StorageRequest** request);

// Gives the request a new (empty) delta request, deleting a previous one.
bool StorageRequest_InitDeltaRequestHandle(StorageRequest* request);
StorageRequest* StorageRequest_GetDeltaRequestHandle(StorageRequest* request);
bool StorageRequest_SetMetaFileHandle(StorageRequest* request, MetaFile* metafile);
MetaFile* StorageRequest_GetMetaFileHandle(StorageRequest* request);
bool StorageRequest_SetStorageHandle(StorageRequest* request, base::Storage* storage);
base::Storage* StorageRequest_GetStorageHandle(StorageRequest* request);
bool StorageRequest_SetAllowVCDiff(StorageRequest* request, bool allow);
bool StorageRequest_GetAllowVCDiff(StorageRequest* request);
bool StorageRequest_SetComplete(StorageRequest* request, bool complete);
bool StorageRequest_GetComplete(StorageRequest* request);
bool StorageRequest_SetState(StorageRequest* request, int32_t state);
int32_t StorageRequest_GetState(StorageRequest* request);
double StorageRequest_GetStartTime(StorageRequest* request);
bool StorageRequest_SetErrorCount(StorageRequest* request, int32_t count);
int32_t StorageRequest_GetErrorCount(StorageRequest* request);
bool StorageRequest_IncrementErrorCount(StorageRequest* request);
bool StorageRequest_SetIndexStart(StorageRequest* request, int32_t index);
// The lowest piece index; -1 before the first IndexAdd.
int32_t StorageRequest_GetIndexStart(StorageRequest* request);
bool StorageRequest_SetContentLength(StorageRequest* request, int32_t length);
int32_t StorageRequest_GetContentLength(StorageRequest* request);
// Atomic: back ends add from I/O threads.
bool StorageRequest_AddContentLength(StorageRequest* request, int32_t length);
bool StorageRequest_SetFlags(StorageRequest* request, uint32_t flags);
uint32_t StorageRequest_GetFlags(StorageRequest* request);
bool StorageRequest_HasFlag(StorageRequest* request, uint32_t flag);
std::vector<StorageRequestMember>& StorageRequest_MembersGet(StorageRequest* request);
// Total plus the spare bytes once allocated; 0 before.
int32_t StorageRequest_AllocSize(StorageRequest* request);
// The sum of the piece sizes of all pieces added.
int32_t StorageRequest_GetTotal(StorageRequest* request);

// Clears the members; flags "pad", state 0, complete false, allow-delta
// true, content length and total 0, lowest index -1, start time now; the
// buffer reads zero from then on. Keeps the buffer, error count, metafile and
// delta request. Fatal while a buffer position is held.
bool StorageRequest_Reset(StorageRequest* request);
// Adds the members of one piece (nothing when it is already in). Fatal for
// a negative index or a held buffer position; false (nothing added) for an
// index at or past the metafile's piece count or a total that would not fit
// in 32 bits.
bool StorageRequest_IndexAdd(StorageRequest* request, int32_t piece_index);
// Makes the buffer hold total plus the spare bytes (reading zero), reusing
// and growing the block geometrically. Holders of positions and bodies
// write only inside AllocSize.
bool StorageRequest_Alloc(StorageRequest* request);
bool StorageRequest_Free(StorageRequest* request);
// The address of a buffer position (null without buffer), counted as held
// until ReleasePointer clears it.
uint8_t* StorageRequest_GetPointerAt(StorageRequest* request, int32_t position);
bool StorageRequest_ReleasePointer(StorageRequest* request, uint8_t** address);
// A body: the request's whole content as one run of bytes from `position`
// (a piece server's answer), landed by its only writer and held like a
// buffer position from BodyBegin to BodyEnd. BodyWrite appends at the
// body's end; the caller keeps the body inside AllocSize. BodyEnd releases
// the position; every byte of the buffer outside the body then reads zero.
// Fatal: BodyBegin while a body is held or past AllocSize, BodyWrite
// without a buffer, BodyWrite or BodyEnd without a body.
bool StorageRequest_BodyBegin(StorageRequest* request, int32_t position);
bool StorageRequest_BodyWrite(StorageRequest* request, const void* data, size_t length);
bool StorageRequest_BodyEnd(StorageRequest* request);
// Streaming: a request of one piece with a stream target (a "file"
// storage, or a "filePiece" storage whose flags ask for no encoding, set
// by the copy engine where nothing else reads the piece's place there)
// takes a piece server's body through StreamBegin, StreamWrite and
// StreamEnd instead of a body. The bytes are copied into a few blocks and
// handed, in order, to one worker at a time on the pool all streams share
// (a thread for each processor the process may use), which takes the
// piece header off, inflates a gzip piece (base/storage/storage-inflate.h),
// digests the piece as Verify would and writes its data regions into the
// target's (partial) files, or the piece in the target's layout into its
// piece file: the piece has then landed there, and the buffer holds none
// of it. A header naming a delta or encryption, or a
// piece file that is there already or being written, puts the whole body
// into the buffer instead, for the chain's transforms. The transforms of a landed request report the
// stream's outcome (GZipInflate its inflater's status, Verify 979 unless
// every byte of the piece came and matched its digest) and move nothing;
// only its target may take its Put, which writes nothing more. A piece
// that failed its digest never counts: its regions hold bytes that the next
// write, and every check of the place, overwrites or refuses; its piece
// file is erased.
//
// SetStreamTarget (owner thread, before the Get; null: none) and Reset
// clear what landed; Storage_Get does too. StreamBegin: false (nothing
// held) without a target, storage or single piece; it waits for the worker
// of an earlier transfer; `taken` (may be null) is called on the pool
// when a transfer that StreamRoom turned away may go on. StreamEnd with `done`: the rest goes to the
// worker, which calls `done` on the streams' pool once the body is taken
// and finished (digest compared, piece file closed); without:
// the body is dropped, and the call returns once no worker uses the
// request. The request counts as held from StreamBegin until then.
// StreamRoom: false while the worker has a few blocks still to take (the
// web thread then pauses the transfer); StreamWrite itself always takes
// the bytes. StreamSettle waits until no worker uses the request.
bool StorageRequest_SetStreamTarget(StorageRequest* request, base::Storage* storage);
base::Storage* StorageRequest_GetStreamTarget(StorageRequest* request);
base::Storage* StorageRequest_GetLanded(StorageRequest* request);
bool StorageRequest_ClearLanded(StorageRequest* request);
// The system error of a region that failed to land (0: none).
int StorageRequest_GetLandedWriteError(StorageRequest* request);
bool StorageRequest_StreamBegin(StorageRequest* request, void (*taken)());
bool StorageRequest_StreamWrite(StorageRequest* request, const void* data, size_t length);
bool StorageRequest_StreamEnd(StorageRequest* request, std::function<void()> done);
bool StorageRequest_StreamRoom(StorageRequest* request);
bool StorageRequest_StreamSettle(StorageRequest* request);
// Hand-over: a network back end marks the request received on the web
// thread once its Get's transfer has ended (every byte in, or the transfer
// failed), before the piece's inflate, digest and write are done, so that
// its owner may put the next transfer on the freed connection while this
// piece finishes. Any thread may read the mark. A network Get clears it as
// it starts, and Reset does too. SetReceivedSignal (owner thread, before
// the Get): the thread that a mark signals (Thread_Signal); 0: none.
bool StorageRequest_SetReceivedSignal(StorageRequest* request, int thread_id);
bool StorageRequest_MarkReceived(StorageRequest* request);
bool StorageRequest_ClearReceived(StorageRequest* request);
bool StorageRequest_IsReceived(StorageRequest* request);
// Image (owner thread, between chains): after a Get from a "file" storage
// that read every region of the piece whole and failed only its digest,
// SetImage declares the buffer an image of what those regions hold there,
// in the layout of the request's flags. A piece then streamed into that
// storage writes only the stretches whose bytes differ from the image, so
// that a file whose bytes the piece keeps is not written at all; the
// stream's digest still covers every byte, so what is left in place is
// exactly what the piece verified. What the stream writes it copies into
// the image as well (a transfer put again after one cut short compares
// with what the files hold now); a failed write drops the image. So does
// every other writer of the buffer: a read, a body, a transform, IndexAdd,
// Reset, Alloc and Free. GetImage: the storage, or null.
bool StorageRequest_SetImage(StorageRequest* request, base::Storage* storage);
base::Storage* StorageRequest_GetImage(StorageRequest* request);
// Rebuilt (owner thread, between chains): after a Get whose chain decoded
// the piece from a delta window (VCDiffInflate), the delta request still
// holds the source run the piece was decoded against: the local pieces as
// the local storage held them, verified against the local metafile, in the
// compact layout, with their members. GetRebuiltFrom gives that delta
// request until the request is filled again (Reset, IndexAdd, Alloc, Free,
// the next Get), else null. ClearRebuilt forgets it.
StorageRequest* StorageRequest_GetRebuiltFrom(StorageRequest* request);
bool StorageRequest_ClearRebuilt(StorageRequest* request);
// Same member count and, pair by pair, the same non-empty file name, file
// offset and length.
bool StorageRequest_Compare(StorageRequest* a, StorageRequest* b);

// Transforms, each in place in the buffer. HeaderRemove: true when a header
// was taken (flags, delta fields), false when there is none.
bool StorageRequest_HeaderRemove(StorageRequest* request);
// 0, or kAESDecrypt*. Without the aes256 flag: 0. Fatal for key bits that
// are not a multiple of 16.
int StorageRequest_AESDecrypt(StorageRequest* request, int key_bits, const char* password, size_t password_length);
// 0, or the inflater's non-zero status (a stream that is cut short or
// inflates past the allocated size gives Z_BUF_ERROR or Z_DATA_ERROR).
// Without the gzip flag: 0.
int StorageRequest_GZipInflate(StorageRequest* request);
// Parses the delta window of a vcdiff request and outputs the source piece
// index and count it reads (the header presets them, the window may replace
// them); false for a malformed window. Without the vcdiff flag: true,
// outputs untouched.
bool StorageRequest_VCDiffLoad(StorageRequest* request, int32_t* source_index, int32_t* source_count);
// Decodes the window against the delta request's content; false (content
// unchanged) on failure. Without the vcdiff flag: true.
bool StorageRequest_VCDiffInflate(StorageRequest* request);
// Compact to padded / padded to compact; nothing when already so. 0.
int StorageRequest_PadInflate(StorageRequest* request);
int StorageRequest_PadDeflate(StorageRequest* request);
// Encoding is not provided: 0 only when the content already carries the
// flag, else 501.
int StorageRequest_GZipDeflate(StorageRequest* request);
int StorageRequest_AESEncrypt(StorageRequest* request);
// Checks each piece's span against its digest (padded span with the pad
// flag, else compact): 0 or 979.
int StorageRequest_Verify(StorageRequest* request);
