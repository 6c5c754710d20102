// The task library against real peers: python's packaging, bytes order,
// configparser, json, plistlib, xml.etree and re; xmllint; the desktop's
// desktop-file-validate and gio launch; nginx.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/aio/asyncfile.h"
#include "core/crypto/crypt-asymmetric.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/cert-store.h"
#include "core/trust/x509.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"
#include "workflow/engine/workflow.h"

namespace {

using Names = std::vector<std::string>;

// Writes the script to a fresh temporary directory and returns what it prints, final newline
// included. The directory lasts for this call alone, so files a script should leave behind need
// absolute paths elsewhere. A run that fails gives "<failed>", which matches no expected output.
// Calls that ignore the result, such as those that just write a file, show a failure later, when
// that file is used.
std::string Python(const std::string& script) {
  test::TempDir dir;
  const std::string path = dir / "peer.py";
  test::WriteFile(path, script);
  // The system's python, which the Debian packages of the peers serve.
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ";
  return test::RunCommand(python + path).value_or("<failed>");
}

// Quotes text as a JSON string by putting a backslash before quotes and backslashes: quo"te
// becomes "quo\"te". Other bytes pass through unchanged, so UTF-8 is kept, but control characters
// such as a newline must not be passed in.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class TasksPeerTest : public test::TasksTest {
 protected:
  // The documents served here are not signed: the security switch is off
  // unless a test needs it.
  TasksPeerTest() : security_(Authenticate_Enabled()) {
    // The initializer list has already saved the old setting in security_, so switching it off
    // here loses nothing.
    Authenticate_SetEnabled(false);
    WebGet_Init();
    AsyncFile_Init();
  }
  // Lets pending work settle before the pool and the modules it may use go away, then removes the
  // modules in the reverse order of their setup. The body runs before members are destroyed, so
  // dir_ still exists while the last work ends.
  ~TasksPeerTest() override {
    Settle();
    core::WebPool::Get().Shutdown();
    AsyncFile_Remove();
    WebGet_Remove();
    Authenticate_SetEnabled(security_);
  }

  // Holds the files exchanged with the peers. Each test gets its own fixture object and so its own
  // empty directory.
  test::TempDir dir_;
  // The switch as it stood before the test, put back by the destructor because the setting
  // outlives the fixture.
  const bool security_;
};

// Python judges the pairs in one run and the task judges them one run at a time. Both sides build
// a string with one sign per pair, so the position of a mismatch tells which pair disagrees.
TEST_F(TasksPeerTest, VersionCompareAgreesWithPythonPackaging) {
  // The fixed seed gives the same numbers on each run, so a mismatch can be reproduced.
  std::mt19937 random(44);
  auto version = [&] {
    std::string text = std::to_string(random() % 12);
    // Adds zero to three further parts, which gives versions of one to four numbers. Differing
    // lengths matter: packaging pads with zeros, so "3" and "3.0" are equal there.
    for (unsigned parts = random() % 4; parts > 0; --parts) text += "." + std::to_string(random() % 12);
    return text;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 120; ++i) pairs.emplace_back(version(), version());
  std::string script = "from packaging.version import Version as V\npairs = [";
  for (const auto& [a, b] : pairs) script += "('" + a + "','" + b + "'),";
  // Equality is tested first, then greater. print ends the line, which is why the comparison below
  // adds "\n" to our string.
  script += "]\nprint(''.join('=' if V(a) == V(b) else '>' if V(a) > V(b) else '<' for a, b in pairs))\n";
  const std::string expected = Python(script);
  const std::string targets = test::Targets({"eq", "gt", "lt"});
  std::string ours;
  for (const auto& [a, b] : pairs) {
    const test::TaskRun run = Run(R"({"main": {"type": "VersionCompare", "versionOne": ")" + a +
                                  R"(", "versionTwo": ")" + b +
                                  R"(", "equalTo": "eq", "greaterThan": "gt", "lessThan": "lt"})" + targets + "}");
    // The list of started tasks is compared as a whole, so "=" needs "eq" to be the single target
    // that started.
    ours += run.started == Names{"eq"} ? "=" : run.started == Names{"gt"} ? ">" : "<";
  }
  EXPECT_EQ(ours + "\n", expected);
}

