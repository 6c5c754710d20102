// Images for the native UI layer: decoded bitmaps (the windowing module's
// GdkPixbufs) that become window icons and the launcher tile's overlay.
//
// An image is an opaque handle with one reference for the caller. Images
// exist only in a graphical process: in console mode nothing decodes.
//
// Main thread only.
#pragma once

#include <cstddef>

// The bitmap in `bytes` (PNG, JPEG, BMP, GIF, TIFF, ICO: what gdk-pixbuf
// reads); null when the bytes do not decode or in console mode.
void* NativeImage_Decode(const void* bytes, size_t size);
// A new image of the region (x, y, width, height in the image's pixels);
// null when the region is empty or not wholly inside the image.
void* NativeImage_Crop(void* image, int x, int y, int width, int height);
// The image's size in pixels; either output may be null.
void NativeImage_GetSize(void* image, int* width, int* height);
// Drops the reference in *image (null is ignored) and clears it.
void NativeImage_Release(void** image);

// The window's icon (what the window manager and task switchers show);
// null removes it. True.
bool NativeWindow_SetBigIcon(void* window, void* image);
// The application's icon: the window's own icon, else the process's default
// icon, into *image with one reference for the caller (null when there is
// none). `image` is required. True.
bool NativeWindow_GetDefaultIcon(void* window, void** image);
// There is no second, small icon on this platform: does nothing. True.
bool NativeWindow_SetSmallIcon(void* window, void* image);
