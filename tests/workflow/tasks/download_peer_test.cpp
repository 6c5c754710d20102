// The Download task against nginx (lengths, ranges, probes, refused ranges)
// and a scripted python3 server (failing statuses, hostile names), with the
// retry waits on the fake clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/trust/authenticate.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/support/fake_time.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/other_user.h"
#include "tests/support/python_http_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"

namespace {

// The same size and seed give the same bytes on each run, so a failure can be repeated.
std::string Bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Brings up the web and file services around each test, with the authentication setting switched
// off for that time.
class DownloadPeerTest : public test::TasksTest {
 protected:
  DownloadPeerTest() : security_(Authenticate_Enabled()) {
    Authenticate_SetEnabled(false);
    WebGet_Init();
    AsyncFile_Init();
  }
  // Settles first, so work still queued finds its services in place. The connection pool is then
  // shut down before the file and web services are removed, and the saved setting comes back last.
  ~DownloadPeerTest() override {
    Settle();
    core::WebPool::Get().Shutdown();
    AsyncFile_Remove();
    WebGet_Remove();
    Authenticate_SetEnabled(security_);
  }

  // `extra` adds members to the task and must start with a comma. The URL and path go in
  // unescaped, so they must hold no quotes or backslashes.
  std::string Document(const std::string& url, const std::string& output, const std::string& extra = "") {
    return R"({"main": {"type": "Download", "url": ")" + url + R"(", "outputPath": ")" + output + "\"" + extra +
           "}}";
  }

  // Drives the main loop in short real waits until `done` or 20 s.
  void Drive(const std::function<bool()>& done, int milliseconds = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Returns in the same way whether `done` held or the time ran out, so callers have to check
    // the outcome themselves.
    while (!done() && std::chrono::steady_clock::now() < end) {
      main_.PumpUntil(
          [&] {
            // Notifications are processed on each check, as a task may need them to move on.
            NotificationCenter_Process();
            return done();
          },
          20);
    }
  }

  // For tasks that depend on a real transfer. After a timeout the run is still finished, and its
  // `completed` member tells the two apart.
  test::TaskRun RunToEnd(const std::string& json) {
    test::TaskRun run = Begin(json);
    Drive([&] { return Task_IsCompleted(run.task); });
    return Finish(std::move(run));
  }

  // nginx's access log lines, "METHOD PATH STATUS BYTES", once `count`
  // are there.
  std::vector<std::string> Access(size_t count) { return test::AccessLogLines(dir_ / "access.log", count); }

  // Logs in the short form that Access compares. Under /norange/, max_ranges 0 makes nginx ignore
  // range requests and send the whole file.
  test::NginxPeer Nginx() {
    return test::NginxPeer({.server = "access_log " + (dir_ / "access.log") + " short;\n"
                                      "location /norange/ { max_ranges 0; }\n",
                            .http = "log_format short '$request_method $uri $status $body_bytes_sent';"});
  }

  test::TempDir dir_;
  test::TempDir out_;
  const bool security_;
};

