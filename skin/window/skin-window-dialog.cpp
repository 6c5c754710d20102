/*
 * Turns requests for message boxes and choosers into native dialogs and reports their answers as
 * "SkinWindow" notifications. The public calls check their texts and pass a DialogInstance to
 * Submit, which either hands it straight to Run or queues it for a worker thread that calls Run in
 * a loop. The lock covers the queue and worker_running, so a submitter can tell whether a worker
 * will still come back for its request. A window has to be set before a request that needs a
 * sender or a parent, and has to outlive it.
 */
#include "skin/window/skin-window-dialog.h"

#include <deque>
#include <mutex>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/printable.h"
#include "core/threads/thread.h"
#include "core/ui/native-ui.h"
#include "skin/window/skin-window.h"

namespace {

enum class Kind { kFolder = 1, kFile = 2, kMessageBox = 3 };

struct DialogInstance {
  Kind kind;
  std::string text;
  std::string caption;
  std::string start_path;
  std::string start_file;
  std::string file_type_desc;
  std::string file_type_ext;
  int type = 0;
};

struct SkinWindowDialog : core::MemoryTrackable {
  uint32_t tag = kSkinWindowDialogTag;
  void* window = nullptr;
  void* thread = nullptr;
  std::mutex lock;
  std::deque<DialogInstance> queue;
  // Set while a worker has not yet found the queue empty (under the lock).
  bool worker_running = false;
  bool use_thread = false;
  bool use_native_handle = true;
};

SkinWindowDialog* Check(void* dialog) {
  CHECK_RECORD(dialog, kSkinWindowDialogTag);
  return static_cast<SkinWindowDialog*>(dialog);
}

const char* Sender(const SkinWindowDialog* self) {
  return self->window != nullptr ? SkinWindow_GetInstanceId(self->window) : nullptr;
}

// Notifications fire directly only on the main thread; from the worker even an unqueued answer is
// put off, with zero delay.
void Respond(const SkinWindowDialog* self, const char* event, bool queued, void* arguments) {
  if (queued || Thread_GetCurrentId() != Thread_GetMainId())
    NotificationCenter_FireAfterDelay("SkinWindow", event, Sender(self), 0, arguments);
  else
    NotificationCenter_Fire("SkinWindow", event, Sender(self), arguments);
}

// An empty path stands for a cancelled or failed chooser, so "successful" is derived from it.
void RespondPath(const SkinWindowDialog* self, const char* event, bool queued, const std::string& path) {
  void* arguments = Dictionary_Create();
  Dictionary_AddBoolean(arguments, "successful", !path.empty());
  Dictionary_AddString(arguments, "path", path.c_str());
  Respond(self, event, queued, arguments);
  Dictionary_Release(&arguments);
}

void ChosenPath(void* user, const char* path) { *static_cast<std::string*>(user) = path != nullptr ? path : ""; }

void Run(SkinWindowDialog* self, const DialogInstance& request) {
  // The parent is null for want of a window or when use_native_handle is off.
  void* parent = self->use_native_handle && self->window != nullptr ? SkinWindow_GetNativeHandle(self->window)
                                                                    : nullptr;
  std::string path;
  switch (request.kind) {
    case Kind::kMessageBox: {
      const int answer = NativeWindow_MessageBox(parent, request.text.c_str(), request.caption.c_str(),
                                                 SkinWindowDialog_NativeType(request.type));
      void* arguments = Dictionary_Create();
      Dictionary_AddBoolean(arguments, "successful", true);
      Dictionary_AddInt(arguments, "result", SkinWindowDialog_Result(answer));
      Respond(self, "MessageBoxResponse", true, arguments);
      Dictionary_Release(&arguments);
      return;
    }
    case Kind::kFolder:
      if (!NativeChooser_GetNewDirectory(parent, request.text.c_str(), request.start_path.c_str(), &path, ChosenPath))
        path.clear();
      RespondPath(self, "BrowseForFolderResponse", true, path);
      return;
    case Kind::kFile:
      if (!NativeChooser_GetLoadFilename(parent, request.text.c_str(), request.start_path.c_str(),
                                         request.start_file.c_str(), request.file_type_desc.c_str(),
                                         request.file_type_ext.c_str(), &path, ChosenPath))
        path.clear();
      RespondPath(self, "BrowseForFileResponse", false, path);
      return;
  }
}

// Takes one request per turn and runs it outside the lock, so that submitters are not held up
// while a dialog is open.
void* Worker(void* user) {
  auto* self = static_cast<SkinWindowDialog*>(user);
  while (!Thread_WaitForExit(1)) {
    Thread_Tick();
    DialogInstance request;
    {
      std::lock_guard<std::mutex> guard(self->lock);
      if (self->queue.empty()) {
        // Cleared under the same lock that found the queue empty: a request pushed later sees
        // false and starts a new worker, so none is left behind.
        self->worker_running = false;
        break;
      }
      request = std::move(self->queue.front());
      self->queue.pop_front();
    }
    Run(self, request);
  }
  return nullptr;
}

bool Submit(void* dialog, DialogInstance request) {
  SkinWindowDialog* self = Check(dialog);
  if (!self->use_thread) {
    Run(self, request);
    return true;
  }
  std::lock_guard<std::mutex> guard(self->lock);
  self->queue.push_back(std::move(request));
  // A running worker takes the request; one that has given up is joined
  // (it is on its way out) and replaced.
  if (self->worker_running) return true;
  // Joining with the lock held cannot deadlock, since a worker that has cleared worker_running
  // does not take the lock again.
  Thread_Join(-1, &self->thread);
  // The new worker needs the lock to look at the queue, so it can clear the flag only after this
  // assignment. If no thread starts, the request stays queued and the next submit tries again.
  self->worker_running = Thread_Begin(&self->thread, self, Worker);
  return true;
}

}  // namespace

