// The storage request's fields, shared by its two source files.
#pragma once

#include <zlib.h>

#include <atomic>
#include <vector>

#include "base/storage/storagerequest.h"
#include "core/runtime/core-class.h"
#include "core/streams/vcdiff.h"

struct StorageRequest {
  ClassStruct header;
  std::vector<StorageRequestMember> members;
  MetaFile* metafile = nullptr;  // a reference is held
  base::Storage* storage = nullptr;
  StorageRequest* delta = nullptr;
  VCDiffDecoder* decoder = nullptr;
  z_stream inflater{};
  std::vector<uint8_t> side;  // input of an inflation or a delta
  uint32_t flags = kStorageRequestFlagPad;
  int32_t state = 0;
  int32_t error_count = 0;
  bool complete = false;
  bool allow_delta = true;
  double start_time = 0;
  std::atomic<int32_t> content_length{0};
  int32_t total = 0;
  int32_t allocated = 0;
  int32_t index_start = -1;
  uint8_t* block = nullptr;  // allocated + two pages
  size_t block_size = 0;
  uint8_t* buffer = nullptr;  // first page boundary inside the block
  // Bytes from the buffer's start known to be zero: a zero fill that finds
  // them so is skipped. Anything that may write the buffer sets it to 0.
  std::atomic<size_t> zeroed{0};
  std::atomic<int32_t> references{0};
};

StorageRequest* StorageRequest_Self(StorageRequest* request);