TEST_F(TasksPeerTest, StringCompareAgreesWithPythonBytesOrder) {
  // Chosen to tell byte order from other orders: "B" and "Z" sort before "a", a prefix before its
  // extension, the empty string before the rest, and the bytes c3 a9 after "~", which fails if
  // chars are compared as signed.
  const std::vector<std::string> words = {"a", "ab", "abc", "B", "b", "\xc3\xa9", "e", "", "ab\xc3\xa9", "~", "Z"};
  std::string script = "w = [";
  for (const std::string& word : words) {
    script += "bytes([";
    // The unsigned type matters: as a signed char 0xc3 would be written as -61, which Python's
    // bytes() rejects.
    for (const unsigned char c : word) script += std::to_string(c) + ",";
    script += "]),";
  }
  // The a loop is the outer one, as in the C++ loops below, so the 121 signs come in the same
  // order on both sides.
  script += "]\nprint(''.join('=' if a == b else '>' if a > b else '<' for a in w for b in w))\n";
  const std::string expected = Python(script);
  const std::string targets = test::Targets({"eq", "gt", "lt"});
  std::string ours;
  for (const std::string& a : words)
    for (const std::string& b : words) {
      // JsonText brings its own quotes, so the template has none around the two strings.
      const test::TaskRun run = Run(R"({"main": {"type": "StringCompare", "stringOne": )" + JsonText(a) +
                                    R"(, "stringTwo": )" + JsonText(b) +
                                    R"(, "equalTo": "eq", "greaterThan": "gt", "lessThan": "lt"})" + targets + "}");
      ours += run.started == Names{"eq"} ? "=" : run.started == Names{"gt"} ? ">" : "<";
    }
  EXPECT_EQ(ours + "\n", expected);
}

TEST_F(TasksPeerTest, IniFilesWithConfigparser) {
  const std::string path = dir_ / "new.ini";
  const test::TaskRun write = Run(R"({"main": {"type": "IniWrite", "path": ")" + path +
                                  R"(", "section": "main", "unicode": true, "keyValuePairs": {"name": "v {appVersion}", "n": 3}}})");
  EXPECT_TRUE(write.errors.empty());
  std::ifstream raw(path, std::ios::binary);
  // Zeroed, so a missing or too short file compares unequal to the mark instead of reading
  // uninitialized bytes.
  char bom[2] = {};
  raw.read(bom, 2);
  EXPECT_EQ(std::string(bom, 2), "\xff\xfe");  // UTF-16LE with its mark
  // The utf-16 codec consumes the mark and takes the byte order from it. print puts one space
  // between its arguments: "v {appVersion}" was written as "v 8.0.43" and the number 3 as "3".
  EXPECT_EQ(Python("import configparser\nc = configparser.ConfigParser()\nc.read('" + path +
                   "', encoding='utf-16')\nprint(c['main']['name'], c['main']['n'])\n"),
            "v 8.0.43 3\n");

  const std::string theirs = dir_ / "theirs.ini";
  // Writes "alpha=1" without spaces around the sign; gamma is left out on purpose for the read
  // below.
  Python("import configparser\nc = configparser.ConfigParser()\nc['s'] = {'alpha': '1', 'beta': 'two words'}\n"
         "c.write(open('" + theirs + "', 'w'), space_around_delimiters=False)\n");
  // One missing key is enough for "notRead", although alpha was found. The status still lists
  // both, with gamma as an empty string.
  const test::TaskRun read = Run(R"({"main": {"type": "IniRead", "path": ")" + theirs +
                                 R"(", "section": "s", "keys": ["alpha", "gamma"], "read": "r", "notRead": "nr"})" +
                                 test::Targets({"r", "nr"}) + "}");
  EXPECT_EQ(read.started, Names{"nr"});
  EXPECT_NE(read.status.find(R"("alpha":"1","gamma":"")"), std::string::npos) << read.status;
  // The form with a single "key" and a section that does not exist: this takes the "notRead" path
  // too and is not reported as an error.
  const test::TaskRun other = Run(R"({"main": {"type": "IniRead", "path": ")" + theirs +
                                  R"(", "section": "none", "key": "alpha", "read": "r", "notRead": "nr"})" +
                                  test::Targets({"r", "nr"}) + "}");
  EXPECT_EQ(other.started, Names{"nr"});
  EXPECT_TRUE(other.errors.empty());
}

