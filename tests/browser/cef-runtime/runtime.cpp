// The process-wide part of the runtime: start-up, the UI thread's loop,
// child processes and shut-down with its reference check.
#include "tests/browser/cef-runtime/runtime.h"

#include "tests/browser/cef-runtime/bridge.h"

#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Stands in for the browser process of CEF behind its C entry points. cef_initialize adopts the
// app, takes the profile lock and starts an I/O thread, plus a launcher thread when child
// processes are asked for; cef_shutdown undoes this in a fixed order. One State object is shared
// by the threads. Tasks travel through queues: UI tasks are run by the GLib main loop, I/O tasks
// by RunIo. Adopt and GiveBack count the client references held, and shut-down aborts unless that
// count and LiveObjects are both zero.
extern char** environ;

namespace cef_runtime {
namespace {

// Answered by cef_api_hash unless the environment supplies another value.
constexpr char kApiHash[] = "608b182407f93c1b172c4aa4361b9713dbb23731";
// Becomes the exit code when LockProfile fails and no failure was requested through the
// environment.
constexpr int kExitProfileInUse = 24;

// Apart from the atomic count and the queues under their mutexes, fields have no lock. Whatever
// the launcher reads must therefore be set before that thread starts and stay unchanged until it
// is joined.
struct State {
  bool initialized = false;
  // Meaningful only while initialized is true, so readers test that flag first.
  pthread_t ui_thread{};
  int exit_code = 0;
  cef_app_t* app = nullptr;
  cef_browser_process_handler_t* process_handler = nullptr;
  cef_command_line_t* command_line = nullptr;
  // Non-null only while cef_run_message_loop is running.
  GMainLoop* loop = nullptr;
  // Descriptor that carries the profile lock, or -1 when none is held.
  int lock = -1;
  std::string subprocess_path;
  std::thread launcher;
  // References the runtime holds on the client's structures.
  std::atomic<int> held{0};
  // CEF's I/O thread and its queue.
  std::thread io;
  pthread_t io_thread{};
  // Guards io_tasks and io_stop. Each queued task carries one adopted reference, owed back after
  // it runs or is dropped.
  std::mutex io_lock;
  std::condition_variable io_wake;
  std::deque<cef_task_t*> io_tasks;
  // Tasks for the UI thread, handed over under a lock of ours so that the
  // hand-over is seen by ThreadSanitizer (GLib's own locks are not).
  std::mutex ui_lock;
  std::deque<cef_task_t*> ui_tasks;
  bool io_stop = false;
};

// The static is destroyed at process exit, and destroying a joinable std::thread terminates the
// program, so a successful cef_initialize needs its cef_shutdown before exit.
State& Runtime() {
  static State state;
  return state;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "CEF runtime: %s\n", why.c_str());
  Record("stop " + why);
  std::abort();
}


// Works because CEF's reference-counted C structures begin with their base structure, so both
// share one address.
cef_base_ref_counted_t* Base(void* structure) { return static_cast<cef_base_ref_counted_t*>(structure); }

// Takes over a reference the client handed to the runtime.
template <typename T>
T* Adopt(T* structure) {
  // No add_ref here: the client's reference changes owner and only the count goes up. Each Adopt
  // of a non-null pointer needs one GiveBack.
  if (structure != nullptr) ++Runtime().held;
  return structure;
}
template <typename T>
void GiveBack(T*& structure) {
  // Null is accepted, and the caller's pointer is cleared at the end, so a second GiveBack on the
  // same variable does nothing.
  if (structure == nullptr) return;
  --Runtime().held;
  Base(structure)->release(Base(structure));
  structure = nullptr;
}
// One more reference for the callee of a callback.
template <typename T>
T* Share(T* structure) {
  // The callee releases this reference itself, which is why it is not added to held.
  Base(structure)->add_ref(Base(structure));
  return structure;
}

struct Utf16 {
  explicit Utf16(const std::string& text) : text(ToUtf16(text)) {
    // The parameter hides the member of the same name; without this-> the pointer would refer to
    // the caller's UTF-8 string.
    value.str = this->text.data();
    value.length = this->text.size();
  }
  std::u16string text;
  cef_string_t value{};
};

// The user-data directory, held as Chromium holds its profile.
bool LockProfile(const std::string& directory) {
  // With no directory there is nothing to lock, which counts as success and leaves lock at -1.
  if (directory.empty()) return true;
  g_mkdir_with_parents(directory.c_str(), 0700);
  const std::string path = directory + "/SingletonLock";
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return false;
  // LOCK_NB makes a second holder fail at once instead of waiting. The lock lasts as long as the
  // open descriptor, hence storing it in State; the file itself stays on disk.
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return false;
  }
  Runtime().lock = descriptor;
  return true;
}

