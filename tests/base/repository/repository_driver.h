// The owner's side of a repository in tests: creates one from JSON
// configuration text, runs the owner's loop (wait up to 1 ms, pass, flush
// the main thread's queue) until a machine has come and gone, and shuts it
// down again. The repository's log lines collect in `log`, which only the
// owner (the thread that made the driver) touches: lines the storages log on
// their pools wait and join it at the owner's next pass.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "base/repository/repository.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/runtime/core-class.h"
#include "core/threads/thread.h"
#include "tests/support/main_thread.h"

namespace test {

class RepositoryDriver {
 public:
  explicit RepositoryDriver(MainThread* main) : main_(*main), owner_(Thread_GetCurrentId()) {}

  // A repository with `config` (JSON text) over the application
  // configuration `app`; documents are read without signatures.
  Repository* Make(const std::string& config, void* app) {
    Repository* repository = Repository_Create();
    Repository_SetLogCallback(repository, this, Collect);
    Repository_SetAuthenticateCallback(repository, nullptr, [](Repository*, void*, const char*) { return false; });
    Repository_SetThreadId(repository, Thread_GetCurrentId());
    Repository_SetConfigHandle(repository, app);
    void* dictionary = Dictionary_Create();
    core::JSON(dictionary).Load(config);
    Repository_SetConfigDictionaryHandle(repository, dictionary);
    Dictionary_Release(&dictionary);
    return repository;
  }
  // The owner's loop until `done`; false after `seconds`.
  bool Run(Repository* repository, const std::function<bool()>& done, int seconds = 20) {
    return RunFor(repository, done, std::chrono::seconds(seconds));
  }
  bool RunFor(Repository* repository, const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      Thread_Wait(1);
      Repository_Process(repository);
      main_.Pump();
      TakeLines();
      if (done()) return true;
    }
    return false;
  }
  // Passes until the machine with `state_bit` has come and gone; false
  // after `seconds`.
  bool Until(Repository* repository, uint32_t state_bit, int seconds) {
    bool seen = false;
    return Run(
        repository,
        [&] {
          seen |= (Repository_GetStateFlags(repository) & state_bit) != 0;
          return seen && (Repository_GetStateFlags(repository) & state_bit) == 0;
        },
        seconds);
  }
  void RunMachine(Repository* repository, uint32_t state_bit) { EXPECT_TRUE(Until(repository, state_bit, 20)) << log; }
  void Refresh(Repository* repository) {
    Repository_SetActive(repository, true);
    Repository_SetRefresh(repository, true);
    RunMachine(repository, REPOSITORY_STATEFLAG_REFRESH);
  }
  void Sync(Repository* repository) {
    Repository_SetSync(repository, true);
    RunMachine(repository, REPOSITORY_STATEFLAG_SYNC);
  }
  void Erase(Repository* repository) {
    Repository_SetErase(repository, true);
    RunMachine(repository, REPOSITORY_STATEFLAG_ERASE);
  }
  void Close(Repository** repository) {
    Repository_Shutdown(*repository);
    EXPECT_TRUE(Run(*repository, [&] { return Repository_IsShutdown(*repository); }));
    void* handle = *repository;
    Class_Release(&handle);
    main_.Pump();
    TakeLines();
    *repository = nullptr;
  }
  // The last error's source and code.
  static std::pair<int, int> LastError(Repository* repository) {
    int source = 0, code = 0;
    Repository_GetLastError(repository, &source, nullptr, nullptr, &code, nullptr);
    return {source, code};
  }

  std::string log;

 private:
  static bool Collect(void* user, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    auto* self = static_cast<RepositoryDriver*>(user);
    {
      std::lock_guard lock(self->waiting_lock_);
      self->waiting_ += std::string(text) + "\n";
    }
    if (Thread_GetCurrentId() == self->owner_) self->TakeLines();
    return true;
  }
  void TakeLines() {
    std::lock_guard lock(waiting_lock_);
    log += waiting_;
    waiting_.clear();
  }

  MainThread& main_;
  const int owner_;
  std::mutex waiting_lock_;
  std::string waiting_;
};

}  // namespace test
