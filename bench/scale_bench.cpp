// The repository on trees of many small files, beside the tools that do the
// same work by hand, in one run on the same CPUs (scripts/bench-scale.sh pins
// the process and its children to two).
//
// The trees: `files` files of 1 to 16 KiB, half random bytes and half text,
// in 16 x 16 nested folders, all with one modification time; version 2 has
// every hundredth file changed (64 bytes overwritten in its middle, a later
// time). Their stream (no padding) is cut into 4 MiB pieces, gzip on the
// wire, served by nginx on 127.0.0.1 with the metafiles at "/meta-1.json"
// and "/meta-2.json".
//
// The steps, each a repository made, refreshed, synchronised and shut down
// (12 requests, 12 connections), and its peer:
//   install      into an empty folder        curl of the same piece files, 12 at once, plus tar -x of the tree
//   up to date   a refresh that finds the version installed  (none)
//   sync, same   a synchronisation to the version installed, as a workflow
//                runs one when not asked to repair (mask on)  (none)
//   verify       every piece checked in place (mask off, as a repair)  sha1sum over the tree
//   repair       verify after 1 % of the files were damaged in place  sha1sum
//   update       to version 2                rsync -a of version 2 onto a copy of version 1
//   delta        to version 2 by delta pieces (VCDIFF windows against the
//                installed pieces, through a file-piece pending store where
//                one is needed), from a copy of version 1 and its record,
//                as a workflow runs it (mask on)  rsync -a, the same
// Wall seconds of each, our peak resident set over the step (its rise
// above the resident set before it, and the process's peak), and the bytes
// each side wrote (write_bytes of /proc/self/io: the peers run as reaped
// children, whose writes are added to ours). The delta row is the median of
// DELTA_PAIRS pairs (default 3), each on a fresh copy of version 1;
// SCALE_STEPS=delta runs the install and the delta rows alone. After
// the updates the tree must equal version 2 (diff -r), else the row fails.
// With both sizes in one run the growth from the smaller to the larger is
// printed last.
//
// Everything written lives in the server's temporary folder and goes with it.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/repository/repository.h"
#include "bench/base_bench_support.h"
#include "bench/repository_owner.h"
#include "core/crypto/hash.h"
#include "core/text/base64.h"
#include "tests/base/support/delta_piece.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPieceSize = 4 << 20;
constexpr int kSlots = 12;
constexpr double kTime1 = 1700000000.5;
constexpr double kTime2 = 1710000000.25;

// One file of the tree: its name, size and whether version 2 changes it.
struct TreeFile {
  std::string name;
  uint32_t seed;
  size_t size;
  bool changed;
};

std::vector<TreeFile> Layout(int count) {
  std::vector<TreeFile> files;
  std::mt19937 generator(11);
  for (int i = 0; i < count; ++i) {
    const bool text = i % 2 == 1;
    const std::string name = "d" + std::to_string(i % 16) + "/e" + std::to_string((i / 16) % 16) + "/f" +
                             std::to_string(i) + (text ? ".txt" : ".bin");
    files.push_back({name, uint32_t(i + 1), size_t(1024 + generator() % (15 * 1024 + 1)), i % 100 == 37});
  }
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
  return files;
}

// The file's bytes in `version` (1 or 2).
std::string Content(const TreeFile& file, int version) {
  static const char* const kWords[] = {"piece ", "tree ", "file ", "copy ", "verify ", "stream ", "folder\n", "time "};
  std::mt19937 generator(file.seed);
  std::string bytes(file.size, '\0');
  const bool text = file.name.back() == 't';
  for (size_t i = 0; i < bytes.size();) {
    if (text) {
      for (const char* c = kWords[generator() % 8]; *c != 0 && i < bytes.size(); ++c) bytes[i++] = *c;
    } else {
      bytes[i++] = char(generator());
    }
  }
  if (version == 2 && file.changed) {
    for (size_t i = 0; i < 64; ++i) bytes[file.size / 2 - 32 + i] = char('A' + i % 26);
  }
  return bytes;
}

void SetTime(const std::string& path, double seconds) {
  const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(since)));
}

