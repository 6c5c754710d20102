// Reading a zip image held in memory through minizip's I/O hooks.
#pragma once

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>

// One read-only image; it must outlive every archive opened over it.
struct ZipMemoryImage {
  const uint8_t* data;
  size_t size;
};

// Opens the image as an archive (unzClose closes it); null when it is no
// zip archive.
unzFile ZipMemory_Open(const ZipMemoryImage* image);
