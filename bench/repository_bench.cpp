// The repository beside its floors in one run.
//
// Synchronise: a version of pieces (a file each) served by nginx on
// 127.0.0.1 as a piece server, plain or gzip, refreshed and installed by a
// repository with 12 requests and 12 connections into a fresh local
// directory, beside `curl --parallel --parallel-max 12` fetching the same
// piece files to disk: 1 GiB of 4 MiB pieces and 256 MiB of 64 KiB pieces.
// Each iteration is a whole repository: made, refreshed, synchronised and
// shut down. The "Beside" rows install with "inplace" off into a pending
// storage (a folder of files beside the empty local one) instead.
// Counters: bytes per second, the rise of our peak resident set over the
// run, the main thread's CPU per GiB and curl's peak resident set.
//
// Paused: a repository that installed its version and was then paused
// (a refresh asked while not active), driven by the owner's loop (wait up
// to 1 ms, pass, flush the main thread's queue), beside the same loop with
// nothing but the wait. The thread's CPU time per pass is the figure.
//
// Every file written is deleted after its row.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/repository/repository.h"
#include "bench/base_bench_support.h"
#include "bench/served_pieces.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/threads/thread.h"
#include "core/web/webpool.h"
#include "tests/base/repository/repository_driver.h"
#include "tests/base/support/copy_storages.h"

namespace {

namespace fs = std::filesystem;

// A repository's configuration for the version `served` serves: the remote
// metafile and pieces from nginx, the local storage in `served.out`, its
// metafile below `state`. `beside`: the local storage below `state`, and
// the version goes to a pending storage in `served.out` (kept: no cleanup).
std::string Config(const bench::ServedPieces& served, const std::string& state, bool beside = false) {
  const std::string slots = std::to_string(bench::kServedSlots);
  const std::string stores =
      beside ? R"("local":{"type":"file","path":")" + state + R"(local/"},"inplace":false,"cleanup":false,)" +
                   R"("pending":{"type":"file","path":")" + served.out + R"("})"
             : R"("local":{"type":"file","path":")" + served.out + R"("})";
  return R"({"repository":"bench","metafile":")" + state + R"(meta.json","remote":{"id":"bench","metafile":")" +
         served.nginx->Url("/meta.json") + R"(","type":"httpPiece","flags":"pad","url":")" + served.nginx->Url("/") +
         R"("},)" + stores + R"(,"requests":)" + slots + R"(,"fileCompletes":)" + slots + "}";
}

// The owner's side: the application configuration and the driver on the
// benchmark thread as the main thread.
struct Owner {
  Owner() {
    bench::GetServices();
    core::JSON(app).Load(test::copy::kStorageDefaults);
    // As many connections to the server as requests ("webGetPool.maxHostConnections"
    // in the application's configuration), as curl has with --parallel-max.
    core::WebPool::Get().SetMaxConnectionsPerHost(bench::kServedSlots);
  }
  ~Owner() { Dictionary_Release(&app); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // Refreshes `repository` and synchronises it; false (with the log) when
  // either did not end cleanly within ten minutes.
  bool Install(Repository* repository, std::string* failure) {
    Repository_SetActive(repository, true);
    Repository_SetRefresh(repository, true);
    bool ok = driver.Until(repository, REPOSITORY_STATEFLAG_REFRESH, 600);
    Repository_SetSync(repository, true);
    ok = ok && driver.Until(repository, REPOSITORY_STATEFLAG_SYNC, 600) && Repository_GetErrorCount(repository) == 0;
    if (!ok) *failure = driver.log;
    driver.log.clear();
    return ok;
  }

  void* app = Dictionary_Create();
  test::RepositoryDriver driver{bench::GetServices().main.get()};
};

// The whole tree as the piece files, or false.
bool Installed(const bench::ServedPieces& served) {
  for (size_t i = 0; i < served.paths.size(); ++i) {
    std::error_code error;
    if (fs::file_size(served.out + "f" + std::to_string(i) + ".bin", error) != uint64_t(served.piece_size))
      return false;
  }
  return true;
}

void Sync(benchmark::State& state, bool gzip, bool beside = false) {
  const bench::ServedPieces served(bench::SyncPieces(state), gzip, false, bench::SyncPieceSize(state));
  Owner owner;
  const std::string state_dir = served.nginx->root() + "../state/";
  const long peak_before = bench::ResetPeakKiB();
  ::sync();
  double main_cpu = 0;
  for (auto _ : state) {
    const double cpu_start = bench::ThreadCpuSeconds();
    Repository* repository = owner.driver.Make(Config(served, state_dir, beside), owner.app);
    std::string failure;
    if (!owner.Install(repository, &failure) || !Installed(served))
      state.SkipWithError(("the synchronisation did not complete: " + failure).c_str());
    owner.driver.Close(&repository);
    main_cpu += bench::ThreadCpuSeconds() - cpu_start;
    state.PauseTiming();
    fs::remove_all(state_dir);
    bench::Settle(served.out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * served.bytes());
  state.counters["RSS peak rise MiB"] = double(bench::StatusKiB("VmHWM") - peak_before) / 1024;
  bench::MainCpuPerGiB(state, main_cpu, int64_t(state.iterations()) * served.bytes());
}

void BM_RepositorySync(benchmark::State& state) { Sync(state, false); }
void BM_RepositorySyncGzip(benchmark::State& state) { Sync(state, true); }
void BM_RepositorySyncBeside(benchmark::State& state) { Sync(state, false, true); }
void BM_RepositorySyncBesideGzip(benchmark::State& state) { Sync(state, true, true); }

void BM_CurlParallel(benchmark::State& state) {
  const bench::ServedPieces served(bench::SyncPieces(state), false, false, bench::SyncPieceSize(state));
  bench::CurlParallel(state, served);
}

// One pass of the owner's loop per iteration over a repository that has
// installed its one-piece version and is paused.
void BM_PausedRepositoryPass(benchmark::State& state) {
  const bench::ServedPieces served(1, false);
  Owner owner;
  const std::string state_dir = served.nginx->root() + "../state/";
  Repository* repository = owner.driver.Make(Config(served, state_dir), owner.app);
  std::string failure;
  if (!owner.Install(repository, &failure)) {
    state.SkipWithError(("the synchronisation did not complete: " + failure).c_str());
  } else {
    Repository_SetActive(repository, false);
    Repository_SetRefresh(repository, true);
    Repository_Process(repository);
    if ((Repository_GetStateFlags(repository) & REPOSITORY_STATEFLAG_PAUSED) == 0)
      state.SkipWithError("the repository did not pause");
  }
  test::MainThread& main = *bench::GetServices().main;
  for (auto _ : state) {
    Thread_Wait(1);
    Repository_Process(repository);
    main.Pump();
  }
  owner.driver.Close(&repository);
}

// The floor: the owner's wait alone.
void BM_EmptyWaitPass(benchmark::State& state) {
  bench::GetServices();
  for (auto _ : state) Thread_Wait(1);
}

BENCHMARK(BM_CurlParallel)->Apply(bench::SyncSizes);
BENCHMARK(BM_RepositorySync)->Apply(bench::SyncSizes);
BENCHMARK(BM_RepositorySyncGzip)->Apply(bench::SyncSizes);
BENCHMARK(BM_RepositorySyncBeside)->Apply(bench::SyncSizes);
BENCHMARK(BM_RepositorySyncBesideGzip)->Apply(bench::SyncSizes);
BENCHMARK(BM_EmptyWaitPass)->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_PausedRepositoryPass)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
