// The script class "QVR.SkinWindow": a page's calls on its own window.
// Uniform methods (no arguments, or one flag) are rows of tables; the rest
// are cases of the switch.
#include <string>

#include "core/data/dictionary.h"
#include "core/interop/apigen.h"
#include "skin/window/skin-window.h"

namespace {

// Turns a page's method call into a call on its window and writes the outcome to "returnValue".
// SkinWindow_Invoke gets the method's hash, looks for it in the four tables in turn and then in
// the switch, reads the arguments through Reader and runs the operation. Its own result says
// whether the call was answered, not whether the operation succeeded: a failed operation gives
// "returnValue" false and the function still returns true. It returns false for an unknown method
// or an argument that can't be read, and then the operation hasn't run.
constexpr const char* kClass = "SkinWindow";

// Answers true whatever the operation did.
bool Always(bool (*operation)(void*), void* window) {
  operation(window);
  return true;
}

// One method without arguments. With always_true set, the row's operation goes through Always;
// otherwise the page gets the operation's own result.
struct BoolMethod {
  uint32_t hash;
  bool (*operation)(void* window);
  bool always_true;
};

// The order of the rows doesn't matter, as a row is found by its hash alone. The last column
// decides what the page sees: "close" answers true even if SkinWindow_Close returns false, while
// "restore" passes on what SkinWindow_Restore returns.
constexpr BoolMethod kBoolMethods[] = {
    {ApiGen_MethodHash("show"), SkinWindow_Show, true},
    {ApiGen_MethodHash("hide"), SkinWindow_Hide, true},
    {ApiGen_MethodHash("close"), SkinWindow_Close, true},
    {ApiGen_MethodHash("minimize"), SkinWindow_Minimize, true},
    {ApiGen_MethodHash("maximize"), SkinWindow_Maximize, true},
    {ApiGen_MethodHash("loaded"), SkinWindow_Loaded, true},
    {ApiGen_MethodHash("beginMove"), SkinWindow_BeginMove, true},
    {ApiGen_MethodHash("beginSize"), SkinWindow_BeginSize, true},
    {ApiGen_MethodHash("restore"), SkinWindow_Restore, false},
    {ApiGen_MethodHash("center"), SkinWindow_Center, false},
    {ApiGen_MethodHash("isVisible"), SkinWindow_IsVisible, false},
    {ApiGen_MethodHash("isMinimized"), SkinWindow_IsMinimized, false},
    {ApiGen_MethodHash("isMaximized"), SkinWindow_IsMaximized, false},
    {ApiGen_MethodHash("isActivated"), SkinWindow_IsActivated, false},
    {ApiGen_MethodHash("getWindowResizable"), SkinWindow_GetWindowResizable, false},
    {ApiGen_MethodHash("getCanActivate"), SkinWindow_GetCanActivate, false},
    {ApiGen_MethodHash("getCanClose"), SkinWindow_GetCanClose, false},
    {ApiGen_MethodHash("getCanMove"), SkinWindow_GetCanMove, false},
    {ApiGen_MethodHash("getCanShow"), SkinWindow_GetCanShow, false},
    {ApiGen_MethodHash("getCanHide"), SkinWindow_GetCanHide, false},
    {ApiGen_MethodHash("getCanMaximize"), SkinWindow_GetCanMaximize, false},
    {ApiGen_MethodHash("getCanMinimize"), SkinWindow_GetCanMinimize, false},
    {ApiGen_MethodHash("getCanRestore"), SkinWindow_GetCanRestore, false},
    {ApiGen_MethodHash("getUseNotificationArea"), SkinWindow_GetUseNotificationArea, false},
    {ApiGen_MethodHash("getMinimizeToNotificationArea"), SkinWindow_GetMinimizeToNotificationArea, false},
};

// Kept apart from BoolMethod because the operation returns a number, which needs a different
// function pointer type and goes out through ReturnInt.
struct IntMethod {
  uint32_t hash;
  int32_t (*operation)(void* window);
};

// A method name belongs in one table or in the switch, not in both: the tables are searched first,
// so a case with the same hash would not be reached.
constexpr IntMethod kIntMethods[] = {
    {ApiGen_MethodHash("getX"), SkinWindow_GetX},
    {ApiGen_MethodHash("getY"), SkinWindow_GetY},
    {ApiGen_MethodHash("getWidth"), SkinWindow_GetWidth},
    {ApiGen_MethodHash("getHeight"), SkinWindow_GetHeight},
    {ApiGen_MethodHash("getMinWidth"), SkinWindow_GetMinWidth},
    {ApiGen_MethodHash("getMinHeight"), SkinWindow_GetMinHeight},
    {ApiGen_MethodHash("getMaxWidth"), SkinWindow_GetMaxWidth},
    {ApiGen_MethodHash("getMaxHeight"), SkinWindow_GetMaxHeight},
    {ApiGen_MethodHash("getScreenWidth"), SkinWindow_GetScreenWidth},
    {ApiGen_MethodHash("getScreenHeight"), SkinWindow_GetScreenHeight},
};

// setX ("x" bool) → true.
struct FlagMethod {
  uint32_t hash;
  // The key under which the page passes the flag, such as "canMove" for setCanMove.
  const char* argument;
  bool (*operation)(void* window, bool value);
  // When true, the page gets true even if the operation returns false.
  bool always_true;
};

// Only setWindowResizable passes its operation's result on to the page; the other setters answer
// true.
constexpr FlagMethod kFlagMethods[] = {
    {ApiGen_MethodHash("setWindowResizable"), "windowResizable", SkinWindow_SetWindowResizable, false},
    {ApiGen_MethodHash("setCanActivate"), "canActivate", SkinWindow_SetCanActivate, true},
    {ApiGen_MethodHash("setCanClose"), "canClose", SkinWindow_SetCanClose, true},
    {ApiGen_MethodHash("setCanMove"), "canMove", SkinWindow_SetCanMove, true},
    {ApiGen_MethodHash("setCanShow"), "canShow", SkinWindow_SetCanShow, true},
    {ApiGen_MethodHash("setCanHide"), "canHide", SkinWindow_SetCanHide, true},
    {ApiGen_MethodHash("setCanMaximize"), "canMaximize", SkinWindow_SetCanMaximize, true},
    {ApiGen_MethodHash("setCanMinimize"), "canMinimize", SkinWindow_SetCanMinimize, true},
    {ApiGen_MethodHash("setCanRestore"), "canRestore", SkinWindow_SetCanRestore, true},
    {ApiGen_MethodHash("setUseNotificationArea"), "useNotificationArea", SkinWindow_SetUseNotificationArea, true},
    {ApiGen_MethodHash("setMinimizeToNotificationArea"), "minimizeToNotificationArea",
     SkinWindow_SetMinimizeToNotificationArea, true},
};

// Sprite-sheet regions: ("x", "y", "width", "height") → bool.
struct RegionMethod {
  uint32_t hash;
  // The four numbers share one type, so the compiler can't catch a swapped pair; the order is x,
  // y, width, height, as in the call in SkinWindow_Invoke.
  bool (*operation)(void* window, int x, int y, int width, int height);
};

constexpr RegionMethod kRegionMethods[] = {
    {ApiGen_MethodHash("setBigIcon"), SkinWindow_SetBigIcon},
    {ApiGen_MethodHash("setSmallIcon"), SkinWindow_SetSmallIcon},
    {ApiGen_MethodHash("setTaskbarOverlay"), SkinWindow_SetTaskbarOverlay},
    {ApiGen_MethodHash("setNotificationAreaIcon"), SkinWindow_SetNotificationAreaIcon},
};

// Like the other Return helpers, it returns true to mean that the call was answered, whatever the
// value is, so SkinWindow_Invoke can return its result directly.
bool ReturnBool(void* result, bool value) {
  Dictionary_AddBoolean(result, "returnValue", value);
  return true;
}

// Takes 64 bits, so the int32_t results of kIntMethods widen without loss.
bool ReturnInt(void* result, int64_t value) {
  Dictionary_AddInt(result, "returnValue", value);
  return true;
}

// Passed on as a C string, so a value with a null character inside ends there.
bool ReturnString(void* result, const std::string& value) {
  Dictionary_AddString(result, "returnValue", value.c_str());
  return true;
}

// Required readers of this class.
struct Reader {
  // Borrowed from the call being handled: a Reader owns nothing and must not outlive its
  // arguments.
  void* arguments;
  const char* method;
  bool Text(const char* name, const char** value) const {
    return ApiGen_GetStringPtr(arguments, kClass, method, name, false, value);
  }
  bool Int(const char* name, int* value) const {
    return ApiGen_GetInt32(arguments, kClass, method, name, false, value);
  }
  bool Flag(const char* name, bool* value) const {
    return ApiGen_GetBoolean(arguments, kClass, method, name, false, value);
  }
  // Stops at the first argument that can't be read, so the second is then not read at all. Callers
  // must give up on false rather than use either number.
  bool Pair(const char* first, int* a, const char* second, int* b) const { return Int(first, a) && Int(second, b); }
};

// Answers with a dictionary, or with null when the screen can't be described. The details are
// first collected in a separate dictionary, so a failed query leaves nothing half filled in the
// result.
bool ScreenInfo(void* window, void* result) {
  void* info = Dictionary_Create();
  if (SkinWindow_GetScreenInfo(window, info)) {
    // The entries are merged into a dictionary that belongs to the result, because info is
    // released below on both paths.
    Dictionary_Merge(Dictionary_AddDictionary(result, "returnValue"), info, kDictionaryMergeOverwrite);
  } else {
    Dictionary_AddNull(result, "returnValue");
  }
  Dictionary_Release(&info);
  return true;
}

}  // namespace