TEST_F(DownloadPeerTest, LocalFileAgainstTheServersLength) {
  // 3 * 1024 * 1024 + 17 = 3145745 bytes. The odd size makes the halves unequal: resuming from
  // 1572872 leaves 1572873 to fetch.
  const std::string body = Bytes(3 * 1024 * 1024 + 17, 1);
  // `access` lists the requests expected in order. An equal file costs one HEAD; a larger one is
  // fetched anew; half a file is completed with a 206. Without range support the resumed GET is
  // answered with 200, and a second GET starts from the beginning.
  struct Case {
    const char* name;
    std::string local;  // "-" for no local file
    const char* path;
    const char* log;
    std::vector<std::string> access;
  } cases[] = {
      {"none", "-", "/a.bin", "Saving to", {"GET /a.bin 200 3145745"}},
      {"equal", body, "/a.bin", "File already exists at", {"HEAD /a.bin 200 0"}},
      {"larger", body + "xx", "/a.bin", "Output file too large (3145747 > 3145745)",
       {"HEAD /a.bin 200 0", "GET /a.bin 200 3145745"}},
      {"half", body.substr(0, body.size() / 2), "/a.bin", "Resuming download from 1572872",
       {"HEAD /a.bin 200 0", "GET /a.bin 206 1572873"}},
      {"half, no ranges", body.substr(0, 1000), "/norange/a.bin",
       "Partial resume not supported due to no range request support",
       {"HEAD /norange/a.bin 200 0", "GET /norange/a.bin 200 3145745", "GET /norange/a.bin 200 3145745"}},
  };
  test::NginxPeer nginx = Nginx();
  ASSERT_TRUE(nginx.ok()) << nginx.failure();
  std::filesystem::create_directories(nginx.root() + "norange");
  test::WriteFile(nginx.root() + "a.bin", body);
  test::WriteFile(nginx.root() + "norange/a.bin", body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = out_ / "a.bin";
    // Clears what the previous case downloaded, so that "none" and the others start from exactly
    // the local file they describe.
    std::filesystem::remove(output);
    if (c.local != "-") {
      test::WriteFile(output, c.local);
      // As an earlier attempt left it: stamped with the server's time.
      std::filesystem::last_write_time(output, std::filesystem::last_write_time(nginx.root() + "a.bin"));
    }
    // Emptied for each case, so the lines counted below belong to it alone.
    test::WriteFile(dir_ / "access.log", "");
    // The output path ends in a slash, so the file name a.bin is taken from the URL.
    test::TaskRun run = RunToEnd(Document(nginx.Url(c.path), out_ / "", R"(, "allowResume": true)"));
    ASSERT_TRUE(run.completed);
    EXPECT_TRUE(run.errors.empty()) << run.status;
    EXPECT_TRUE(run.log.Has(c.log));
    EXPECT_EQ(test::ReadFile(output), body);
    std::vector<std::string> access = Access(c.access.size());
    // A transfer aborted after its headers may log part of its body.
    if (std::string(c.name) == "half, no ranges" && access.size() == 3) access[1] = c.access[1];
    EXPECT_EQ(access, c.access);
    EXPECT_NE(run.status.find("\"outputPath\":\"" + output + "\""), std::string::npos) << run.status;
    EXPECT_NE(run.status.find("\"outputFilename\":\"a.bin\""), std::string::npos) << run.status;
    EXPECT_NE(run.status.find("\"responseCode\":"), std::string::npos) << run.status;
    EXPECT_NE(run.status.find("\"supportResume\":true"), std::string::npos) << run.status;
  }
}

