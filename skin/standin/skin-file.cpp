/*
 * Reads entries of one attached skin directory through handles that wrap a core file. Each name
 * passes through ResolveName, which builds the disk path or refuses the name, so opening and
 * existence tests follow the same rules. SkinFile_Attach sets the shared root and must come first,
 * since without it no name resolves. SkinFile_ReadText puts the create, open, read and delete
 * steps together for callers that want a whole entry.
 */
#include "skin/skin-file.h"

#include <string>
#include <string_view>

#include "core/core.h"
#include "core/files/file.h"
#include "core/files/path-fs.h"
#include "core/files/path.h"
#include "core/runtime/log.h"
#include "skin/standin/skin-file-internal.h"

constexpr unsigned kSkinFileClassTag = 0xe5e0fcce;

struct SkinFile {
  // Lets Check recognise a pointer that is not a skin file handle before its fields are used.
  unsigned tag = kSkinFileClassTag;
  File* file = nullptr;
  // The resolved path on disk, not the relative name the caller passed.
  std::string name;
  double modified = 0;
  int64_t size = 0;
};

namespace {

// The attached directory with a trailing "/"; empty while nothing is attached.
std::string g_attached;

SkinFile* Check(SkinFile* file) {
  CHECK_RECORD(file, kSkinFileClassTag);
  return file;
}

// Both characters split on each platform, so the ".." in "a\..\b" is seen as a component of its
// own.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The full path of `name` below the skin root, or empty when the name could
// leave the root: absolute, NUL, a ".." component, or a symbolic link on the
// way (a link could point anywhere).
std::string ResolveName(std::string_view name) {
  if (g_attached.empty() || name.empty() || IsSeparator(name.front())) return {};
  if (name.find('\0') != std::string_view::npos) return {};
  std::string path = g_attached;
  size_t start = 0;
  // Also runs when `start` equals the size, as after the trailing slash of "a/"; that component is
  // empty and is skipped.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") return {};
    // Empty and "." components are left out, so "a//./b" becomes the root plus "a/b".
    if (!component.empty() && component != ".") {
      if (path.back() != '/') path += '/';
      path.append(component);
      // Tested after each component, so a link in a middle directory is refused as well as one at
      // the end.
      if (Path_IsSymLink(path.c_str())) return {};
    }
    start = end + 1;
  }
  // A name such as "." adds nothing to the root and is refused, so the root itself is never opened
  // as an entry.
  return path.size() > g_attached.size() ? path : std::string();
}

}  // namespace

bool SkinFile_Init() { return true; }

bool SkinFile_Remove() {
  g_attached.clear();
  return true;
}

bool SkinFile_Attach(const char* path) {
  if (!g_attached.empty() || path == nullptr || *path == '\0') return false;
  // Only the root may be a link. It is resolved once here, and ResolveName tests just the
  // components below it.
  const std::string target = Path_FollowLink(path);
  if (target.empty() || !Path_Exists(target.c_str())) return false;
  if (!Path_IsDirectory(target.c_str())) {
    // The program itself is tried first as the store of an embedded skin:
    // not being able to read one is no error of the run.
    LOG_INFO("Skin stores are not supported yet, only skin directories (%s)", target.c_str());
    return false;
  }
  // ResolveName appends names directly to this, so the trailing slash is needed.
  g_attached = Path_FixSlash(target, true);
  return true;
}

bool SkinFile_IsAttached() { return !g_attached.empty(); }

const char* SkinFile_GetAttachedPath() { return g_attached.c_str(); }

bool SkinFile_ContentExists(const char* name) {
  CHECK_POINTER(name);
  const std::string path = ResolveName(name);
  return !path.empty() && Path_Exists(path.c_str());
}

SkinFile* SkinFile_Create() { return new SkinFile(); }

bool SkinFile_Delete(SkinFile** file) {
  CHECK_POINTER(file);
  if (*file == nullptr) return false;
  // Closing comes first because deleting the record does not release the core file it points to.
  SkinFile_Close(Check(*file));
  delete *file;
  *file = nullptr;
  return true;
}

bool SkinFile_Open(SkinFile* file, const char* name) {
  Check(file);
  CHECK_POINTER(name);
  CHECK_ASSERT(file->file == nullptr, "Already open");
  const std::string path = ResolveName(name);
  if (path.empty()) {
    LOG_DEBUG("SkinFile - Refused %s", name);
    return false;
  }
  File* handle = File_Create();
  File_SetRetries(handle, 1);
  if (!File_Open(handle, path.c_str(), kFileOpenRead | kFileOpenQuietMissing | kFileOpenRegularOnly)) {
    File_Delete(&handle);
    return false;
  }
  // Stored only after a successful open, so a failed one leaves the handle closed and ready for
  // another try.
  file->file = handle;
  file->name = path;
  // Size and date are taken once at opening; later changes on disk do not show in them.
  file->size = File_GetFileSize(handle);
  if (!File_GetModifiedTime(handle, &file->modified)) file->modified = 0;
  return true;
}

bool SkinFile_Close(SkinFile* file) {
  Check(file);
  // Closing a closed handle only resets the fields, so SkinFile_Delete can call this in either
  // state.
  if (file->file != nullptr) File_Delete(&file->file);
  file->name.clear();
  file->size = 0;
  file->modified = 0;
  return true;
}

bool SkinFile_IsOpen(SkinFile* file) { return Check(file)->file != nullptr; }

bool SkinFile_Read(SkinFile* file, void* buffer, int size, int* count) {
  Check(file);
  CHECK_POINTER(count);
  *count = 0;
  if (file->file == nullptr) return false;
  return File_Read(file->file, buffer, size, count);
}

bool SkinFile_Seek(SkinFile* file, int64_t offset, int whence) {
  Check(file);
  return file->file != nullptr && File_Seek(file->file, offset, whence);
}

int64_t SkinFile_GetFilesize(SkinFile* file) { return Check(file)->size; }

double SkinFile_GetModifiedDate(SkinFile* file) { return Check(file)->modified; }

const char* SkinFile_GetName(SkinFile* file) { return Check(file)->name.c_str(); }

bool SkinFile_ReadText(const char* name, std::string* text) {
  text->clear();
  SkinFile* file = SkinFile_Create();
  bool ok = SkinFile_Open(file, name);
  if (ok) {
    text->resize(static_cast<size_t>(SkinFile_GetFilesize(file)));
    size_t done = 0;
    int count = 0;
    // One read may deliver less than asked, so the loop goes on until the size is reached or a
    // read fails or gives nothing.
    while (done < text->size() &&
           SkinFile_Read(file, text->data() + done, static_cast<int>(text->size() - done), &count) && count > 0) {
      done += static_cast<size_t>(count);
    }
    // An entry that ends before its size at opening counts as failed, and `text` then holds
    // unusable content. An empty entry skips the loop and succeeds with empty text.
    ok = done == text->size();
  }
  SkinFile_Delete(&file);
  return ok;
}
