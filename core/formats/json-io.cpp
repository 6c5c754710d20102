// The JSON entry points over the shared document front end: memory,
// buffered-stream and file loads; stream, buffer and file saves.
#include "core/core.h"
#include "core/formats/document-io.h"
#include "core/formats/json.h"

namespace core {

using impl::DocumentFrontEnd;

bool JSON::Load(const void* data, size_t length) {
  CHECK_POINTER(data);
  return DocumentFrontEnd::LoadMemory(*this, data, length);
}

bool JSON::LoadStreamBuffered(Stream* stream) {
  CHECK_POINTER(stream);
  return DocumentFrontEnd::LoadBuffered(*this, stream);
}

bool JSON::LoadFile(const char* path) {
  CHECK_POINTER(path);
  return DocumentFrontEnd::LoadFile(*this, path);
}

bool JSON::SaveStream(Stream* stream) {
  CHECK_POINTER(stream);
  return DocumentFrontEnd::SaveStream(*this, stream);
}

size_t JSON::SaveBuffer(void* buffer, size_t size) {
  CHECK_POINTER(buffer);
  return DocumentFrontEnd::SaveBuffer(*this, buffer, size);
}

size_t JSON::SaveBufferEstimate() { return DocumentFrontEnd::SaveEstimate(*this); }

bool JSON::SaveFile(const char* path) {
  CHECK_POINTER(path);
  return DocumentFrontEnd::SaveFile(*this, path);
}

}  // namespace core
