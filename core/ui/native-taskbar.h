// The launcher tile of the application (core::NativeDockTileView,
// core/desktop/nativedock.h): its progress bar and overlay image.
//
// The tile is one per process, made on first use; the window argument
// names the asking window and is not otherwise used. Main thread only.
#pragma once

// -1 indeterminate, -2 no bar, 0 to 100 percent; other values and the
// current one change nothing. True.
bool NativeTaskbar_SetProgress(void* window, int value);
// The tile's overlay image (null: none) and a redraw; takes over the
// caller's reference (core/ui/native-image.h) and drops the previous one.
// True.
bool NativeTaskbar_SetOverlayIcon(void* window, void* image);
// Publishes the tile when due (at most every 0.125 s; the skin window's
// pump calls it on every pass). True.
bool NativeTaskbar_Refresh();
