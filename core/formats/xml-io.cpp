// The XML entry points over the shared document front end: memory and file
// loads; stream, buffer and file saves (files replaced whole).
#include "core/core.h"
#include "core/formats/document-io.h"
#include "core/formats/xml.h"

namespace core {

using impl::DocumentFrontEnd;

bool XML::Load(const void* data, size_t length) {
  CHECK_POINTER(data);
  return DocumentFrontEnd::LoadMemory(*this, data, length);
}

bool XML::LoadFile(const char* path) {
  CHECK_POINTER(path);
  return DocumentFrontEnd::LoadFile(*this, path);
}

bool XML::SaveStream(Stream* stream) {
  CHECK_POINTER(stream);
  return DocumentFrontEnd::SaveStream(*this, stream);
}

size_t XML::SaveBuffer(void* buffer, size_t size) {
  CHECK_POINTER(buffer);
  return DocumentFrontEnd::SaveBuffer(*this, buffer, size);
}

size_t XML::SaveBufferEstimate() { return DocumentFrontEnd::SaveEstimate(*this); }

bool XML::SaveFile(const char* path) {
  CHECK_POINTER(path);
  return DocumentFrontEnd::ReplaceFile(*this, path);
}

}  // namespace core
