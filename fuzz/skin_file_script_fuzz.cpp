// Script calls from pages to the skin's file objects: the first byte picks
// "QVR.SkinFileExtract", "QVR.DirectorySize", "QVR.TextFileReader" or
// "QVR.TextFileWriter", every further line is one JSON call as a page posts
// it, run in order on one object. Path arguments are taken below a
// temporary root, as a page of a skin in that folder would name them; the
// root holds the skin, a text file and a link to a file beside the root.
// No input may crash or hang, and nothing outside the root may change.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "fuzz/skin_script_calls.h"
#include "skin/files/skin-file.h"
#include "skin/script/skin-interop.h"

namespace {

std::filesystem::path Base() {
  return std::filesystem::temp_directory_path() / ("tarnex-skin-script-fuzz-" + std::to_string(getpid()));
}

struct Setup {
  Setup() {
    Debug_Init("fuzz.log", nullptr, 0);
    Thread_Init();
    EventQueue_Init();
    NotificationCenter_Init();
    Interop_Init();
    Interop_Add("skin", SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
    std::filesystem::remove_all(Base());
    std::filesystem::create_directories(root / "skin/docs");
    std::ofstream(Base() / "outside.txt") << "outside";
    std::ofstream(root / "skin/docs/a.txt") << std::string(40000, 'a');
    std::ofstream(root / "skin/empty.txt");
    std::ofstream(root / "text.txt") << "caf\xc3\xa9 text\n";
    std::filesystem::create_symlink(Base() / "outside.txt", root / "out.txt");
    SkinFile_Init();
    if (!SkinFile_Attach((root / "skin").c_str())) std::abort();
  }
  ~Setup() {
    Interop_Remove();
    SkinFile_Remove();
    std::filesystem::remove_all(Base());
  }
  const std::filesystem::path root = Base() / "root";
};

// Path arguments name places below the root.
void Confine(void* arguments, const std::string& root) {
  for (const char* key : {"path", "fileName", "outputFilename"}) {
    const std::optional<std::string> value = Dictionary_GetStringByKey(arguments, key);
    if (value.has_value()) Dictionary_SetStringByKey(arguments, key, (root + "/" + *value).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1 || size > 1 << 14) return 0;
  const char* kinds[] = {"QVR.SkinFileExtract", "QVR.DirectorySize", "QVR.TextFileReader", "QVR.TextFileWriter"};
  fuzz::RunScriptCalls(kinds[data[0] % 4], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
                       [&](void* arguments) { Confine(arguments, setup.root.string()); }, Base() / "outside.txt");
  return 0;
}
