// The skin window's sprite sheet, the icons cut from it and the launcher
// tile's progress.
#include <cstdint>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/runtime/log.h"
#include "core/ui/native-image.h"
#include "core/ui/native-taskbar.h"
#include "skin/app/skin-app.h"
#include "skin/files/skin-file.h"
#include "skin/window/skin-window-object.h"
#include "skin/window/skin-window.h"

namespace skin {

// Decodes the image that a window's configuration names and cuts icons out of it on request.
// LoadSpriteSheet reads the whole file into memory, decodes it and keeps the image in
// sprite_sheet_; SpriteRegion later crops a rectangle from that sheet for the big icon and the
// overlay. Until a sheet has been decoded, the calls that take a region answer false.
void SkinWindow::LoadSpriteSheet() {
  const std::optional<std::string>& configured = Dictionary_GetStringByPath(config_, "spriteSheet");
  if (!configured) return;
  const std::string path = SkinApp_ExpandString(*configured);
  if (path.empty()) return;
  // A configuration without a usable path has returned by now and keeps the sheet already loaded.
  // From here on the old sheet is given up, even if the new file can't be read.
  NativeImage_Release(&sprite_sheet_);
  const char* failed = nullptr;
  std::string bytes;
  SkinFile* file = SkinFile_Create();
  if (!SkinFile_Open(file, path.c_str())) {
    failed = "open";
  } else {
    char buffer[16384];
    int count = 0;
    while (SkinFile_Read(file, buffer, sizeof(buffer), &count)) bytes.append(buffer, static_cast<size_t>(count));
    // The end of the loop alone doesn't tell whether the whole file arrived, so the byte count is
    // checked: 20000 bytes of a 50000-byte file count as a failed copy.
    if (static_cast<int64_t>(bytes.size()) != SkinFile_GetFilesize(file)) failed = "copy";
  }
  SkinFile_Delete(&file);
  if (failed == nullptr) {
    sprite_sheet_ = NativeImage_Decode(bytes.data(), bytes.size());
    if (sprite_sheet_ == nullptr) failed = "read";
  }
  if (failed != nullptr) LOG_DEBUG("Unable to %s sprite sheet (%s)", failed, path.c_str());
}

}  // namespace skin

namespace {

// A region of the sprite sheet as a new image in *icon (null for an empty
// region, which removes the icon). False for a negative value, without a
// sprite sheet, for a region past the sheet's edge and when the cut fails.
bool SpriteRegion(void* window, int x, int y, int width, int height, void** icon) {
  void* sheet = SkinWindow_Object(window)->GetSpriteSheet();
  *icon = nullptr;
  if (x < 0 || y < 0 || width < 0 || height < 0 || sheet == nullptr) return false;
  if (width == 0 || height == 0) return true;
  int sheet_width = 0, sheet_height = 0;
  NativeImage_GetSize(sheet, &sheet_width, &sheet_height);
  // Added in 64 bits because int could overflow: x 2147483647 plus width 1 gives 2147483648, past
  // the edge. A region that ends on the edge passes, such as x 96 and width 32 on a sheet 128
  // wide.
  if (int64_t{y} + height > sheet_height || int64_t{x} + width > sheet_width) return false;
  *icon = NativeImage_Crop(sheet, x, y, width, height);
  return *icon != nullptr;
}

}  // namespace

bool SkinWindow_SetBigIcon(void* window, int x, int y, int width, int height) {
  void* icon = nullptr;
  if (!SpriteRegion(window, x, y, width, height, &icon)) return false;
  // Without a native window the icon goes unused, yet the call answers true because the region was
  // valid.
  if (void* native = SkinWindow_GetNativeHandle(window)) NativeWindow_SetBigIcon(native, icon);
  NativeImage_Release(&icon);
  return true;
}

bool SkinWindow_SetSmallIcon(void* window, int x, int y, int width, int height) {
  return x >= 0 && y >= 0 && width >= 0 && height >= 0 && SkinWindow_Object(window)->GetSpriteSheet() != nullptr;
}

bool SkinWindow_GetDefaultIcon(void* window, void** icon) {
  CHECK_POINTER(icon);
  *icon = nullptr;
  void* native = SkinWindow_GetNativeHandle(window);
  return native != nullptr && NativeWindow_GetDefaultIcon(native, icon);
}

bool SkinWindow_SetNotificationAreaIcon(void* window, int x, int y, int width, int height) {
  return SkinWindow_SetSmallIcon(window, x, y, width, height);
}

bool SkinWindow_SetTaskbarOverlay(void* window, int x, int y, int width, int height) {
  void* icon = nullptr;
  if (!SpriteRegion(window, x, y, width, height, &icon)) return false;
  return NativeTaskbar_SetOverlayIcon(SkinWindow_GetNativeHandle(window), icon);
}

bool SkinWindow_SetTaskbarProgress(void* window, int value) {
  return NativeTaskbar_SetProgress(SkinWindow_GetNativeHandle(window), value);
}