void* SkinWindowDialog_Create() { return new SkinWindowDialog; }

void SkinWindowDialog_Delete(void** dialog) {
  CHECK_POINTER(dialog);
  SkinWindowDialog* self = Check(*dialog);
  *dialog = nullptr;
  if (self->thread != nullptr) {
    // The worker uses self, so it has to be gone before the delete. It sees the signal only
    // between requests, after a dialog already open has been answered.
    Thread_SignalExit(Thread_GetId(self->thread));
    Thread_Join(-1, &self->thread);
  }
  delete self;
}

bool SkinWindowDialog_SetUseThread(void* dialog, bool use_thread) {
  Check(dialog)->use_thread = use_thread;
  return true;
}

bool SkinWindowDialog_SetUseNativeHandle(void* dialog, bool use_native_handle) {
  Check(dialog)->use_native_handle = use_native_handle;
  return true;
}

bool SkinWindowDialog_SetSkinWindowHandle(void* dialog, void* window) {
  Check(dialog)->window = window;
  return true;
}

bool SkinWindowDialog_BrowseForFolder(void* dialog, const char* text, const char* start_path) {
  CHECK_POINTER(text);
  CHECK_POINTER(start_path);
  return Submit(dialog, {.kind = Kind::kFolder, .text = text, .start_path = start_path});
}

bool SkinWindowDialog_BrowseForFile(void* dialog, const char* text, const char* file_type_desc,
                                    const char* file_type_ext, const char* start_path, const char* start_file) {
  CHECK_POINTER(text);
  CHECK_POINTER(start_path);
  CHECK_POINTER(start_file);
  return Submit(dialog, {.kind = Kind::kFile,
                         .text = text,
                         .start_path = start_path,
                         .start_file = start_file,
                         .file_type_desc = file_type_desc != nullptr ? file_type_desc : "",
                         .file_type_ext = file_type_ext != nullptr ? file_type_ext : ""});
}

bool SkinWindowDialog_MessageBox(void* dialog, const char* text, const char* caption, int type) {
  CHECK_POINTER(text);
  CHECK_POINTER(caption);
  return Submit(dialog, {.kind = Kind::kMessageBox, .text = text, .caption = caption, .type = type});
}

// Cancel (2) only refines OK or the Yes and No pair. For example, 46 is 2 + 4 + 8 + 32 and gives 3
// | 0x30 = 0x33, while 12 gives 4.
int SkinWindowDialog_NativeType(int type) {
  int buttons = 0;
  // OK is tested first, so with it set the Yes and No flags have no effect: 13 gives 0.
  if ((type & 1) != 0) {
    buttons = (type & 2) != 0 ? 1 : 0;
  } else if ((type & 4) != 0 && (type & 8) != 0) {
    buttons = (type & 2) != 0 ? 3 : 4;
  }
  // Of several icon flags the lowest wins: 48 gives 0x20.
  int icon = 0;
  if ((type & 16) != 0) {
    icon = 0x20;
  } else if ((type & 32) != 0) {
    icon = 0x30;
  } else if ((type & 64) != 0) {
    icon = 0x10;
  }
  return buttons | icon;
}

int SkinWindowDialog_Result(int answer) {
  switch (answer) {
    case 1: return 1;
    case 2: return 2;
    case 6: return 4;
    case 7: return 8;
    // An answer outside these four still reaches the page as "successful" true, with "result" 0.
    default: return 0;
  }
}
