// A skin window's dialog queue: message boxes, file and folder choosers a
// page asks for. Each request runs at once on the calling thread or, in
// thread mode, in order on one worker that ends when the queue is empty;
// its answer is a "SkinWindow" notification with the window's id as sender:
//   "MessageBoxResponse"      "successful" true, "result" (queued)
//   "BrowseForFolderResponse" "successful" (a path chosen), "path" (queued)
//   "BrowseForFileResponse"   "successful" (a path chosen), "path" (at once;
//                             from the worker through the main queue)
// Message-box type flags (1 OK, 2 Cancel, 4 Yes, 8 No; icons 16, 32, 64)
// map to the native type word; the result uses the button flags again.
//
// A plain object (tag kSkinWindowDialogTag), owned by its window.
#pragma once

#include <cstdint>

constexpr uint32_t kSkinWindowDialogTag = 0x9bd062b2;

void* SkinWindowDialog_Create();
// Ends and joins the worker, drops queued requests, frees the queue and
// clears *dialog. Fatal for null.
void SkinWindowDialog_Delete(void** dialog);
bool SkinWindowDialog_SetUseThread(void* dialog, bool use_thread);
// Whether dialogs are parented to the window (default true).
bool SkinWindowDialog_SetUseNativeHandle(void* dialog, bool use_native_handle);
// The window whose id sends the answers (not owned).
bool SkinWindowDialog_SetSkinWindowHandle(void* dialog, void* window);
// Submit one request; the texts are copied. Null texts are fatal. True.
bool SkinWindowDialog_BrowseForFolder(void* dialog, const char* text, const char* start_path);
bool SkinWindowDialog_BrowseForFile(void* dialog, const char* text, const char* file_type_desc,
                                    const char* file_type_ext, const char* start_path, const char* start_file);
bool SkinWindowDialog_MessageBox(void* dialog, const char* text, const char* caption, int type);

// The native type word of script flags, and the script result of a native
// answer (1 → 1, 2 → 2, 6 → 4, 7 → 8, else 0).
int SkinWindowDialog_NativeType(int type);
int SkinWindowDialog_Result(int answer);
