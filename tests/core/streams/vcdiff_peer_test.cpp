// Real deltas: xdelta3 encodes, the test converts its windows into the
// reduced format and the decoder must rebuild the target byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/streams/vcdiff.h"
#include "tests/core/streams/vcdiff_convert.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The hook function comes from the sanitizer runtime, so allocations are counted in builds that
// have it. Elsewhere the deltas are still decoded and compared, without the allocation check.
#define VCDIFF_COUNT_ALLOCATIONS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                        void (*free_hook)(const volatile void*));
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using test::vcdiff::Window;

#ifdef VCDIFF_COUNT_ALLOCATIONS
// Atomic because the hook runs on whichever thread allocates.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// Runs inside the allocator, so it must not allocate itself; it touches nothing but the two
// atomics.
void CountMalloc(const volatile void*, size_t) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void IgnoreFree(const volatile void*) {}

// Every heap allocation of the process while counting is on.
class AllocationCount {
 public:
  AllocationCount() {
    // A static local installs the hooks once per process, however many counters are made. They
    // stay installed, and g_counting decides whether a call is counted.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountMalloc, IgnoreFree) != 0;
    EXPECT_TRUE(installed);
    // The count is reset before counting is switched on, and the check above is done by then, so
    // neither adds to the total. There is one shared total, so two counters must not be alive
    // together.
    g_allocations = 0;
    g_counting = true;
  }
  ~AllocationCount() { g_counting = false; }
  long count() const { return g_allocations.load(); }
};
#endif

// Text lines of words, with a fixed seed.
Bytes TextData(size_t lines, uint32_t seed) {
  static const char* const kWords[] = {"piece", "delta", "window", "source", "target", "copy", "add", "run",
                                       "address", "cache", "near", "same", "the", "of", "and", "to"};
  std::mt19937 random(seed);
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    // Gives 3 to 11 words a line. The generator's raw output is fixed by the standard for a given
    // seed, unlike that of the library's distributions.
    const int words = 3 + int(random() % 9);
    for (int w = 0; w < words; ++w) text += std::string(w ? " " : "") + kWords[random() % 16];
    text += "\n";
  }
  return Bytes(text.begin(), text.end());
}

// Edits of every kind: replaced, inserted and deleted spans, runs of one
// byte and repeats of short patterns, and blocks moved from elsewhere.
Bytes Edit(Bytes data, uint32_t seed, int edits) {
  std::mt19937 random(seed);
  for (int i = 0; i < edits; ++i) {
    // Both ends of a span are kept inside the data: at is below the size, and the replacing,
    // deleting and copying cases cut at + n off at the end.
    const size_t at = data.empty() ? 0 : random() % data.size();
    const size_t n = 1 + random() % 300;
    switch (random() % 6) {
      case 0:
        for (size_t k = at; k < std::min(data.size(), at + n); ++k) data[k] = uint8_t(random());
        break;
      case 1: {
        const Bytes fresh = test::RandomBytes(n, random());
        data.insert(data.begin() + long(at), fresh.begin(), fresh.end());
        break;
      }
      case 2:
        data.erase(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + n)));
        break;
      case 3:
        // Runs are 23 to 920 bytes long, enough to be worth a RUN instruction or a copy that
        // overlaps its own output.
        data.insert(data.begin() + long(at), 20 + n * 3, uint8_t(random()));
        break;
      case 4: {
        Bytes pattern = test::RandomBytes(1 + random() % 7, random());
        Bytes repeated;
        for (size_t k = 0; k < n * 2; ++k) repeated.push_back(pattern[k % pattern.size()]);
        data.insert(data.begin() + long(at), repeated.begin(), repeated.end());
        break;
      }
      default: {
        const size_t from = random() % data.size();
        // The block is copied out first because vector::insert does not accept iterators into the
        // vector being changed.
        const Bytes block(data.begin() + long(from), data.begin() + long(std::min(data.size(), from + n)));
        data.insert(data.begin() + long(at), block.begin(), block.end());
        break;
      }
    }
  }
  return data;
}

