// Script calls from pages to "QVR.HttpRequest": every line of the input is
// one JSON call as a page posts it, run in order on one object. Addresses
// keep their scheme but name a closed loopback port (no input reaches
// another host or waits on one), and file names are taken below a temporary
// root, as a page would name its download folder. No input may crash or
// hang, and nothing outside the root may change.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/aio/asyncfile.h"
#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/webget.h"
#include "fuzz/skin_script_calls.h"
#include "skin/files/skin-file.h"
#include "skin/script/skin-interop.h"

namespace {

std::filesystem::path Base() {
  return std::filesystem::temp_directory_path() / ("tarnex-http-request-fuzz-" + std::to_string(getpid()));
}

struct Setup {
  Setup() {
    Debug_Init("fuzz.log", nullptr, 0);
    Thread_Init();
    EventQueue_Init();
    NotificationCenter_Init();
    AsyncFile_Init();
    WebGet_Init();
    Interop_Init();
    Interop_Add("skin", SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
    std::filesystem::remove_all(Base());
    std::filesystem::create_directories(root / "skin");
    std::ofstream(Base() / "outside.txt") << "outside";
    std::ofstream(root / "skin/index.html") << "<p>x</p>";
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

// "scheme://anything" becomes "scheme://127.0.0.1:9/anything"; a file name
// is taken below the root.
void Confine(void* arguments, const std::string& root) {
  if (const std::optional<std::string> url = Dictionary_GetStringByKey(arguments, "url")) {
    const size_t scheme = url->find("://");
    if (scheme != std::string::npos) {
      Dictionary_SetStringByKey(arguments, "url", url->substr(0, scheme) + "://127.0.0.1:9/" + url->substr(scheme + 3));
    }
  }
  if (const std::optional<std::string> name = Dictionary_GetStringByKey(arguments, "fileName")) {
    Dictionary_SetStringByKey(arguments, "fileName", root + "/" + *name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size > 1 << 14) return 0;
  fuzz::RunScriptCalls("QVR.HttpRequest", std::string_view(reinterpret_cast<const char*>(data), size),
                       [&](void* arguments) { Confine(arguments, setup.root.string()); }, Base() / "outside.txt");
  return 0;
}