// Empty parts are skipped. For "renderer,,gpu," the commas are at 8, 9 and 13, giving "renderer"
// and "gpu"; the last pass starts at 14, the text's length, finds an empty part and stops.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

bool HasSwitch(cef_command_line_t* line, const std::string& name) {
  Utf16 text(name);
  return line->has_switch(line, &text.value) != 0;
}

// Renderers run from "<path> (Renderer)" when it exists, as on macOS.
std::string ChildProgram(const std::string& type) {
  const std::string& path = Runtime().subprocess_path;
  const std::string renderer = path + " (Renderer)";
  if (type == "renderer" && access(renderer.c_str(), X_OK) == 0) return renderer;
  return path;
}

// Runs on the launcher thread and returns only when the child has ended, so children run one after
// another: with "renderer,gpu" the second starts after the first exits.
void LaunchChild(const std::string& type) {
  State& state = Runtime();
  const std::string program = ChildProgram(type);
  char* argv0 = const_cast<char*>(program.c_str());
  cef_command_line_t* line = CommandLine_Create(1, &argv0);
  Utf16 name("type");
  Utf16 value(type);
  line->append_switch_with_value(line, &name.value, &value.value);
  // Chromium hands its own sandbox switch to every child.
  if (HasSwitch(state.command_line, "no-sandbox")) {
    Utf16 no_sandbox("no-sandbox");
    line->append_switch(line, &no_sandbox.value);
  }
  // The client may still change the line here, so the arguments are read only after this call.
  if (state.process_handler != nullptr && state.process_handler->on_before_child_process_launch != nullptr)
    state.process_handler->on_before_child_process_launch(state.process_handler, Share(line));
  std::vector<std::string> arguments;
  CommandLine_Argv(line, &arguments);
  Record("launch " + type + " " + CommandLine_Text(line));
  Base(line)->release(Base(line));
  // posix_spawn wants null-terminated arrays of mutable char pointers. These point into the
  // strings of arguments, which must not be changed or resized until the spawn is done.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A renderer gets its end of the message channel.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  if (type == "renderer" && !Channel_ChildEnvironment().empty()) environment.push_back(Channel_ChildEnvironment());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  // No PATH search takes place, so argv[0] must be a usable path. Failure is reported by a
  // non-zero return value, and child is then not a process to wait for.
  const int spawned = posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data());
  if (type == "renderer") Channel_ChildStarted();
  if (spawned != 0) {
    Record("child " + type + " not started");
    return;
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal has no exit status and is recorded as -1.
  Record("child " + type + " exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

gboolean ContextInitialized(gpointer) {
  State& state = Runtime();
  // The idle source outlives a cef_shutdown that comes before the loop runs, so the flag is tested
  // again before the client is called.
  if (state.initialized && state.process_handler != nullptr && state.process_handler->on_context_initialized != nullptr)
    state.process_handler->on_context_initialized(state.process_handler);
  return G_SOURCE_REMOVE;
}

// Queues a task for the UI thread's loop (never runs it in the caller).
void PostToUi(GSourceFunc function) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, function, nullptr, nullptr);
  // A null context means GLib's default one, which cef_run_message_loop iterates. The context
  // takes its own reference, so ours can be dropped next.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void RunIo() {
  State& state = Runtime();
  std::unique_lock<std::mutex> hold(state.io_lock);
  for (;;) {
    // The predicate covers both spurious wake-ups and tasks queued before the wait began.
    state.io_wake.wait(hold, [&state] { return state.io_stop || !state.io_tasks.empty(); });
    // Reached with an empty queue only when io_stop is set, so this is the thread's exit.
    if (state.io_tasks.empty()) return;
    cef_task_t* task = state.io_tasks.front();
    state.io_tasks.pop_front();
    // The task runs unlocked, since it may itself call cef_post_task, which takes the same mutex.
    hold.unlock();
    task->execute(task);
    GiveBack(task);
    hold.lock();
  }
}

