// The native UI layer on a virtual X display: windows seen by xprop and
// closed by the window manager, message boxes answered by the responder.
#include "core/ui/native-ui.h"

#include <dlfcn.h>
#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/files/path-fs.h"
#include "core/platform/platform-dirs.h"
#include "core/ui/ui-module.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace {

struct Events final : core::NativeWindowEvents {
  void OnCloseRequested() override { ++close_requests; }
  int close_requests = 0;
};

// GTK opens one display per process: the tests share it.
class NativeUiPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = &test::SharedXDisplay(); }
  void SetUp() override { ASSERT_FALSE(display_->name().empty()); }
  static inline test::XDisplay* display_ = nullptr;
};

TEST_F(NativeUiPeerTest, AWindowShowsItsTitleAndFrameAndHandsTheUsersCloseToItsOwner) {
  ASSERT_TRUE(NativeUI_IsGraphical());
  Events events;
  void* window = NativeWindow_Create(&events, 320, 240, 0);
  ASSERT_NE(window, nullptr);
  NativeWindow_SetTitle(window, "Fenêtre \"one\"");
  EXPECT_EQ(NativeWindow_GetTitle(window), "Fenêtre \"one\"");
  EXPECT_FALSE(NativeWindow_IsVisible(window));
  NativeWindow_Show(window);
  EXPECT_TRUE(NativeWindow_IsVisible(window));
  ASSERT_TRUE(test::PumpUntil([&] { return display_->HasWindow("Fenêtre \"one\""); }));
  const std::string id = display_->WaitForWindow("Fenêtre \"one\"");
  const std::optional<std::string> name = test::RunCommand("xprop -id " + id + " _NET_WM_NAME");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "_NET_WM_NAME(UTF8_STRING) = \"Fenêtre \\\"one\\\"\"\n");

  const struct {
    int set;
    int read;
  } frames[] = {{0, 0}, {4, 4}, {1, 1}, {2, 1}, {6, 5}, {5, 5}};
  for (const auto& f : frames) {
    NativeWindow_SetFrame(window, f.set);
    EXPECT_EQ(NativeWindow_GetFrame(window), f.read) << f.set;
  }
  NativeWindow_SetFrame(window, 0);

  // The window manager's close reaches the owner; the window stays.
  EXPECT_TRUE(display_->CloseWindow("Fenêtre \"one\""));
  ASSERT_TRUE(test::PumpUntil([&] { return events.close_requests == 1; }));
  EXPECT_TRUE(NativeWindow_IsVisible(window));
  NativeWindow_Destroy(&window);
  EXPECT_EQ(window, nullptr);
  EXPECT_TRUE(test::PumpUntil([&] { return !display_->HasWindow("Fenêtre \"one\""); }));
}

int g_responses = 0;
int g_next_answer = 0;
int Respond(void* dialog) {
  ++g_responses;
  return dialog != nullptr ? g_next_answer : 0;
}

TEST_F(NativeUiPeerTest, AMappedMessageDialogIsAnsweredByTheResponder) {
  NativeUI_SetDialogResponder(Respond);
  const struct {
    int type;
    int response;
    int answer;
  } cases[] = {
      {0, 1, 1}, {1, 2, 2}, {4, 6, 6}, {4, 7, 7}, {3, 2, 2}, {0x24, -4, 7},  // -4: closed by the window manager
      {1, -4, 2},
  };
  for (const auto& c : cases) {
    g_next_answer = c.response;
    EXPECT_EQ(NativeWindow_MessageBoxDefault(nullptr, "Continue?", "Host", c.type), c.answer) << c.type;
  }
  EXPECT_EQ(g_responses, 7);
  NativeUI_SetDialogResponder(nullptr);
}

