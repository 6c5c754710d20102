// The window-system half of core::ProgressWindow, one per platform folder.
// Main thread only.
#pragma once

// Opens a titled window of 400 x 114, centred and brought to the front,
// with `text` at 20,30 and a progress bar at 20,60 (each 360 x 20, from the
// top left); null when there is no display or no window system to load
// (loaded and initialised once, at the first call).
void* NativeProgress_Open(const char* title, const char* text);
// Moves the bar (0 to 1).
void NativeProgress_SetFraction(void* window, double fraction);
// Closes and frees the window.
void NativeProgress_Close(void* window);
