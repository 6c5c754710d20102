// The "filePiece" back end of StorageInterface (kStorageFilePieceInterface,
// table name "StorageFilePiece"): each piece kept as one file below a
// directory ("path", "~" resolved), at the path the piece format
// "storage.pieceFormat" gives (the piece server's layout), in the form the
// storage's flags describe and without a piece header.
//
// Get reads the whole piece file (up to the piece size plus 8192 bytes) at
// the piece's first member; Put writes the piece's bytes there and cuts the
// file to them; Erase deletes the piece file and then each directory that
// became empty, up to but never including the storage directory. FileErase
// and FileComplete answer 0: pieces are not files of the content, so every
// file counts as complete (FileIsComplete) and a copy into the store asks
// for no completion at all.
//
// Confinement: every name is taken below the directory through
// core/platform/platform-file-below.h; a path with an empty, "." or ".."
// component (a document identifier that is not one safe component expands
// to nothing) fails with 964, and no link is followed.
//
// Streaming (base/storage/storagerequest.h): a piece may be written into
// its piece file as it arrives, before its digest is known. Pieces with
// the same digest share one piece file, so one stream at a time writes a
// name: OpenPiece refuses a name another stream holds (the piece then
// comes whole), and a Put of a name waits until its stream let go. A
// stream that failed its digest erases what it wrote; the Put of a piece
// that landed writes nothing more and reports a failed write.
//
// Threading: Get, Put and Erase run on the storage's pool; reads and writes
// complete on the asynchronous-file threads; only collapsing directories
// and the names being streamed take the back end's mutexes.
#pragma once

#include "base/storage/storage.h"
#include "core/aio/asyncfile.h"

constexpr unsigned kStorageFilePieceClassTag = 0x3e61f0a7;

extern const StorageInterface kStorageFilePieceInterface;

// Whether a "filePiece" storage keeps a streamed piece as it comes: its
// flags ask for no encoding (at most "pad"). *padded: in the padded layout.
bool StorageFilePiece_TakesStream(base::Storage* storage, bool* padded);
// The piece file of `index` opened for a stream on the calling thread (a
// pool worker), cut to nothing, with its directories made. Null when
// another stream holds the name (*sub_code 0) or it cannot be opened
// (*sub_code the system error). Fatal for another storage.
AsyncFile* StorageFilePiece_OpenPiece(base::Storage* storage, MetaFile* metafile, int32_t index, int* sub_code);
// Writes at `offset` of the opened piece file and waits; false with the
// system error in *sub_code.
bool StorageFilePiece_WritePiece(base::Storage* storage, AsyncFile* file, int64_t offset, const uint8_t* data,
                                 int32_t length, int* sub_code);
// Closes the piece file and lets the name go. With `length` >= 0 the file
// is kept at that length (what was not written reads zero); with -1, or
// when the length cannot be set (false, the system error in *sub_code), it
// is erased.
bool StorageFilePiece_ClosePiece(base::Storage* storage, MetaFile* metafile, int32_t index, AsyncFile** file,
                                 int64_t length, int* sub_code);