// A piece at its digest address below `root` (its path below it in *path):
// "pieces/<two>/<digest>.kelvopiece", a gzip header and the gzip stream.
// Its digest.
std::vector<uint8_t> ServePiece(const std::string& root, const std::string& piece, std::string* at) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
  std::vector<uint8_t> digest(20);
  Hash_QuickDigest(&kSHA1HashInterface, bytes, piece.size(), digest.data(), digest.size());
  const std::string hex = Hash_QuickString(&kSHA1HashInterface, bytes, piece.size());
  *at = "pieces/" + hex.substr(0, 2) + "/" + hex + ".kelvopiece";
  const std::string path = root + *at;
  if (fs::exists(path)) return digest;
  fs::create_directories(fs::path(path).parent_path());
  std::vector<uint8_t> packed(compressBound(uLong(piece.size())) + 64);
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = uInt(piece.size());
  stream.next_out = packed.data();
  stream.avail_out = uInt(packed.size());
  deflate(&stream, Z_FINISH);
  std::ofstream out(path, std::ios::binary);
  const char header[6] = {0x6e, 0x2b, 0x3b, 0x61, 0, 2};
  out.write(header, sizeof header);
  out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(stream.total_out));
  deflateEnd(&stream);
  return digest;
}

// The pieces of one version's stream, one after the other.
class PieceCursor {
 public:
  PieceCursor(const std::vector<TreeFile>& files, int version) : files_(files), version_(version) {}
  // The next piece; empty past the last.
  std::string Next() {
    std::string piece;
    while (piece.size() < size_t(kPieceSize) && file_ < files_.size()) {
      if (done_ == 0) bytes_ = Content(files_[file_], version_);
      const size_t take = std::min(bytes_.size() - done_, size_t(kPieceSize) - piece.size());
      piece.append(bytes_, done_, take);
      done_ += take;
      if (done_ == bytes_.size()) {
        ++file_;
        done_ = 0;
      }
    }
    return piece;
  }

 private:
  const std::vector<TreeFile>& files_;
  int version_;
  size_t file_ = 0;
  size_t done_ = 0;
  std::string bytes_;
};

