// The loader seam: file: documents read on the caller's thread, parsed and
// completed on the loader's event queue.
#include "base/standin/async-http.h"

#include <optional>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/files/file.h"
#include "core/files/path.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "core/web/webget-errors.h"

// Loads a local document in two halves: AsyncHTTP_Load reads the file at once on the caller's
// thread, then queues ParseStep, which checks the digest, parses the JSON into the result
// Dictionary and calls Finish. AsyncHTTP_Save writes the body a load left behind and ends the same
// way through SaveStep. The busy flag is held from acceptance to Finish, so one operation runs at
// a time. Finish records the codes and either marks the operation complete or, if the error
// callback so answers, leaves it open for the owner to try again.
struct core::AsyncHTTPStruct::Impl {
  void* result = Dictionary_Create();
  std::optional<JSON> json;
  MeterRW meters;
  const HashInterface* digest_algorithm = nullptr;
  const HashInterface* save_algorithm = nullptr;
  std::string expected_digest;
  std::vector<uint8_t> body;
  bool have_body = false;
  int64_t limit = 0;
  bool keep = false;
  std::atomic<int> busy{0};
  int code = kAsyncHTTPNotLoaded;
  int sub_code = 0;
  CertStoreInterface* store = nullptr;
  void* build_user = nullptr;
  AsyncHTTPBuildCallback build = nullptr;
  void* error_user = nullptr;
  AsyncHTTPErrorCallback error = nullptr;
  int phase = kAsyncHTTPPhaseLoad;

  ~Impl() { Dictionary_Release(&result); }
};

namespace {

core::AsyncHTTPStruct* Self(core::AsyncHTTPStruct* loader) {
  CHECK_POINTER(loader);
  return loader;
}

// Reads the whole file; false with the platform error.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, int* error) {
  File* file = File_Create();
  bool ok = File_Open(file, path.c_str(), kFileOpenRead | kFileOpenShare | kFileOpenQuietMissing);
  if (ok) {
    const int64_t size = File_GetFileSize(file);
    bytes->resize(size_t(size < 0 ? 0 : size));
    int64_t done = 0;
    // The read count is an int, so a large file goes in chunks of at most 1 GiB: 2.5 GiB takes at
    // least three reads. A read of zero bytes counts as failure, which ends the loop if the file
    // shrank after its size was taken.
    while (ok && done < int64_t(bytes->size())) {
      int count = 0;
      const int64_t chunk = std::min<int64_t>(int64_t(bytes->size()) - done, 1 << 30);
      ok = File_Read(file, bytes->data() + done, int(chunk), &count) && count > 0;
      done += count;
    }
  }
  if (!ok) *error = File_GetLastError(file);
  File_Delete(&file);
  return ok;
}

void Finish(core::AsyncHTTPStruct* self, int code, int sub_code) {
  auto& impl = *self->impl;
  // The build callback runs while busy is still set and the body still held, so it can read the
  // original bytes, and it can turn success into failure through the code references.
  if (code == 0 && impl.phase == kAsyncHTTPPhaseLoad && impl.build != nullptr)
    impl.build(self, impl.build_user, code, sub_code);
  // Without keep the bytes go as soon as the load ends, and a later Save then fails with
  // kWebGetErrorUnderflow.
  if (!impl.keep && impl.phase == kAsyncHTTPPhaseLoad) {
    impl.body.clear();
    impl.have_body = false;
  }
  impl.code = code;
  impl.sub_code = sub_code;
  if (code != 0 && impl.json) impl.json->Reset();
  // Cleared before the error callback, so AsyncHTTP_IsAlive already answers false inside it.
  impl.busy.store(0);
  if (code != 0 && impl.error != nullptr) {
    // The callback edits a copy of the resume time, stored only when it asks to go on; the first
    // failure reaches it with an error count of 0. Any answer but kAsyncHTTPErrorComplete leaves
    // complete false, and nothing here restarts the operation.
    double resume = self->resume_time;
    const int answer = impl.error(self, impl.error_user, self->error_count, impl.phase, code, sub_code, resume);
    if (answer == kAsyncHTTPErrorComplete) {
      self->complete = true;
    } else {
      ++self->error_count;
      self->resume_time = resume;
    }
    return;
  }
  // Reached on success, but also on failure when no error callback is set, so complete alone does
  // not mean success.
  if (self->error_count > 0) {
    self->error_count = 0;
    self->resume_time = Time_GetCurrent();
  }
  if (code == 0 && impl.phase == kAsyncHTTPPhaseSave) self->saved = true;
  self->complete = true;
}

