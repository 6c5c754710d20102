// The tests' content producer (tests/base/support/producer.py) and sample
// trees to feed it: metafiles, pieces in every form, streams of pieces.
#pragma once

#include <gtest/gtest.h>
#include "tests/support/source_dir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace test::producer {

inline std::string Script() { return std::string(TARNEX_SOURCE_DIR) + "/tests/base/support/producer.py"; }

// The command that runs the producer: the system's python3 where there is
// one (it starts in a tenth of the time of a managed interpreter on PATH and
// has python3-cryptography for the AES form), else the one on PATH.
inline std::string Command() {
  return (std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ") + Script();
}

// Runs the producer with `arguments`; false (and a test failure) when it fails.
inline bool Run(const std::string& arguments) {
  const bool ok = RunCommand(Command() + " " + arguments).has_value();
  if (!ok) ADD_FAILURE() << "producer failed: " << arguments;
  return ok;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A tree with empty files, a nested directory, a link, an executable and a
// read-only file, sizes around the piece sizes the tests use; `seed` varies
// the bytes (a later version of the same tree).
inline void MakeTree(const std::string& root, uint32_t seed) {
  const struct {
    const char* name;
    size_t size;
  } files[] = {{"a.bin", 5000}, {"empty", 0}, {"d/e/deep.bin", 70000}, {"d/one", 1},
               {"d/small.txt", 700}, {"run.sh", 333}, {"z-last.dat", 4097}};
  uint32_t n = 1;
  for (const auto& file : files) {
    std::vector<uint8_t> bytes = RandomBytes(file.size, n++);
    // Later versions share most bytes with earlier ones: deltas find them.
    if (seed != 1 && file.size > 64) bytes[file.size / 2] ^= uint8_t(seed);
    const std::string path = root + file.name;
    const size_t slash = path.rfind('/');
    std::filesystem::create_directories(path.substr(0, slash));
    ASSERT_TRUE(WriteFile(path, std::string(bytes.begin(), bytes.end())));
  }
  RunCommand("cd '" + root + "' && chmod 755 run.sh && chmod 444 d/one && ln -s d/small.txt link && ln -s e d/elink"
             " && touch -d '2021-03-04 05:06:07.123456789' a.bin d/e/deep.bin");
}

// One producer run: the metafile of a tree and all its pieces in every form
// and layout, below `out` (ending in '/').
class Bundle {
 public:
  Bundle() = default;
  Bundle(const std::string& tree, const std::string& out, const std::string& options) : tree_(tree), out_(out) {
    ok_ = Run("bundle " + tree + " " + out + " " + options);
  }
  bool ok() const { return ok_; }
  const std::string& tree() const { return tree_; }
  std::string meta() const { return out_ + "meta.json"; }
  // Piece `index` in `form` ("bare", "headed", "gzip", "zlib", "aes",
  // "aes-noverifier") and `layout` ("padded", "compact").
  std::vector<uint8_t> Piece(int index, const std::string& form, const std::string& layout = "padded") const {
    return ReadBytes(out_ + form + "-" + layout + "/" + std::to_string(index));
  }

 private:
  std::string tree_;
  std::string out_;
  bool ok_ = false;
};

}  // namespace test::producer