TEST_F(DownloadPeerTest, AFileAnotherUserLeftIsNeverTakenForTheDownload) {
  if (const std::string why = test::OtherUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string body = Bytes(64 * 1024, 2);
  test::NginxPeer nginx = Nginx();
  ASSERT_TRUE(nginx.ok()) << nginx.failure();
  test::WriteFile(nginx.root() + "a.bin", body);
  // nobody's downloads folder, open to all as a shared one would be, with a
  // file of the served size and time already in it.
  ASSERT_EQ(chmod(out_.path().c_str(), 0755), 0);
  const std::string folder = out_ / "downloads", output = folder + "/a.bin";
  // Same length as the served body but different bytes. With the time copied as well, size and
  // time match the "equal" case above, and just the owner differs.
  const std::string planted(body.size(), 'p');
  test::WriteFile(out_ / "planted", planted);
  ASSERT_EQ(chmod((out_ / "planted").c_str(), 0644), 0);
  ASSERT_TRUE(test::MakeNobodysFolder(folder, 0777));
  // Copied by the other user, so that the file belongs to that user and not to the test.
  ASSERT_TRUE(test::RunAsNobody("cp '" + out_.path() + "planted' '" + output + "'"));
  std::filesystem::last_write_time(output, std::filesystem::last_write_time(nginx.root() + "a.bin"));
  test::WriteFile(dir_ / "access.log", "");
  test::TaskRun run = RunToEnd(Document(nginx.Url("/a.bin"), folder + "/", R"(, "allowResume": true)"));
  ASSERT_TRUE(run.completed);
  EXPECT_TRUE(run.errors.empty()) << run.status;
  EXPECT_FALSE(run.log.Has("File already exists at"));
  EXPECT_EQ(test::ReadFile(output), body);
  // There is no HEAD, so the file was not even considered for resuming; the whole body is fetched
  // and replaces it.
  EXPECT_EQ(Access(1), std::vector<std::string>{"GET /a.bin 200 65536"});
}

// Two retries mean three requests: the first, one at once, and one after 15 seconds on the fake
// clock.
TEST_F(DownloadPeerTest, FailuresRetryAtOnceThenAfterFifteenSeconds) {
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  server.Answer("/gone.zip", {{.status = 404, .body = "no"}});
  test::FakeTime clock;
  test::TaskRun run = Begin(Document(server.Url("/gone.zip"), out_ / "", R"(, "maxRetries": 2)"));
  // Drives the loop until the line is in the log and reports whether it came, so a timeout fails
  // the expectation.
  auto waited = [&](const char* line) {
    Drive([&] { return run_log_.Has(line); });
    return run_log_.Has(line);
  };
  EXPECT_TRUE(waited("Waiting for retry 0.00s (0/2)"));
  EXPECT_TRUE(waited("Waiting for retry 15.00s (1/2)"));
  // The 15-second wait is announced after the second request has failed, so exactly two have
  // arrived here.
  EXPECT_EQ(server.Count("/gone.zip"), 2);
  clock.Advance(14);
  // Gives an early retry 300 ms of real time to show itself while the fake clock stands at 14 of
  // 15 seconds.
  Drive([&] { return server.Count("/gone.zip") > 2; }, 300);
  EXPECT_EQ(server.Count("/gone.zip"), 2) << "retried before its time";
  clock.Advance(1);
  Drive([&] { return Task_IsCompleted(run.task); });
  EXPECT_EQ(server.Count("/gone.zip"), 3);
  run = Finish(std::move(run));
  EXPECT_TRUE(run.completed);
  EXPECT_FALSE(run.errors.empty());
  // The limit is used up after the third request, so no further wait is announced.
  EXPECT_FALSE(run.log.Has("Waiting for retry 30.00s"));
}

TEST_F(DownloadPeerTest, UnsafeNamesAndPlantedLinksWriteNothingOutside) {
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  server.Answer("/x/%2e%2e%2fescape", {{.body = "evil"}});
  server.Answer("/x/..%2Fescape", {{.body = "evil"}});
  server.Answer("/x/linked", {{.body = "evil"}});
  // Decoded, both paths end in "../escape", which from inner/ would land in the folder above. The
  // name is refused before anything is sent, so the server counts no request.
  for (const char* path : {"/x/%2e%2e%2fescape", "/x/..%2Fescape"}) {
    SCOPED_TRACE(path);
    test::TaskRun run = RunToEnd(Document(server.Url(path), out_ / "inner/"));
    EXPECT_TRUE(run.HasError("Task_Error_InvalidArg"));
    EXPECT_EQ(server.Count(path), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(out_ / "escape"));

  // The task names the file: a suggested name never does.
  server.Answer("/x/named.bin", {{.headers = {{"Content-Disposition", "attachment; filename=\"../other.bin\""}},
                                  .body = "named"}});
  EXPECT_TRUE(RunToEnd(Document(server.Url("/x/named.bin"), out_ / "inner/")).errors.empty());
  EXPECT_EQ(test::ReadFile(out_ / "inner/named.bin"), "named");
  EXPECT_FALSE(std::filesystem::exists(out_ / "other.bin"));
  EXPECT_FALSE(std::filesystem::exists(out_ / "inner/other.bin"));

  test::WriteFile(dir_ / "victim", "keep");
  // inner/ is there by now because the named.bin download was saved into it; the test does not
  // create it, so this step has to stay after that one.
  std::filesystem::create_symlink(dir_ / "victim", out_ / "inner/linked");
  // With no retries allowed, the first failure ends the task and no real 15-second wait follows.
  test::TaskRun run = RunToEnd(Document(server.Url("/x/linked"), out_ / "inner/", R"(, "maxRetries": 0)"));
  EXPECT_TRUE(run.completed);
  EXPECT_FALSE(run.errors.empty());
  EXPECT_EQ(test::ReadFile(dir_ / "victim"), "keep");
}

TEST_F(DownloadPeerTest, AFullDiskEndsWithoutRetrying) {
  test::PythonHttpPeer server;
  ASSERT_TRUE(server.ok());
  server.Answer("/big", {{.body = Bytes(512 * 1024, 2)}});
  // On Linux, writes to /dev/full fail with "no space left", which stands for a full disk without
  // filling one.
  test::TaskRun run = RunToEnd(Document(server.Url("/big"), "/dev/full"));
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.log.Has("Not enough disk space to retry"));
  EXPECT_EQ(server.Count("/big"), 1);
  EXPECT_FALSE(run.errors.empty());
}

TEST_F(DownloadPeerTest, PauseResumeAndSkip) {
  const std::string body = Bytes(4 * 1024 * 1024, 3);
  // At 2 MiB a second the 4 MiB body takes about two seconds, which leaves time to pause or skip
  // in the middle.
  test::NginxPeer nginx({.server = "location / { limit_rate 2m; }"});
  ASSERT_TRUE(nginx.ok()) << nginx.failure();
  test::WriteFile(nginx.root() + "slow.bin", body);
  const std::string output = out_ / "slow.bin";
  test::TaskRun run = Begin(Document(nginx.Url("/slow.bin"), output, R"(, "allowResume": true)"));
  // The notifications name their task by its address, passed as a char pointer; it is not text.
  const char* task = reinterpret_cast<const char*>(run.task);
  // Waits until some bytes are on disk, so that there is something to resume from.
  Drive([&] { return std::filesystem::exists(output) && std::filesystem::file_size(output) > 0; });
  NotificationCenter_Fire("Task", "Pause", task, nullptr);
  // The condition is never true, so this simply runs the loop for 500 ms.
  Drive([] { return false; }, 500);  // the paused task sits a moment
  EXPECT_FALSE(Task_IsCompleted(run.task));
  const auto paused_size = std::filesystem::file_size(output);
  EXPECT_LT(paused_size, body.size());
  NotificationCenter_Fire("Task", "Resume", task, nullptr);
  Drive([&] { return Task_IsCompleted(run.task); });
  run = Finish(std::move(run));
  EXPECT_TRUE(run.errors.empty()) << run.status;
  EXPECT_TRUE(run.log.Has("Resuming download from"));
  EXPECT_EQ(test::ReadFile(output), body);

  // Without this, the wait for the file below would be met at once by the finished download.
  std::filesystem::remove(output);
  run = Begin(Document(nginx.Url("/slow.bin"), output, R"(, "allowSkip": true)"));
  Drive([&] { return std::filesystem::exists(output); });
  NotificationCenter_Fire("Task", "Skip", reinterpret_cast<const char*>(run.task), nullptr);
  Drive([&] { return Task_IsCompleted(run.task); });
  run = Finish(std::move(run));
  EXPECT_TRUE(run.completed);
  // A skipped download counts as completed without an error; the status alone marks it as skipped.
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(run.log.Has("Re-configuring for ability to skip download"));
  EXPECT_NE(run.status.find("\"skipped\":true"), std::string::npos) << run.status;
  EXPECT_NE(run.status.find("\"supportSkip\":true"), std::string::npos) << run.status;
}

TEST_F(DownloadPeerTest, MissingArgumentsAndNamelessUrls) {
  // Run is enough here, as these tasks fail on their arguments before any transfer starts.
  EXPECT_TRUE(Run(R"({"main": {"type": "Download", "outputPath": "/tmp/x"}})").HasError("Task_Error_MissingArg"));
  EXPECT_TRUE(Run(R"({"main": {"type": "Download", "url": "http://127.0.0.1:1/a"}})")
                  .HasError("Task_Error_MissingArg"));
  // Neither the URL, which ends in a slash, nor the output folder supplies a file name.
  test::TaskRun run = Run(Document("http://127.0.0.1:1/", out_ / ""));
  EXPECT_TRUE(run.HasError("Task_Error_InvalidArg"));
  EXPECT_TRUE(run.log.Has("Filename not specified in output path or url"));
}

}  // namespace
