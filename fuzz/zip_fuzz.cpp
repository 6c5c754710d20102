// Zip archives from outside, held in memory: walk every entry, read its
// description and its data (plain, with a password, and raw), then extract
// the archive into a scratch folder (emptied after each input). No step may
// crash, hang, read outside the image or write outside the folder.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform/platform-file.h"
#include "core/zip/zip-os.h"
#include "core/zip/zip-reader.h"

namespace {

void ReadAll(void* reader) {
  uint8_t buffer[4096];
  if (mz_zip_reader_entry_open(reader) != MZ_OK) return;
  // Bounded, so that a bomb costs no more than a few megabytes of work.
  for (int step = 0; step < 1024 && mz_zip_reader_entry_read(reader, buffer, sizeof buffer) > 0; ++step) {
  }
  mz_zip_reader_entry_close(reader);
}

// The scratch folder of this process, below TMPDIR.
const std::string& Scratch() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/zip-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { rmdir(Scratch().c_str()); });
    return pattern;
  }();
  return folder;
}

void Extract(std::vector<uint8_t>& image) {
  const std::string out = Scratch() + "/out";
  void* reader = mz_zip_reader_create();
  if (mz_zip_reader_open_buffer(reader, image.data(), static_cast<int32_t>(image.size()), 0) == MZ_OK) {
    // Bounded like the reads: no more than 64 MiB declared in all.
    int64_t declared = 0;
    mz_zip_file* info = nullptr;
    for (int32_t status = mz_zip_reader_goto_first_entry(reader); status == MZ_OK;
         status = mz_zip_reader_goto_next_entry(reader))
      if (mz_zip_reader_entry_get_info(reader, &info) == MZ_OK) declared += std::max<int64_t>(info->uncompressed_size, 0);
    if (declared <= (int64_t{64} << 20)) mz_zip_reader_save_all(reader, out.c_str());
  }
  mz_zip_reader_delete(&reader);
  Platform_RemoveTreeBelow(Scratch().c_str(), out.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::vector<uint8_t> image(data, data + size);
  for (int pass = 0; pass < 2; ++pass) {
    void* reader = mz_zip_reader_create();
    if (pass == 1) {
      mz_zip_reader_set_password(reader, "secret");
      mz_zip_reader_set_raw(reader, 1);
    }
    if (mz_zip_reader_open_buffer(reader, image.data(), static_cast<int32_t>(image.size()), 0) == MZ_OK) {
      int entries = 0;
      for (int32_t status = mz_zip_reader_goto_first_entry(reader); status == MZ_OK && entries < 256;
           status = mz_zip_reader_goto_next_entry(reader), ++entries) {
        mz_zip_file* info = nullptr;
        if (mz_zip_reader_entry_get_info(reader, &info) != MZ_OK) break;
        mz_zip_reader_entry_is_dir(reader);
        ReadAll(reader);
      }
      mz_zip_reader_locate_entry(reader, "A.TXT", 1);
    }
    mz_zip_reader_delete(&reader);
  }
  Extract(image);
  return 0;
}