TEST_F(TasksPeerTest, JsonAndPlistFilesWithPython) {
  const std::string json = dir_ / "doc.json";
  Python("import json\njson.dump({'keep': [1, 2], 'obj': {'x': True}}, open('" + json + "', 'w'))\n");
  // The dotted key walks into nested objects and creates the missing ones: a and b do not exist
  // yet. The rest of the document has to survive the rewrite.
  EXPECT_TRUE(Run(R"({"main": {"type": "JSONWrite", "path": ")" + json + R"(", "key": "a.b.c", "value": 5}})").errors.empty());
  // The type name is printed because the number 5 and the string "5" would look the same.
  EXPECT_EQ(Python("import json\nd = json.load(open('" + json + "'))\nprint(d['keep'], d['a']['b']['c'], type(d['a']['b']['c']).__name__)\n"),
            "[1, 2] 5 int\n");
  // A key that names an object puts the whole object in the status, not just plain values.
  const test::TaskRun read = Run(R"({"main": {"type": "JSONRead", "path": ")" + json + R"(", "key": "obj"}})");
  EXPECT_NE(read.status.find(R"("obj":{"x":true})"), std::string::npos) << read.status;

  const std::string plist = dir_ / "binary.plist";
  // Covers a boolean, integers, a real, a string and a nested dictionary. The read below leaves
  // out "d", which is tested on its own because it changes the outcome.
  Python("import plistlib\nplistlib.dump({'b': True, 'count': 3, 'i': 7, 'r': 1.5, 's': 'text', 'd': {'x': 1}}, "
         "open('" + plist + "', 'wb'), fmt=plistlib.FMT_BINARY)\n");
  const test::TaskRun values = Run(R"({"main": {"type": "PlistRead", "path": ")" + plist +
                                   R"(", "keys": ["b", "count", "i", "r", "s"], "read": "r", "notRead": "nr"})" +
                                   test::Targets({"r", "nr"}) + "}");
  EXPECT_EQ(values.started, Names{"r"});
  // A boolean stays a boolean; each value is in its log line.
  EXPECT_NE(values.status.find(R"("b":true,"count":3,"i":7,"r":1.5,"s":"text")"), std::string::npos)
      << values.status;
  // The log form depends on the type: a boolean stands in parentheses, other values follow "=",
  // and a real has six decimals, so 1.5 becomes 1.500000.
  for (const char* line : {"Key found - b (true)", "Key found - count=3", "Key found - r=1.500000", "Key found - s=text"})
    EXPECT_TRUE(values.log.Has(line)) << line;
  EXPECT_EQ(Run(R"({"main": {"type": "PlistRead", "path": ")" + plist +
                R"(", "key": "d", "read": "r", "notRead": "nr"})" + test::Targets({"r", "nr"}) + "}")
                .started,
            Names{"nr"});  // a dictionary counts as not read
  // Writes into the existing file, so "i" and "d", which are not named here, must still be there
  // afterwards.
  EXPECT_TRUE(Run(R"({"main": {"type": "PlistWrite", "path": ")" + plist +
                  R"(", "keyValuePairs": {"n": 42, "f": false, "t": "{appVersion}"}}})")
                  .errors.empty());
  // plistlib.load detects the format itself, so this check does not depend on whether the task
  // keeps the binary form.
  EXPECT_EQ(Python("import plistlib\nd = plistlib.load(open('" + plist +
                   "', 'rb'))\nprint(d['n'], type(d['n']).__name__, d['f'], d['t'], d['i'], d['d'])\n"),
            "42 int False 8.0.43 7 {'x': 1}\n");
}

