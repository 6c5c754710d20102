// The adapters against the structures CEF holds: one shared count behind
// several structures, handlers handed over with a reference, arguments
// adopted and given back, members left null, and the popup thunk's in-out
// client: a replacement reaches CEF with its reference, an unchanged
// proposal's reference is given back, a cleared one is null.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "browser/cef/handler/app-handler.h"
#include "browser/cef/handler/browser-process-handler.h"
#include "browser/cef/handler/life-span-handler.h"
#include "browser/cef/handler/render-process-handler.h"

namespace {

using browser::cef::ScopedRefPtr;
namespace handler = browser::cef::handler;

// A CEF-made structure of the kind the thunks receive: counts its own
// references.
template <typename T>
struct Fake {
  // c has to stay the first member: the function pointers below get the address of c.base and cast
  // it to Fake*, which works only while the structure, its base and the Fake share one address.
  T c{};
  // Starts at the creator's own reference. The tests keep their Fakes on the stack, so reaching 0
  // frees nothing and the count can still be read afterwards.
  int references = 1;
  Fake() {
    c.base.size = sizeof(c);
    // Only add_ref and release are filled in; c{} leaves the other function pointers null, so
    // calling any of them on a Fake would crash.
    c.base.add_ref = [](cef_base_ref_counted_t* self) { ++reinterpret_cast<Fake*>(self)->references; };
    c.base.release = [](cef_base_ref_counted_t* self) {
      // Answers as CEF's release does: 1 when the last reference went, else 0, so going from 2 to
      // 1 gives 0.
      return --reinterpret_cast<Fake*>(self)->references == 0 ? 1 : 0;
    };
  }
};
using FakeLine = Fake<cef_command_line_t>;
using FakeClient = Fake<cef_client_t>;

// Shared by the whole program and raised by each TestApp that dies, so a test that reads it sets
// it to 0 first.
int g_destroyed = 0;

// One object behind three CEF structures. Each base has its own GetStruct, hence the qualified
// calls below that pick the structure meant.
class TestApp final
    : public handler::Counted<handler::AppHandler, handler::BrowserProcessHandler, handler::RenderProcessHandler> {
 public:
  ~TestApp() override { ++g_destroyed; }

  void OnBeforeCommandLineProcessing(const cef_string_t*, ScopedRefPtr<cef_command_line_t> line) override {
    // Kept as a bare address for comparison; the reference itself goes back when the parameter is
    // destroyed.
    seen_line = line.get();
    // Read inside the call, while the adopted reference is still held. The cast holds only because
    // the test passes the c of a FakeLine.
    seen_references = reinterpret_cast<FakeLine*>(line.get())->references;
  }
  // GetStruct adds no reference. The one CEF receives is added by the adapter around this call, so
  // adding one here as well would keep the object alive for good.
  cef_browser_process_handler_t* GetBrowserProcessHandler() override {
    return handler::BrowserProcessHandler::GetStruct();
  }
  // Null on purpose, for the test of an absent handler; the tests reach the render process
  // structure through Renderer() instead.
  cef_render_process_handler_t* GetRenderProcessHandler() override { return nullptr; }
  void OnContextInitialized() override { ++contexts; }
  void OnBeforeChildProcessLaunch(ScopedRefPtr<cef_command_line_t>) override {}
  void OnWebKitInitialized() override {}
  void OnBrowserCreated(ScopedRefPtr<_cef_browser_t>, ScopedRefPtr<_cef_dictionary_value_t>) override {}
  bool OnProcessMessageReceived(ScopedRefPtr<_cef_browser_t>, ScopedRefPtr<_cef_frame_t>, cef_process_id_t,
                                ScopedRefPtr<_cef_process_message_t>) override {
    return true;
  }

  // Lends the structure without a reference: the pointer is good only while somebody else keeps
  // the object alive.
  cef_app_t* App() { return handler::AppHandler::GetStruct(); }
  cef_render_process_handler_t* Renderer() { return handler::RenderProcessHandler::GetStruct(); }

  cef_command_line_t* seen_line = nullptr;
  int seen_references = 0;
  int contexts = 0;
};

// Relies on base being the first member of each CEF structure, so that the structure's address is
// also its base's.
cef_base_ref_counted_t* Base(void* structure) { return static_cast<cef_base_ref_counted_t*>(structure); }

TEST(CefAdapterTest, StructuresCarryCefsSizesAndOnlyTheirOwnMembers) {
  auto* app = new TestApp;
  cef_app_t* c = app->App();
  // On a 64-bit platform the base takes 40 bytes (a size and four function pointers) and the five
  // members of cef_app_t another 40. The 112 and 96 below are the same base with nine and seven
  // members.
  EXPECT_EQ(c->base.size, 80u);
  EXPECT_NE(c->on_before_command_line_processing, nullptr);
  // CEF takes a null member as "not handled" and uses its default, so members without an override
  // have to stay null.
  EXPECT_EQ(c->on_register_custom_schemes, nullptr);
  EXPECT_EQ(c->get_resource_bundle_handler, nullptr);
  cef_render_process_handler_t* renderer = app->Renderer();
  EXPECT_EQ(renderer->base.size, 112u);
  EXPECT_EQ(renderer->on_browser_destroyed, nullptr);
  EXPECT_EQ(renderer->get_load_handler, nullptr);
  cef_browser_process_handler_t* process = c->get_browser_process_handler(c);
  EXPECT_EQ(process->base.size, 96u);
  EXPECT_EQ(process->on_register_custom_preferences, nullptr);
  EXPECT_EQ(process->get_default_client, nullptr);
  // Gives back what the getter added, 2 to 1, so that the release below is the last one and
  // answers 1.
  process->base.release(Base(process));
  EXPECT_EQ(c->base.release(Base(c)), 1);
}

TEST(CefAdapterTest, OneCountKeepsTheObjectAliveThroughAnyOfItsStructures) {
  g_destroyed = 0;
  auto* app = new TestApp;
  cef_app_t* c = app->App();
  // A handler returned to CEF carries a reference for it.
  cef_browser_process_handler_t* process = c->get_browser_process_handler(c);
  EXPECT_EQ(process->base.has_one_ref(Base(process)), 0);
  EXPECT_EQ(c->base.release(Base(c)), 0);  // the creation reference goes
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(process->base.has_one_ref(Base(process)), 1);
  // c is still valid although its own release came first: the object lives as long as the
  // reference taken through process.
  EXPECT_EQ(c->base.has_one_ref(Base(c)), 1);  // the same count
  EXPECT_EQ(c->base.has_at_least_one_ref(Base(c)), 1);
  process->on_context_initialized(process);
  EXPECT_EQ(app->contexts, 1);
  // The last reference goes through another structure than the first did, and the destructor has
  // run by the time release returns.
  EXPECT_EQ(process->base.release(Base(process)), 1);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(CefAdapterTest, AHandlerAnsweredWithNoneIsNullWithoutAReference) {
  auto* app = new TestApp;
  cef_app_t* c = app->App();
  EXPECT_EQ(c->get_render_process_handler(c), nullptr);
  // Still the creation reference alone: the adapter must not count a handler it did not hand out.
  EXPECT_EQ(c->base.has_one_ref(Base(c)), 1);
  c->base.release(Base(c));
}

TEST(CefAdapterTest, ArgumentsAreAdoptedForTheCallAndGivenBackAfterIt) {
  auto* app = new TestApp;
  cef_app_t* c = app->App();
  FakeLine line;
  line.references = 2;  // the caller's and the one CEF hands over
  c->on_before_command_line_processing(c, nullptr, &line.c);
  EXPECT_EQ(app->seen_line, &line.c);
  EXPECT_EQ(app->seen_references, 2);  // no extra reference for the call
  EXPECT_EQ(line.references, 1);       // the handed-over one given back
  // Flags come back as CEF's ints.
  cef_render_process_handler_t* renderer = app->Renderer();
  // The null arguments arrive as empty references, and the override's true becomes 1.
  EXPECT_EQ(renderer->on_process_message_received(renderer, nullptr, nullptr, PID_BROWSER, nullptr), 1);
  c->base.release(Base(c));
}

TEST(CefAdapterTest, TheSmartReferenceSharesHandsOverAndResets) {
  FakeLine line;
  {
    // Share adds a reference of its own, 1 to 2, and leaves the caller's alone.
    ScopedRefPtr<cef_command_line_t> shared = ScopedRefPtr<cef_command_line_t>::Share(&line.c);
    EXPECT_EQ(line.references, 2);
    ScopedRefPtr<cef_command_line_t> moved = std::move(shared);
    // The moved-from reference is empty, so its destructor gives nothing back; otherwise the count
    // would fall twice for one reference.
    EXPECT_FALSE(shared);
    EXPECT_EQ(line.references, 2);
    cef_command_line_t* handed = moved.release();
    EXPECT_EQ(handed, &line.c);
    // release() let go of the pointer without lowering the count and reset() adopts it without
    // raising it. The 2 thus drops to 1 at the end of the scope; a reset() that added a reference
    // would leave 2.
    moved.reset(handed);
  }
  EXPECT_EQ(line.references, 1);
}

enum class Choice { kKeep, kReplace, kClear };

// Answers the popup call as `choice` says and notes the flags it was given, so that one class
// serves all rows of the table.
class PopupChooser final : public handler::Counted<handler::LifeSpanAdapter> {
 public:
  bool OnBeforePopup(ScopedRefPtr<cef_browser_t>, handler::PopupRequest& request, ScopedRefPtr<cef_client_t>& client,
                     ScopedRefPtr<_cef_dictionary_value_t>&, bool& no_javascript_access) override {
    seen_gesture = request.user_gesture;
    seen_no_access = no_javascript_access;
    // Inverted to show that the bool is written back to CEF's int: 1 arrives as true and leaves as
    // 0.
    no_javascript_access = !no_javascript_access;
    // Share, not adoption, because the replacement's first reference stays with the test: 1
    // becomes 2, the second being CEF's. The assignment also drops the proposal's handed-over
    // reference, 2 to 1.
    if (choice == Choice::kReplace) client = ScopedRefPtr<cef_client_t>::Share(&replacement->c);
    if (choice == Choice::kClear) client.reset();
    return choice == Choice::kClear;
  }
  void OnAfterCreated(ScopedRefPtr<cef_browser_t>) override {}
  bool DoClose(ScopedRefPtr<cef_browser_t>) override { return false; }
  void OnBeforeClose(ScopedRefPtr<cef_browser_t>) override {}

  Choice choice = Choice::kKeep;
  // Borrowed from the test, and has to be set before a call with kReplace, which dereferences it.
  FakeClient* replacement = nullptr;
  bool seen_gesture = false;
  bool seen_no_access = false;
};

TEST(CefAdapterTest, ThePopupsChosenClientReachesCefWithExactlyTheReferencesCefExpects) {
  const struct {
    Choice choice;
    int cancelled;
    const char* result;  // "proposed", "replacement" or "null"
    // Counts after the call. Both fakes start at 1 and the proposal is raised to 2 for the
    // hand-over, so a proposal count of 2 would be a leak and 0 a reference given back twice.
    int proposed_references;
    int replacement_references;
  } cases[] = {
      // CEF keeps its own reference of an unchanged proposal.
      {Choice::kKeep, 0, "proposed", 1, 1},
      {Choice::kReplace, 0, "replacement", 1, 2},
      {Choice::kClear, 1, "null", 1, 1},
  };
  for (const auto& c : cases) {
    FakeClient proposed;
    FakeClient replacement;
    auto* chooser = new PopupChooser;
    chooser->choice = c.choice;
    chooser->replacement = &replacement;
    cef_life_span_handler_t* life_span = chooser->GetStruct();
    // CEF hands the proposal over with a reference of the callee's.
    ++proposed.references;
    cef_client_t* client = &proposed.c;
    int no_javascript_access = 1;
    cef_popup_features_t features{};
    cef_window_info_t info{};
    cef_browser_settings_t settings{};
    _cef_dictionary_value_t* extra = nullptr;
    const int cancelled = life_span->on_before_popup(life_span, nullptr, nullptr, 1, nullptr, nullptr,
                                                     CEF_WOD_NEW_POPUP, 1, &features, &info, &client, &settings,
                                                     &extra, &no_javascript_access);
    EXPECT_EQ(cancelled, c.cancelled);
    const std::string result = client == &proposed.c ? "proposed" : client == &replacement.c ? "replacement" : "null";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(proposed.references, c.proposed_references);
    EXPECT_EQ(replacement.references, c.replacement_references);
    EXPECT_TRUE(chooser->seen_gesture);
    EXPECT_TRUE(chooser->seen_no_access);
    EXPECT_EQ(no_javascript_access, 0);
    EXPECT_EQ(extra, nullptr);
    // True means this was the last reference, so the call left none behind on the chooser. The
    // chooser is gone afterwards, which is why its fields are read before.
    EXPECT_TRUE(chooser->Release());
  }
}

}  // namespace