// xdelta3's delta of target against source (none when empty), converted.
bool Encode(const Bytes& source, const Bytes& target, int window_size, bool with_pieces, std::vector<Window>* windows,
            test::vcdiff::Stats* stats) {
  test::TempDir dir;
  const std::string target_path = test::WriteBytes(dir, "target", target);
  // Secondary compression has to be off, as Convert rejects it. The checksums are left out with
  // -n; the reduced windows have no field for them.
  std::string command = "xdelta3 -e -n -S none -A -D -f";
  if (window_size > 0) command += " -W " + std::to_string(window_size);
  if (!source.empty()) command += " -s " + test::WriteBytes(dir, "source", source);
  command += " " + target_path + " " + dir / "delta";
  if (!test::RunCommand(command)) {
    // ASSERT macros need a function returning void, so a failure is recorded here and the false
    // result lets the caller stop.
    ADD_FAILURE() << "xdelta3 failed: " << command;
    return false;
  }
  const std::string delta = test::ReadFile(dir / "delta");
  test::vcdiff::Converter converter;
  converter.with_pieces = with_pieces;
  // The two values differ so that swapped fields would be noticed when the decoder's getters are
  // checked.
  converter.piece_index = 12;
  converter.piece_count = 3;
  std::string error;
  if (!converter.Convert(Bytes(delta.begin(), delta.end()), windows, stats, &error)) {
    ADD_FAILURE() << "conversion failed: " << error;
    return false;
  }
  return true;
}

using test::vcdiff::ScopedDecoder;

// Decodes the windows in order into one buffer of the target's size, each
// against its own source segment and at the position the last one returned.
Bytes DecodeAll(VCDiffDecoder* decoder, const std::vector<Window>& windows, const Bytes& source, size_t capacity,
                long* allocations) {
  Bytes out(capacity);
  // Carries the output offset from window to window. With windows of 16384 bytes the first decode
  // moves it from 0 to 16384, and the second continues there in the same buffer.
  uint32_t position = 0;
  for (size_t w = 0; w < windows.size(); ++w) {
    SCOPED_TRACE("window " + std::to_string(w));
    const Window& window = windows[w];
    EXPECT_LE(window.source_position + window.source_size, source.size());
    VCDiffDecoder_SetDeltaBuffer(decoder, window.bytes.data(), uint32_t(window.bytes.size()));
    const uint32_t start = position;
#ifdef VCDIFF_COUNT_ALLOCATIONS
    // Lives to the end of the loop body, but its count is read right after Decode, so later checks
    // do not add to the sum. Setting the source buffer is covered as well as Init and Decode.
    AllocationCount counted;
#endif
    EXPECT_TRUE(VCDiffDecoder_Init(decoder));
    // The decoder sees just this window's segment, so copy addresses count from the segment's
    // start and not from the start of the source. A window without a source passes null and size
    // 0.
    VCDiffDecoder_SetSourceBuffer(decoder, window.source_size ? source.data() + window.source_position : nullptr,
                                  uint32_t(window.source_size));
    EXPECT_TRUE(VCDiffDecoder_Decode(decoder, out.data(), uint32_t(out.size()), &position));
#ifdef VCDIFF_COUNT_ALLOCATIONS
    *allocations += counted.count();
#endif
    EXPECT_EQ(position - start, window.target_size);
  }
  // Cuts off the unwritten tail, so a decode that stops early differs from the target in size too.
  out.resize(position);
  return out;
}

struct DeltaCase {
  const char* name;
  Bytes source;
  Bytes target;
  int window_size;  // -W, or 0 for xdelta3's default
  bool with_pieces;
};

// The cases vary what the encoder can refer to: an earlier version, nothing but the target itself,
// or a source longer than the target. Roughly 400000 bytes at 65536 a window also give a delta of
// several windows.
std::vector<DeltaCase> Cases() {
  const Bytes text = TextData(6000, 1);
  const Bytes binary = test::RandomBytes(400000, 2);
  const Bytes runs = Edit(Bytes(50000, 0), 3, 200);
  return {
      {"text with edits", text, Edit(text, 10, 60), 0, false},
      {"binary with edits", binary, Edit(binary, 11, 120), 0, false},
      {"binary in piece-sized windows", binary, Edit(binary, 12, 120), 65536, true},
      {"runs and repeats against a source", runs, Edit(runs, 13, 200), 16384, false},
      {"text without a source", {}, Edit(text, 14, 40), 0, false},
      {"runs and repeats without a source", {}, Edit(Bytes(100, 7), 15, 300), 16384, false},
      {"target shorter than its source", binary, Bytes(binary.begin() + 1000, binary.begin() + 90000), 0, false},
  };
}

