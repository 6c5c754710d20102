/*
 * Drives the script classes of the core through the JSON bridge. A test creates an object by class
 * name, sends requests to its id and compares the answers with fixed values or with what tools
 * such as python3, stat, df and sha256sum report. Most tests give RunTable a list of calls that
 * run in order on one object, so a row may depend on the rows above it. Results that come later,
 * such as a child's exit or a finished hash, are awaited by pumping passes until a notification
 * has arrived.
 */
#include "core/interop/coreinterop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <sys/wait.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-error.h"
#include "core/web/analytics.h"
#include "core/web/webget.h"
#include "tests/core/interop/interop_fixture.h"
#include "tests/core/process/launch_support.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace {

// Expected text must list its keys in sorted order, as the getCredential row does: password,
// returnValue, username.
struct Call {
  std::string request;   // the JSON request
  std::string expected;  // python's compact, key-sorted reading of the answer; "" when the call must fail
};

class CoreInteropTest : public test::InteropTest {
 protected:
  // Registers the factory under test before any test body runs; the classes created below come
  // from it.
  CoreInteropTest() { Interop_Add("host", nullptr, nullptr, CoreInterop_CreateInstance, nullptr, nullptr); }

  std::string Make(const char* class_name) {
    // For classes that must exist. Tests that expect a refusal call Create() directly and compare
    // with "".
    const std::string id = Create(class_name);
    EXPECT_FALSE(id.empty()) << class_name;
    return id;
  }

  // The answer of one request, or "" when the call failed.
  static std::string Ask(const std::string& id, const std::string& request) {
    // A call that succeeded without writing anything would read as "" too, so to these tests an
    // empty answer means failure.
    std::ostringstream out;
    return Interop_DispatchInvokeJSON(id.c_str(), request.c_str(), &out) ? out.str() : "";
  }

  // Runs the calls in order on one object; python reads every answer.
  void RunTable(const std::string& id, const std::vector<Call>& calls) {
    std::vector<std::string> answers;
    // Maps each answer back to its call, since calls meant to fail leave none. With three calls of
    // which the second must fail, answered is {0, 2}, and read[1] is compared with calls[2].
    std::vector<size_t> answered;
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::string answer = Ask(id, calls[i].request);
      if (calls[i].expected.empty()) {
        EXPECT_EQ(answer, "") << calls[i].request;
        continue;
      }
      EXPECT_NE(answer, "") << calls[i].request;
      // The failure has been recorded above; "null" keeps the batch valid JSON and the other
      // answers in their places.
      answers.push_back(answer.empty() ? "null" : answer);
      answered.push_back(i);
    }
    const std::vector<std::string> read = StrictJSON(answers);
    // Guards the loop below, which uses one index for both lists.
    ASSERT_EQ(read.size(), answered.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], calls[answered[i]].expected) << calls[answered[i]].request;
  }

  // Passes until `done`; false after 10 s.
  bool PassUntil(const std::function<bool()>& done) {
    // The steady clock is not moved by changes to the system time, so the limit stays 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the clock, so one that already holds needs no pass, and one
    // met by the last pass still counts.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
    }
    return true;
  }

  // Turns text into a JSON string by escaping quotes and backslashes: -a "b c" becomes "-a \"b
  // c\"". Control characters go through unchanged, so text that holds them needs its own escaping,
  // as the refused targets below show.
  static std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // Each test runs on a fixture object of its own, and so in a directory of its own.
  test::TempDir dir_;
};

