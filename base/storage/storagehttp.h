// The "http" back end of StorageInterface (kStorageHTTPInterface, table
// name "StorageHTTP"): the real files of a version read from an ordinary
// web server. Each file region becomes one GET of the base address ("url")
// joined with the file's name, each path segment percent-encoded, with a
// byte range unless the region is the whole file. Regions land at their
// padded positions; the padding counts as received content (the storage's
// flags are always "pad"). A region longer than asked (a 200 answering a
// range) ends with the web client's 978 or with 959; nothing lands past the
// region. Read-only: Put, Erase, FileErase and FileComplete answer 501.
//
// Threading, pause, resume and shutdown: base/storage/storagehttp-requests.h.
#pragma once

#include "base/storage/storage.h"

constexpr unsigned kStorageHTTPClassTag = 0xe2d0bae3;

extern const StorageInterface kStorageHTTPInterface;
