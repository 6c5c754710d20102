// Runs an outside program against the skin's local web server: the program
// runs on a thread of its own while this (the main) thread pumps the server
// and the main queue.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "skin/app/skin-app.h"
#include "tests/support/main_thread.h"
#include "tests/support/shell.h"

namespace test {

// Runs `command` (through sh) while this thread serves; its output, or
// "<failed>" when it fails. Gives up serving after 60 s.
inline std::string ServeWhile(MainThread& main, const std::string& command) {
  std::packaged_task<std::string()> task([command] { return RunShell(command).value_or("<failed>"); });
  std::future<std::string> result = task.get_future();
  std::thread thread(std::move(task));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    SkinApp_ProcessWebServer();
    main.Pump();
    std::this_thread::yield();
  }
  thread.join();
  return result.get();
}

}  // namespace test
