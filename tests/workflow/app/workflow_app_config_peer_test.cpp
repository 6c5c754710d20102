// app.yaml read by our YAML reader and python's json.dump of the same file
// read by our JSON reader configure the application alike, step by step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/formats/yaml.h"
#include "tests/support/peer_command.h"
#include "tests/workflow/support/app_fixture.h"
#include "core/interop/interop.h"
#include "tests/support/temp_dir.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "core/web/webcache.h"
#include "workflow/standin/web-client.h"
#include "workflow/app/workflow-app.h"

namespace {

// The entries cover the steps that Outcome() reports. The quotes around "1.3" keep it text in both
// readers, where a bare 1.3 would be a YAML number, and the character reference in the brand is
// left for the configuration loading to decode.
constexpr const char* kAppYaml = R"yaml(# the skin's application configuration
localStorage: /srv/tarnex/data
macros:
  env.channel: beta
  brand: "Kor&#246;"
storage:
  requests: 3
  lockDirectory: /srv/tarnex/lock
webGet:
  userAgent: "tarnex/{appVersion} ({channel})"
  redirect:
    a:
      pattern: "^https://origin.test/"
      replacement: "https://mirror.test/"
webGetPool:
  maxHosts: 2
catalog:
  webGetCacheMinAge: 0
tls1:
  versionMin: "1.3"
workflow:
  allowUnsecureWorkflows: false
feature:
  enabled: true
)yaml";

// The readable outcome of loading, one line per applied step.
std::vector<std::string> Outcome() {
  int tls = 0;
  TLS_VersionGetMin(&tls);
  return {
      "storage.requests=" + WorkflowApp_GetConfig("storage.requests"),
      "macros=" + WorkflowApp_ExpandString("{channel}|{brand}|{localStorage}|{lockDirectory}"),
      "agent=" + WebGet_GetUserAgent(),
      "redirect=" + WebGet_Redirect(0, "https://origin.test/x"),
      "maxHosts=" + std::to_string(core::WebPool::Get().GetMaxHosts()),
      "catalogCache=" + (core::WebCacheStore::Get("catalog") != nullptr
                             ? std::to_string(core::WebCacheStore::Get("catalog")->MinAge())
                             : std::string("none")),
      "tls=" + std::to_string(tls),
      "unsecure=" + std::to_string(WorkflowApp_GetAllowUnsecureWorkflows()),
      "feature=" + std::string(WorkflowApp_GetConfigBoolean("feature.enabled").value_or(false) ? "on" : "off"),
  };
}

// Applies one text through either reader from the same starting state, so that two calls within
// one test can be compared line by line.
class WorkflowAppConfigPeerTest : public test::AppTest {
 protected:
  std::vector<std::string> LoadWith(bool yaml, const std::string& text) {
    // Each run starts from the web client's own settings.
    WebClientStandin_Reset();
    // These settings belong to the process, not to the application object. Left alone, the first
    // run's values would still stand in the second and hide a step that its reader failed to bring
    // about.
    core::WebCacheStore::Shutdown();
    WebGet_SetUserAgent("");
    WebGet_RedirectClearAll();
    TLS_VersionSetMin(kTLSVersion10);
    core::WebPool::Get().SetMaxHosts(5);
    test::WriteFile(temp_.path() + "mark", "");
    Init();
    void* source = Dictionary_Create();
    if (yaml) {
      core::YAML reader(source);
      EXPECT_TRUE(reader.Load(text));
    } else {
      core::JSON reader(source);
      EXPECT_TRUE(reader.Load(std::string_view(text)));
    }
    // The source is released right after the merge, so everything below reads the application's
    // own configuration and not the reader's dictionary.
    WorkflowApp_LoadConfigFromDictionary(source);
    Dictionary_Release(&source);
    // The C library is handed the loaded configuration's leaves when it
    // loads, and a later change.
    Interop_SetConfigHandle(WorkflowApp_GetConfigHandle());
    // A copy per run: a freed library's file is refused until its unload ends.
    const std::string plugin = temp_.path() + (yaml ? "plug-yaml.so" : "plug-json.so");
    std::filesystem::copy_file(INTEROP_PLUGIN_PATH, plugin);
    EXPECT_TRUE(LoadPlugin(plugin.c_str()));
    // This makes feature.enabled reach the library twice, as true among the leaves at load and as
    // false now. Outcome() runs after the change and so reports "feature=off" although the text
    // says true.
    Dictionary_SetBooleanByPath(WorkflowApp_GetConfigHandle(), "feature.enabled", false);
    std::vector<std::string> outcome = Outcome();
    const std::string marks = Marks();
    // Plain substring searches: neither the order nor the number of the announcements is checked.
    // The closing semicolon ends the value, so "storage.requests=3;" would not be found in
    // "storage.requests=30;".
    for (const char* option : {"feature.enabled=true;", "storage.requests=3;", "feature.enabled=false;"})
      outcome.push_back(std::string(option) + (marks.find(option) != std::string::npos ? " seen" : " missing"));
    // The interop layer lets go of the configuration before the application that owns it is taken
    // down.
    Interop_SetConfigHandle(nullptr);
    WorkflowApp_RemoveMinimal();
    return outcome;
  }
};

TEST_F(WorkflowAppConfigPeerTest, YamlAndPythonsJsonDumpOfItApplyAlike) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string yaml_path = temp_.path() + "app.yaml";
  ASSERT_TRUE(test::WriteFile(yaml_path, kAppYaml));
  // The script imports yaml, which python3 does not bring along. A missing python3 skips the test,
  // but a missing module fails it at the next assertion.
  const std::optional<std::string> json = test::RunCommand(
      "python3 -c 'import json,sys,yaml; json.dump(yaml.safe_load(open(sys.argv[1])), sys.stdout)' " + yaml_path);
  ASSERT_TRUE(json.has_value()) << "python3-yaml is needed";
  const std::vector<std::string> from_yaml = LoadWith(true, kAppYaml);
  const std::vector<std::string> from_json = LoadWith(false, *json);
  EXPECT_EQ(from_yaml, from_json) << *json;
  // Two runs that agree on a wrong result would pass the comparison above, so the values are
  // pinned as well. Both folders gain a closing slash, env.channel answers to {channel}, and the
  // catalog store is not made because its minimum age is 0. Checking one run is enough once the
  // two are equal.
  const std::vector<std::string> expected = {
      "storage.requests=3",
      "macros=beta|Kor\xc3\xb6|/srv/tarnex/data/|/srv/tarnex/lock/",
      "agent=tarnex/8.0.43 (beta)",
      "redirect=https://mirror.test/x",
      "maxHosts=2",
      "catalogCache=none",
      "tls=" + std::to_string(kTLSVersion13),
      "unsecure=0",
      "feature=off",
      "feature.enabled=true; seen",
      "storage.requests=3; seen",
      "feature.enabled=false; seen",
  };
  EXPECT_EQ(from_yaml, expected);
}

}  // namespace
