// The inflater of a storage request's gzip pieces: zlib's inflate, or, in
// builds with ISA-L (TARNEX_HAVE_ISAL), ISA-L's for the deflate data of a
// gzip stream, two to three times faster on one core.
//
// Both kinds take what zlib takes with window bits 47 (gzip, or zlib's own
// framing, told apart by the first two bytes) and answer in zlib's terms,
// with the same bytes and the same status for every input, hostile ones
// included (but for the bytes before a fault, see InflateWhole): zlib
// reads every header (its checks decide what a header may hold) and a
// stream in zlib's framing; ISA-L takes only the deflate data and the
// trailer of a gzip stream, and every fault it finds there is
// Z_DATA_ERROR, as it is zlib's.
//
// Memory: a handle holds a fixed state (about 95 KiB with ISA-L, about
// 40 KiB with zlib alone) and never grows; the caller owns both buffers.
// Threading: a handle is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

enum class StorageInflaterKind { kZlib, kIsal };

struct StorageInflater;

// True when this build has `kind` (zlib always).
bool StorageInflater_Has(StorageInflaterKind kind);
// The kind pieces inflate with: ISA-L where the build has it, else zlib.
StorageInflaterKind StorageInflater_Best();

// A new inflater of a kind the build has (fatal otherwise, or when the
// state cannot be set up); Reset before the first stream.
StorageInflater* StorageInflater_Create(StorageInflaterKind kind);
void StorageInflater_Delete(StorageInflater** inflater);

// Starts a new stream: Z_OK, or zlib's status.
int StorageInflater_Reset(StorageInflater* inflater);

// One pass over the stream: takes input from *in (advancing *in and
// *in_length by what it took) and writes up to `out_length` bytes at `out`
// (*produced). Returns Z_OK (call again with more input, or with what is
// left when the output came out full), Z_STREAM_END (the stream ended;
// bytes after it are left, in part, in the input), Z_BUF_ERROR when no
// progress was possible (more input is needed), or zlib's fault status
// (Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR), which the stream keeps.
int StorageInflater_Inflate(StorageInflater* inflater, const uint8_t** in, size_t* in_length, uint8_t* out,
                            size_t out_length, size_t* produced);

// A whole stream in one pass (Reset first): as Inflate, where a stream
// that did not end in the room gives the status and bytes of zlib, which
// reads such a stream again. An ISA-L fault may come a few bytes before or
// after zlib's; Inflate's callers get Z_DATA_ERROR from both, with the
// bytes before the fault in part.
int StorageInflater_InflateWhole(StorageInflater* inflater, const uint8_t* in, size_t in_length, uint8_t* out,
                                 size_t out_length, size_t* produced);

// Bytes written since Reset.
uint64_t StorageInflater_GetTotalOut(StorageInflater* inflater);
