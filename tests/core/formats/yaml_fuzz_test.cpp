// Seeded random mutations of small documents: the reader never crashes or
// hangs, and whatever it read can be written and read again.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/yaml.h"
#include "tests/core/data/dictionary_notation.h"

namespace {

const std::vector<std::string> kSeeds = {
    "name: wf\nsteps:\n  - id: 1\n    run: 'make all'\n    env: {A: \"1\", B: [x, y]}\n  - id: 2\n",
    "---\nbase: &b\n  k: v\ncopy: *b\nlist:\n- a\n- \"b\\u00e9\"\n...\n",
    "- [1, [2, {a: b}]]\n-\n  - 'it''s'\n# note\nkey: value # c\n",
    "a: \"x\\ty\n  z\"\nb: one\n  two\nc: &s 5\nd: *s\n",
};

// Characters that steer the scanner.
constexpr char kSpecial[] = "-:#&*[]{},'\"\\\n .~@`!|>%?\t\0";

// Applies one to four edits: overwrite or insert a steering character, erase up to eight
// characters, copy a piece of the text to another place, or overwrite with a random byte.
std::string Mutate(std::string text, std::mt19937& random) {
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < steps; ++i) {
    const size_t at = text.empty() ? 0 : random() % text.size();
    switch (random() % 5) {
      case 0:
        // Subtracting 1 leaves out only the literal's own terminator, so the zero byte at the end
        // of the list can still be drawn.
        if (!text.empty()) text[at] = kSpecial[random() % (sizeof kSpecial - 1)];
        break;
      case 1:
        text.insert(at, 1, kSpecial[random() % (sizeof kSpecial - 1)]);
        break;
      case 2:
        if (!text.empty()) text.erase(at, 1 + random() % 8);
        break;
      case 3:
        // The + 1 avoids a division by zero on empty text and lets the copy start at the very end,
        // where it is empty.
        text.insert(at, text.substr(random() % (text.size() + 1), random() % 16));
        break;
      default:
        if (!text.empty()) text[at] = static_cast<char>(random() & 0xFF);
        break;
    }
  }
  return text;
}

TEST(YamlFuzzTest, MutatedDocumentsNeverCrash) {
  // The fixed seed gives the same 1800 documents on each run of a build, 450 from each of the four
  // seed texts.
  std::mt19937 random(20261215);
  test::ScopedDictionary root;
  test::ScopedDictionary again;
  core::YAML yaml(root.get());
  core::YAML reader(again.get());
  for (int round = 0; round < 1800; ++round) {
    const std::string text = Mutate(kSeeds[round % kSeeds.size()], random);
    // Refused input is fine, and an empty root is skipped because it can't be written. Otherwise
    // the text must fill the estimate exactly and load again.
    if (!yaml.Load(text) || Dictionary_IsEmpty(root.get())) continue;
    std::string written(yaml.SaveBufferEstimate(), '\0');
    ASSERT_EQ(yaml.SaveBuffer(written.data(), written.size()), written.size());
    EXPECT_TRUE(reader.Load(written)) << "input:\n" << text << "\nwritten:\n" << written;
  }
}

}  // namespace
