#include "core/zip/zip-memory-io.h"

#include <algorithm>
#include <cstring>

namespace {

struct Cursor {
  const ZipMemoryImage* image;
  ZPOS64_T position;
};

voidpf OpenImage(voidpf opaque, const void* filename, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  return new Cursor{static_cast<const ZipMemoryImage*>(opaque), 0};
}

uLong ReadImage(voidpf opaque, voidpf stream, void* buffer, uLong size) {
  Cursor* cursor = static_cast<Cursor*>(stream);
  const ZPOS64_T left = cursor->image->size - std::min<ZPOS64_T>(cursor->position, cursor->image->size);
  const uLong count = static_cast<uLong>(std::min<ZPOS64_T>(size, left));
  std::memcpy(buffer, cursor->image->data + cursor->position, count);
  cursor->position += count;
  return count;
}

uLong WriteImage(voidpf opaque, voidpf stream, const void* buffer, uLong size) { return 0; }

ZPOS64_T TellImage(voidpf opaque, voidpf stream) { return static_cast<Cursor*>(stream)->position; }

long SeekImage(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
  Cursor* cursor = static_cast<Cursor*>(stream);
  ZPOS64_T base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = cursor->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = cursor->image->size; break;
    default: return -1;
  }
  // minizip passes negative end offsets as wrapped unsigned values.
  const ZPOS64_T target = base + offset;
  if (target > cursor->image->size) return -1;
  cursor->position = target;
  return 0;
}

int CloseImage(voidpf opaque, voidpf stream) {
  delete static_cast<Cursor*>(stream);
  return 0;
}

int ImageError(voidpf opaque, voidpf stream) { return 0; }

}  // namespace

unzFile ZipMemory_Open(const ZipMemoryImage* image) {
  zlib_filefunc64_def functions = {};
  functions.zopen64_file = OpenImage;
  functions.zread_file = ReadImage;
  functions.zwrite_file = WriteImage;
  functions.ztell64_file = TellImage;
  functions.zseek64_file = SeekImage;
  functions.zclose_file = CloseImage;
  functions.zerror_file = ImageError;
  functions.opaque = const_cast<ZipMemoryImage*>(image);
  return unzOpen2_64("memory", &functions);
}
