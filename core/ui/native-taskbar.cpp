/*
 * Keeps the one launcher tile and its overlay image, and passes progress, overlay and redraw
 * requests on to the tile. NativeUI_DockTile makes the tile when first needed, already marked
 * dirty; NativeUI_DockTileRemove drops both.
 */
#include "core/ui/native-taskbar.h"

#include <memory>

#include "core/desktop/nativedock.h"
#include "core/ui/native-image.h"
#include "core/ui/native-ui-internal.h"

namespace {

std::unique_ptr<core::NativeDockTileView>& Tile() {
  static std::unique_ptr<core::NativeDockTileView> tile;
  return tile;
}

void* g_overlay = nullptr;

}  // namespace

core::NativeDockTileView& NativeUI_DockTile() {
  if (Tile() == nullptr) {
    Tile() = std::make_unique<core::NativeDockTileView>();
    Tile()->SetDirty(true);
  }
  return *Tile();
}

void NativeUI_DockTileRemove() {
  NativeImage_Release(&g_overlay);
  Tile().reset();
}

bool NativeTaskbar_SetProgress(void*, int value) {
  NativeUI_DockTile().SetProgress(value);
  return true;
}

bool NativeTaskbar_SetOverlayIcon(void*, void* image) {
  NativeImage_Release(&g_overlay);
  g_overlay = image;
  NativeUI_DockTile().SetOverlayImage(image);
  NativeUI_DockTile().SetDirty(true);
  return true;
}

bool NativeTaskbar_Refresh() {
  // Uses Tile and not NativeUI_DockTile, so that a refresh alone does not create a tile.
  if (Tile() != nullptr) Tile()->Refresh();
  return true;
}
