// The YAML entry points over the shared document front end: memory,
// buffered-stream and file loads; stream, buffer saves.
#include "core/core.h"
#include "core/formats/document-io.h"
#include "core/formats/yaml.h"

namespace core {

using impl::DocumentFrontEnd;

bool YAML::Load(const void* data, size_t length) {
  CHECK_POINTER(data);
  return DocumentFrontEnd::LoadMemory(*this, data, length);
}

bool YAML::LoadStreamBuffered(Stream* stream) {
  CHECK_POINTER(stream);
  return DocumentFrontEnd::LoadBuffered(*this, stream);
}

bool YAML::LoadFile(const char* path) {
  CHECK_POINTER(path);
  return DocumentFrontEnd::LoadFile(*this, path);
}

bool YAML::SaveStream(Stream* stream) {
  CHECK_POINTER(stream);
  return DocumentFrontEnd::SaveStream(*this, stream);
}

size_t YAML::SaveBuffer(void* buffer, size_t size) {
  CHECK_POINTER(buffer);
  return DocumentFrontEnd::SaveBuffer(*this, buffer, size);
}

size_t YAML::SaveBufferEstimate() { return DocumentFrontEnd::SaveEstimate(*this); }

}  // namespace core