TEST_F(TasksPeerTest, XmlFilesWithXmllintAndElementTree) {
  const std::string path = dir_ / "doc.xml";
  test::WriteFile(path, "<root><item id=\"1\">one</item></root>");
  // A part that starts with "-" names an attribute, so "root.-version" sets version="3" on the
  // root. Writing "root.item" adds a second item and leaves the existing one alone, hence ['one',
  // 'two'] below.
  const test::TaskRun write = Run(R"({"main": {"type": "XMLWrite", "path": ")" + path +
                                  R"(", "keyValuePairs": {"root.item": "two", "root.-version": 3, "root.flag": true}}})");
  EXPECT_TRUE(write.errors.empty());
  EXPECT_TRUE(test::RunCommand("xmllint --noout " + path).has_value());
  EXPECT_EQ(Python("import xml.etree.ElementTree as E\nr = E.parse('" + path +
                   "').getroot()\nprint([i.text for i in r.findall('item')], r.get('version'), r.find('flag').text)\n"),
            "['one', 'two'] 3 true\n");

  // Waits for completion, at most 10 s, instead of settling once. The attribute written as the
  // number 3 comes back as the string "3", since XML text has no number type.
  const test::TaskRun read =
      RunUntilDone(R"({"main": {"type": "XMLRead", "path": ")" + path + R"(", "key": "root.-version"}})");
  EXPECT_TRUE(read.completed);
  EXPECT_TRUE(read.errors.empty());
  EXPECT_NE(read.status.find(R"("-version":"3")"), std::string::npos) << read.status;

  // A file that does not parse keeps its bytes.
  const std::string broken = dir_ / "broken.json";
  test::WriteFile(broken, "{not json");
  EXPECT_TRUE(Run(R"({"main": {"type": "JSONWrite", "path": ")" + broken + R"(", "key": "a", "value": 1}})")
                  .HasError("Json_Error_Open"));
  EXPECT_EQ(test::ReadFile(broken), "{not json");
}

