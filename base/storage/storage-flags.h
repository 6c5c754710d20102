// StorageRequestFlag: how a storage keeps pieces, and what form a request's
// bytes are in now. Only the low four bits are used.
#pragma once

#include <cstdint>

enum StorageRequestFlag : uint32_t {
  kStorageRequestFlagNone = 0,
  kStorageRequestFlagPad = 1,      // laid out with padding (each piece fills its piece size)
  kStorageRequestFlagGZip = 2,     // gzip or zlib data
  kStorageRequestFlagVCDiff = 4,   // a VCDIFF delta window against local pieces
  kStorageRequestFlagAES256 = 8,   // an encrypted-piece container
  kStorageRequestFlagMask = 0xf,
};
