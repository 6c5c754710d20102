/*
 * Checks how script objects come into being and answer calls, first at the skin's factory and then
 * through the bridge and an invoker. A name goes to the factory, which hands back an id and
 * function pointers; later calls reach the object by that id as JSON text. The application itself
 * is one shared object under a fixed id, while the other classes make a new object for each
 * create. Objects can be counted for the window that asked for them. The bridge must be set up and
 * the skin's factory added before an invoker can create anything, and the same library also
 * supplies a workflow task type.
 */
#include "skin/script/skin-interop.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "core/interop/interop.h"
#include "skin/app/skin-app.h"
#include "skin/script/script-invoker.h"
#include "tests/skin/skin_fixture.h"
#include "tests/workflow/support/test_workflow.h"
#include "workflow/engine/workflow.h"
#include "workflow/task/task.h"
#include "workflow/app/workflow-app.h"

namespace {

// "Test.Object": a new object for every create, so each create counts for
// its requester.
// (The bridge keeps the requester of objects that name their id and have a
// release function.)
bool ObjectInvoke(void*, void*, void*) { return true; }
// The object is a static int, so there is nothing to free; clearing the caller's pointer is all
// the release has to do.
int ObjectRelease(void** object) {
  *object = nullptr;
  return 0;
}
// Every create hands out the same static address under a newly generated id, so these objects
// differ by id alone. Another class name is refused before any output is written.
bool ObjectFactory(const char* class_name, char* id, int id_size, void*, InteropExecuteFunc, InteropInvokeFunc* invoke,
                   InteropReleaseFunc* release, InteropProcessFunc*, void** object) {
  if (std::string_view(class_name) != "Test.Object") return false;
  static int instance;
  Interop_GenerateInstanceId(id, id_size);
  *invoke = ObjectInvoke;
  *release = ObjectRelease;
  *object = &instance;
  return true;
}

class SkinInteropTest : public test::SkinTest {
 protected:
  // The files are written before anything can read them, and the minimal workflow application is
  // up before the bridge. The destructor takes the two down in reverse order.
  SkinInteropTest() {
    Write("app.json", "{}");
    Write("main.json", R"({"title": "Main", "loadTimeout": 0})");
    Write("locale/en.json", R"({"greeting": "Hello"})");
    Write("locale/de.json", R"({"greeting": "Hallo"})");
    Write("index.html", "<p>x</p>");
    WorkflowApp_InitMinimal("");
    Interop_Init();
    Interop_Add("skin", SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
    Interop_Add("test", nullptr, nullptr, ObjectFactory, nullptr, nullptr);
  }
  ~SkinInteropTest() override {
    Interop_Remove();
    WorkflowApp_RemoveMinimal();
  }

  // The skin application's script object, as a page creates it.
  std::string CreateSkinApp() {
    // The null window leaves the choice of requester to the invoker's own name, which is empty
    // here. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    std::string id;
    EXPECT_TRUE(invoker_.CreateInstance(nullptr, "QVR.SkinApp", &id));
    return id;
  }
  // The call's JSON result; "<failed>" when the call fails.
  std::string Call(const std::string& id, const std::string& request) {
    // Both outcomes become one string, so a table can list refused calls next to answers such as
    // `{"returnValue":true}`.
    std::ostringstream output;
    if (!invoker_.Invoke(id.c_str(), request.c_str(), &output)) return "<failed>";
    return output.str();
  }

  skin::ScriptInvoker invoker_;
};

TEST_F(SkinInteropTest, TheFactoryServesTheSkinApplicationByItsExactName) {
  const struct {
    const char* name;
    bool served;
  } cases[] = {{"QVR.SkinApp", true}, {"qvr.skinapp", false}, {"QVR.SkinApp ", false}, {"QVR.Skin", false},
               {"QVR.SkinWindow", false}, {"", false}};
  for (const auto& c : cases) {
    char id[40] = "untouched";
    // Every output starts as a value that is not null. Finding null afterwards therefore proves
    // that the factory wrote it, for refused names too; only the id is left as it was on refusal.
    InteropInvokeFunc invoke = reinterpret_cast<InteropInvokeFunc>(1);
    InteropReleaseFunc release = reinterpret_cast<InteropReleaseFunc>(1);
    InteropProcessFunc process = reinterpret_cast<InteropProcessFunc>(1);
    void* object = &id;
    EXPECT_EQ(SkinInterop_CreateInstance(c.name, id, sizeof id, nullptr, nullptr, &invoke, &release, &process,
                                         &object),
              c.served)
        << c.name;
    // The served application comes without an object, release or process function: SkinApp_Invoke
    // works on the one application, and its creator gets nothing to release it with.
    EXPECT_EQ(invoke, c.served ? SkinApp_Invoke : nullptr) << c.name;
    EXPECT_EQ(release, nullptr) << c.name;
    EXPECT_EQ(process, nullptr) << c.name;
    EXPECT_EQ(object, nullptr) << c.name;
    EXPECT_STREQ(id, c.served ? SkinApp_GetInstanceId() : "untouched") << c.name;
  }
  // The id is cut to the buffer.
  char small[9] = {};
  InteropInvokeFunc invoke = nullptr;
  InteropReleaseFunc release = nullptr;
  InteropProcessFunc process = nullptr;
  void* object = nullptr;
  ASSERT_TRUE(SkinInterop_CreateInstance("QVR.SkinApp", small, sizeof small, nullptr, nullptr, &invoke, &release,
                                         &process, &object));
  EXPECT_EQ(std::string(small), std::string(SkinApp_GetInstanceId()).substr(0, 8));
}

TEST_F(SkinInteropTest, EveryOtherClassMakesANewObjectNamedByItsId) {
  // stepped tells whether the class hands the bridge a process function, as SkinFileExtract and
  // HttpRequest do.
  const struct {
    const char* name;
    bool stepped;
  } cases[] = {{"QVR.TextFileReader", false}, {"QVR.TextFileWriter", false}, {"QVR.SkinFileExtract", true},
               {"QVR.HttpRequest", true},     {"QVR.DirectorySize", false}};
  for (const auto& c : cases) {
    char id[40] = {};
    InteropInvokeFunc invoke = nullptr;
    InteropReleaseFunc release = nullptr;
    InteropProcessFunc process = nullptr;
    void* object = nullptr;
    ASSERT_TRUE(SkinInterop_CreateInstance(c.name, id, sizeof id, nullptr, nullptr, &invoke, &release, &process,
                                           &object))
        << c.name;
    EXPECT_NE(invoke, nullptr) << c.name;
    EXPECT_EQ(process != nullptr, c.stepped) << c.name;
    // The object's memory begins with its id as text, so the object pointer can be read as a
    // string, and the id can be turned back into that same pointer.
    EXPECT_STREQ(id, static_cast<const char*>(object)) << c.name;
    EXPECT_EQ(Class_ConvertFromInstanceId(id), object) << c.name;
    char second[40] = {};
    void* other = nullptr;
    // This overwrites invoke, release and process. As both objects are of one class, the release
    // function received here serves for the first object too.
    ASSERT_TRUE(SkinInterop_CreateInstance(c.name, second, sizeof second, nullptr, nullptr, &invoke, &release,
                                           &process, &other));
    EXPECT_NE(other, object) << c.name;
    // Release takes the address of the pointer and clears it, so the caller is not left with a
    // dangling one.
    EXPECT_EQ(release(&object), 0) << c.name;
    EXPECT_EQ(object, nullptr) << c.name;
    EXPECT_EQ(release(&other), 0) << c.name;
  }
}

TEST_F(SkinInteropTest, WorkflowsAskingForCustomTypesGetSkinFileExtractWhileTheLibraryIsLoaded) {
  Write("docs/readme.txt", "entry text");
  test::TempDir out;
  // The first piece ends inside the opened quote of outputPath; the path follows and the last
  // piece closes the string and both objects.
  const std::string document =
      R"({"copy": {"type": "SkinFileExtract", "path": "docs/readme.txt", "outputPath": ")" + out / "copy.txt" + "\"}}";
  {
    // The inner block ends this workflow before the bridge is removed below.
    test::TestWorkflow workflow(document);
    const ITask* found = nullptr;
    // The type is unknown until the custom tasks are registered, which shows that registering is
    // what brings it in.
    EXPECT_FALSE(Workflow_FindTaskHandler(workflow.get(), "SkinFileExtract", &found));
    ASSERT_TRUE(Workflow_RegisterCustomTasks(workflow.get()));
    ASSERT_TRUE(Workflow_FindTaskHandler(workflow.get(), "SkinFileExtract", &found));
    Task* task = workflow.Create("copy");
    ASSERT_NE(task, nullptr);
    Task_Start(task);
    // The task needs both notifications and the main loop to advance, so each turn serves the two.
    // After 1000 turns the test stops waiting and the next check fails.
    for (int pass = 0; pass < 1000 && !Task_IsCompleted(task); ++pass) {
      NotificationCenter_Process();
      main_.Pump();
    }
    EXPECT_TRUE(Task_IsCompleted(task));
    EXPECT_EQ(Task_GetErrorCount(task), 0);
    EXPECT_EQ(test::ReadFile(out / "copy.txt"), "entry text");
    // Unregistering undoes it for this workflow: the same lookup fails again.
    ASSERT_TRUE(Workflow_UnregisterCustomTasks(workflow.get()));
    EXPECT_FALSE(Workflow_FindTaskHandler(workflow.get(), "SkinFileExtract", &found));
  }
  // Asked after the library went: the type is not there.
  Interop_Remove();
  test::TestWorkflow late(document);
  // Registering still reports success without the library; it just adds no such type, so the
  // lookup fails and Create returns null.
  ASSERT_TRUE(Workflow_RegisterCustomTasks(late.get()));
  const ITask* found = nullptr;
  EXPECT_FALSE(Workflow_FindTaskHandler(late.get(), "SkinFileExtract", &found));
  EXPECT_EQ(late.Create("copy"), nullptr);
  // The fixture's destructor removes the bridge again, so it is initialised once more to keep the
  // calls paired.
  Interop_Init();
}

TEST_F(SkinInteropTest, EveryCreateOfTheSkinApplicationNamesTheApplication) {
  const std::string first = CreateSkinApp();
  EXPECT_EQ(first, SkinApp_GetInstanceId());
  EXPECT_EQ(CreateSkinApp(), first);
  EXPECT_TRUE(invoker_.HasInstance(first.c_str()));
  EXPECT_TRUE(invoker_.ReleaseInstance(first.c_str()));
  // A turn of the bridge after the release, so that the next create is not simply served from the
  // moment before it. The id must still be the same.
  Interop_Process();
  EXPECT_EQ(CreateSkinApp(), first);
}

TEST_F(SkinInteropTest, ARequesterIsAnOpenWindowOrTheInvokersOwn) {
  const std::string window = SkinApp_OpenWindow("main.json");
  ASSERT_FALSE(window.empty());
  // Instances are counted by window pointer, not by window id, so the id is looked up once here.
  void* requester = SkinApp_FindWindow(window.c_str());
  std::string id;
  ASSERT_TRUE(invoker_.CreateInstance(window.c_str(), "Test.Object", &id));
  EXPECT_EQ(Interop_InstancesActiveInRequester(requester), 1);
  // Without a window the invoker's own empty name means no requester.
  std::string none;
  ASSERT_TRUE(invoker_.CreateInstance(nullptr, "Test.Object", &none));
  EXPECT_NE(none, id);
  // Still 1: the object made without a window is counted for nobody.
  EXPECT_EQ(Interop_InstancesActiveInRequester(requester), 1);

  // A window that is not open, the empty one, or another object's id, is no
  // requester: the bridge is not asked.
  const std::string others[] = {std::string(32, 'f'), SkinApp_GetInstanceId(), id, window + "0", ""};
  for (const std::string& other : others) {
    std::string refused;
    EXPECT_FALSE(invoker_.CreateInstance(other.c_str(), "Test.Object", &refused)) << other;
    EXPECT_TRUE(refused.empty());
  }
  // An invoker named after a window creates for it when no window is given.
  skin::ScriptInvoker named(window.c_str());
  std::string named_id;
  ASSERT_TRUE(named.CreateInstance(nullptr, "Test.Object", &named_id));
  EXPECT_EQ(Interop_InstancesActiveInRequester(requester), 2);
  // The fallback name is held to the same rule: one that names no open window refuses the create
  // instead of making an object without a requester.
  skin::ScriptInvoker stale(std::string(32, 'e').c_str());
  std::string stale_id;
  EXPECT_FALSE(stale.CreateInstance(nullptr, "Test.Object", &stale_id));
  std::string unknown;
  EXPECT_FALSE(invoker_.CreateInstance("", "No.Such", &unknown));
}

TEST_F(SkinInteropTest, TheSkinApplicationAnswersItsMethods) {
  const std::string app = CreateSkinApp();
  const std::string window = SkinApp_OpenWindow("main.json");
  // The rows run in order on one application and build on each other: setLanguage to "de" makes
  // "greeting" come from locale/de.json as "Hallo", and the setters are read back by the getters
  // after them. The window must stay open for the isMainWindow rows, so closeAllWindows comes
  // later. A missing or wrongly typed argument fails the call, whereas a window that cannot be
  // opened is a successful call with an empty id. Method names are matched by case.
  const struct {
    std::string request;
    std::string result;
  } cases[] = {
      {R"({"method":"isAttached"})", R"({"returnValue":true})"},
      {R"({"method":"contentExists","path":"index.html"})", R"({"returnValue":true})"},
      {R"({"method":"contentExists","path":"../index.html"})", R"({"returnValue":false})"},
      {R"({"method":"contentExists","path":"none.html"})", R"({"returnValue":false})"},
      {R"({"method":"contentExists"})", "<failed>"},
      {R"({"method":"contentExists","path":1})", "<failed>"},
      {R"({"method":"setLanguage","language":"de"})", R"({"returnValue":true})"},
      {R"({"method":"getLanguage"})", R"({"returnValue":"de"})"},
      {R"({"method":"localizeString","expand":"greeting"})", R"({"returnValue":"Hallo"})"},
      {R"({"method":"setCountry","country":"AT"})", R"({"returnValue":true})"},
      {R"({"method":"getCountry"})", R"({"returnValue":"AT"})"},
      {R"({"method":"expandString","expand":"a{pathSlash}b"})", R"({"returnValue":"a/b"})"},
      {R"({"method":"getRemoveLocalStorage"})", R"({"returnValue":false})"},
      {R"({"method":"setRemoveLocalStorage","removeLocalStorage":true})", R"({"returnValue":true})"},
      {R"({"method":"getRemoveLocalStorage"})", R"({"returnValue":true})"},
      {R"({"method":"setRemoveLocalStorage","removeLocalStorage":"yes"})", "<failed>"},
      {R"({"method":"isMainWindow","instance":")" + window + R"("})", R"({"returnValue":true})"},
      {R"({"method":"isMainWindow","instance":")" + app + R"("})", R"({"returnValue":false})"},
      {R"({"method":"openWindow","windowConfigPath":"none.json"})", R"({"returnValue":""})"},
      {R"({"method":"getDataStore"})", R"({"returnValue":""})"},
      {R"({"method":"closeAllWindows"})", R"({"returnValue":true})"},
      {R"({"method":"IsAttached"})", "<failed>"},
      {R"({"method":"noSuchMethod"})", "<failed>"},
      {R"({"text":"no method"})", "<failed>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(app, c.request), c.result) << c.request;

  const std::string opened = Call(app, R"({"method":"openWindow","windowConfigPath":"main.json"})");
  // The empty answer has 18 characters, so a window id of 32 makes 50. The id starts at offset 16,
  // just behind the opening quote, and the length is asserted before it is cut out.
  ASSERT_EQ(opened.size(), std::string(R"({"returnValue":""})").size() + 32) << opened;
  EXPECT_NE(SkinApp_FindWindow(opened.substr(16, 32).c_str()), nullptr);
}

}  // namespace
