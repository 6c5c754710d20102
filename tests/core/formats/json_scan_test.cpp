// The incremental scan: a document delivered in pieces reads as one buffer.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <string>
#include <vector>

#include "core/formats/json.h"
#include "core/streams/streamview.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

using test::Describe;
using test::ScopedDictionary;

// Records written back to back, as the notification end point receives
// them; numbers and literals sit at every possible piece boundary.
const std::string kRecords =
    R"({"type":"Task","notification":"Status","sender":"0123","arguments":{"progress":12.5e-1,"done":false}})"
    R"({"type":"Task","notification":"Complete","sender":"","arguments":{"n":[1,-2,300000,true,null,"a\u00e9\ud83d\ude00"]}})"
    "{\"k\" : 123456789 , \"x\":\"line\\nbreak\", \"deep\":[[[[{\"z\":-0.0e+12}]]]]}\n"
    R"({"empty":{},"list":[],"t":true})";

// Feeds the pieces in order through one view; returns each completed record.
std::vector<std::string> ScanPieces(const std::vector<std::string>& pieces) {
  // One dictionary, one JSON object and one view serve every piece, so a record that is cut in two
  // carries its state from one Scan call to the next.
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  StreamView* view = StreamView_Create();
  std::vector<std::string> records;
  for (const std::string& piece : pieces) {
    StreamView_SetPointer(view, const_cast<char*>(piece.data()), piece.size(), piece.size());
    size_t left = piece.size();
    // A piece may hold several records, or the end of one and the start of the next, so Scan is
    // called again until its bytes are used up.
    while (left > 0) {
      size_t consumed = 0;
      const int more = json.Scan(StreamView_GetStreamHandle(view), &consumed);
      EXPECT_LE(consumed, left);
      left -= consumed;
      // A nonzero result asks for more input, which is right only once the whole piece has been
      // taken. The break also keeps a failed expectation from looping forever on the same piece.
      if (more != 0) {
        EXPECT_EQ(left, 0u);
        break;
      }
      EXPECT_EQ(json.GetLastError(), 0);
      // The record is described before the reset, because the next one is scanned into the same
      // dictionary.
      records.push_back(Describe(dictionary));
      json.Reset();
    }
  }
  StreamView_Delete(&view);
  return records;
}

// Cuts the text by the sizes in turn and adds whatever is left as a last piece, so the pieces
// joined always equal the text. For example, "abcde" with sizes {2, 2} gives "ab", "cd", "e". A
// size past the end is cut short by substr.
std::vector<std::string> Split(const std::string& text, const std::vector<size_t>& sizes) {
  std::vector<std::string> pieces;
  size_t at = 0;
  for (size_t size : sizes) {
    if (at >= text.size()) break;
    pieces.push_back(text.substr(at, size));
    at += size;
  }
  if (at < text.size()) pieces.push_back(text.substr(at));
  return pieces;
}

TEST(JsonScan, PiecesGiveTheSameRecordsAsOneBuffer) {
  const std::vector<std::string> whole = ScanPieces({kRecords});
  ASSERT_EQ(whole.size(), 4u);
  // The number keeps the characters it was written with, 12.5e-1, and is not turned into 1.25.
  EXPECT_EQ(whole[0], R"({type:"Task", notification:"Status", sender:"0123", arguments:{progress:~12.5e-1, done:false}})");
  // The escape \n in the input has become a real line break, which is why the expected text joins
  // an ordinary "\n" between two raw literals.
  EXPECT_EQ(whole[2], R"({k:~123456789, x:"line)" "\n" R"(break", deep:[[[[{z:~-0.0e+12}]]]]})");

  // The parentheses make a vector of kRecords.size() ones, so each byte is a piece of its own and
  // every boundary is tried, also those inside escapes, surrogate pairs and literals.
  EXPECT_EQ(ScanPieces(Split(kRecords, std::vector<size_t>(kRecords.size(), 1))), whole);

  // A fixed seed draws the same numbers on each run, so a round named in a failure can be
  // repeated.
  std::mt19937 random(20261215);
  for (int round = 0; round < 50; ++round) {
    std::vector<size_t> sizes;
    std::uniform_int_distribution<size_t> size(1, 40);
    // The step adds the size just pushed. Sizes start at 1, so the total always grows; the last
    // one may overshoot the text, which Split allows.
    for (size_t total = 0; total < kRecords.size(); total += sizes.back()) sizes.push_back(size(random));
    EXPECT_EQ(ScanPieces(Split(kRecords, sizes)), whole) << "round " << round;
  }
}

TEST(JsonScan, ScalarAtTheEndOfAPieceStaysPending) {
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  StreamView* view = StreamView_Create();
  Stream* stream = StreamView_GetStreamHandle(view);
  size_t consumed = 0;

  // A top-level number is complete only when a further byte ends it.
  const std::string pieces[] = {"12", "34", " "};
  // "12" and "34" are each taken whole and leave the number pending. The blank then ends it and
  // the scan returns 0.
  int more = 1;
  for (const std::string& piece : pieces) {
    StreamView_SetPointer(view, const_cast<char*>(piece.data()), piece.size(), piece.size());
    more = json.Scan(stream, &consumed);
    if (more == 0) break;
    EXPECT_EQ(consumed, piece.size());
  }
  EXPECT_EQ(more, 0);
  // The blank only ends the number and is not taken itself, so the last count is 0.
  EXPECT_EQ(consumed, 0u);
  // The digits of both pieces form one number, 1234, held as an item without a key.
  EXPECT_EQ(Describe(dictionary), "{~1234}");

  // Complete: nothing more is taken until the reset.
  StreamView_SetPointer(view, const_cast<char*>("{}"), 2, 2);
  EXPECT_EQ(json.Scan(stream, &consumed), 0);
  EXPECT_EQ(consumed, 0u);
  json.Reset();
  // The refused scan left the view where it was, so the same two bytes are read now without
  // setting the pointer again.
  EXPECT_EQ(json.Scan(stream, &consumed), 0);
  EXPECT_EQ(consumed, 2u);
  EXPECT_EQ(Describe(dictionary), "{}");
  StreamView_Delete(&view);
}

