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
// and FileComplete answer 0: pieces are not files of the content.
//
// Confinement: every name is taken below the directory through
// core/platform/platform-file-below.h; a path with an empty, "." or ".."
// component (a document identifier that is not one safe component expands
// to nothing) fails with 964, and no link is followed.
//
// Threading: Get, Put and Erase run on the storage's pool; reads and writes
// complete on the asynchronous-file threads; only collapsing directories
// takes the back end's mutex.
#pragma once

#include "base/storage/storage.h"

constexpr unsigned kStorageFilePieceClassTag = 0x3e61f0a7;

extern const StorageInterface kStorageFilePieceInterface;
