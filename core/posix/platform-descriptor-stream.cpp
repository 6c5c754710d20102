// A pread(2) Stream over a descriptor the caller keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/platform-descriptor.h"
#include "core/streams/stream.h"

namespace {

// Serves reads through a Stream callback table from a position of its own, so the descriptor's
// shared file offset is neither used nor moved. The object embeds its Stream and passes itself as
// impl, which leads the callbacks back to it. Creation and deletion manage this object alone; the
// descriptor stays open.
struct DescriptorStream {
  int descriptor;
  int64_t position = 0;
  Stream stream;
  explicit DescriptorStream(int fd, const StreamVptr* table) : descriptor(fd), stream(this, table) {}
};

DescriptorStream* Self(void* impl) { return static_cast<DescriptorStream*>(impl); }

bool Read(void* impl, void* buffer, int size, int* done) {
  DescriptorStream* self = Self(impl);
  ssize_t count;
  do {
    count = ::pread(self->descriptor, buffer, size_t(size), self->position);
  } while (count < 0 && errno == EINTR);
  // End of file (0) and an error both return false, leaving the position and *done untouched.
  if (count <= 0) return false;
  self->position += count;
  *done = int(count);
  return true;
}

bool Length(void* impl, int64_t* length) {
  struct stat info {};
  if (::fstat(Self(impl)->descriptor, &info) != 0) return false;
  *length = int64_t(info.st_size);
  return true;
}

bool Seek(void* impl, int64_t offset, int origin) {
  DescriptorStream* self = Self(impl);
  int64_t base = 0;
  if (origin == 1) base = self->position;
  if (origin == 2 && !Length(impl, &base)) return false;
  // With length 100, origin 2 and offset -10 give 90. A position past the end is accepted, and a
  // Read there returns false.
  if (base + offset < 0) return false;
  self->position = base + offset;
  return true;
}

bool Tell(void* impl, int64_t* position) {
  *position = Self(impl)->position;
  return true;
}

bool IsOpen(void* impl) { return Self(impl)->descriptor >= 0; }

const StreamVptr kDescriptorStreamTable = {nullptr, nullptr, Read, Seek, nullptr, Tell, Length, IsOpen, nullptr};

}  // namespace

Stream* Platform_CreateDescriptorStream(int descriptor) {
  if (descriptor < 0) return nullptr;
  return &(new DescriptorStream(descriptor, &kDescriptorStreamTable))->stream;
}

void Platform_DeleteDescriptorStream(Stream** stream) {
  if (stream == nullptr || *stream == nullptr) return;
  delete Self((*stream)->impl);
  *stream = nullptr;
}
