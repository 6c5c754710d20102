// The owner's side of a repository in the benchmarks: the application
// configuration with the storages' defaults, the driver on the benchmark
// thread as the main thread, and a refresh followed by a synchronisation
// that must end cleanly.
#pragma once

#include <string>

#include "base/repository/repository.h"
#include "bench/base_bench_support.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/web/webpool.h"
#include "tests/base/repository/repository_driver.h"
#include "tests/base/support/copy_storages.h"

namespace bench {

struct RepositoryOwner {
  // `connections`: to the one server at once ("webGetPool.maxHostConnections"
  // in the application's configuration), as many as the requests.
  explicit RepositoryOwner(int connections) {
    GetServices();
    core::JSON(app).Load(test::copy::kStorageDefaults);
    core::WebPool::Get().SetMaxConnectionsPerHost(connections);
  }
  ~RepositoryOwner() { Dictionary_Release(&app); }
  RepositoryOwner(const RepositoryOwner&) = delete;
  RepositoryOwner& operator=(const RepositoryOwner&) = delete;

  // Refreshes `repository` and synchronises it; false (with the log) when
  // either did not end cleanly within `seconds`.
  bool Install(Repository* repository, std::string* failure, int seconds = 600) {
    Repository_SetActive(repository, true);
    Repository_SetRefresh(repository, true);
    bool ok = driver.Until(repository, REPOSITORY_STATEFLAG_REFRESH, seconds);
    Repository_SetSync(repository, true);
    ok = ok && driver.Until(repository, REPOSITORY_STATEFLAG_SYNC, seconds) && Repository_GetErrorCount(repository) == 0;
    if (!ok) *failure = driver.log;
    driver.log.clear();
    return ok;
  }

  // Refreshes `repository` alone; its state flags after, or 0 when the
  // refresh did not end within `seconds`.
  uint32_t Refresh(Repository* repository, int seconds = 600) {
    Repository_SetActive(repository, true);
    Repository_SetRefresh(repository, true);
    return driver.Until(repository, REPOSITORY_STATEFLAG_REFRESH, seconds) ? Repository_GetStateFlags(repository) : 0;
  }

  void* app = Dictionary_Create();
  test::RepositoryDriver driver{GetServices().main.get()};

};

}  // namespace bench