// Version 2's changed pieces as delta pieces against version 1's piece of
// the same index (the files keep their sizes, so each piece keeps its
// files), at the piece server's delta address below `root`; false when
// xdelta3 made no window of a piece.
bool MakeDeltas(const std::vector<TreeFile>& files, const std::string& root) {
  PieceCursor v1(files, 1);
  PieceCursor v2(files, 2);
  test::TempDir scratch;
  const std::string folder = root + "delta/scale-2/scale-1/";
  fs::create_directories(folder);
  for (int32_t index = 0;; ++index) {
    const std::string old_piece = v1.Next();
    const std::string new_piece = v2.Next();
    if (new_piece.empty()) return true;
    if (old_piece == new_piece) continue;
    const test::delta::Bytes source(old_piece.begin(), old_piece.end());
    const test::delta::Bytes target(new_piece.begin(), new_piece.end());
    test::vcdiff::Window window;
    if (!test::delta::Window(scratch, source, target, {}, &window) || window.source_position != 0) return false;
    const test::delta::Bytes bytes = test::delta::Piece(index, 1, window.bytes);
    const std::string hex =
        Hash_QuickString(&kSHA1HashInterface, target.data(), target.size());
    std::ofstream(folder + hex + ".kelvodelta", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
}

// Writes version `version` of the tree below `tree` and its pieces below
// `root`; the metafile document, its piece paths in `piece_paths`.
std::string MakeVersion(const std::vector<TreeFile>& files, int version, const std::string& tree,
                        const std::string& root, std::vector<std::string>* piece_paths) {
  std::string text = "{\"id\":\"scale-" + std::to_string(version) + "\",\"files\":[";
  std::vector<std::vector<uint8_t>> digests;
  std::string piece;
  const auto flush = [&] {
    std::string at;
    digests.push_back(ServePiece(root, piece, &at));
    piece_paths->push_back(at);
    piece.clear();
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string bytes = Content(files[i], version);
    const std::string path = tree + files[i].name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    const double mtime = version == 2 && files[i].changed ? kTime2 : kTime1;
    SetTime(path, mtime);
    char number[32];
    std::snprintf(number, sizeof number, "%.2f", mtime);
    text += std::string(i > 0 ? "," : "") + "{\"name\":\"" + files[i].name + "\",\"size\":" +
            std::to_string(files[i].size) + ",\"mtime\":" + number + "}";
    for (size_t done = 0; done < bytes.size();) {
      const size_t take = std::min(bytes.size() - done, size_t(kPieceSize) - piece.size());
      piece.append(bytes, done, take);
      done += take;
      if (piece.size() == size_t(kPieceSize)) flush();
    }
  }
  if (!piece.empty()) flush();
  text += "],\"pieces\":{\"size\":" + std::to_string(kPieceSize) + ",\"algorithm\":\"SHA1\",\"digests\":[";
  for (size_t i = 0; i < digests.size(); ++i)
    text += std::string(i > 0 ? "," : "") + "\"" + core::Base64::Encode(digests[i], SIZE_MAX) + "\"";
  return text + "]}}";
}

// SCALE_STEPS=delta: the install and the delta rows alone (the others
// need room for two more copies of the tree).
bool DeltaOnly() {
  const char* text = std::getenv("SCALE_STEPS");
  return text != nullptr && std::string(text) == "delta";
}

int DeltaPairs() {
  const char* text = std::getenv("DELTA_PAIRS");
  return text != nullptr ? std::atoi(text) : 3;
}

double Seconds(const std::function<bool()>& run, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = run() && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The first differences between two trees (diff -rq), empty when equal.
std::string Differences(const std::string& expected, const std::string& actual) {
  std::string text;
  if (FILE* pipe = ::popen(("diff -rq '" + expected + "' '" + actual + "' 2>&1 | head -5").c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    ::pclose(pipe);
  }
  return text;
}

struct Row {
  std::string step;
  double ours = 0;
  double peer = 0;
  std::string peer_name;
  double rss_mib = 0;
  double peak_mib = 0;
  double ours_written_mib = 0;
  double peer_written_mib = 0;
};

// The bytes this process (with its reaped children) had written to storage.
int64_t WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "write_bytes:") return value;
  return 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The row of the medians of `rows`, field by field.
Row MedianRow(const std::vector<Row>& rows) {
  Row row = rows.front();
  const auto median = [&](double Row::*field) {
    std::vector<double> values;
    for (const Row& each : rows) values.push_back(each.*field);
    return Median(values);
  };
  for (double Row::*field : {&Row::ours, &Row::peer, &Row::rss_mib, &Row::peak_mib, &Row::ours_written_mib,
                             &Row::peer_written_mib})
    row.*field = median(field);
  std::vector<double> ratios;
  for (const Row& each : rows) ratios.push_back(each.peer > 0 ? each.ours / each.peer : 0);
  row.step += " (" + std::to_string(rows.size()) + " pairs, median pair x" + std::to_string(Median(ratios)).substr(0, 4) + ")";
  return row;
}

// The rows of each size, for the growth table.
std::map<int, std::vector<Row>>& Results() {
  static std::map<int, std::vector<Row>> results;
  return results;
}

void Print(int files, const std::vector<Row>& rows) {
  double load[3] = {};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("\n%d files (load average %.1f)\n%-12s %10s  %-28s %10s %8s %10s %10s %11s %11s\n", files, load[0],
              "step", "ours s", "peer", "peer s", "ratio", "rise MiB", "peak MiB", "ours wr MB", "peer wr MB");
  for (const Row& row : rows) {
    if (row.peer > 0) {
      std::printf("%-12s %10.2f  %-28s %10.2f %7.2fx %10.0f %10.0f %11.1f %11.1f\n", row.step.c_str(), row.ours,
                  row.peer_name.c_str(), row.peer, row.ours / row.peer, row.rss_mib, row.peak_mib,
                  row.ours_written_mib, row.peer_written_mib);
    } else {
      std::printf("%-12s %10.2f  %-28s %10s %8s %10.0f %10.0f %11.1f %11s\n", row.step.c_str(), row.ours, "-", "-",
                  "-", row.rss_mib, row.peak_mib, row.ours_written_mib, "-");
    }
  }
  const auto& all = Results();
  if (all.size() >= 2) {
    const auto& small = all.begin()->second;
    const auto& large = all.rbegin()->second;
    std::printf("\ngrowth %d -> %d files (linear %.0fx)\n", all.begin()->first, all.rbegin()->first,
                double(all.rbegin()->first) / all.begin()->first);
    for (size_t i = 0; i < small.size() && i < large.size(); ++i)
      std::printf("%-12s ours %6.1fx   peer %6.1fx\n", small[i].step.substr(0, 12).c_str(), large[i].ours / small[i].ours,
                  small[i].peer > 0 ? large[i].peer / small[i].peer : 0.0);
  }
  std::fflush(stdout);
}

void BM_Scale(benchmark::State& state) {
  const int count = int(state.range(0));
  bench::GetServices();
  auto nginx = std::make_unique<test::NginxPeer>(test::NginxPeer::Options{});
  const std::string work = nginx->root() + "../";
  const std::string www = nginx->root();
  const std::vector<TreeFile> files = Layout(count);
  std::vector<std::string> v1_pieces;
  std::vector<std::string> v2_pieces;
  const std::string v1_meta = MakeVersion(files, 1, work + "v1/", www, &v1_pieces);
  const std::string v2_meta = MakeVersion(files, 2, work + "v2/", www, &v2_pieces);
  bench::WriteText(www + "meta-1.json", v1_meta);
  bench::WriteText(www + "meta-2.json", v2_meta);
  if (DeltaPairs() > 0 && !MakeDeltas(files, www)) {
    state.SkipWithError("xdelta3 made no window of a piece");
    return;
  }
  if (!DeltaOnly()) Shell("tar -cf '" + work + "v1.tar' -C '" + work + "v1' .");
  {
    std::ofstream config(work + "curl.cfg");
    for (size_t i = 0; i < v1_pieces.size(); ++i)
      config << "url = \"" << nginx->Url("/" + v1_pieces[i]) << "\"\noutput = \"" << work << "curl/" << i << "\"\n";
  }
  const std::string out = work + "out/";
  const std::string state_dir = work + "state/";
  // Version `version`'s remote, the rest as `extra` says.
  const auto config = [&](int version, const std::string& extra, const char* flags) {
    const std::string id = "scale-" + std::to_string(version);
    return R"({"repository":"scale","metafile":")" + state_dir + R"(meta.json","remote":{"id":")" + id +
           R"(","metafile":")" + nginx->Url("/meta-" + std::to_string(version) + ".json") +
           R"(","type":"httpPiece","flags":")" + flags + R"(","url":")" + nginx->Url("/") + R"("},"local":{"type":"file","path":")" +
           out + R"("},"requests":)" + std::to_string(kSlots) + R"(,"fileCompletes":)" + std::to_string(kSlots) +
           extra + "}";
  };
  bench::RepositoryOwner owner(kSlots);
  std::vector<Row> rows;
  bool ok = true;
  std::string failure;
  // `sync` false: a refresh alone, which must find the version installed.
  // `mask`: the synchronisation a workflow runs when not asked to repair
  // (the mask and delta pieces on), else the repair's (both off).
  const auto ours = [&](const std::string& step, const std::string& extra, int version = 1, bool sync = true,
                        bool mask = false, const char* flags = "pad") {
    ::sync();
    bench::ResetPeakKiB();
    const long before = bench::StatusKiB("VmRSS");
    const int64_t written = WrittenBytes();
    Row row;
    row.step = step;
    row.ours = Seconds(
        [&] {
          Repository* repository = owner.driver.Make(config(version, extra, flags), owner.app);
          Repository_SetUseMask(repository, mask);
          const uint32_t flags = sync ? 0 : owner.Refresh(repository, 1200);
          const bool done = sync ? owner.Install(repository, &failure, 1200)
                                 : (flags & REPOSITORY_STATEFLAG_LOCAL) != 0 &&
                                       (flags & (REPOSITORY_STATEFLAG_OUTOFDATE | REPOSITORY_STATEFLAG_NOTINSTALLED)) == 0;
          if (!done && !sync) failure += "the refresh did not find the version installed; ";
          owner.driver.Close(&repository);
          return done;
        },
        &ok);
    row.ours_written_mib = double(WrittenBytes() - written) / 1e6;
    row.rss_mib = double(bench::StatusKiB("VmHWM") - before) / 1024;
    row.peak_mib = double(bench::StatusKiB("VmHWM")) / 1024;
    return row;
  };
  const auto peer = [&](Row row, const std::string& name, const std::string& command) {
    ::sync();
    row.peer_name = name;
    const int64_t written = WrittenBytes();
    row.peer = Seconds([&] { return Shell(command); }, &ok);
    row.peer_written_mib = double(WrittenBytes() - written) / 1e6;
    return row;
  };

  // Each step that ends with a version must end with its tree.
  const auto expect = [&](const std::string& tree, const char* step) {
    const std::string differences = Differences(tree, out);
    if (differences.empty()) return;
    ok = false;
    failure += std::string("the tree after the ") + step + " differs: " + differences;
  };

  for (auto _ : state) {
    fs::remove_all(out);
    fs::remove_all(state_dir);
    Row install = ours("install", "");
    if (!DeltaOnly()) {
      const std::string curl = "mkdir -p '" + work + "curl' && curl -s --parallel --parallel-max " +
                               std::to_string(kSlots) + " -K '" + work + "curl.cfg' 2>/dev/null";
      const std::string tar = "mkdir -p '" + work + "tar' && tar -xf '" + work + "v1.tar' -C '" + work + "tar'";
      install = peer(install, "curl + tar -x", curl + " && " + tar);
      Shell("rm -rf '" + work + "curl' '" + work + "tar' '" + work + "v1.tar'");
    }
    rows.push_back(install);
    expect(work + "v1/", "install");
    if (!DeltaOnly()) {
      rows.push_back(ours("up to date", "", 1, false));
      rows.push_back(ours("sync, same", "", 1, true, true));
      rows.push_back(peer(ours("verify", R"(,"autoMask":false)"), "sha1sum", "cd '" + out +
                                                                              "' && find . -type f -print0 | xargs -0 "
                                                                              "sha1sum > /dev/null"));
      for (size_t i = 50; i < files.size(); i += 100) {
        std::fstream file(out + files[i].name, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(files[i].size / 3));
        file.write("damaged", 7);
      }
      rows.push_back(peer(ours("repair", R"(,"autoMask":false)"), "sha1sum",
                          "cd '" + out + "' && find . -type f -print0 | xargs -0 sha1sum > /dev/null"));
      expect(work + "v1/", "repair");
    }
    Shell("rm -rf '" + work + "state-v1' && cp -a '" + state_dir + "' '" + work + "state-v1'");
    if (!DeltaOnly()) {
      Shell("rm -rf '" + work + "rsync' && cp -a '" + work + "v1' '" + work + "rsync'");
      rows.push_back(peer(ours("update 1 %", "", 2), "rsync -a", "rsync -a '" + work + "v2/' '" + work + "rsync/'"));
      expect(work + "v2/", "update");
    }
    // Version 1's pieces are not read again: a delta that fails is fetched
    // whole, as a piece of version 2.
    for (const std::string& piece : v1_pieces)
      if (std::find(v2_pieces.begin(), v2_pieces.end(), piece) == v2_pieces.end()) fs::remove(www + piece);
    const std::string pending =
        R"(,"pending":{"type":"filePiece","flags":"pad","deltaCacheSize":33554432,"path":")" + work +
        R"(pending/"})";
    // One copy of the tree at a time besides the two versions: the disk
    // may hold little more.
    std::vector<Row> pairs;
    for (int pair = 0; pair < DeltaPairs(); ++pair) {
      Shell("rm -rf '" + out + "' '" + state_dir + "' '" + work + "pending' '" + work + "rsync' && cp -a '" + work +
            "v1' '" + out + "' && cp -a '" + work + "state-v1' '" + state_dir + "'");
      Row delta = ours("delta 1 %", pending, 2, true, true, "pad,vcdiff");
      expect(work + "v2/", "delta update");
      Shell("rm -rf '" + out + "' && cp -a '" + work + "v1' '" + work + "rsync'");
      pairs.push_back(peer(delta, "rsync -a", "rsync -a '" + work + "v2/' '" + work + "rsync/'"));
    }
    Shell("rm -rf '" + work + "rsync'");
    if (!pairs.empty()) rows.push_back(MedianRow(pairs));
  }
  if (!ok) state.SkipWithError(("a step failed: " + failure.substr(0, 2000)).c_str());
  Results()[count] = rows;
  for (const Row& row : rows) {
    state.counters[row.step + " s"] = row.ours;
    if (row.peer > 0) state.counters[row.step + " x peer"] = row.ours / row.peer;
  }
  Print(count, rows);
}

BENCHMARK(BM_Scale)->ArgName("files")->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
