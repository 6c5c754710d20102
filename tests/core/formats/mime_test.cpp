/*
 * Checks the type chosen for a file name, the test for textual media types, and the first lookups
 * made from several threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/formats/mime.h"

namespace {

// Joins the two halves of the found type, so "index.HTML" gives "text/html".
std::string TypeOf(std::string_view name) {
  const core::Mime::MediaType& type = core::Mime::Find(name);
  return std::string(type.type) + "/" + type.subtype;
}

// The last extension decides, in either case of letters; a dot in a directory name, a trailing dot
// or no dot gives application/octet-stream.
TEST(Mime, Find) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.HTML", "text/html"},
      {"archive.tar.gz", "application/x-gzip"},
      {"dir.d/README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"nodot", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"C:\\Users\\me\\file.svg", "image/svg+xml"},
      {"c:file", "application/octet-stream"},
      {"x.unknownext", "application/octet-stream"},
      {"config.yml", "text/x-yaml"},
      {"data.JSON", "application/json"},
      {"font.woff", "application/x-font-woff"},
      {".bashrc", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeOf(c.name), c.type) << c.name;
}

// Letter case matters here. A semicolon may follow the type directly, but a blank before it, as in
// "application/json ;x", prevents the match.
TEST(Mime, ContainsText) {
  const struct {
    const char* type;
    bool text;
  } cases[] = {
      {"text/anything", true},       {"application/json; charset=utf-8", true},
      {"APPLICATION/json", false},   {"application/javascript", false},
      {"image/svg+xml", false},      {"application/XML", true},
      {"application/x-latex", true}, {"application/x-www-form-urlencoded", true},
      {"application/json ;x", false}, {"Text/plain", false},
      {"application/", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::Mime::ContainsText(c.type), c.text) << c.type;
}

// The first calls race to build the table.
TEST(MimeConcurrency, FirstCallsFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  // The vector has its full size before the threads start, and each thread writes only its own
  // element, so the answers need no lock.
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] { answers[i] = TypeOf("page.htm"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, "text/html");
}

}  // namespace
