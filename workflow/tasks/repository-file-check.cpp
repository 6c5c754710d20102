// RepositoryFileCheck: whether the files a metafile lists are in a content
// folder with the listed size (and modification time), checked on a worker
// thread. Entries are looked at below the folder without following links
// (the confined file layer), so a link in the tree is checked as the link
// it is, by its target text.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "base/metafile/metafile-tables.h"
#include "base/metafile/metafile.h"
#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/platform/platform-file-below.h"
#include "core/platform/platform-file.h"
#include "core/text/number-text.h"
#include "workflow/task/task.h"
#include "workflow/tasks/tasks.h"
#include "workflow/tasks/worker.h"

namespace {

constexpr uint32_t kRepositoryFileCheckTag = 0x2a350324;
constexpr const char* kMetaFileError = "RepositoryFileCheck_Error_MetaFile";
constexpr int64_t kProgressSteps = 1000;

struct FileCheck : WorkerHandler {
  std::string metafile;
  std::string path;
  bool timestamp = true;
  bool valid = false;
};

FileCheck* AsCheck(WorkerHandler* handler) { return static_cast<FileCheck*>(handler); }

bool Start(WorkerHandler* handler) {
  FileCheck* check = AsCheck(handler);
  if (!WorkerTask_RequireArgument(check->worker, "metafile") || !WorkerTask_RequireArgument(check->worker, "path"))
    return false;
  check->metafile = WorkerHandler_String(check, "metafile");
  check->path = WorkerHandler_String(check, "path");
  check->timestamp = Task_GetBooleanArgument(check->task, "timestamp", true);
  Task_Log(check->task, "Checking repository files - %s", check->path.c_str());
  return true;
}

// A value of a file record as the metafile reader takes it: a number or
// the text of one.
bool ReadText(void* record, const char* key, std::string* text) {
  const char* value = nullptr;
  int length = 0;
  void* item = nullptr;
  if (!Dictionary_ItemFindByKey(record, key, nullptr, &item)) return false;
  const int type = Dictionary_ItemGetType(record, item);
  if (type != kDictionaryTypeString && type != kDictionaryTypeInt64 && type != kDictionaryTypeFloat64) return false;
  if (!Dictionary_ItemGetBufferPtr(record, item, &value, &length)) return false;
  text->assign(value, size_t(length));
  return true;
}

bool ReadSize(void* record, int64_t* size) {
  std::string text;
  if (!ReadText(record, "size", &text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  char* end = nullptr;
  errno = 0;
  *size = std::strtoll(text.c_str(), &end, 10);
  return errno == 0;
}

bool Malformed(FileCheck* check, const char* why) {
  Task_Log(check->task, "Invalid metafile format (%s)", why);
  WorkerTask_SetError(check->worker, kMetaFileError);
  check->valid = false;
  return false;
}

bool Mismatch(FileCheck* check) {
  check->valid = false;
  return false;
}

// One file record; false stops the walk. `granule`: that of the folder's
// file system times (Platform_TimeGranule).
bool CheckRecord(FileCheck* check, int root, double granule, void* record) {
  const char* name = nullptr;
  int64_t size = 0;
  if (!Dictionary_GetStringPtrByKey(record, "name", &name) || !ReadSize(record, &size))
    return Malformed(check, "missing name or size");
  if (!MetaFile_IsSafeName(name)) return Malformed(check, "name outside the content folder");
  // The full path is for the log line of a mismatch only.
  const auto full = [&] { return Path_FixSlash(check->path, true) + name; };
  std::string attr_text;
  const int attr = ReadText(record, "attr", &attr_text) ? std::atoi(attr_text.c_str()) : 0;
  const char* link = nullptr;
  const bool is_link = (Dictionary_GetStringPtrByKey(record, "link", &link) && *link != '\0') ||
                       (attr & base::kFileAttrSymLink) != 0;
  struct stat status {};
  if (root < 0 || !Platform_StatBelow(root, name, &status)) {
    Task_Log(check->task, "File does not exist - %s", full().c_str());
    return Mismatch(check);
  }
  if (is_link) {
    std::string target;
    if (!S_ISLNK(status.st_mode) || !Platform_ReadLinkBelow(root, name, &target) || target != (link ? link : "")) {
      Task_Log(check->task, "File link does not match - %s (%s:%s)", full().c_str(), link ? link : "", target.c_str());
      return Mismatch(check);
    }
    return true;
  }
  if ((attr & base::kFileAttrDirectory) != 0) {
    if (S_ISDIR(status.st_mode)) return true;
    Task_Log(check->task, "File does not exist - %s", full().c_str());
    return Mismatch(check);
  }
  if (!S_ISREG(status.st_mode)) {
    Task_Log(check->task, "File does not exist - %s", full().c_str());
    return Mismatch(check);
  }
  if (status.st_size != size) {
    Task_Log(check->task, "File size does not match - %s (%lli:%lli)", full().c_str(), static_cast<long long>(size),
             static_cast<long long>(status.st_size));
    return Mismatch(check);
  }
  if (!check->timestamp) return true;
  std::string mtime_text;
  if (!ReadText(record, "mtime", &mtime_text)) return Malformed(check, "missing mtime");
  // Whole seconds: file systems keep fractions the document may not; FAT
  // keeps even seconds only.
  double listed = 0;
  String_ReadDouble(mtime_text, &listed);
  listed = std::floor(listed);
  double actual = double(status.st_mtim.tv_sec);
  if (granule > 1) {
    listed = std::floor(listed / granule) * granule;
    actual = std::floor(actual / granule) * granule;
  }
  if (listed != actual) {
    Task_Log(check->task, "File modified time does not match - %s (%lli:%.0f)", full().c_str(),
             static_cast<long long>(listed), actual);
    return Mismatch(check);
  }
  return true;
}

void Work(WorkerHandler* handler) {
  FileCheck* check = AsCheck(handler);
  std::ifstream in(check->metafile, std::ios::binary);
  std::string text;
  bool read = false;
  if (in.is_open()) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    read = !in.bad();
  }
  void* document = Dictionary_Create();
  // Keys as the metafile reader matches them.
  Dictionary_SetCaseSensitive(document, false);
  void* files = nullptr;
  if (!read || !Task_DecodeJSON(check->task, text.data(), int(text.size()), document) ||
             !Dictionary_GetListByKey(document, "files", &files) || Dictionary_IsEmpty(files)) {
    WorkerTask_SetError(check->worker, kMetaFileError);
  } else {
    const int count = Dictionary_ItemGetCount(files);
    const int root = Platform_OpenRoot(check->path.c_str());
    const double granule = root >= 0 ? Platform_TimeGranule(root) : 0;
    check->valid = true;
    void* item = nullptr;
    int index = 0;
    for (bool more = Dictionary_ItemGetFirst(files, &item); more; more = Dictionary_ItemGetNext(files, item, &item)) {
      ++index;
      if (WorkerHandler_IsCancelled(check)) {
        check->valid = false;
        break;
      }
      void* record = nullptr;
      if (Dictionary_ItemGetType(files, item) != kDictionaryTypeDictionary ||
          !Dictionary_ItemGetDictionaryHandle(files, item, &record))
        continue;
      if (!CheckRecord(check, root, granule, record)) break;
      // A status goes to the main thread per step, not per file: a tenth of
      // a per cent is finer than any bar shows.
      if (int64_t(index) * kProgressSteps / count != int64_t(index - 1) * kProgressSteps / count)
        Task_SetProgress(check->task, double(index) / count);
    }
    if (root >= 0) Platform_CloseDescriptor(root);
  }
  Dictionary_Release(&document);
}

const char* Result(WorkerHandler* handler) {
  Task_SetProgress(handler->task, 1);
  return AsCheck(handler)->valid ? "valid" : "notValid";
}

constexpr WorkerHandlerType kFileCheck{Start, Work, Result};

}  // namespace

void* RepositoryFileCheckTask_Create(Task* task) {
  return WorkerHandler_New<FileCheck>(kRepositoryFileCheckTag, task, &kFileCheck);
}