// Only the caller knows that its input has ended: a document cut short so
// far asks for more, and the rest completes it.
TEST(JsonScan, IncompleteSoFarIsNoError) {
  // Each row is one document cut in two: inside a key, a number, an escape or a literal, between
  // tokens, or after a leading comma or blank.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"{", "}"},          {R"({"name": )", "1}"}, {R"({"name")", ":2}"}, {"[1, 2", "]"},
      {R"(["un)", R"(x"])"}, {R"(["\u00)", R"(e9"])"}, {"[1e", "5]"},     {"[nul", "l]"},
      {",", "[]"},         {" ", "{}"},
  };
  StreamView* view = StreamView_Create();
  Stream* stream = StreamView_GetStreamHandle(view);
  for (const auto& [start, rest] : rows) {
    SCOPED_TRACE(start);
    // Without a dictionary the scan still follows the syntax and reports errors. A new object for
    // each row keeps state from leaking between rows.
    core::JSON json(nullptr);
    size_t consumed = 0;
    StreamView_SetPointer(view, const_cast<char*>(start.data()), start.size(), start.size());
    EXPECT_NE(json.Scan(stream, &consumed), 0);
    EXPECT_EQ(consumed, start.size());
    EXPECT_EQ(json.GetLastError(), 0);
    // No reset comes between the halves, since it would drop the state that the second half
    // completes.
    StreamView_SetPointer(view, const_cast<char*>(rest.data()), rest.size(), rest.size());
    EXPECT_EQ(json.Scan(stream, &consumed), 0);
    EXPECT_EQ(json.GetLastError(), 0);
  }
  StreamView_Delete(&view);
}

TEST(JsonScan, EmptyPieceNeedsMore) {
  core::JSON json(nullptr);
  StreamView* view = StreamView_Create();
  // The counter starts at a value other than 0 to show that Scan writes it even when the view,
  // which was given no bytes, has nothing to read.
  size_t consumed = 7;
  EXPECT_NE(json.Scan(StreamView_GetStreamHandle(view), &consumed), 0);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(json.GetLastError(), 0);
  StreamView_Delete(&view);
}

TEST(JsonScan, ErrorEndsTheScan) {
  core::JSON json(nullptr);
  StreamView* view = StreamView_Create();
  const std::string text = R"({"a":01})";
  StreamView_SetPointer(view, const_cast<char*>(text.data()), text.size(), text.size());
  size_t consumed = 0;
  // Zero means that the scan has ended, not that it succeeded; only GetLastError tells the two
  // apart.
  EXPECT_EQ(json.Scan(StreamView_GetStreamHandle(view), &consumed), 0);
  // The six bytes are {"a":0. The digit 1 after the leading zero is the error and is not counted.
  EXPECT_EQ(consumed, 6u);
  EXPECT_EQ(json.GetLastError(), core::JSON::kErrorInteger);
  StreamView_Delete(&view);
}

// A stream that can only read, one byte per call, like a deciphering stream.
struct ReadOnly {
  std::string data;
  size_t at = 0;
};

bool ReadOnlyRead(void* impl, void* buffer, int size, int* done) {
  ReadOnly* source = static_cast<ReadOnly*>(impl);
  *done = 0;
  // The end of the data is reported as a failed read with a count of 0.
  if (size <= 0 || source->at >= source->data.size()) return false;
  static_cast<char*>(buffer)[0] = source->data[source->at++];
  *done = 1;
  return true;
}

constexpr StreamVptr kReadOnlyVptr = {.Read = ReadOnlyRead};

TEST(JsonScan, StreamWithoutPeek) {
  ReadOnly source{R"({"a":[1,true]}{"b":2})"};
  Stream stream(&source, &kReadOnlyVptr);
  ScopedDictionary dictionary;
  core::JSON json(dictionary);
  size_t consumed = 0;
  ASSERT_EQ(json.Scan(&stream, &consumed), 0);
  // The first record is 14 bytes long, so no byte of the second was taken. This source cannot give
  // a byte back, and the next scan depends on finding it there.
  EXPECT_EQ(consumed, 14u);
  EXPECT_EQ(Describe(dictionary), "{a:[~1, true]}");
  json.Reset();
  ASSERT_EQ(json.Scan(&stream, &consumed), 0);
  EXPECT_EQ(Describe(dictionary), "{b:~2}");
  json.Reset();
  // The source is used up, and a read that fails there counts as a need for more input.
  EXPECT_NE(json.Scan(&stream, &consumed), 0);
}

TEST(JsonScanDeathTest, NullCounter) {
  core::JSON json(nullptr);
  StreamView* view = StreamView_Create();
  EXPECT_DEATH(json.Scan(StreamView_GetStreamHandle(view), nullptr), "Pointer is NULL");
  StreamView_Delete(&view);
}

}  // namespace