// Tasks still queued when the thread stops are dropped, as CEF drops them.
void StopIo() {
  State& state = Runtime();
  {
    const std::lock_guard<std::mutex> hold(state.io_lock);
    state.io_stop = true;
    // GiveBack clears just the loop's copy; the deque keeps stale pointers until clear, still
    // under the lock, so RunIo cannot pick one up.
    for (cef_task_t* task : state.io_tasks) GiveBack(task);
    state.io_tasks.clear();
  }
  state.io_wake.notify_all();
  // A task already executing is allowed to finish before the join returns.
  if (state.io.joinable()) state.io.join();
  // Reset so that the I/O thread of a later cef_initialize does not exit at its first empty queue.
  state.io_stop = false;
}

// UI tasks waiting for their delay; dropped unrun at cef_shutdown, as CEF
// drops them.
std::map<cef_task_t*, GSource*>& DelayedTasks() {
  static std::map<cef_task_t*, GSource*> tasks;
  return tasks;
}

void DropDelayedTasks() {
  for (auto& [task, source] : DelayedTasks()) {
    // Destroying detaches the source so its callback cannot fire; the unref then drops the
    // reference kept by the map.
    g_source_destroy(source);
    g_source_unref(source);
    // Map keys are const, while GiveBack needs a pointer it can clear.
    cef_task_t* dropped = task;
    GiveBack(dropped);
  }
  DelayedTasks().clear();
}

gboolean RunDelayedUiTask(gpointer data) {
  auto* task = static_cast<cef_task_t*>(data);
  Record("delayed task run");
  // The entry goes before the task runs, so the task can post itself again with a delay and get a
  // fresh entry.
  const auto found = DelayedTasks().find(task);
  if (found != DelayedTasks().end()) {
    g_source_unref(found->second);
    DelayedTasks().erase(found);
  }
  task->execute(task);
  GiveBack(task);
  return G_SOURCE_REMOVE;
}

// Runs the oldest UI task: one idle source is attached per task posted.
gboolean RunUiTask(gpointer) {
  State& state = Runtime();
  cef_task_t* task = nullptr;
  {
    const std::lock_guard<std::mutex> hold(state.ui_lock);
    // The lock covers only the queue; as in RunIo, the task runs after it is released so that it
    // can post more work.
    if (state.ui_tasks.empty()) return G_SOURCE_REMOVE;
    task = state.ui_tasks.front();
    state.ui_tasks.pop_front();
  }
  task->execute(task);
  GiveBack(task);
  return G_SOURCE_REMOVE;
}

// Mirrors a child's life: command-line callback, then for a renderer the handler's start-up
// callback followed by Renderer_Run. The result is 0 unless the environment names another exit
// code.
int RunChild(const std::string& type, cef_app_t* app, cef_command_line_t* line) {
  if (app != nullptr && app->on_before_command_line_processing != nullptr) {
    Utf16 process_type(type);
    app->on_before_command_line_processing(app, &process_type.value, Share(line));
  }
  Record("child-run " + type + " " + CommandLine_Text(line));
  if (type == "renderer" && app != nullptr && app->get_render_process_handler != nullptr) {
    cef_render_process_handler_t* handler = Adopt(app->get_render_process_handler(app));
    if (handler != nullptr && handler->on_web_kit_initialized != nullptr) handler->on_web_kit_initialized(handler);
    Renderer_Run(handler);
    GiveBack(handler);
  }
  const std::string code = Env("TARNEX_CEF_RUNTIME_CHILD_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}

}  // namespace

void RequireUi(const char* function) {
  State& state = Runtime();
  // Also stops calls made before cef_initialize or after cef_shutdown, when the stored thread id
  // means nothing.
  if (!state.initialized || !pthread_equal(state.ui_thread, pthread_self()))
    Stop(std::string(function) + " called off the UI thread");
}

std::atomic<int>& HeldReferences() { return Runtime().held; }

void Record(const std::string& line) {
  static std::mutex mutex;
  const std::string path = Env("TARNEX_CEF_RUNTIME_RECORD");
  if (path.empty()) return;
  const std::lock_guard<std::mutex> lock(mutex);
  // Several processes may write to one file. O_APPEND and a single write per line keep them from
  // overwriting each other, and the leading process id tells them apart; the mutex orders threads
  // within one process.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (descriptor < 0) return;
  const std::string text = std::to_string(getpid()) + " " + line + "\n";
  if (::write(descriptor, text.data(), text.size()) < 0) Stop("record file not writable");
  ::close(descriptor);
}

}  // namespace cef_runtime