// Takes finished JSON, so a string needs its quotes: Value("0") is {"returnValue":0}, while
// Value("\"0\"") would expect a string.
std::string Value(const std::string& json) { return "{\"returnValue\":" + json + "}"; }
// Command output ends in a line break that the answers do not have. No output at all becomes "",
// so the comparison that follows fails instead of the access.
std::string Trim(const std::optional<std::string>& text) {
  if (!text.has_value()) return "";
  std::string s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST_F(CoreInteropTest, UnknownClassesAreDeclinedAndNamesAreCaseSensitive) {
  EXPECT_EQ(Create("QVR.process"), "");
  EXPECT_EQ(Create("QVR.analytics"), "");
  const std::string first = Make("QVR.Platform");
  const std::string second = Make("QVR.Platform");
  EXPECT_NE(first, second);
  // The second argument asks for a certain id, which the new object must take over unchanged.
  EXPECT_EQ(Create("QVR.Platform", "0123456789abcdef0123456789abcdef"), "0123456789abcdef0123456789abcdef");
}

TEST_F(CoreInteropTest, AnalyticsIsTheSingletonAndItsMethodsReachIt) {
  core::Analytics& analytics = core::Analytics::Get();
  analytics.Startup();
  const std::string id = Make("QVR.Analytics");
  EXPECT_EQ(Make("QVR.Analytics"), id);
  // The script object is the native singleton itself, so both report one id, and the session and
  // machine ids below can be compared with the native getters.
  EXPECT_EQ(id, analytics.GetInstanceId());
  // The order matters: the same kind of event is answered true at first and false once setEnabled
  // has turned sending off. info may be an object or its JSON text, but an event without it is a
  // failed call and not a false answer.
  RunTable(id, {
                   {R"({"method":"sendEvent","eventName":"Page","info":{"view":"home"}})", Value("true")},
                   {R"({"method":"sendEvent","eventName":"Page","info":"{\"view\":\"json\"}"})", Value("true")},
                   {R"({"method":"sendEvent","eventName":"Page"})", ""},
                   {R"({"method":"extend","info":{"channel":"beta"}})", Value("true")},
                   {R"({"method":"getSessionId"})", Value(Quoted(analytics.GetSessionId()))},
                   {R"({"method":"getMachineId"})", Value(Quoted(analytics.GetMachineId()))},
                   {R"({"method":"setKey","key":"k"})", Value("true")},
                   {R"({"method":"setEndpoint","endpoint":"http://127.0.0.1:9/track/"})", Value("true")},
                   {R"({"method":"setEnabled","enabled":false})", Value("true")},
                   {R"({"method":"sendEvent","eventName":"Page","info":{}})", Value("false")},
               });
  analytics.Shutdown();
}

TEST_F(CoreInteropTest, WebGetEditsTheRewriteRules) {
  WebGet_Init();
  const std::string id = Make("QVR.WebGet");
  EXPECT_EQ(Make("QVR.WebGet"), id);
  RunTable(id, {
                   {R"({"method":"redirectAdd","name":"cdn","flags":1,"mutable":true,"pattern":"^http://a/",)"
                    R"("replacement":"http://{host}/","compileOptions":0,"subOptions":0})",
                    Value("true")},
                   {R"({"method":"redirectAddMacro","key":"host","value":"b"})", Value("true")},
                   {R"({"method":"redirect","flags":1,"url":"http://a/x"})", Value(R"("http://b/x")")},
                   {R"({"method":"redirectRemoveMacro","key":"host"})", Value("true")},
                   {R"({"method":"redirectRemove","name":"cdn"})", Value("true")},
                   {R"({"method":"redirect","flags":1,"url":"http://a/x"})", Value(R"("http://a/x")")},
                   {R"({"method":"redirectClearAll"})", Value("true")},
                   {R"({"method":"redirectRemove"})", ""},
               });
  WebGet_Remove();
}

TEST_F(CoreInteropTest, ProcessSettingsAndPipes) {
  const std::string id = Make("QVR.Process");
  // Each setter is answered with whether the value was taken. The digest type must be spelled
  // "SHA256", and the digest itself comes back in lower case. An unknown pipe id is a handled call
  // answered false, while a missing argument or an unknown method fails the call. Before a launch,
  // the id and the running time are 0 and no pipe is set, so getStdout gives {}.
  RunTable(id, {
                   {R"({"method":"setApplicationName","applicationName":"/bin/true"})", Value("true")},
                   {R"({"method":"getApplicationName"})", Value("\"/bin/true\"")},
                   {R"({"method":"setArguments","arguments":"-a \"b c\""})", Value("true")},
                   {R"({"method":"getArguments"})", Value("\"-a \\\"b c\\\"\"")},
                   {R"({"method":"setWorkingDirectory","workingDirectory":"/tmp"})", Value("true")},
                   {R"({"method":"getWorkingDirectory"})", Value("\"/tmp\"")},
                   {R"({"method":"setShowWindow","showWindow":false})", Value("true")},
                   {R"({"method":"getShowWindow"})", Value("false")},
                   {R"({"method":"setElevationRights","elevationRights":2})", Value("true")},
                   {R"({"method":"getElevationRights"})", Value("2")},
                   {R"({"method":"setDigest","type":"SHA256","value":"ABCD"})", Value("true")},
                   {R"({"method":"getDigest"})", Value("\"abcd\"")},
                   {R"({"method":"setDigest","type":"SHA-256","value":"ab"})", Value("false")},
                   {R"({"method":"setDigest","type":"SHA256","value":""})", Value("true")},
                   {R"({"method":"setDigestTarget","digestTarget":"/bin/sh"})", Value("true")},
                   {R"({"method":"getDigestTarget"})", Value("\"/bin/sh\"")},
                   {R"({"method":"setAuthenticateTarget","authenticateTarget":""})", Value("true")},
                   {R"({"method":"getAuthenticateTarget"})", Value("\"\"")},
                   {R"({"method":"setAuthenticateCertStore","authenticateCertStore":"app"})", Value("true")},
                   {R"({"method":"getStdout"})", Value("{}")},
                   {R"({"method":"setStdout","stdout":{"instanceId":"nosuchpipe"}})", Value("false")},
                   {R"({"method":"getId"})", Value("0")},
                   {R"({"method":"getRunningTime"})", Value("0")},
                   {R"({"method":"setApplicationName"})", ""},
                   {R"({"method":"noSuchMethod"})", ""},
               });
  const std::string pipe = Make("QVR.Pipe");
  // Pipes are passed by reference, as an object with an instanceId, and the getter gives that same
  // reference back.
  EXPECT_EQ(Ask(id, "{\"method\":\"setStdout\",\"stdout\":{\"instanceId\":\"" + pipe + "\"}}"), Value("true"));
  EXPECT_EQ(Ask(id, R"({"method":"getStdout"})"), Value("{\"instanceId\":\"" + pipe + "\"}"));
}

TEST_F(CoreInteropTest, AProcessLaunchedByAScriptRunsAPythonChild) {
  if (!test::HaveProgram("python3")) GTEST_SKIP();
  test::LaunchScope scope(false, false);
  const std::string marker = dir_ / "ran";
  std::vector<std::string> events;
  // &events serves twice: it is handed to the callback as user, and it is the key by which
  // RemoveObservers finds the entry. The callback captures nothing and reaches the list through
  // that pointer alone.
  NotificationCenter_AddObserver("Process", "Complete", &events,
                                 [](void* user, const char*, const char* notification, const char*, void* info) {
                                   auto* list = static_cast<std::vector<std::string>*>(user);
                                   // Stays -1 if the notification has no "exitCode", which could
                                   // not be mistaken for the 3 expected below.
                                   int64_t code = -1;
                                   Dictionary_GetInt64ByKey(info, "exitCode", &code);
                                   list->push_back(std::string(notification) + " " + std::to_string(code));
                                   return true;
                                 });
  const std::string id = Make("QVR.Process");
  // The full path of the interpreter, so that the launch does not depend on a search.
  const std::string python = Trim(test::RunCommand("command -v python3"));
  Ask(id, "{\"method\":\"setApplicationName\",\"applicationName\":" + Quoted(python) + "}");
  // The text passes through C++, JSON and the argument splitter. Python receives -c, the script
  // and the marker path, which is sys.argv[1] because -c itself is argv[0]. The script uses single
  // quotes inside, since double quotes delimit the arguments. The file shows that the child ran,
  // and the exit code 3 that its status comes back.
  Ask(id, "{\"method\":\"setArguments\",\"arguments\":" +
              Quoted("-c \"import sys; open(sys.argv[1], 'w').write('x'); sys.exit(3)\" \"" + marker + "\"") + "}");
  EXPECT_EQ(Ask(id, R"({"method":"launch"})"), Value("true"));
  EXPECT_NE(Ask(id, R"({"method":"getId"})"), Value("0"));
  // An ASSERT, because events[0] below needs an entry.
  ASSERT_TRUE(PassUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events[0], "Complete 3");
  EXPECT_EQ(test::ReadFile(marker), "x");
  NotificationCenter_RemoveObservers(&events);
}

TEST_F(CoreInteropTest, PipeSettingsAndBase64Writes) {
  const std::string id = Make("QVR.Pipe");
  // write has three outcomes. A buffer that decodes, even to nothing, is answered false while the
  // pipe is not open. Text that is not base64 fails the call, as does a missing buffer.
  RunTable(id, {
                   {R"({"method":"setName","name":"scripted"})", Value("true")},
                   {R"({"method":"getName"})", Value("\"scripted\"")},
                   {R"({"method":"setBufferSize","bufferSize":4096})", Value("true")},
                   {R"({"method":"getBufferSize"})", Value("4096")},
                   {R"({"method":"setOpenExisting","openExisting":true})", Value("true")},
                   {R"({"method":"getOpenExisting"})", Value("true")},
                   // Not open: nothing written.
                   {R"({"method":"write","buffer":"aGVsbG8="})", Value("false")},
                   {R"({"method":"write","buffer":""})", Value("false")},
                   {R"({"method":"write","buffer":"!!!!"})", ""},
                   {R"({"method":"write"})", ""},
               });
}

TEST_F(CoreInteropTest, HashFileRunsOnThePassesAndMatchesSha256sum) {
  const std::string path = test::WriteBytes(dir_, "data", test::RandomBytes(200000, 11));
  std::string digest;
  // An empty digest means "not finished" to the wait below. A notification without a digest stores
  // "-", so the wait ends there and the comparison fails at once instead of after 10 seconds.
  NotificationCenter_AddObserver("HashFile", "Complete", &digest,
                                 [](void* user, const char*, const char*, const char*, void* info) {
                                   *static_cast<std::string*>(user) = Dictionary_GetStringByKey(info, "digest").value_or("-");
                                   return true;
                                 });
  const std::string id = Make("QVR.HashFile");
  // Here too the algorithm name takes no hyphen. The path and the algorithm are set before start,
  // which merely begins the work: the file size is known right away, while the digest arrives over
  // the passes pumped below.
  RunTable(id, {
                   {R"({"method":"setAlgorithm","algorithm":"sha-256"})", Value("false")},
                   {R"({"method":"setAlgorithm","algorithm":"sha256"})", Value("true")},
                   {"{\"method\":\"setPath\",\"path\":" + Quoted(path) + "}", Value("true")},
                   {R"({"method":"getPath"})", Value(Quoted(path))},
                   {R"({"method":"start"})", Value("true")},
                   {R"({"method":"getFileSize"})", Value("200000")},
               });
  ASSERT_TRUE(PassUntil([&] { return !digest.empty(); }));
  // sha256sum prints the digest and then the file name; cut keeps the first field.
  const std::string expected = Trim(test::RunCommand("sha256sum '" + path + "' | cut -d' ' -f1"));
  EXPECT_EQ(digest, expected);
  // The object still holds its result after the notification, and it must be the same digest.
  EXPECT_EQ(Ask(id, R"({"method":"getDigest"})"), Value(Quoted(expected)));
  EXPECT_EQ(Ask(id, R"({"method":"getBytesLeft"})"), Value("0"));
  NotificationCenter_RemoveObservers(&digest);
}

TEST_F(CoreInteropTest, FileSystemQueriesMatchThePeerTools) {
  const std::string file = dir_ / "file.txt";
  ASSERT_TRUE(test::WriteFile(file, "12345"));
  const std::string id = Make("QVR.FileSystem");
  const std::string mtime = Trim(test::RunCommand("stat -c %Y '" + file + "'"));
  // A missing file has size -1, which tells it from an empty one. removeExtension takes off the
  // last extension alone, so "b.tar.gz" becomes "b.tar", and pathParseDirectory keeps the closing
  // slash.
  RunTable(id, {
                   {"{\"method\":\"fileExists\",\"path\":" + Quoted(file) + "}", Value("true")},
                   {"{\"method\":\"fileGetSize\",\"path\":" + Quoted(file) + "}", Value("5")},
                   {"{\"method\":\"fileGetSize\",\"path\":" + Quoted(dir_ / "none") + "}", Value("-1")},
                   {"{\"method\":\"directoryExists\",\"path\":" + Quoted(dir_.path()) + "}", Value("true")},
                   {"{\"method\":\"pathParseName\",\"path\":\"/a/b.tar.gz\",\"removeExtension\":true}",
                    Value("\"b.tar\"")},
                   {"{\"method\":\"pathParseExtension\",\"path\":\"/a/b.txt\",\"includeDot\":true}",
                    Value("\".txt\"")},
                   {"{\"method\":\"pathParseDirectory\",\"path\":\"/a/b.txt\"}", Value("\"/a/\"")},
                   {"{\"method\":\"pathCompare\",\"path\":\"/A/b\",\"comparePath\":\"/a/B\",\"ignoreCase\":true}",
                    Value("true")},
                   {"{\"method\":\"directoryIsEmpty\",\"path\":" + Quoted(dir_.path()) + "}", Value("false")},
               });
  const std::string modified = Ask(id, "{\"method\":\"getModifiedTime\",\"path\":" + Quoted(file) + "}");
  // {"returnValue": is 15 characters long, so the number starts at index 15, and stod stops at the
  // closing brace. The cast drops the fraction of a second, since stat's %Y counts whole seconds.
  EXPECT_EQ(static_cast<long>(std::stod(modified.substr(15))), std::stol(mtime));
  const std::string free_answer = Ask(id, "{\"method\":\"getFreeDiskSpace\",\"path\":" + Quoted(dir_.path()) + "}");
  // -B1 makes df count in bytes, and tail drops its heading line.
  const std::string df = Trim(test::RunCommand("df -B1 --output=avail '" + dir_.path() + "' | tail -1"));
  const double ours = std::stod(free_answer.substr(15));
  const double theirs = std::stod(df);
  // Other programs can write to the disk between the two readings, so they may differ by 1 percent
  // plus 16 MiB.
  EXPECT_NEAR(ours, theirs, theirs * 0.01 + 16 * 1048576.0);
}

TEST_F(CoreInteropTest, FileSystemChangesAndRefusedTargets) {
  const std::string id = Make("QVR.FileSystem");
  const std::string sub = dir_ / "sub";
  const std::string copy = dir_ / "copy.txt";
  const std::string moved = dir_ / "moved.txt";
  ASSERT_TRUE(test::WriteFile(dir_ / "a.txt", "abc"));
  // Two kinds of answers: methods that return an error code say 0 on success, the others say true.
  // Each row works on what the rows before it made: the copy is renamed, and then erased under its
  // new name.
  RunTable(id, {
                   {"{\"method\":\"directoryCreate\",\"path\":" + Quoted(sub) + "}", Value("0")},
                   {"{\"method\":\"fileCopy\",\"sourceFilename\":" + Quoted(dir_ / "a.txt") +
                        ",\"targetFilename\":" + Quoted(copy) + ",\"failIfExists\":true}",
                    Value("true")},
                   {"{\"method\":\"fileRename\",\"sourceFilename\":" + Quoted(copy) +
                        ",\"targetFilename\":" + Quoted(moved) + "}",
                    Value("true")},
                   {"{\"method\":\"fileErase\",\"path\":" + Quoted(moved) + "}", Value("0")},
                   {"{\"method\":\"directoryErase\",\"path\":" + Quoted(sub) + "}", Value("0")},
               });
  EXPECT_FALSE(std::filesystem::exists(sub));
  EXPECT_FALSE(std::filesystem::exists(moved));
  // A link into a system tree, and one to a file the erase must not follow.
  const std::string into_etc = dir_ / "etc-link";
  ASSERT_EQ(symlink("/etc", into_etc.c_str()), 0);
  const std::string keep = dir_ / "keep.txt";
  ASSERT_TRUE(test::WriteFile(keep, "keep"));
  const std::string file_link = dir_ / "file-link";
  ASSERT_EQ(symlink(keep.c_str(), file_link.c_str()), 0);
  // Refusals by the methods that return a code carry EPERM on top of the base for errno values.
  const std::string refused = std::to_string(kPlatformErrnoBase + EPERM);
  const std::string home = Platform_GetUserHome();
  // Covers system trees, a relative path, a path with "..", the root, the home directory, a way
  // into /etc through a link, and a path with a zero byte inside. That last one needs its length
  // of 14, or the string would end at "/tmp/a". These are real places on the machine that runs the
  // test, and only the refusal keeps the calls from acting on them, so choose additions with care.
  const std::vector<std::string> targets = {
      "/etc/tarnex-test", "relative/file", dir_ / "sub/../../x", "/", home, "/usr/lib/x", "/var/lib/x",
      "/lib64/x", "/var/tmp", into_etc + "/tarnex-test", "/proc/self/x", std::string("/tmp/a\0/../etc", 14)};
  std::vector<Call> calls;
  for (const std::string& target : targets) {
    std::string json = "\"";
    for (char c : target) json += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    json += "\"";
    // Each target goes through six methods. The first three answer with the error code, the others
    // with false.
    calls.push_back({"{\"method\":\"fileErase\",\"path\":" + json + "}", Value(refused)});
    calls.push_back({"{\"method\":\"directoryCreate\",\"path\":" + json + "}", Value(refused)});
    calls.push_back({"{\"method\":\"directoryErase\",\"path\":" + json + "}", Value(refused)});
    calls.push_back({"{\"method\":\"setGroup\",\"path\":" + json + ",\"type\":\"root\"}", Value("false")});
    calls.push_back({"{\"method\":\"fileCopy\",\"sourceFilename\":" + Quoted(keep) + ",\"targetFilename\":" + json +
                         ",\"failIfExists\":false}",
                     Value("false")});
    // Here the target is the source: moving something out of a refused place must be declined just
    // like writing into it.
    calls.push_back({"{\"method\":\"fileRename\",\"sourceFilename\":" + json + ",\"targetFilename\":" +
                         Quoted(dir_ / "r") + "}",
                     Value("false")});
  }
  // Erasing a link removes the link itself. The checks after the table show that the file it
  // points to still has its content.
  calls.push_back({"{\"method\":\"fileErase\",\"path\":" + Quoted(file_link) + "}", Value("0")});
  // /var/tmp itself is among the refused targets, but a new directory below it is allowed.
  // substr(5) takes off a leading "/tmp/", so this relies on the test directory lying there.
  calls.push_back({"{\"method\":\"directoryCreate\",\"path\":\"/var/tmp/" + std::string(dir_.path().substr(5)) +
                       "ok\"}",
                   Value("0")});
  RunTable(id, calls);
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
  EXPECT_EQ(test::ReadFile(keep), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(file_link));
  // Removes the top directory made under /var/tmp. For a path such as "/tmp/t1/" the next slash is
  // at index 7, so 7 - 5 = 2 characters are taken and "/var/tmp/t1" goes with its content.
  std::filesystem::remove_all("/var/tmp/" + dir_.path().substr(5, dir_.path().find('/', 5) - 5));
}

TEST_F(CoreInteropTest, PlatformAnswersMatchThePeerTools) {
  const std::string id = Make("QVR.Platform");
  // A FIFO with no writer: opening it for reading would wait for one.
  const std::string fifo = dir_ / "certificate.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string machine = Trim(test::RunCommand("uname -m"));
  // The machine names that count as 64-bit here; on any other 64-bit machine the test would expect
  // "32" until its name is added.
  const bool wide = machine == "x86_64" || machine == "aarch64" || machine == "arm64";
  // Set natively in this process, so the first read through the bridge shows that both use one
  // environment. The 1 replaces a value that may already be there.
  setenv("TARNEX_SCRIPT_VALUE", "v1", 1);
  // The variable goes from v1 to v2 and is then removed. LD_PRELOAD and LD_LIBRARY_PATH steer the
  // dynamic loader, GCONV_PATH the loading of conversion modules, and BASH_ENV and ENV name files
  // that shells read at start, so scripts may not set them; removing LD_PRELOAD is declined as
  // well. A name that is empty or contains "=" cannot name a variable. The process ids are
  // compared with those of the test itself, since the bridge runs in the same process.
  RunTable(id, {
                   {R"({"method":"getUserName"})", Value(Quoted(Trim(test::RunCommand("id -un"))))},
                   {R"({"method":"getBitness"})", Value(wide ? "64" : "32")},
                   {R"({"method":"getCurrentProcessId"})", Value(std::to_string(getpid()))},
                   {R"({"method":"getParentProcessId","id":)" + std::to_string(getpid()) + "}",
                    Value(std::to_string(getppid()))},
                   {R"({"method":"getEnvironmentVariable","name":"TARNEX_SCRIPT_VALUE"})", Value("\"v1\"")},
                   {R"({"method":"setEnvironmentVariable","name":"TARNEX_SCRIPT_VALUE","value":"v2"})", Value("true")},
                   {R"({"method":"getEnvironmentVariable","name":"TARNEX_SCRIPT_VALUE"})", Value("\"v2\"")},
                   {R"({"method":"unsetEnvironmentVariable","name":"TARNEX_SCRIPT_VALUE"})", Value("true")},
                   {R"({"method":"setEnvironmentVariable","name":"LD_PRELOAD","value":"/tmp/x.so"})", Value("false")},
                   {R"({"method":"setEnvironmentVariable","name":"LD_LIBRARY_PATH","value":"/tmp"})", Value("false")},
                   {R"({"method":"setEnvironmentVariable","name":"GCONV_PATH","value":"/tmp"})", Value("false")},
                   {R"({"method":"setEnvironmentVariable","name":"BASH_ENV","value":"/tmp/x"})", Value("false")},
                   {R"({"method":"setEnvironmentVariable","name":"ENV","value":"/tmp/x"})", Value("false")},
                   {R"({"method":"setEnvironmentVariable","name":"A=B","value":"c"})", Value("false")},
                   {R"({"method":"setEnvironmentVariable","name":"","value":"c"})", Value("false")},
                   {R"({"method":"unsetEnvironmentVariable","name":"LD_PRELOAD"})", Value("false")},
                   {R"({"method":"getCredential","target":"none"})",
                    R"({"password":"","returnValue":false,"username":""})"},
                   // "description" names the entry; a second removal finds none.
                   {R"({"method":"createShortcut","executable":"/bin/sh","parameter":"-c true","iconId":0,"location":")" +
                        dir_.path() + R"(","description":"d","iconLocation":"","flags":0})",
                    Value("true")},
                   {R"({"method":"removeShortcut","location":")" + dir_.path() + R"(","description":"d"})", Value("true")},
                   {R"({"method":"removeShortcut","location":")" + dir_.path() + R"(","description":"d"})", Value("false")},
                   {R"({"method":"getDataStore"})", Value("\"\"")},
                   {R"({"method":"authenticateX509","certStoreName":"app","path":"/bin/sh"})", Value("false")},
                   {R"({"method":"authenticateX509","certStoreName":"app","path":")" + fifo + R"("})", Value("false")},
                   {R"({"method":"findProcess","path":"*/no-such-program-here"})", Value("-1")},
               });
  // Asked natively, to show that the script's removal reached the environment of the process.
  EXPECT_EQ(getenv("TARNEX_SCRIPT_VALUE"), nullptr);
}

