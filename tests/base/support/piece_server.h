// A producer's versions laid out as a piece server serves them, below a
// web server's document root: every piece at its digest address, and every
// piece of a newer version as a delta against a run of an older one's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "base/metafile/metafile.h"
#include "tests/base/support/delta_piece.h"
#include "tests/base/support/producer.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

namespace test::pieces {

// "pieces/<first two>/<digest>.kelvopiece" below `root` (ending in '/').
inline std::string PiecePath(const std::string& root, MetaFile* meta, int index) {
  const std::string digest = MetaFile_GetPieceList(meta)->GetDigestStringByIndex(index);
  return root + "pieces/" + digest.substr(0, 2) + "/" + digest + ".kelvopiece";
}

// Every piece of `bundle` (described by `meta`) in `form`, padded, below `root`.
inline void ServePieces(const producer::Bundle& bundle, MetaFile* meta, const std::string& root,
                        const std::string& form = "gzip") {
  for (int i = 0; i < MetaFile_GetPieceList(meta)->GetCount(); ++i) {
    const std::string path = PiecePath(root, meta, i);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::vector<uint8_t> bytes = bundle.Piece(i, form);
    ASSERT_TRUE(WriteFile(path, std::string(bytes.begin(), bytes.end())));
  }
}

// Every piece of `to` as a delta against a run of `from`'s pieces near its
// index, at "delta/<to id>/<from id>/<digest>.kelvodelta" below `root`. The
// reduced format reads its source from the run's start: a run where xdelta3
// would place the source segment further in is passed over for the next one.
// `dir` holds xdelta3's scratch files.
inline void ServeDeltas(const TempDir& dir, const std::string& root, const producer::Bundle& to, MetaFile* to_meta,
                        const producer::Bundle& from, MetaFile* from_meta) {
  const int sources = MetaFile_GetPieceList(from_meta)->GetCount();
  const std::string folder =
      root + "delta/" + MetaFile_GetId(to_meta) + "/" + MetaFile_GetId(from_meta) + "/";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < MetaFile_GetPieceList(to_meta)->GetCount(); ++i) {
    vcdiff::Window window;
    int first = 0;
    int count = 0;
    for (const auto& [start, length] : {std::pair{i, 2}, {i - 1, 2}, {i, 1}, {i - 1, 1}, {0, 1}}) {
      first = std::clamp(start, 0, sources - 1);
      count = std::min(length, sources - first);
      delta::Bytes run;
      for (int j = first; j < first + count; ++j) {
        const delta::Bytes piece = from.Piece(j, "bare", "compact");
        run.insert(run.end(), piece.begin(), piece.end());
      }
      ASSERT_TRUE(delta::Window(dir, run, to.Piece(i, "bare", "compact"), {}, &window));
      if (window.source_position == 0) break;
    }
    ASSERT_EQ(window.source_position, 0u) << "no run for piece " << i;
    const delta::Bytes bytes = delta::Piece(first, count, window.bytes);
    ASSERT_TRUE(WriteFile(folder + MetaFile_GetPieceList(to_meta)->GetDigestStringByIndex(i) + ".kelvodelta",
                          std::string(bytes.begin(), bytes.end())));
  }
}

}  // namespace test::pieces