// Finds the method by hash, reads its arguments and runs it. Each branch reads all its arguments
// before calling the operation, so a call with a missing argument changes nothing on the window.
bool SkinWindow_Invoke(void* window, void* arguments, void* result) {
  const char* method = nullptr;
  const uint32_t hash = ApiGen_GetMethod(arguments, kClass, &method);
  // Zero stands for no method, so the call ends here before the tables are searched.
  if (hash == 0) return false;
  const Reader read{arguments, method};
  for (const BoolMethod& row : kBoolMethods) {
    if (row.hash == hash)
      return ReturnBool(result, row.always_true ? Always(row.operation, window) : row.operation(window));
  }
  for (const IntMethod& row : kIntMethods) {
    if (row.hash == hash) return ReturnInt(result, row.operation(window));
  }
  bool flag = false;
  for (const FlagMethod& row : kFlagMethods) {
    if (row.hash != hash) continue;
    // The argument's name comes from the row, so one loop serves every setter: for setCanClose it
    // reads "canClose" and hands the value to SkinWindow_SetCanClose.
    if (!read.Flag(row.argument, &flag)) return false;
    // Run on its own line before the result is combined. Written inside the || after always_true,
    // the operation would be skipped for the rows where that is true.
    const bool done = row.operation(window, flag);
    return ReturnBool(result, row.always_true || done);
  }
  int x = 0, y = 0, width = 0, height = 0;
  for (const RegionMethod& row : kRegionMethods) {
    if (row.hash != hash) continue;
    // Only the presence and type of the numbers matter here; negative or oversized regions are
    // left to the operation, which can answer false.
    if (!read.Pair("x", &x, "y", &y) || !read.Pair("width", &width, "height", &height)) return false;
    return ReturnBool(result, row.operation(window, x, y, width, height));
  }
  // Shared by the cases below, which store whatever text they need in them, so a name doesn't
  // always match the argument read into it.
  const char* text = nullptr;
  const char* caption = nullptr;
  const char* callback_id = nullptr;
  int value = 0;
  // Methods with their own argument lists or result types. The case labels are hashes computed at
  // compile time, so two names here with the same hash would not compile; the tables have no such
  // check.
  switch (hash) {
    case ApiGen_MethodHash("setSize"):
      if (!read.Pair("width", &width, "height", &height)) return false;
      return ReturnBool(result, SkinWindow_SetSize(window, width, height));
    case ApiGen_MethodHash("setOrigin"):
      if (!read.Pair("x", &x, "y", &y)) return false;
      return ReturnBool(result, SkinWindow_SetOrigin(window, x, y));
    case ApiGen_MethodHash("setMinSize"):
      if (!read.Pair("width", &width, "height", &height)) return false;
      return ReturnBool(result, SkinWindow_SetMinSize(window, width, height));
    case ApiGen_MethodHash("setMaxSize"):
      if (!read.Pair("width", &width, "height", &height)) return false;
      return ReturnBool(result, SkinWindow_SetMaxSize(window, width, height));
    case ApiGen_MethodHash("getScreenInfo"):
      return ScreenInfo(window, result);
    case ApiGen_MethodHash("setWindowFrame"):
      if (!read.Text("windowFrame", &text)) return false;
      return ReturnBool(result, SkinWindow_SetWindowFrame(window, text));
    case ApiGen_MethodHash("getWindowFrame"):
      return ReturnString(result, SkinWindow_GetWindowFrame(window));
    case ApiGen_MethodHash("getPopupFrame"):
      return ReturnString(result, SkinWindow_GetPopupFrame(window));
    case ApiGen_MethodHash("setTitle"):
      if (!read.Text("title", &text)) return false;
      // The operation's outcome isn't examined, so true means only that the title was read and
      // passed on. The same holds for setCursor and sendMessage.
      SkinWindow_SetTitle(window, text);
      return ReturnBool(result, true);
    case ApiGen_MethodHash("getTitle"):
      return ReturnString(result, SkinWindow_GetTitle(window));
    case ApiGen_MethodHash("setCursor"):
      if (!read.Text("cursor", &text)) return false;
      SkinWindow_SetCursor(window, text);
      return ReturnBool(result, true);
    case ApiGen_MethodHash("setTaskbarProgress"):
      if (!read.Int("value", &value)) return false;
      return ReturnBool(result, SkinWindow_SetTaskbarProgress(window, value));
    case ApiGen_MethodHash("setContextMenu"):
      if (!read.Text("menu", &text)) return false;
      return ReturnBool(result, SkinWindow_SetContextMenu(window, text));
    case ApiGen_MethodHash("setContextMenuSelect"): {
      // The id is read as a 32-bit number and widened to the operation's int64_t, so a page can
      // only select items whose ids fit in an int.
      if (!read.Int("id", &value) || !read.Flag("select", &flag)) return false;
      return ReturnBool(result, SkinWindow_SetContextMenuSelect(window, value, flag));
    }
    case ApiGen_MethodHash("notify"):
      if (!read.Int("type", &value) || !read.Text("caption", &caption) || !read.Text("message", &text)) return false;
      return ReturnBool(result, SkinWindow_Notify(window, value, caption, text));
    case ApiGen_MethodHash("saveImage"):
      if (!read.Text("path", &text)) return false;
      return ReturnBool(result, SkinWindow_SaveImage(window, text));
    case ApiGen_MethodHash("messageBox"):
      if (!read.Text("text", &text) || !read.Text("caption", &caption) || !read.Int("type", &value) ||
          !read.Text("callbackId", &callback_id))
        return false;
      // The page's true means that the request was handed over, not which button was chosen. The
      // callback id goes along with it.
      SkinWindow_MessageBox(window, text, caption, value, callback_id);
      return ReturnBool(result, true);
    case ApiGen_MethodHash("browseForFile"): {
      const char* desc = nullptr;
      const char* ext = nullptr;
      const char* start_path = nullptr;
      const char* start_file = nullptr;
      // Six strings are required, and the first one that can't be read ends the call before a
      // dialog is requested.
      if (!read.Text("text", &text) || !read.Text("fileTypeDesc", &desc) || !read.Text("fileTypeExt", &ext) ||
          !read.Text("startPath", &start_path) || !read.Text("startFile", &start_file) ||
          !read.Text("callbackId", &callback_id))
        return false;
      SkinWindow_BrowseForFile(window, text, desc, ext, start_path, start_file, callback_id);
      return ReturnBool(result, true);
    }
    case ApiGen_MethodHash("browseForFolder"): {
      const char* start_path = nullptr;
      if (!read.Text("text", &text) || !read.Text("startPath", &start_path) ||
          !read.Text("callbackId", &callback_id))
        return false;
      SkinWindow_BrowseForFolder(window, text, start_path, callback_id);
      return ReturnBool(result, true);
    }
    case ApiGen_MethodHash("sendMessage"):
      if (!read.Text("message", &text)) return false;
      SkinWindow_SendMessage(window, text);
      return ReturnBool(result, true);
    case ApiGen_MethodHash("getConfig"):
      // Here caption holds the default value and text the key.
      if (!read.Text("key", &text) || !read.Text("defaultValue", &caption)) return false;
      return ReturnString(result, SkinWindow_GetConfig(window, text, caption));
    case ApiGen_MethodHash("getDroppedFilePaths"):
      // A list has no Return helper, so this case writes "returnValue" itself.
      Dictionary_AddStringList(result, "returnValue", SkinWindow_GetDroppedFilePaths(window));
      return true;
    default:
      // No table row or case matched; the result is left untouched.
      return false;
  }
}