TEST_F(TasksPeerTest, ShortcutsValidateAndLaunchWithTheirExactArguments) {
  if (!test::HaveProgram("desktop-file-validate") || !test::HaveProgram("gio")) GTEST_SKIP() << "no desktop tools";
  const std::string script = dir_ / "record.sh";
  const std::string out = dir_ / "argv.txt";
  // Prints each argument in brackets on its own line, so a split is visible: "two words" must give
  // one line [two words], not two.
  test::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + out + "'\n");
  chmod(script.c_str(), 0755);
  // Each argument strains a different layer of quoting: a space, a double quote, a command
  // substitution, a percent sign, which starts a field code in a desktop entry's Exec line, and a
  // backslash at the very end. If a shell evaluated the third one, the file "pwned" would appear.
  const std::vector<std::string> arguments = {"two words", "quo\"te", "$(touch " + (dir_ / "pwned") + ")", "100%",
                                              "back\\slash\\"};
  std::string list;
  for (const std::string& argument : arguments) list += (list.empty() ? "" : ",") + JsonText(argument);
  const test::TaskRun create = Run(R"({"main": {"type": "ShortcutCreate", "path": ")" + script +
                                   R"(", "name": "Recorder", "location": ")" + dir_.path() + R"(", "arguments": [)" +
                                   list + "]}}");
  EXPECT_TRUE(create.errors.empty());
  const std::string entry = dir_ / "Recorder.desktop";
  struct stat info = {};
  ASSERT_EQ(stat(entry.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_TRUE(test::RunCommand("desktop-file-validate " + entry).has_value()) << test::ReadFile(entry);
  // Launching from / shows that the entry does not depend on the current directory.
  ASSERT_TRUE(test::RunCommand("cd / && gio launch " + entry).has_value()) << test::ReadFile(entry);
  // The launch may return before the script has run, so this waits up to 2 s (200 times 10 ms) for
  // its output file.
  for (int wait = 0; wait < 200 && !std::filesystem::exists(out); ++wait) usleep(10000);
  // The shell creates the file when it opens the redirection, before the loop has written its
  // lines; the pause lets them arrive.
  usleep(50000);
  std::string expected;
  for (const std::string& argument : arguments) expected += "[" + argument + "]\n";
  EXPECT_EQ(test::ReadFile(out), expected) << test::ReadFile(entry);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));

  // A name with "../" would put the entry outside the location, so creation is refused with an
  // error.
  EXPECT_TRUE(Run(R"({"main": {"type": "ShortcutCreate", "path": "/bin/true", "name": "../x", "location": ")" +
                  dir_.path() + "\"}}")
                  .HasError("Shortcut_Error_Create"));
  // Delete spares a link and a foreign file, then removes the entry.
  std::filesystem::create_symlink(entry, dir_ / "Link.desktop");
  test::WriteFile(dir_ / "Foreign.desktop", "not an entry");
  // Names are given without the ".desktop" suffix. Link points to a valid entry, so it is refused
  // for being a link and not for its content.
  for (const char* name : {"Link", "Foreign"})
    EXPECT_TRUE(Run(std::string(R"({"main": {"type": "ShortcutDelete", "name": ")") + name + R"(", "location": ")" +
                    dir_.path() + "\"}}")
                    .HasError("Shortcut_Error_Delete"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "Foreign.desktop"));
  // The entry must still be deletable after the refused runs, including the one through the link
  // to it.
  EXPECT_TRUE(Run(R"({"main": {"type": "ShortcutDelete", "name": "Recorder", "location": ")" + dir_.path() + "\"}}")
                  .errors.empty());
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(TasksPeerTest, RedirectRulesMatchPythonReAndRewriteFetches) {
  // Full of characters with a meaning in regular expressions, so a rule that does not take each of
  // them literally shows up.
  const std::string prefix = "https://a.example/x.y?(z)*+$^[b]{c}|d e#f\\g/";
  // In order: the prefix with a tail, the same in other case, "xzy" where the prefix has "x.y",
  // which would match if the dot were a wildcard, and an unrelated host. The expected signs are
  // 1100.
  const std::vector<std::string> urls = {prefix + "tail", "HTTPS://A.EXAMPLE/X.Y?(Z)*+$^[B]{C}|D E#F\\G/t",
                                         "https://a.example/xzy?(z)*+$^[b]{c}|d e#f\\g/", "https://other/"};
  EXPECT_TRUE(Run(R"({"main": {"type": "URLRedirect", "beginsWith": [)" + JsonText(prefix) +
                  R"(], "append": "&cost=$5"}})")
                  .errors.empty());
  std::string ours;
  // A URL that comes back changed counts as a match; one without a rule comes back as it was.
  for (const std::string& url : urls) ours += WebGet_Redirect(0, url.c_str()) != url ? "1" : "0";
  std::string script = "import re\np = " + std::string("'") + "" + "'\n";
  script = "import re\np = bytes.fromhex('";
  // Hex digits carry the text into the Python source, so its quotes, backslashes and braces need
  // no escaping there.
  for (const unsigned char c : prefix) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", c);
    script += hex;
  }
  script += "').decode()\nurls = [";
  for (const std::string& url : urls) {
    script += "bytes.fromhex('";
    for (const unsigned char c : url) {
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", c);
      script += hex;
    }
    script += "').decode(),";
  }
  // re.match anchors at the start, which makes the escaped text a prefix test, and re.I ignores
  // case as the rules do.
  script += "]\nprint(''.join('1' if re.match(re.escape(p), u, re.I) else '0' for u in urls))\n";
  EXPECT_EQ(ours + "\n", Python(script));
  EXPECT_EQ(WebGet_Redirect(0, urls[0].c_str()), urls[0] + "&cost=$5");  // "$" arrives single
  // Running it again keeps one rule per prefix.
  Run(R"({"main": {"type": "URLRedirect", "beginsWith": )" + JsonText(prefix) + R"(, "append": "!"}})");
  EXPECT_EQ(WebGet_Redirect(0, urls[0].c_str()), urls[0] + "!");
  // A secure prefix is never replaced by a plain one.
  EXPECT_TRUE(Run(R"({"main": {"type": "URLRedirect", "beginsWith": "https://secure.example/",
                     "replace": "http://plain.example/"}})")
                  .HasError("Task_Error_InvalidArg"));
  EXPECT_EQ(WebGet_Redirect(0, "https://secure.example/a"), "https://secure.example/a");
  // The rules are not tied to the workflow that set them. Clearing them lets the server part start
  // with its own rule alone.
  WebGet_RedirectClearAll();

  // The server's own access log is the evidence later on of which address was really requested.
  test::NginxPeer nginx({.server = "access_log " + (dir_ / "access.log") + ";"});
  ASSERT_TRUE(nginx.ok()) << nginx.failure();
  test::WriteFile(nginx.root() + "doc.json", R"({"name": "value", "nested": {"inner": "no"}, "n": "{appVersion}"})");
  test::WriteFile(nginx.root() + "doc.yaml", "alpha: one\nlist:\n  - x\n");
  EXPECT_TRUE(Run(R"({"main": {"type": "URLRedirect", "beginsWith": ")" + nginx.Url("/") +
                  R"(", "append": "?via=redirect"}})")
                  .errors.empty());
  // Both macros sit in one workflow so that their values land in the same place and can be
  // expanded together.
  auto& workflow = Workflow(R"({"json": {"type": "Macro", "url": ")" + nginx.Url("/doc.json") + R"("},
      "yaml": {"type": "Macro", "url": ")" + nginx.Url("/doc.yaml") + R"("}})");
  for (const char* name : {"json", "yaml"}) {
    Task* task = workflow.Create(name);
    Task_Start(task);
    main_.PumpUntil(
        [&] {
          NotificationCenter_Process();
          return Task_IsCompleted(task);
        },
        10000);
    EXPECT_EQ(Task_GetErrorCount(task), 0) << name;
  }
  // A further task that is never started, so what it expands comes from the workflow and not from
  // a fetch of its own. The value of "n" is expanded in turn to 8.0.43. The nested "inner" and the
  // sequence "list" are not macros and stay as written.
  Task* probe = workflow.Create("json");
  EXPECT_EQ(Task_ExpandString(probe, "{name} {alpha} {n} {inner} {list}"), "value one 8.0.43 {inner} {list}");
  WebGet_RedirectClearAll();
  const auto redirected = [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.find("GET /doc.json?via=redirect") != line.npos; });
  };
  // The redirected request must have reached the server, which a macro value alone would not
  // prove, as the query does not change the file served.
  EXPECT_TRUE(redirected(test::AccessLogLines(dir_ / "access.log", redirected))) << test::ReadFile(dir_ / "access.log");
}

}  // namespace