TEST_F(NativeUiPeerTest, AMessageBoxIsAUserFacingDialogTheWindowManagerCanClose) {
  // A box no responder answers waits for its user: here the window manager
  // closes it, which answers Cancel.
  // The manager lists the box before GTK takes its events, and a close
  // that comes in between is lost: the user clicks again until it answers.
  std::atomic<bool> answered{false};
  std::thread user([this, &answered] {
    display_->WaitForWindow("Host");
    while (!answered.load()) {
      display_->CloseWindow("Host");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_EQ(NativeWindow_MessageBoxDefault(nullptr, "Continue?", "Host", 1), 2);
  answered = true;
  user.join();
}

}  // namespace

namespace {

TEST_F(NativeUiPeerTest, TheScreenIsTheDisplaysAndCursorsAreSetByName) {
  NativeScreenInfo screen;
  ASSERT_TRUE(NativeScreenInfo_Get(nullptr, &screen));
  EXPECT_EQ(screen.x, 0);
  EXPECT_EQ(screen.width, 1280);
  EXPECT_EQ(screen.height, 1024);
  EXPECT_EQ(screen.scale_factor, 1);
  EXPECT_LE(screen.work_width, screen.width);
  EXPECT_GT(screen.work_width, 0);

  Events events;
  void* window = NativeWindow_Create(&events, 200, 100, 0);
  ASSERT_NE(window, nullptr);
  NativeWindow_SetTitle(window, "Cursor");
  NativeWindow_Show(window);
  ASSERT_TRUE(test::PumpUntil([&] { return display_->HasWindow("Cursor"); }));
  void* info = Dictionary_Create();
  ASSERT_TRUE(NativeScreenInfo_CopyToDictionary(window, info));
  int64_t width = 0;
  EXPECT_TRUE(Dictionary_GetInt64ByPath(info, "bounds.width", &width));
  EXPECT_EQ(width, 1280);
  EXPECT_TRUE(Dictionary_GetInt64ByPath(info, "workAreaSize.width", &width));
  EXPECT_GT(width, 0);
  Dictionary_Release(&info);
  // Script names, their CSS spellings and unknown names all show a cursor.
  for (const char* name : {"pointer", "allscroll", "nodrop", "AUTO", "no-such-cursor", ""})
    EXPECT_TRUE(NativeWindow_SetCursor(window, name)) << name;
  NativeWindow_Destroy(&window);
}

}  // namespace

namespace {

// The toolkit's own calls, as WebKit makes them, resolved inside the
// windowing module (mapped privately).
struct Toolkit {
  Toolkit() {
    Dl_info info = {};
    if (dladdr(UiModule_Get(), &info) == 0) return;
    module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) return;
    set_cursor = reinterpret_cast<void (*)(void*, void*)>(dlsym(module, "gdk_window_set_cursor"));
    get_cursor = reinterpret_cast<void* (*)(void*)>(dlsym(module, "gdk_window_get_cursor"));
    get_window = reinterpret_cast<void* (*)(void*)>(dlsym(module, "gtk_widget_get_window"));
    new_cursor = reinterpret_cast<void* (*)(void*, const char*)>(dlsym(module, "gdk_cursor_new_from_name"));
    display = reinterpret_cast<void* (*)()>(dlsym(module, "gdk_display_get_default"));
  }
  ~Toolkit() {
    if (module != nullptr) dlclose(module);
  }
  bool ok() const { return set_cursor && get_cursor && get_window && new_cursor && display; }

  void* module = nullptr;
  void (*set_cursor)(void*, void*) = nullptr;
  void* (*get_cursor)(void*) = nullptr;
  void* (*get_window)(void*) = nullptr;
  void* (*new_cursor)(void*, const char*) = nullptr;
  void* (*display)() = nullptr;
};

TEST_F(NativeUiPeerTest, WhileTheCursorIsLockedNoOneElseChangesIt) {
  Events events;
  void* window = NativeWindow_Create(&events, 200, 100, 0);
  ASSERT_NE(window, nullptr);
  NativeWindow_SetTitle(window, "Locked");
  NativeWindow_Show(window);
  ASSERT_TRUE(test::PumpUntil([&] { return display_->HasWindow("Locked"); }));
  Toolkit toolkit;
  ASSERT_TRUE(toolkit.ok());
  void* gdk_window = toolkit.get_window(window);
  ASSERT_NE(gdk_window, nullptr);
  NativeWindow_SetCursor(window, "pointer");
  void* chosen = toolkit.get_cursor(gdk_window);
  ASSERT_NE(chosen, nullptr);

  void* hover = toolkit.new_cursor(toolkit.display(), "text");
  NativeUI_SetCursorPermitted(false);
  toolkit.set_cursor(gdk_window, hover);  // the web view's hover feedback
  EXPECT_EQ(toolkit.get_cursor(gdk_window), chosen);
  NativeUI_SetCursorPermitted(true);
  toolkit.set_cursor(gdk_window, hover);
  EXPECT_EQ(toolkit.get_cursor(gdk_window), hover);
  EXPECT_TRUE(NativeUI_GetCursorPermitted());
  g_object_unref(hover);
  NativeWindow_Destroy(&window);
}

}  // namespace

namespace {

TEST_F(NativeUiPeerTest, AWindowIsSavedAsAnImageOfTheFormatItsExtensionNames) {
  Events events;
  void* window = NativeWindow_Create(&events, 120, 80, 0);
  ASSERT_NE(window, nullptr);
  NativeWindow_SetTitle(window, "Saved");
  NativeWindow_Show(window);
  ASSERT_TRUE(test::PumpUntil([&] { return display_->HasWindow("Saved"); }));
  test::PumpUntil([] { return !g_main_context_pending(nullptr); });
  test::TempDir dir;
  const struct {
    const char* name;
    std::string magic;
  } cases[] = {{"a.png", "\x89PNG"},  {"b.JPG", "\xff\xd8\xff"}, {"c.jpeg", "\x89PNG"}, {"d.bmp", "BM"},
               {"e.tiff", "II*"},     {"f.gif", "\x89PNG"},       {"g", "\x89PNG"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    ASSERT_TRUE(NativeWindow_SaveImage(window, path.c_str()));
    std::string head(c.magic.size(), '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fread(head.data(), 1, head.size(), file), head.size());
    std::fclose(file);
    EXPECT_EQ(head, c.magic);
  }
  EXPECT_FALSE(NativeWindow_SaveImage(window, (dir / "missing/a.png").c_str()));
  NativeWindow_Destroy(&window);
}

}  // namespace

namespace {

// What the folder chooser's user does: the dialog's title is noted, the
// step (if any) runs, then the answer is given.
struct ChooserUser {
  int response = 0;
  std::function<void()> step;
  std::string title;
};
ChooserUser* g_chooser_user = nullptr;

int AnswerChooser(void* dialog) {
  Dl_info info = {};
  if (dladdr(UiModule_Get(), &info) != 0) {
    if (void* module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
      auto title = reinterpret_cast<const char* (*)(void*)>(dlsym(module, "gtk_window_get_title"));
      if (title != nullptr && title(dialog) != nullptr) g_chooser_user->title = title(dialog);
      dlclose(module);
    }
  }
  if (g_chooser_user->step) g_chooser_user->step();
  return g_chooser_user->response;
}

std::string g_home;
std::string TestHome() { return g_home; }

void KeepPath(void* user, const char* path) { *static_cast<std::string*>(user) = path; }

// The start path is resolved and made when missing; a choice within it keeps
// what was made, a cancel takes back what is still empty.
TEST_F(NativeUiPeerTest, TheFolderChooserStartsInTheSuggestedFolderAndTakesItBackWhenNotChosen) {
  test::TempDir home;
  g_home = home.path();
  const PlatformDirectoryHook previous = Platform_SetUserHomeOverride(TestHome);
  constexpr int kAccept = -3, kCancel = -6;
  const struct Case {
    const char* start;
    int response;
    const char* content;  // a file the user puts into the start's parent meanwhile
    const char* chosen;   // below the home
    std::vector<const char*> kept, gone;
  } cases[] = {
      {"~/a/b", kAccept, nullptr, "a/b/", {"a/b"}, {}},
      {"~/c/d/", kCancel, nullptr, "", {}, {"c"}},
      {"~/e/f", kCancel, "e/note.txt", "", {"e"}, {"e/f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ChooserUser user{c.response};
    if (c.content != nullptr) user.step = [&] { test::WriteFile(home / c.content, "x"); };
    g_chooser_user = &user;
    NativeUI_SetDialogResponder(AnswerChooser);
    std::string chosen = "<none>";
    ASSERT_TRUE(NativeChooser_GetNewDirectory(nullptr, "Pick &amp; choose &lt;here&gt;", c.start, &chosen, KeepPath));
    NativeUI_SetDialogResponder(nullptr);
    g_chooser_user = nullptr;
    EXPECT_EQ(user.title, "Pick & choose <here>");
    EXPECT_EQ(chosen, *c.chosen != '\0' ? home / c.chosen : "");
    for (const char* kept : c.kept) EXPECT_TRUE(Path_DirectoryExists((home / kept).c_str())) << kept;
    for (const char* gone : c.gone) EXPECT_FALSE(Path_Exists((home / gone).c_str())) << gone;
  }
  EXPECT_TRUE(Path_DirectoryExists(home.path().c_str()));
  Platform_SetUserHomeOverride(previous);
}

}  // namespace
