// The adapters against the structures CEF holds: one shared count behind
// several structures, handlers handed over with a reference, arguments
// adopted and given back, members left null.
#include <gtest/gtest.h>

#include <atomic>

#include "browser/cef/handler/app-handler.h"
#include "browser/cef/handler/browser-process-handler.h"
#include "browser/cef/handler/render-process-handler.h"

namespace {

using browser::cef::ScopedRefPtr;
namespace handler = browser::cef::handler;

// A CEF-made structure of the kind the thunks receive: counts its own
// references.
struct FakeLine {
  cef_command_line_t c{};
  int references = 1;
  FakeLine() {
    c.base.size = sizeof(c);
    c.base.add_ref = [](cef_base_ref_counted_t* self) { ++reinterpret_cast<FakeLine*>(self)->references; };
    c.base.release = [](cef_base_ref_counted_t* self) {
      return --reinterpret_cast<FakeLine*>(self)->references == 0 ? 1 : 0;
    };
  }
};

int g_destroyed = 0;

class TestApp final
    : public handler::Counted<handler::AppHandler, handler::BrowserProcessHandler, handler::RenderProcessHandler> {
 public:
  ~TestApp() override { ++g_destroyed; }

  void OnBeforeCommandLineProcessing(const cef_string_t*, ScopedRefPtr<cef_command_line_t> line) override {
    seen_line = line.get();
    seen_references = reinterpret_cast<FakeLine*>(line.get())->references;
  }
  cef_browser_process_handler_t* GetBrowserProcessHandler() override {
    return handler::BrowserProcessHandler::GetStruct();
  }
  cef_render_process_handler_t* GetRenderProcessHandler() override { return nullptr; }
  void OnContextInitialized() override { ++contexts; }
  void OnBeforeChildProcessLaunch(ScopedRefPtr<cef_command_line_t>) override {}
  void OnWebKitInitialized() override {}
  void OnBrowserCreated(ScopedRefPtr<_cef_browser_t>, ScopedRefPtr<_cef_dictionary_value_t>) override {}
  bool OnProcessMessageReceived(ScopedRefPtr<_cef_browser_t>, ScopedRefPtr<_cef_frame_t>, cef_process_id_t,
                                ScopedRefPtr<_cef_process_message_t>) override {
    return true;
  }

  cef_app_t* App() { return handler::AppHandler::GetStruct(); }
  cef_render_process_handler_t* Renderer() { return handler::RenderProcessHandler::GetStruct(); }

  cef_command_line_t* seen_line = nullptr;
  int seen_references = 0;
  int contexts = 0;
};

cef_base_ref_counted_t* Base(void* structure) { return static_cast<cef_base_ref_counted_t*>(structure); }

TEST(CefAdapterTest, StructuresCarryCefsSizesAndOnlyTheirOwnMembers) {
  auto* app = new TestApp;
  cef_app_t* c = app->App();
  EXPECT_EQ(c->base.size, 80u);
  EXPECT_NE(c->on_before_command_line_processing, nullptr);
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
  EXPECT_EQ(c->base.has_one_ref(Base(c)), 1);  // the same count
  EXPECT_EQ(c->base.has_at_least_one_ref(Base(c)), 1);
  process->on_context_initialized(process);
  EXPECT_EQ(app->contexts, 1);
  EXPECT_EQ(process->base.release(Base(process)), 1);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(CefAdapterTest, AHandlerAnsweredWithNoneIsNullWithoutAReference) {
  auto* app = new TestApp;
  cef_app_t* c = app->App();
  EXPECT_EQ(c->get_render_process_handler(c), nullptr);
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
  EXPECT_EQ(renderer->on_process_message_received(renderer, nullptr, nullptr, PID_BROWSER, nullptr), 1);
  c->base.release(Base(c));
}

TEST(CefAdapterTest, TheSmartReferenceSharesHandsOverAndResets) {
  FakeLine line;
  {
    ScopedRefPtr<cef_command_line_t> shared = ScopedRefPtr<cef_command_line_t>::Share(&line.c);
    EXPECT_EQ(line.references, 2);
    ScopedRefPtr<cef_command_line_t> moved = std::move(shared);
    EXPECT_FALSE(shared);
    EXPECT_EQ(line.references, 2);
    cef_command_line_t* handed = moved.release();
    EXPECT_EQ(handed, &line.c);
    moved.reset(handed);
  }
  EXPECT_EQ(line.references, 1);
}

}  // namespace
