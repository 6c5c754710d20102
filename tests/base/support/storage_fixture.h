// Storage objects in tests: a fake piece server back end that serves pieces
// from memory (answering inside the call, from another thread, or only when
// released), and a recorder of request callbacks that checks the contract:
// one callback each, on the owner (main) thread, never inside the call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/storage/storage.h"
#include "core/threads/thread.h"
#include "tests/support/main_thread.h"

namespace test::storage {

using Bytes = std::vector<uint8_t>;

// How the fake back end answers.
// kThreadHere: another thread that runs the rest of the chain itself
// (CompleteHere) and records the content it left behind.
enum class Answer { kInside, kThread, kThreadHere, kHeld };

struct FakeServer {
  std::map<int32_t, Bytes> pieces;
  Answer answer = Answer::kInside;
  std::atomic<int> gets{0};
  std::mutex held_lock;  // held operations and the answering threads
  std::vector<base::StorageOperation*> held;
  std::vector<std::thread> threads;
  // kThreadHere: by piece, the longest content a thread found on return
  // (the decoded piece once a thread ran the chain to its end).
  std::map<int32_t, size_t> left_here;

  ~FakeServer() { Join(); }
  void Join() {
    std::vector<std::thread> joined;
    {
      std::lock_guard lock(held_lock);
      joined.swap(threads);
    }
    for (std::thread& thread : joined) thread.join();
  }
  bool HasHeld() {
    std::lock_guard lock(held_lock);
    return !held.empty();
  }
  void ReleaseHeld(int code = 0) {
    std::vector<base::StorageOperation*> operations;
    {
      std::lock_guard lock(held_lock);
      operations.swap(held);
    }
    for (base::StorageOperation* operation : operations) operation->Complete(code, 0);
  }
};

inline FakeServer* g_server = nullptr;

// The request's first `content length` bytes.
inline Bytes Content(StorageRequest* request) {
  uint8_t* at = StorageRequest_GetPointerAt(request, 0);
  Bytes bytes(at, at + StorageRequest_GetContentLength(request));
  StorageRequest_ReleasePointer(request, &at);
  return bytes;
}

// Puts `bytes` at the start of the request's buffer as its content.
inline void SetContent(StorageRequest* request, const Bytes& bytes) {
  ASSERT_LE(bytes.size(), size_t(StorageRequest_AllocSize(request)));
  uint8_t* at = StorageRequest_GetPointerAt(request, 0);
  std::memcpy(at, bytes.data(), bytes.size());
  StorageRequest_ReleasePointer(request, &at);
  StorageRequest_SetContentLength(request, int32_t(bytes.size()));
}

inline void FakeGet(void*, StorageRequest* request, StorageRequestMember* member, base::StorageOperation* operation) {
  FakeServer& server = *g_server;
  ++server.gets;
  if (member->first_of_piece) {
    const Bytes& bytes = server.pieces[member->piece_index];
    uint8_t* at = StorageRequest_GetPointerAt(request, member->padded_position);
    std::memcpy(at, bytes.data(), std::min<size_t>(bytes.size(), size_t(StorageRequest_AllocSize(request))));
    StorageRequest_ReleasePointer(request, &at);
    StorageRequest_AddContentLength(request, int32_t(bytes.size()));
  }
  switch (server.answer) {
    case Answer::kInside:
      operation->Complete(0, 0);
      break;
    case Answer::kThread: {
      std::lock_guard lock(server.held_lock);
      server.threads.emplace_back([operation] { operation->Complete(0, 0); });
      break;
    }
    case Answer::kThreadHere: {
      std::lock_guard lock(server.held_lock);
      const int32_t index = member->piece_index;
      server.threads.emplace_back([&server, operation, request, index] {
        operation->CompleteHere(0, 0);
        // The callback may already run on the owner: the request stays
        // until the test joined this thread.
        const size_t length = size_t(StorageRequest_GetContentLength(request));
        std::lock_guard held(server.held_lock);
        server.left_here[index] = std::max(server.left_here[index], length);
      });
      break;
    }
    case Answer::kHeld: {
      std::lock_guard lock(server.held_lock);
      server.held.push_back(operation);
      break;
    }
  }
}

inline void* FakeCreate() { return g_server; }
inline bool FakeDelete(void** handle) {
  *handle = nullptr;
  return true;
}
inline bool FakeLog(void*, void*, StorageLogCallback) { return true; }
inline bool FakeConfigure(void*, base::Storage*, void*, void*, int*) { return true; }
inline bool FakeShutdown(void*, base::Storage*) { return true; }
inline bool FakeDump(void*, base::Storage*, void*) { return true; }
inline void FakePut(void*, StorageRequest*, StorageRequestMember*, base::StorageOperation* operation) {
  operation->Complete(kStorageUnsupported, 0);
}
inline void FakeErase(void*, MetaFile*, int32_t, base::StorageOperation* operation) {
  operation->Complete(kStorageUnsupported, 0);
}
inline void FakeFileOp(void*, const base::FileListMember*, base::StorageOperation* operation) {
  operation->Complete(kStorageUnsupported, 0);
}

// A piece back end: Get at a piece's first member gives the whole piece.
inline const StorageInterface kFakePieceServer = {
    .name = "StorageHTTPPiece", .abilities = kStorageAbilityNetwork | kStorageAbilityPieces, .Create = FakeCreate, .Delete = FakeDelete, .SetLogCallback = FakeLog,
    .Configure = FakeConfigure, .Shutdown = FakeShutdown, .SetActive = nullptr, .Dump = FakeDump,
    .Get = FakeGet, .Put = FakePut, .Erase = FakeErase, .FileErase = FakeFileOp, .FileComplete = FakeFileOp,
};

// Callbacks of one test: each request's outcome by its user pointer.
class Recorder {
 public:
  struct Outcome {
    int calls = 0;
    int code = -1;
    int sub_code = -1;
  };

  // The callback to hand to Storage_*, with a slot as user.
  static bool Callback(base::StorageOperations*, void* user, StorageRequest*, int code, int sub_code) {
    auto* outcome = static_cast<Outcome*>(user);
    EXPECT_TRUE(Thread_GetCurrentId() == Thread_GetMainId()) << "callbacks run on the owner thread";
    EXPECT_FALSE(inside_call_) << "never inside the call";
    ++outcome->calls;
    outcome->code = code;
    outcome->sub_code = sub_code;
    return true;
  }
  // Marks a storage call, so a callback inside it is caught.
  template <typename Function>
  static bool Call(Function call) {
    inside_call_ = true;
    const bool result = call();
    inside_call_ = false;
    return result;
  }
  // Pumps until every outcome has its callback.
  static bool Wait(MainThread& main, std::vector<Outcome*> outcomes) {
    return main.PumpUntil([&] {
      for (Outcome* outcome : outcomes)
        if (outcome->calls == 0) return false;
      return true;
    });
  }

 private:
  static inline thread_local bool inside_call_ = false;
};

}  // namespace test::storage
