// The header filter over the CEF runtime's header maps, for its unit and
// peer tests: rules from a JSON list, maps made from and read into pairs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/header-filter.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/debug.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/workflow-app.h"

namespace test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs the header filter on CEF header maps while tests deal only in pairs of strings. SetUp loads
// the library first, since the map functions that Map, Read and Filter call come out of it. A test
// gives the rules to Configure, then passes a URL and headers to Filter, which builds a map, runs
// the filter and reads the outcome back. The rules are not held by the fixture but by the filter
// itself, process-wide.
class HeaderFilterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TARNEX_CEF_RUNTIME_RECORD", (dir_ / "record").c_str(), 1);
    ASSERT_TRUE(browser::cef::CefLibrary_Loader().Load());
    NotificationCenter_Init();
    Interop_Init();
    WorkflowApp_InitMinimal("");
    WorkflowApp_AddMacro("frame", "SAMEORIGIN");
  }
  void TearDown() override {
    // Given while the services are still up; the rules would otherwise stay set after this test,
    // as no object owns them.
    browser::cef::RegexHeaderFilter::Init(nullptr);
    WorkflowApp_RemoveMinimal();
    Interop_Remove();
    NotificationCenter_Remove();
  }

  // Init with the "responseHeaders" list of `json`; the log lines.
  std::string Configure(const std::string& json) {
    // The reader fills a dictionary, so the list is wrapped in one: `[]` is loaded as
    // {"responseHeaders": []}.
    void* config = Dictionary_Create();
    core::JSON reader(config);
    EXPECT_TRUE(reader.Load("{\"responseHeaders\": " + json + "}")) << json;
    void* list = nullptr;
    Dictionary_GetListByKey(config, "responseHeaders", &list);
    ::testing::internal::CaptureStdout();
    browser::cef::RegexHeaderFilter::Init(list);
    const std::string log = ::testing::internal::GetCapturedStdout();
    Dictionary_Release(&config);
    return log;
  }

  static std::u16string Url(const std::string& url) {
    browser::cef::ScopedCefString text(url);
    // Copied by length, in UTF-16 units, because the CEF string is freed on return.
    return std::u16string(text.get()->str, text.get()->length);
  }

  static cef_string_multimap_t Map(const Headers& headers) {
    cef_string_multimap_t map = browser::cef::CefLibrary_Api().string_multimap_alloc();
    for (const auto& [key, value] : headers) {
      browser::cef::ScopedCefString key_text(key);
      browser::cef::ScopedCefString value_text(value);
      browser::cef::CefLibrary_Api().string_multimap_append(map, key_text.get(), value_text.get());
    }
    return map;
  }

  static Headers Read(cef_string_multimap_t map) {
    Headers headers;
    for (size_t index = 0; index < browser::cef::CefLibrary_Api().string_multimap_size(map); ++index) {
      cef_string_t key{};
      cef_string_t value{};
      browser::cef::CefLibrary_Api().string_multimap_key(map, index, &key);
      browser::cef::CefLibrary_Api().string_multimap_value(map, index, &value);
      headers.emplace_back(browser::cef::CefString_ToUtf8(&key), browser::cef::CefString_ToUtf8(&value));
      // The getters fill the strings with memory that is the caller's to free; without this each
      // turn would leak both.
      browser::cef::CefString_Clear(&key);
      browser::cef::CefString_Clear(&value);
    }
    return headers;
  }

  // The headers of the response after Filter, and whether a new map came.
  std::pair<Headers, bool> Filter(const std::string& url, const Headers& headers) {
    cef_string_multimap_t given = Map(headers);
    cef_string_multimap_t changed = browser::cef::RegexHeaderFilter::Filter(Url(url), given);
    // Read before the frees below, as it copies the text out of whichever map holds the outcome. A
    // null from the filter means the given map stands.
    std::pair<Headers, bool> result{Read(changed != nullptr ? changed : given), changed != nullptr};
    browser::cef::CefLibrary_Api().string_multimap_free(given);
    browser::cef::CefLibrary_Api().string_multimap_free(changed);
    return result;
  }

  ScopedCore core_{kDebugFlagConsole};
  MainThread main_;
  TempDir dir_;
};

}  // namespace test