bool ParseStep(void* user, void* data) {
  auto* self = static_cast<core::AsyncHTTPStruct*>(user);
  auto& impl = *self->impl;
  int code = *static_cast<int*>(data);
  int sub_code = static_cast<int*>(data)[1];
  // Checked before the parse, so bytes that do not match never reach the JSON reader. Hex case is
  // ignored.
  if (code == 0 && impl.digest_algorithm != nullptr && !impl.expected_digest.empty()) {
    const std::string digest = Hash_QuickString(impl.digest_algorithm, impl.body.data(), impl.body.size());
    if (digest.size() != impl.expected_digest.size() ||
        !String_CompareWithoutCase(digest.c_str(), impl.expected_digest.c_str()))
      code = kWebGetErrorHashFailure;
  }
  if (code == 0 && impl.json && !impl.json->Load(impl.body.data(), impl.body.size())) {
    code = kWebGetErrorJSON;
    sub_code = impl.json->GetLastError();
  }
  Finish(self, code, sub_code);
  return true;
}

bool SaveStep(void* user, void* data) {
  auto* self = static_cast<core::AsyncHTTPStruct*>(user);
  Finish(self, static_cast<int*>(data)[0], static_cast<int*>(data)[1]);
  return true;
}

// Both codes travel as one payload of two ints, read back by index in the step. The loader itself
// is the instance key by which Reset drops the queued step.
void Post(core::AsyncHTTPStruct* self, EventFunction step, int code, int sub_code) {
  const int codes[2] = {code, sub_code};
  EventQueue_Add(self->event_queue, self, codes, int(sizeof codes), step);
}

}  // namespace

core::AsyncHTTPStruct::AsyncHTTPStruct() : impl(std::make_unique<Impl>()) {
  resume_time = Time_GetCurrent();
  AsyncHTTP_SetParser(this, 2);
}

// A queued step holds a bare pointer to this loader, so it must be dropped before the memory goes.
core::AsyncHTTPStruct::~AsyncHTTPStruct() { Reset(); }

void core::AsyncHTTPStruct::Reset() {
  // Comes first so that no step of the abandoned operation can finish a later one once busy is
  // clear. The error count, resume time, limit, digest and callbacks survive a reset.
  EventQueue_RemoveInstance(event_queue, this);
  impl->busy.store(0);
  complete = false;
  saved = false;
  impl->code = kAsyncHTTPNotLoaded;
  impl->sub_code = 0;
  impl->body.clear();
  impl->have_body = false;
}

void core::AsyncHTTPStruct::Dump(void* dictionary) {
  Dictionary_SetIntByKey(dictionary, "errorCount", error_count);
  Dictionary_SetIntByKey(dictionary, "errorCode", impl->code);
  Dictionary_SetIntByKey(dictionary, "errorCodeEx", impl->sub_code);
  Dictionary_SetFloatByKey(dictionary, "resumeTime", resume_time);
  if (!impl->expected_digest.empty()) Dictionary_SetStringByKey(dictionary, "digest", impl->expected_digest.c_str());
}

core::JSON* core::AsyncHTTPStruct::GetParserHandle() { return impl->json ? &*impl->json : nullptr; }

bool AsyncHTTP_Load(core::AsyncHTTPStruct* loader, std::string url, bool verify_signature) {
  auto* self = Self(loader);
  auto& impl = *self->impl;
  int expected = 0;
  // Claims the loader in one atomic step; a refused call changes nothing.
  if (!impl.busy.compare_exchange_strong(expected, 1)) return false;
  Dictionary_Reset(impl.result);
  impl.phase = kAsyncHTTPPhaseLoad;
  self->complete = false;
  impl.code = impl.sub_code = 0;
  std::string path = Path_ConvertFromURL(url);
  if (path.empty() && !url.empty() && url.front() == '/') path = url;
  int code = 0;
  int sub_code = 0;
  impl.body.clear();
  if (path.empty()) {
    code = kWebGetErrorNetwork;
  } else if (!ReadFile(path, &impl.body, &sub_code)) {
    code = kWebGetErrorOS;
  } else if (impl.limit > 0 && int64_t(impl.body.size()) > impl.limit) {
    // The limit is inclusive: with 1000, a body of 1000 bytes loads and one of 1001 fails, though
    // only after the whole file was read. Zero or less means no limit.
    code = kWebGetErrorSizeLimit;
  } else {
    impl.have_body = true;
    impl.meters.ReportRead(int(std::min<size_t>(impl.body.size(), INT32_MAX)));
  }
  // Early failures are queued too, so a true return only means that the load was accepted.
  Post(self, ParseStep, code, sub_code);
  return true;
}

bool AsyncHTTP_Save(core::AsyncHTTPStruct* loader, const char* path) {
  auto* self = Self(loader);
  CHECK_POINTER(path);
  auto& impl = *self->impl;
  int expected = 0;
  if (!impl.busy.compare_exchange_strong(expected, 1)) return false;
  impl.phase = kAsyncHTTPPhaseSave;
  self->complete = false;
  self->saved = false;
  int code = 0;
  int sub_code = 0;
  // An empty path writes nothing yet succeeds: SaveStep still sets saved.
  if (*path != '\0') {
    if (!impl.have_body || impl.body.empty()) {
      code = kWebGetErrorUnderflow;
    } else if (impl.limit > 0 && int64_t(impl.body.size()) > impl.limit) {
      code = kWebGetErrorSizeLimit;
    } else {
      File* file = File_Create();
      int written = 0;
      if (!File_Open(file, path, kFileOpenWrite | kFileOpenTruncate) ||
          !File_Write(file, impl.body.data(), int(impl.body.size()), &written) || written != int(impl.body.size())) {
        code = kWebGetErrorOS;
        sub_code = File_GetLastError(file);
      }
      File_Delete(&file);
      // From here expected_digest describes the file just written, and Dump reports it.
      if (code == 0 && impl.save_algorithm != nullptr)
        impl.expected_digest = Hash_QuickString(impl.save_algorithm, impl.body.data(), impl.body.size());
    }
  }
  Post(self, SaveStep, code, sub_code);
  return true;
}

