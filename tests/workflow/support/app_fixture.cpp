/*
 * Brings the workflow application's surroundings up and down around a test and replaces some of
 * its contacts with the outside by records. The hook table answers from and writes to AppTest's
 * static members, since its functions have no instance; the constructor resets those members and
 * installs the table before a test calls Init. Tests then drive the application through passes,
 * fired notifications and JSON configurations. The destructor removes the application first, then
 * the services set up for it, and puts the security switch back.
 */
#include "tests/workflow/support/app_fixture.h"

#include <filesystem>
#include <fstream>

#include "core/aio/asyncsocket.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/interop/interop.h"
#include "core/trust/authenticate-switch.h"
#include "core/web/analytics.h"
#include "core/web/webget.h"

namespace test {

std::string AppTest::module_file_;
bool AppTest::elevated_ = false;
std::vector<Launch> AppTest::launches_;
bool AppTest::crashed_ = false;

namespace {

const WorkflowAppHooks kHooks = {
    [] { return AppTest::module_file_; },
    [] { return AppTest::elevated_; },
    [](const char* path, const char* arguments, bool elevated, bool check_signature) {
      AppTest::launches_.push_back({path, arguments, elevated, check_signature});
      return true;
    },
    [] { AppTest::crashed_ = true; },
};

}  // namespace

std::string ToJSONText(void* dictionary) {
  core::JSON writer(dictionary, true);
  std::string text(writer.SaveBufferEstimate() + 1, '\0');
  // The buffer is the estimate plus one byte, then cut to the length SaveBuffer reports.
  text.resize(writer.SaveBuffer(text.data(), text.size()));
  return text;
}

std::vector<AnalyticsEvent> TakeAnalyticsEvents() {
  void* list = Dictionary_Create();
  core::Analytics::Get().Dump(list);
  core::Analytics::Get().Clear();
  std::vector<AnalyticsEvent> events;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(list, &item); more; more = Dictionary_ItemGetNext(list, item, &item)) {
    void* event = nullptr;
    if (!Dictionary_ItemGetDictionaryHandle(list, item, &event) || event == nullptr) continue;
    const char* name = "";
    Dictionary_GetStringPtrByKey(event, "event", &name);
    AnalyticsEvent taken{name != nullptr ? name : "", ""};
    // The stamps go before the text is made, so expected texts need not contain them.
    Dictionary_RemoveByKey(event, "machine");
    Dictionary_RemoveByKey(event, "session");
    taken.json = ToJSONText(event);
    events.push_back(std::move(taken));
  }
  Dictionary_Release(&list);
  return events;
}

// temp_ is declared before mark_, so its path exists when the variable is set; the plugin appends
// its marks to that file.
AppTest::AppTest() : mark_("TARNEX_INTEROP_MARK", (temp_.path() + "mark").c_str()) {
  security_ = Authenticate_Enabled();
  AsyncSocket_Init();  // the end point's server
  NotificationCenter_Init();
  Interop_Init();
  WebGet_Init();
  std::filesystem::create_directories(temp_.path() + "bin");
  module_file_ = module_file();
  std::ofstream(module_file_) << "program";
  elevated_ = false;
  launches_.clear();
  crashed_ = false;
  WorkflowApp_SetHooks(&kHooks);
  TakeAnalyticsEvents();
  WebGet_CertStoreSetDefaultHandle(nullptr);
}

AppTest::~AppTest() {
  // A test may not have called Init, or may have removed the application itself.
  if (WorkflowApp_IsInitialized()) WorkflowApp_RemoveMinimal();
  WebGet_CertStoreSetDefaultHandle(nullptr);
  WebGet_Remove();
  Interop_Remove();
  // Drains the queue while the center still exists.
  while (NotificationCenter_Process()) {
  }
  NotificationCenter_Remove();
  AsyncSocket_Remove();
  Authenticate_SetEnabled(security_);
  WorkflowApp_SetHooks(nullptr);
}

void AppTest::Init(const char* command_line) {
  WorkflowApp_InitMinimal(command_line);
}

void AppTest::Pass() { WorkflowApp_Process(); }

bool AppTest::LoadPlugin(const char* path) {
  Authenticate_SetEnabled(false);
  WorkflowApp_LoadInterop("plug", path);
  Pass();
  // The plugin's Interop_Load writes "load;" to the mark file, so the answer is read from there
  // after one pass.
  return Marks().find("load;") != std::string::npos;
}

std::string AppTest::Marks() const { return test::ReadFile(temp_.path() + "mark"); }

void AppTest::Fire(const char* type, const char* notification, const char* sender, const char* json) {
  if (json == nullptr) {
    NotificationCenter_Fire(type, notification, sender, nullptr);
    return;
  }
  // Passing the text through "%s" keeps a percent sign in it from being read as a format. A failed
  // assertion leaves this function, not the calling test.
  ASSERT_TRUE(NotificationCenter_FireWithJSON(type, notification, sender, "%s", json)) << json;
}

void AppTest::LoadConfig(const char* json) {
  void* source = Dictionary_Create();
  core::JSON reader(source);
  ASSERT_TRUE(reader.Load(std::string_view(json))) << json;
  WorkflowApp_LoadConfigFromDictionary(source);
  Dictionary_Release(&source);
}

}  // namespace test