using namespace cef_runtime;

extern "C" {

const char* cef_api_hash(int version, int entry) {
  // Static so that the returned pointer outlives the call; the next call replaces the text.
  static std::string hash;
  Record("cef_api_hash " + std::to_string(version) + " " + std::to_string(entry));
  hash = Env("TARNEX_CEF_RUNTIME_HASH");
  return hash.empty() ? kApiHash : hash.c_str();
}

int cef_version_info(int entry) {
  static constexpr int kVersion[] = {144, 0, 16, 3355, 144, 0, 7559, 231};
  // Out-of-range entries give 0; entry 3, for instance, gives 3355.
  return entry >= 0 && entry < 8 ? kVersion[entry] : 0;
}

int cef_execute_process(const cef_main_args_t* args, cef_app_t* application, void* windows_sandbox_info) {
  cef_app_t* app = Adopt(application);
  cef_command_line_t* line = CommandLine_Create(args->argc, args->argv);
  const std::string type = CommandLine_Switch(line, "type");
  // Without a type switch this is the browser process, and -1 tells the caller to carry on with
  // cef_initialize.
  int result = -1;
  if (!type.empty()) result = RunChild(type, app, line);
  Record("cef_execute_process " + std::to_string(result));
  Base(line)->release(Base(line));
  GiveBack(app);
  // Checked only for children, whose work ends here, and only after the line and app have been
  // released, since both would otherwise count.
  if (!type.empty() && (Runtime().held.load() != 0 || LiveObjects().load() != 0)) {
    Record("child-end held=" + std::to_string(Runtime().held.load()) + " live=" + std::to_string(LiveObjects().load()));
    Stop("reference imbalance");
  }
  return result;
}

int cef_initialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* application,
                   void* windows_sandbox_info) {
  State& state = Runtime();
  cef_app_t* app = Adopt(application);
  if (state.initialized) Stop("cef_initialize called twice");
  // The size field shows whether the client was built with the same settings layout; reading on
  // with a different one would misplace the fields.
  if (settings == nullptr || settings->size != sizeof(cef_settings_t)) Stop("cef_initialize without settings");
  const std::string cache = ToUtf8(&settings->cache_path);
  const std::string root = ToUtf8(&settings->root_cache_path);
  Record("cef_initialize no_sandbox=" + std::to_string(settings->no_sandbox) +
         " log_severity=" + std::to_string(settings->log_severity) +
         " windowless=" + std::to_string(settings->windowless_rendering_enabled) +
         " accept_language=" + ToUtf8(&settings->accept_language_list) + " user_agent=" + ToUtf8(&settings->user_agent) +
         " cache_path=" + cache + " root_cache_path=" + root +
         " persist_session_cookies=" + std::to_string(settings->persist_session_cookies) +
         " subprocess=" + ToUtf8(&settings->browser_subprocess_path));
  const std::string fail = Env("TARNEX_CEF_RUNTIME_INIT_FAIL");
  // A requested failure short-circuits, so no lock is tried: "7" gives exit code 7, while a lock
  // that cannot be taken gives 24. The cache path is preferred over the root path.
  if (!fail.empty() || !LockProfile(cache.empty() ? root : cache)) {
    state.exit_code = fail.empty() ? kExitProfileInUse : std::atoi(fail.c_str());
    Record("cef_initialize failed " + std::to_string(state.exit_code));
    GiveBack(app);
    return 0;
  }
  // Set before the client callbacks below, so that these can already call functions guarded by
  // RequireUi.
  state.initialized = true;
  state.ui_thread = pthread_self();
  state.exit_code = 0;
  state.app = app;
  state.subprocess_path = ToUtf8(&settings->browser_subprocess_path);
  state.command_line = CommandLine_Create(args->argc, args->argv);
  if (app->on_before_command_line_processing != nullptr)
    app->on_before_command_line_processing(app, nullptr, Share(state.command_line));
  Record("command-line " + CommandLine_Text(state.command_line));
  if (app->get_browser_process_handler != nullptr)
    state.process_handler = Adopt(app->get_browser_process_handler(app));
  // Only queued here: the client hears of the context once its loop runs, after cef_initialize has
  // returned.
  PostToUi(ContextInitialized);
  state.io = std::thread([] {
    Runtime().io_thread = pthread_self();
    RunIo();
  });
  // The channel is opened on this thread before the launcher starts, because LaunchChild passes
  // Channel_ChildEnvironment on to the renderer.
  const std::vector<std::string> children = Split(Env("TARNEX_CEF_RUNTIME_CHILDREN"));
  for (const std::string& type : children)
    if (type == "renderer" && Channel_ChildEnvironment().empty()) Channel_Open();
  if (!children.empty())
    state.launcher = std::thread([children] {
      for (const std::string& type : children) LaunchChild(type);
    });
  return 1;
}