bool AsyncHTTP_SetParser(core::AsyncHTTPStruct* loader, int kind) {
  auto& impl = *Self(loader)->impl;
  if (kind != 2) {
    impl.json.reset();
  } else if (impl.json) {
    impl.json->Reset();
  } else {
    // The reader is built over the result Dictionary, which Load empties but does not replace, so
    // the handle from AsyncHTTP_GetDictionaryHandle stays the same across loads.
    impl.json.emplace(impl.result);
  }
  return true;
}

bool AsyncHTTP_SetCertStoreHandle(core::AsyncHTTPStruct* loader, CertStoreInterface* store) {
  Self(loader)->impl->store = store;
  return true;
}

bool AsyncHTTP_SetHashAlgorithm(core::AsyncHTTPStruct* loader, const char* name) {
  auto& impl = *Self(loader)->impl;
  if (name == nullptr) {
    impl.save_algorithm = nullptr;
    return true;
  }
  const HashInterface* algorithm = core::impl::HashInterfaceFromNameQuiet(name);
  if (algorithm == nullptr) return false;
  impl.save_algorithm = algorithm;
  return true;
}

bool AsyncHTTP_SetDigest(core::AsyncHTTPStruct* loader, const char* hex) {
  auto& impl = *Self(loader)->impl;
  CHECK_POINTER(hex);
  if (*hex == '\0') {
    impl.expected_digest.clear();
    impl.digest_algorithm = nullptr;
    return true;
  }
  const size_t length = std::strlen(hex);
  // Two hex digits make one byte, so 64 digits look up a 32-byte hash, and an odd length matches
  // none. A refusal leaves the previous digest in force.
  const HashInterface* algorithm = length % 2 == 0 ? Hash_InterfaceFromDigestSize(length / 2) : nullptr;
  if (algorithm == nullptr) return false;
  impl.digest_algorithm = algorithm;
  impl.expected_digest = hex;
  return true;
}

bool AsyncHTTP_SetLimitSize(core::AsyncHTTPStruct* loader, int64_t bytes) {
  Self(loader)->impl->limit = bytes;
  return true;
}

bool AsyncHTTP_SetKeepOriginal(core::AsyncHTTPStruct* loader, bool keep) {
  Self(loader)->impl->keep = keep;
  return true;
}

bool AsyncHTTP_SetReportError(core::AsyncHTTPStruct* loader, bool report) {
  Self(loader);
  return true;
}

bool AsyncHTTP_SetLogCallback(core::AsyncHTTPStruct* loader, void* user, AsyncHTTPLogCallback callback) {
  Self(loader);
  return true;
}

bool AsyncHTTP_SetBuildCallback(core::AsyncHTTPStruct* loader, void* user, AsyncHTTPBuildCallback callback) {
  auto& impl = *Self(loader)->impl;
  impl.build_user = user;
  impl.build = callback;
  return true;
}

bool AsyncHTTP_SetErrorCallback(core::AsyncHTTPStruct* loader, void* user, AsyncHTTPErrorCallback callback) {
  auto& impl = *Self(loader)->impl;
  impl.error_user = user;
  impl.error = callback;
  return true;
}

void* AsyncHTTP_GetDictionaryHandle(core::AsyncHTTPStruct* loader) { return Self(loader)->impl->result; }

bool AsyncHTTP_GetLastError(core::AsyncHTTPStruct* loader, int* code, int* sub_code) {
  CHECK_POINTER(code);
  CHECK_POINTER(sub_code);
  *code = Self(loader)->impl->code;
  *sub_code = loader->impl->sub_code;
  return true;
}

bool AsyncHTTP_IsAlive(core::AsyncHTTPStruct* loader) { return Self(loader)->impl->busy.load() != 0; }

bool AsyncHTTP_IsOk(core::AsyncHTTPStruct* loader) {
  auto& impl = *Self(loader)->impl;
  // Load zeroes both codes before the outcome is known, so busy has to be tested as well.
  return impl.busy.load() == 0 && impl.code == 0 && impl.sub_code == 0;
}

core::MeterRW* AsyncHTTP_GetMeterRW(core::AsyncHTTPStruct* loader) { return &Self(loader)->impl->meters; }

const std::vector<uint8_t>* AsyncHTTP_GetOriginal(core::AsyncHTTPStruct* loader) {
  auto& impl = *Self(loader)->impl;
  // The pointer is to the live body, which the next Load or Reset clears.
  return impl.have_body ? &impl.body : nullptr;
}
