// Helpers shared by the JSON tests: an observer that records every value, a
// fixture that reads back the log, and loading with the result described in
// the Dictionary notation.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/formats/json.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "tests/core/data/dictionary_notation.h"
#include "tests/support/core_environment.h"
#include "tests/support/temp_dir.h"

namespace test {

struct JsonEvent {
  std::string path;
  core::JSON::Type type;
  std::string value;
  size_t position;

  bool operator==(const JsonEvent& other) const {
    return path == other.path && type == other.type && value == other.value;
  }
};

inline std::ostream& operator<<(std::ostream& out, const JsonEvent& event) {
  return out << "{" << event.path << ", " << static_cast<int>(event.type) << ", " << event.value << " @"
             << event.position << "}";
}

// Records every value; answers false with `fail_code` at the value whose
// text equals `fail_at` (when set).
class RecordingObserver : public core::JSON::Observer {
 public:
  bool OnValue(core::JSON*, std::string_view path, core::JSON::Type type, std::string_view value, size_t position,
               size_t length, size_t size, int& error) override {
    EXPECT_EQ(length, value.size());
    EXPECT_EQ(size, value.size());
    events.push_back({std::string(path), type, std::string(value), position});
    if (!fail_at.empty() && value == fail_at) {
      error = fail_code;
      return false;
    }
    return true;
  }

  std::vector<JsonEvent> events;
  std::string fail_at;
  int fail_code = 0;
};

// The Dictionary notation of what `text` loads to.
inline std::string LoadDescribed(std::string_view text, int* error = nullptr) {
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  json.Load(text);
  if (error != nullptr) *error = json.GetLastError();
  return Describe(dictionary);
}

// Points the process log at a file in a fresh directory for each test.
class JsonLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = std::make_unique<ScopedCore>(kDebugFlagLog, (directory_ / "json.log").c_str());
  }
  void TearDown() override { core_.reset(); }

  // The text after " - " of every ERROR line.
  std::vector<std::string> Errors() {
    std::ifstream file(Log_GetFilename());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      const size_t level = line.find(" ERROR - ");
      if (level == std::string::npos) continue;
      const std::string text = line.substr(level + 9);
      // Drop the object's own prefix ("JSON.<id> - ").
      const size_t own = text.find(" - ");
      lines.push_back(own == std::string::npos ? text : text.substr(own + 3));
    }
    return lines;
  }

  test::TempDir directory_;
  std::unique_ptr<ScopedCore> core_;
};

}  // namespace test
