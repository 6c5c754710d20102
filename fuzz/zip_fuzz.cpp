// Zip archives from outside, held in memory: walk every entry, read its
// description and its data (plain, with a password, and raw). No step may
// crash, hang or read outside the image.
#include <cstddef>
#include <cstdint>
#include <vector>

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
  return 0;
}