TEST(VCDiffPeer, XdeltaDeltasDecodeByteExactly) {
  if (!test::HaveProgram("xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
  test::vcdiff::Stats stats;
  long allocations = 0;
  // One decoder serves all cases, so state left over from one window or delta would spoil the
  // next.
  ScopedDecoder decoder;
  for (const DeltaCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<Window> windows;
    ASSERT_TRUE(Encode(c.source, c.target, c.window_size, c.with_pieces, &windows, &stats));
    const Bytes decoded = DecodeAll(decoder.get(), windows, c.source, c.target.size(), &allocations);
    EXPECT_TRUE(decoded == c.target) << "decoded " << decoded.size() << " of " << c.target.size() << " bytes";
    if (c.with_pieces) {
      // Read after the last window; the converter wrote the same pair into each window of the
      // case.
      EXPECT_EQ(VCDiffDecoder_GetSourceWindowPieceIndex(decoder.get()), 12);
      EXPECT_EQ(VCDiffDecoder_GetSourceWindowPieceCount(decoder.get()), 3);
    }
  }
  // The deltas together use every COPY mode, RUNs and several windows.
  for (int mode = 0; mode < 9; ++mode) EXPECT_GT(stats.copies[mode], 0) << "COPY mode " << mode;
  EXPECT_GT(stats.runs, 0);
  // More windows than deltas means that at least one delta was split, so decoding at a position
  // above zero was really exercised.
  EXPECT_GT(stats.windows, int(Cases().size()));
#ifdef VCDIFF_COUNT_ALLOCATIONS
  EXPECT_EQ(allocations, 0) << "Init and Decode allocate";
#endif
}

Bytes Mutate(Bytes bytes, std::mt19937& random) {
  const int edits = 1 + int(random() % 3);
  // Removing or truncating can empty the window, and then there is no position left to pick, so
  // the loop ends early.
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const size_t at = random() % bytes.size();
    switch (random() % 5) {
      case 0: bytes[at] ^= uint8_t(1 << (random() % 8)); break;
      // One time in four the byte becomes 0xff, whose top bit marks a base-128 integer as
      // continuing, so lengths and addresses run on into the bytes behind them.
      case 1: bytes[at] = uint8_t(random() % 4 == 0 ? 0xff : random()); break;
      case 2: bytes.insert(bytes.begin() + long(at), uint8_t(random())); break;
      case 3: bytes.erase(bytes.begin() + long(at)); break;
      default: bytes.resize(at); break;
    }
  }
  return bytes;
}

// Damaged windows may fail but never read or write outside their buffers
// (the sanitizer build watches) and never move the position past the
// capacity.
TEST(VCDiffPeer, MutatedWindowsStayInsideTheirBuffers) {
  if (!test::HaveProgram("xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
  const Bytes source = Edit(test::RandomBytes(20000, 4), 5, 20);
  const Bytes target = Edit(source, 6, 40);
  std::vector<Window> windows;
  test::vcdiff::Stats stats;
  ASSERT_TRUE(Encode(source, target, 16384, false, &windows, &stats));
  ASSERT_FALSE(windows.empty());
  // With a fixed seed the round number in a failure leads back to the same damaged window.
  std::mt19937 random(3284);
  ScopedDecoder decoder;
  for (int round = 0; round < 3000; ++round) {
    const Window& window = windows[round % windows.size()];
    const Bytes delta = Mutate(window.bytes, random);
    // A copy of exactly the segment's size lets the sanitizer notice a read one byte beyond it;
    // within the whole source such a read would land on valid neighbouring bytes.
    const Bytes segment(source.begin() + long(window.source_position),
                        source.begin() + long(window.source_position + window.source_size));
    // Ranges from 0 to 63 bytes more than the window needs, so many rounds have too little room
    // even for an undamaged window.
    const uint32_t capacity = uint32_t(random() % (window.target_size + 64));
    Bytes out(capacity);
    uint32_t position = uint32_t(random() % 8);
    const uint32_t start = position;
    VCDiffDecoder_SetDeltaBuffer(decoder.get(), delta.data(), uint32_t(delta.size()));
    VCDiffDecoder_SetSourceBuffer(decoder.get(), segment.data(), uint32_t(segment.size()));
    // Decode's result is ignored because a damaged window may still be well formed and decode to
    // other bytes.
    if (VCDiffDecoder_Init(decoder.get())) VCDiffDecoder_Decode(decoder.get(), out.data(), capacity, &position);
    // The start can already lie beyond a tiny capacity. With capacity 3 and start 7, the position
    // may stay 7 or end at 3 or less, but not move elsewhere.
    ASSERT_TRUE(position == start || position <= capacity) << "round " << round;
  }
}

}  // namespace
