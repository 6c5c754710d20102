// Seeded random mutations of real documents: the reader, the scan and the
// writer must neither crash nor hang (the sanitizer build checks memory).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/formats/json.h"
#include "core/streams/streamview.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

using test::ScopedDictionary;

// The last seed nests 30 arrays. The reader accepts 31 levels and refuses 32, so a few inserted
// brackets are enough to cross the limit.
const std::vector<std::string> kSeeds = {
    R"({"id":"v1","files":[{"name":"a\\b","size":12,"mtime":1.5e9,"attr":7}],"pieces":{"digests":["AAAA","BBBB"]}})",
    R"([1,-2.5e+3,+5,.5,00,true,false,null,"\u00e9\ud83d\ude00\n",[],{},[[[{"k":"v"}]]]])",
    R"({"type":"Task","notification":"Status","sender":"","arguments":{"progress":0.5,"#hidden":".x"}})",
    std::string(30, '[') + "1" + std::string(30, ']'),
};

// Bytes that steer the scanner into its states.
const char kInteresting[] = "{}[]\",:\\u0123456789eE+-.tfnrl \n\x00\xff\xc3\xed";

// Applies one to four random edits: overwrite, insert, erase, copy a slice of the text into
// itself, or cut the tail off.
std::string Mutate(std::string text, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    const size_t at = text.empty() ? 0 : random() % text.size();
    // The size less one leaves out the literal's terminator; the NUL written inside the literal
    // can still be drawn.
    const char byte = random() % 2 ? kInteresting[random() % (sizeof kInteresting - 1)] : static_cast<char>(random());
    switch (random() % 5) {
      case 0: if (!text.empty()) text[at] = byte; break;
      case 1: text.insert(at, 1, byte); break;
      case 2: if (!text.empty()) text.erase(at, 1 + random() % 4); break;
      // A start equal to the size is valid for substr and gives an empty slice; one beyond it
      // would throw.
      case 3: text.insert(at, text.substr(random() % (text.size() + 1), random() % 16)); break;
      default: text.resize(at); break;
    }
  }
  return text;
}

TEST(JsonFuzz, MutatedDocumentsNeitherCrashNorHang) {
  // The fixed seed repeats the same documents on every run, so a failure can be reproduced.
  std::mt19937 random(615);
  StreamView* view = StreamView_Create();
  for (int round = 0; round < 4000; ++round) {
    const std::string text = Mutate(kSeeds[round % kSeeds.size()], random);
    ScopedDictionary dictionary;
    core::JSON json(dictionary, round % 2 == 0);
    json.Load(text);
    // Whatever was read can be written, and a successful save reads back.
    std::string saved(json.SaveBufferEstimate(), '\0');
    if (!saved.empty() && json.SaveBuffer(saved.data(), saved.size()) == saved.size()) {
      ScopedDictionary again;
      core::JSON reader(again);
      EXPECT_TRUE(reader.Load(saved)) << text;
    }
    // The same bytes in random pieces.
    json.Reset();
    size_t at = 0;
    while (at < text.size()) {
      const size_t piece = std::min<size_t>(1 + random() % 9, text.size() - at);
      StreamView_SetPointer(view, const_cast<char*>(text.data() + at), piece, piece);
      size_t consumed = 0;
      const int more = json.Scan(StreamView_GetStreamHandle(view), &consumed);
      // A nonzero result asks for more input, so the whole piece is used up. Zero ends a document,
      // and the next scan starts right after the bytes it consumed.
      at += more != 0 ? piece : consumed;
      if (more == 0) json.Reset();
      // Without this step a document that ends without consuming a byte would be scanned again
      // forever.
      if (more == 0 && consumed == 0) ++at;
    }
  }
  StreamView_Delete(&view);
}

}  // namespace