namespace {

TEST_F(TasksPeerTest, ALaterChildSeesTheEnvironment) {
  Run(R"({"main": {"type": "EnvironmentSet", "key": "TARNEX_ENV_CHILD", "value": "seen {appVersion}"}})");
  // The child is started after the task ran and inherits the process environment; its shell, not
  // this program, expands the variable.
  EXPECT_EQ(test::RunCommand("printf %s \"$TARNEX_ENV_CHILD\""), "seen 8.0.43");
  // The variable belongs to the whole process, so it is removed before later tests start children.
  unsetenv("TARNEX_ENV_CHILD");
}

// Whether a store of the task's list (its "store" names, looked up as tasks
// do) hands out a key for the key id.
bool ListHandsOutKey(Task* task, const char* name, const char* kid) {
  CertStoreList* list = CertStoreList_Create();
  void* arguments = Dictionary_Create();
  Dictionary_SetStringByKey(arguments, "store", name);
  // Sets "store" among the task's own arguments, where the lookup below reads it. Overwriting lets
  // the function be called again for the same task.
  Dictionary_Merge(Task_GetDictionaryHandle(task), arguments, kDictionaryMergeOverwrite);
  Task_GetCertStoreListArgument(task, "store", "null", list);
  // The handle for the lookup is taken before the list is released in the next line; the order
  // must stay so.
  core::ScopedCertStore stores(CertStoreList_GetInterfaceHandle(list));
  CertStoreList_Release(&list);
  // Holds just the algorithm and the key id, the two fields by which a key is picked. Nothing is
  // signed or verified here.
  void* header = Dictionary_Create();
  Dictionary_SetStringByKey(header, "alg", "ES256");
  Dictionary_SetStringByKey(header, "kid", kid);
  CryptAsymmetric* key = nullptr;
  bool denied = false;
  const bool trusted = CertStoreInterface_X509IsTrustedJWS(stores.get(), header, &key, &denied);
  // A key handed out belongs to the caller and is released here; the answer is the returned flag.
  if (key != nullptr) CryptAsymmetric_Release(&key);
  Dictionary_Release(&header);
  Dictionary_Release(&arguments);
  return trusted;
}

TEST_F(TasksPeerTest, CertStoreLoadAddsKeySetsAndThumbprintsToTheWorkflow) {
  // The stores answer only while the switch is on; the store documents
  // themselves are fetched unsigned.
  Authenticate_SetEnabled(true);
  // One workflow: the same name loaded again replaces its store; a
  // built-in name stays the process's own store for the workflow's tasks.
  const std::vector<std::pair<std::string, std::string>> rounds = {{"k1", "vendor"}, {"k2", "vendor"}, {"k3", "null"}};
  std::string document = "{";
  for (const auto& [kid, name] : rounds) {
    const std::string jwks = dir_ / (kid + ".json");
    // Generates a key pair and writes the public half as a key set. Each coordinate is padded to
    // 32 bytes, the size for P-256, so that leading zeros are kept, then encoded as base64url
    // without "=", as the format requires.
    Python("from cryptography.hazmat.primitives.asymmetric import ec\nimport base64, json\n"
           "n = ec.generate_private_key(ec.SECP256R1()).public_key().public_numbers()\n"
           "b = lambda i: base64.urlsafe_b64encode(i.to_bytes(32, 'big')).rstrip(b'=').decode()\n"
           "json.dump({'keys': [{'kty': 'EC', 'crv': 'P-256', 'use': 'sig', 'alg': 'ES256', 'kid': '" +
           kid + "', 'x': b(n.x), 'y': b(n.y)}]}, open('" + jwks + "', 'w'))\n");
    // The document starts as "{", so a size above 1 means an entry is already there and a comma is
    // due.
    document += (document.size() > 1 ? ",\"" : "\"") + kid +
                R"(": {"type": "CertStoreLoad", "authenticate": false, "url": "file://)" + jwks + R"(", "name": ")" +
                name + "\"}";
  }
  test::TestWorkflow& stores = Workflow(document + "}");
  // The order of the rounds matters: k1 fills "vendor", k2 replaces it, and k3 aims at the
  // built-in "null".
  for (const auto& [kid, name] : rounds) {
    const test::TaskRun run = Await(Begin(stores, kid.c_str()));
    EXPECT_TRUE(run.completed);
    EXPECT_TRUE(run.errors.empty()) << kid;
    EXPECT_TRUE(run.log.Has("Add JWKS certificate store (" + name + ")"));
    // For "null" the load succeeds and logs the store as added, yet the lookup still finds the
    // built-in one, so k3 is not handed out.
    EXPECT_EQ(ListHandsOutKey(run.task, name.c_str(), kid.c_str()), name != "null") << kid;
    if (kid == "k2") {
      // The second load replaced the store instead of adding to it: the key from the first round
      // is gone.
      EXPECT_FALSE(ListHandsOutKey(run.task, name.c_str(), "k1"));
    }
  }

  // A thumbprint list: the certificate whose SHA-256 thumbprint it holds is
  // trusted by the store added.
  const std::string der = dir_ / "server.der";
  // Makes a self-signed certificate, saves it as DER and prints the base64 of its SHA-256 digest.
  // end='' suppresses the newline, because the text goes straight into a JSON string.
  const std::string thumbprint = Python(
      "from cryptography import x509\nfrom cryptography.x509.oid import NameOID\n"
      "from cryptography.hazmat.primitives import hashes, serialization\n"
      "from cryptography.hazmat.primitives.asymmetric import ec\nimport base64, datetime\n"
      "k = ec.generate_private_key(ec.SECP256R1())\n"
      "n = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'peer')])\n"
      "t = datetime.datetime(2025, 1, 1)\n"
      "c = x509.CertificateBuilder().subject_name(n).issuer_name(n).public_key(k.public_key())"
      ".serial_number(7).not_valid_before(t).not_valid_after(t + datetime.timedelta(days=9000))"
      ".sign(k, hashes.SHA256())\n"
      "d = c.public_bytes(serialization.Encoding.DER)\nopen('" +
      der + "', 'wb').write(d)\nprint(base64.b64encode(c.fingerprint(hashes.SHA256())).decode(), end='')\n");
  const std::string thumbprints = dir_ / "thumbprints.json";
  test::WriteFile(thumbprints, R"({"server": ")" + thumbprint + R"("})");
  const test::TaskRun good =
      RunUntilDone(R"({"main": {"type": "CertStoreLoad", "authenticate": false, "url": "file://)" + thumbprints +
                   R"(", "name": "pins"}})");
  EXPECT_TRUE(good.log.Has("Add thumbprint certificate store (pins)"));
  EXPECT_TRUE(good.errors.empty());
  // The table belongs to the workflow of this run, a different one from the key set rounds above.
  // The handle obtained is released at the end.
  CertStoreInterface* pins =
      CertStoreTable_GetInterfaceHandle(Workflow_GetCertStoreTableHandle(Task_GetWorkflowHandle(good.task)), "pins");
  ASSERT_NE(pins, nullptr);
  const std::string bytes = test::ReadFile(der);
  X509* certificate = X509_Create();
  ASSERT_TRUE(X509_BuildFromBuffer(certificate, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<int32_t>(bytes.size())));
  bool denied = true;
  EXPECT_TRUE(CertStoreInterface_X509IsTrusted(pins, certificate, &denied));
  X509_Delete(certificate);
  CertStoreInterface_Release(&pins);

  // No usable thumbprint: no store, an error.
  test::WriteFile(thumbprints, R"({"thumbprints": ["00"]})");
  const test::TaskRun bad =
      RunUntilDone(R"({"main": {"type": "CertStoreLoad", "authenticate": false, "url": "file://)" + thumbprints +
                   R"(", "name": "t"}})");
  // The log line comes even when the load fails, so it does not prove that a store was added; the
  // error and the missing table entry below decide.
  EXPECT_TRUE(bad.log.Has("Add thumbprint certificate store (t)"));
  EXPECT_TRUE(bad.HasError("CertStore_Error_Load"));
  EXPECT_EQ(CertStoreTable_GetInterfaceHandle(Workflow_GetCertStoreTableHandle(Task_GetWorkflowHandle(bad.task)), "t"),
            nullptr);
}

}  // namespace
