// The "httpPiece" back end of StorageInterface (kStorageHTTPPieceInterface,
// table name "StorageHTTPPiece"): whole pieces, or delta pieces against the
// local version, fetched from a piece server. Read-only: Put, Erase,
// FileErase and FileComplete answer 501.
//
// Addresses: the base address ("url", else "baseUrl") joined with the piece
// format "storage.pieceFormat" (default
// "pieces/{subString:0,2,{targetDigest}}/{targetDigest}.kelvopiece"), or,
// when the request allows deltas and the storage has a source id
// ("source"), with the delta format "storage.deltaFormat" (default
// "delta/{targetInfoHash}/{sourceInfoHash}/{targetDigest}.kelvodelta");
// the fragment is dropped. Document identifiers enter as percent-encoded
// segments.
//
// Answers: the body of a status 200 to 300 lands at the start of the
// request's buffer (one piece per request), or streams into the request's
// target (base/storage/storagerequest.h); more than the buffer (the pieces
// plus 8192 bytes) ends with 959. Another status is the code (sub-
// code 0); transfer failures keep the web client's code and sub-code.
//
// Threading and pause, resume and shutdown: base/storage/storagehttp-requests.h.
// Configure, SetActive and Shutdown run on the owner thread (the creator).
#pragma once

#include "base/storage/storage.h"

constexpr unsigned kStorageHTTPPieceClassTag = 0x89f85c85;

extern const StorageInterface kStorageHTTPPieceInterface;