TEST_F(CoreInteropTest, TimeToRFC1123MatchesPythonsHttpDate) {
  const std::string id = Make("QVR.Platform");
  const std::vector<double> dates = {0, 951782400, 1700000000.75, 4102444799};
  std::vector<std::vector<uint8_t>> inputs;
  std::vector<std::string> ours;
  for (double date : dates) {
    std::ostringstream request;
    // The default of 6 digits would send 1700000000.75 as 1.7e+09. With 17 digits, a double
    // survives the way through text.
    request.precision(17);
    request << "{\"method\":\"timeToRFC1123\",\"date\":" << date << "}";
    ours.push_back(Ask(id, request.str()));
    std::ostringstream text;
    text.precision(17);
    text << date;
    const std::string digits = text.str();
    // Python gets the same digits as the request, so both sides convert the same number, fraction
    // included.
    inputs.emplace_back(digits.begin(), digits.end());
  }
  // The expression builds the whole answer around the date, so the raw texts can be compared
  // without parsing. usegmt makes the date end in "GMT" instead of a numeric offset.
  const std::vector<std::string> theirs = Python(
      "\"{\\\"returnValue\\\":\\\"\" + __import__(\"email.utils\").utils.formatdate(float(d), usegmt=True) + "
      "\"\\\"}\"",
      inputs);
  for (size_t i = 0; i < dates.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << dates[i];
}

TEST_F(CoreInteropTest, AForcedTerminateEndsAPythonChild) {
  if (!test::HaveProgram("python3")) GTEST_SKIP();
  const pid_t child = fork();
  if (child == 0) {
    // The child becomes an endless loop, so it ends within the test only if it is terminated.
    // _exit is reached only when the program cannot be started, and it leaves without running the
    // exit handlers copied from the parent.
    execlp("python3", "python3", "-c", "import time\nwhile True: time.sleep(1)", nullptr);
    _exit(127);
  }
  const std::string id = Make("QVR.Platform");
  EXPECT_EQ(Ask(id, "{\"method\":\"forceTerminateProcess\",\"id\":" + std::to_string(child) + ",\"exitCode\":9}"),
            Value("true"));
  int status = 0;
  // Waits without a time limit, so it depends on the termination above. It also collects the
  // child, which would otherwise remain as a zombie.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A process ended by a signal has no exit status of its own, so the requested exit code is not
  // looked for.
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(CoreInteropTest, NotificationCenterObserversReachThePage) {
  test::Page page;
  char id[kClassIdSize] = {};
  // Created through the dispatch call itself, because the page and its receiver have to be handed
  // over with the request.
  ASSERT_TRUE(Interop_DispatchCreateInstance("QVR.NotificationCenter", id, nullptr, &page, test::ReceiveBatch));
  char again[kClassIdSize] = {};
  ASSERT_TRUE(Interop_DispatchCreateInstance("QVR.NotificationCenter", again, nullptr, &page, test::ReceiveBatch));
  // Two objects were created with the same page and receiver, and together they count as one
  // callback.
  EXPECT_EQ(Interop_GetExecuteCallbackCount(), 1);
  // The observer is added first, so that it sees both events. One is fired directly and one with a
  // delay of 0; the numbers 1 and 2 in their info tell them apart below. A fire without info fails
  // the call.
  RunTable(id, {
                   {R"({"method":"addObserver","type":"Script","notification":"Ping","callbackId":"cb1"})",
                    Value("true")},
                   {R"({"method":"fire","type":"Script","notification":"Ping","sender":"page","info":{"n":1}})",
                    Value("true")},
                   {R"({"method":"fireAfterDelay","type":"Script","notification":"Ping","sender":"page","delay":0,
                       "info":{"n":2}})",
                    Value("true")},
                   // "page" is no sender the center keeps references of.
                   {R"({"method":"addRefInteropReference","instanceId":"page"})", Value("false")},
                   {R"({"method":"releaseInteropReference","instanceId":"page"})", Value("false")},
                   {R"({"method":"fire","type":"Script","notification":"Ping","sender":"page"})", ""},
               });
  // Events may be spread over several batches, so the batches are joined before the search. The
  // wait is for the delayed event.
  ASSERT_TRUE(PassUntil([&] {
    std::string all;
    for (const std::string& batch : page.batches) all += batch;
    return all.find("\"n\":2") != std::string::npos;
  }));
  std::string all;
  for (const std::string& batch : page.batches) all += batch;
  // The page finds the right listener by the callbackId it gave to addObserver, so the id has to
  // come back with the event.
  EXPECT_NE(all.find("\"callbackId\":\"cb1\""), std::string::npos) << all;
  EXPECT_NE(all.find("\"n\":1"), std::string::npos);
  EXPECT_EQ(Ask(id, R"({"method":"removeObserver","type":"Script","notification":"Ping","callbackId":"cb1"})"),
            Value("true"));
  // Both objects share the callback, so both are released, and a pass is run before the count is
  // expected to be 0.
  Interop_DispatchReleaseInstance(id);
  Interop_DispatchReleaseInstance(again);
  Pump();
  EXPECT_EQ(Interop_GetExecuteCallbackCount(), 0);
}

}  // namespace
