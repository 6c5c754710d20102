/*
 * Hands encoded bytes and image handles to the windowing module, which does the decoding, cropping
 * and reference counting. NativeImage_Decode and NativeImage_Crop yield handles that
 * NativeImage_Release gives back, and the window functions set or read a window's icon with the
 * same handles.
 */
#include "core/ui/native-image.h"

#include "core/core.h"
#include "core/ui/ui-module.h"

void* NativeImage_Decode(const void* bytes, size_t size) {
  const UiModuleTable* ui = UiModule_Get();
  if (ui == nullptr || bytes == nullptr || size == 0) return nullptr;
  return ui->ImageDecode(bytes, size);
}

// An image exists only while the module is mapped.
static const UiModuleTable* ImageTable(void* image) {
  CHECK_POINTER(image);
  return UiModule_Get();
}

void* NativeImage_Crop(void* image, int x, int y, int width, int height) {
  return ImageTable(image)->ImageCrop(image, x, y, width, height);
}

void NativeImage_GetSize(void* image, int* width, int* height) {
  // Locals take the module's answer, so it gets two valid pointers even when the caller wants only
  // one side.
  int w = 0, h = 0;
  ImageTable(image)->ImageGetSize(image, &w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

void NativeImage_Release(void** image) {
  CHECK_POINTER(image);
  if (*image != nullptr) ImageTable(*image)->ImageRelease(*image);
  *image = nullptr;
}

bool NativeWindow_SetBigIcon(void* window, void* image) {
  CHECK_POINTER(window);
  UiModule_Get()->WindowSetIcon(window, image);
  return true;
}

bool NativeWindow_GetDefaultIcon(void* window, void** image) {
  CHECK_POINTER(window);
  CHECK_POINTER(image);
  *image = UiModule_Get()->WindowGetIcon(window);
  return true;
}

bool NativeWindow_SetSmallIcon(void*, void*) { return true; }
