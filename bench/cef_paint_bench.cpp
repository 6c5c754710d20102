// Windowless paints at 1920×1080 beside memcpy, the floor of any copy: a
// whole frame against one memcpy of it, a 64×64 dirty rectangle against
// memcpy of its 64 rows, and the allocations of a paint at a constant size
// (allocs/op, to be 0).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/allocation_count.h"
#include "browser/cef/paint-buffers.h"

namespace {

using browser::cef::PaintBuffers;
using browser::cef::PaintElement;
using browser::cef::PaintRect;

// Two pairs of benchmarks set PaintBuffers::OnPaint against a plain memcpy of the same pixels, one
// pair for the whole frame and one for a small rectangle. The paint benchmarks warm their buffers
// with a full paint and then count allocations over the timed loop. Source frames are filled
// beforehand, so that cost is not in the timings.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Four bytes a pixel: 1920 * 1080 * 4 = 8294400. The cast on the first factor makes the whole
// product size_t.
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 4;
constexpr PaintRect kWhole{0, 0, kWidth, kHeight};
// Must stay inside the frame, as BM_MemcpyDirtyRows copies it without a bounds check; it ends
// before column 964 and row 564.
constexpr PaintRect kDirty{900, 500, 64, 64};

void BM_PaintFullFrame(benchmark::State& state) {
  const std::vector<uint8_t> frame(kFrameBytes, 7);
  PaintBuffers buffers;
  buffers.OnPaint(PaintElement::kView, &kWhole, 1, frame.data(), kWidth, kHeight);
  // Created after the first paint, so whatever that one allocates to reach the frame's size stays
  // out of allocs/op.
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    buffers.OnPaint(PaintElement::kView, &kWhole, 1, frame.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(buffers.view());
  }
  allocations.Report(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_PaintFullFrame);

void BM_MemcpyFullFrame(benchmark::State& state) {
  const std::vector<uint8_t> frame(kFrameBytes, 7);
  std::vector<uint8_t> target(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), frame.data(), kFrameBytes);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyFullFrame);

void BM_PaintDirtyRect(benchmark::State& state) {
  const std::vector<uint8_t> frame(kFrameBytes, 7);
  PaintBuffers buffers;
  buffers.OnPaint(PaintElement::kView, &kWhole, 1, frame.data(), kWidth, kHeight);
  bench::AllocationCount allocations(state);
  for (auto _ : state) {
    // The data and dimensions are still those of the whole frame; kDirty alone narrows the paint
    // to 64 * 64 * 4 = 16384 bytes.
    buffers.OnPaint(PaintElement::kView, &kDirty, 1, frame.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(buffers.view());
  }
  allocations.Report(state.iterations());
}
BENCHMARK(BM_PaintDirtyRect);

void BM_MemcpyDirtyRows(benchmark::State& state) {
  const std::vector<uint8_t> frame(kFrameBytes, 7);
  std::vector<uint8_t> target(kFrameBytes);
  const size_t pitch = static_cast<size_t>(kWidth) * 4;
  for (auto _ : state) {
    for (int row = kDirty.y; row < kDirty.y + kDirty.height; ++row) {
      // The rectangle's rows lie a pitch of 7680 bytes apart, so each needs its own copy of 256
      // bytes. The first, row 500, starts at 500 * 7680 + 900 * 4 = 3843600.
      const size_t offset = row * pitch + static_cast<size_t>(kDirty.x) * 4;
      std::memcpy(target.data() + offset, frame.data() + offset, static_cast<size_t>(kDirty.width) * 4);
    }
    benchmark::DoNotOptimize(target.data());
  }
}
BENCHMARK(BM_MemcpyDirtyRows);

}  // namespace
