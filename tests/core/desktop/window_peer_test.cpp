// Window look-up on a virtual X server (Xvfb) holding the windows of a small
// X client; xprop renames one of them.
#include "core/desktop/window.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_command.h"
#include "tests/support/x_server.h"
#include "tests/support/temp_dir.h"

namespace {

using test::ReadLine;
using test::Spawn;
using test::XServer;

// Starts a client whose windows belong to two processes: it claims this test's process id for
// "Other" and its own for the editor and the hidden window. The client keeps the windows alive
// until its input closes.
class FindWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_.display().empty()) GTEST_SKIP() << "Xvfb is not installed or did not start";
    client_ = Spawn({X_WINDOW_CLIENT_PATH, std::to_string(getpid())}, &client_input_, &client_output_, -1);
    ASSERT_GT(client_, 0);
    std::istringstream ids(ReadLine(client_output_));
    // The client prints the ids after syncing with the server, so once the line is read the
    // windows and the stacking list exist.
    ASSERT_TRUE(ids >> editor_ >> other_ >> orphan_ >> hidden_) << "the client made no windows";
  }
  void TearDown() override {
    // Has to come before waitpid: the client reads its input until the end and would otherwise
    // never exit.
    if (client_input_ >= 0) close(client_input_);  // the client ends
    if (client_output_ >= 0) close(client_output_);
    if (client_ > 0) waitpid(client_, nullptr, 0);
  }

  XServer server_;
  test::ScopedEnv display_{"DISPLAY", server_.display().c_str()};
  pid_t client_ = -1;
  int client_input_ = -1, client_output_ = -1;
  uint64_t editor_ = 0, other_ = 0, orphan_ = 0, hidden_ = 0;
};

// The search goes hidden, orphan, other, editor, and a null or empty text and a zero process id
// match anything. With on_screen alone, the unmapped hidden window and the ownerless orphan are
// passed over, which leaves "Other". Adding the client's id rules that out too and gives the
// editor.
TEST_F(FindWindow, SearchesTheStackingListFromTheTop) {
  const int client = static_cast<int>(client_);
  const struct {
    const char* title;
    const char* owner;
    bool on_screen;
    int pid;
    uint64_t found;
  } cases[] = {
      {nullptr, nullptr, false, 0, hidden_},  // the top window that names its owner
      {"", "", false, 0, hidden_},
      {nullptr, nullptr, true, 0, other_},  // hidden: not viewable; orphan: no owner
      {"Orphan", nullptr, false, 0, 0},
      {"Editor \xe2\x80\x94 notes.txt", nullptr, false, 0, editor_},
      {"*notes*", "xclient", true, client, editor_},
      {"editor*", nullptr, false, 0, 0},  // case-sensitive
      {nullptr, nullptr, false, client, hidden_},
      {nullptr, nullptr, true, client, editor_},
      {nullptr, "xcl*", true, 0, editor_},
      {nullptr, "XCLIENT", false, 0, 0},
      {"Other", nullptr, false, getpid(), other_},
      {"Other", nullptr, false, client, 0},
      {nullptr, nullptr, false, 0x7ffffff0, 0},  // a process without windows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.title ? c.title : "(null)") << " / " << (c.owner ? c.owner : "(null)")
                                    << " / " << c.on_screen << " / " << c.pid);
    EXPECT_EQ(Platform_FindWindow(c.title, c.owner, c.on_screen, c.pid), c.found);
  }
}

TEST_F(FindWindow, SeesATitleChangedByAnotherClient) {
  // xprop is a separate X client, so the new title is seen only if it is read from the server at
  // the time of the call. The old title must no longer match.
  ASSERT_TRUE(test::RunCommand("xprop -id " + std::to_string(editor_) +
                               " -f _NET_WM_NAME 8u -set _NET_WM_NAME 'Renamed \xc3\xa9'"));
  EXPECT_EQ(Platform_FindWindow("Renamed \xc3\xa9", nullptr, true, 0), editor_);
  EXPECT_EQ(Platform_FindWindow("Editor*", nullptr, false, 0), 0u);
}

TEST(FindWindowWithoutDisplay, FindsNothing) {
  // The cast gives the list one element type; a bare nullptr would not deduce together with the
  // string literals. Null unsets the variable.
  for (const char* display : {static_cast<const char*>(nullptr), "", ":4095"}) {
    SCOPED_TRACE(display ? display : "(unset)");
    test::ScopedEnv variable("DISPLAY", display);
    EXPECT_EQ(Platform_FindWindow(nullptr, nullptr, false, 0), 0u);
  }
}

}  // namespace