int cef_get_exit_code() { return Runtime().exit_code; }

void cef_shutdown() {
  RequireUi("cef_shutdown");
  State& state = Runtime();
  // The renderer ends with its channel.
  Channel_Close();
  // The launcher uses command_line and process_handler, so it must have ended before either is
  // released below.
  if (state.launcher.joinable()) state.launcher.join();
  JoinUrlRequests();
  StopIo();
  DropDelayedTasks();
  ReleaseSchemeHandlerFactories();
  Base(state.command_line)->release(Base(state.command_line));
  state.command_line = nullptr;
  GiveBack(state.process_handler);
  GiveBack(state.app);
  // Closing the descriptor gives up the profile lock, so another process can take the directory.
  if (state.lock >= 0) ::close(state.lock);
  state.lock = -1;
  state.initialized = false;
  Record("cef_shutdown held=" + std::to_string(state.held.load()) + " live=" + std::to_string(LiveObjects().load()));
  // Comes last, once everything above has been handed back; a leftover reference on either side
  // aborts the process.
  if (state.held.load() != 0 || LiveObjects().load() != 0) Stop("reference imbalance");
}

void cef_run_message_loop() {
  RequireUi("cef_run_message_loop");
  State& state = Runtime();
  state.loop = g_main_loop_new(nullptr, false);
  g_main_loop_run(state.loop);
  g_main_loop_unref(state.loop);
  state.loop = nullptr;
}

void cef_quit_message_loop() {
  RequireUi("cef_quit_message_loop");
  // Without a running loop this does nothing; otherwise g_main_loop_run returns after the current
  // callback.
  if (Runtime().loop != nullptr) g_main_loop_quit(Runtime().loop);
}

int cef_currently_on(cef_thread_id_t thread_id) {
  const State& state = Runtime();
  // Thread ids from an earlier run stay in State, so they are not compared after shut-down.
  if (!state.initialized) return 0;
  if (thread_id == TID_UI) return pthread_equal(state.ui_thread, pthread_self()) ? 1 : 0;
  if (thread_id == TID_IO) return pthread_equal(state.io_thread, pthread_self()) ? 1 : 0;
  return 0;
}

int cef_post_task(cef_thread_id_t thread_id, cef_task_t* task) {
  State& state = Runtime();
  if (task == nullptr) return 0;
  // The caller's reference is taken over even when the post is refused, so the failure path below
  // must give it back.
  Adopt(task);
  if (!state.initialized || (thread_id != TID_UI && thread_id != TID_IO)) {
    GiveBack(task);
    return 0;
  }
  if (thread_id == TID_UI) {
    {
      const std::lock_guard<std::mutex> hold(state.ui_lock);
      state.ui_tasks.push_back(task);
    }
    // One source per queued task keeps the two numbers equal; RunUiTask takes the front entry, so
    // tasks run in posting order whichever source fires.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, RunUiTask, nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return 1;
  }
  {
    const std::lock_guard<std::mutex> hold(state.io_lock);
    state.io_tasks.push_back(task);
  }
  state.io_wake.notify_one();
  return 1;
}

int cef_post_delayed_task(cef_thread_id_t thread_id, cef_task_t* task, int64_t delay_ms) {
  // Null tasks and calls before start-up are refused there, with the reference handled in one
  // place. A task for the I/O thread is queued without a delay.
  if (thread_id != TID_UI || task == nullptr || !Runtime().initialized) return cef_post_task(thread_id, task);
  Adopt(task);
  // Zero or negative delays become 0, so -5 fires on the next turn of the loop, though never
  // inside this call.
  GSource* source = g_timeout_source_new(static_cast<guint>(delay_ms > 0 ? delay_ms : 0));
  g_source_set_callback(source, RunDelayedUiTask, task, nullptr);
  g_source_attach(source, nullptr);
  DelayedTasks()[task] = source;  // the map keeps the source's reference
  Record("cef_post_delayed_task " + std::to_string(delay_ms));
  return 1;
}

}  // extern "C"
