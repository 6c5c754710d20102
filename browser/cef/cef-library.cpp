/*
 * Opens the CEF library and keeps its functions in one process-wide table. Load builds the path
 * beside the executable, opens the module and binds every name into a local table, which becomes
 * the shared state only when complete. CefLibrary_Api then gives the rest of the back end that
 * table, so Load must have succeeded before any function is used.
 */
#include "browser/cef/cef-library.h"

#include <string>

#include "core/core.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-module.h"
#include "core/runtime/log.h"

namespace browser::cef {
namespace {

// `module` and `api` are meaningful only while `bound` is true; Load sets the three together, and
// nothing here resets them.
struct LibraryState {
  PlatformModule* module = nullptr;
  CefLibraryApi api{};
  bool bound = false;
};

// Created on first use, so it does not depend on the order in which other static objects are
// initialised.
LibraryState& State() {
  static LibraryState state;
  return state;
}

// The type comes from the table's field, which is declared from the CEF header, so the cast
// matches the declared signature. A missing symbol leaves null in the field and returns false.
template <typename Function>
bool Bind(PlatformModule* module, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(Platform_ModuleSymbol(module, name));
  if (*function != nullptr) return true;
  LOG_DEBUG("Unable to load library (%s) (no function %s)", kCefLibraryName, name);
  return false;
}

// The && chain stops at the first missing symbol: that one name is logged and the later fields
// stay null. A new field in CefLibraryApi needs its line here, or it would stay null with Load
// still reporting success.
bool BindAll(PlatformModule* module, CefLibraryApi* api) {
  return Bind(module, "cef_api_hash", &api->api_hash) && Bind(module, "cef_version_info", &api->version_info) &&
         Bind(module, "cef_execute_process", &api->execute_process) &&
         Bind(module, "cef_initialize", &api->initialize) && Bind(module, "cef_get_exit_code", &api->get_exit_code) &&
         Bind(module, "cef_shutdown", &api->shutdown) &&
         Bind(module, "cef_run_message_loop", &api->run_message_loop) &&
         Bind(module, "cef_quit_message_loop", &api->quit_message_loop) &&
         Bind(module, "cef_currently_on", &api->currently_on) &&
         Bind(module, "cef_string_utf8_to_utf16", &api->string_utf8_to_utf16) &&
         Bind(module, "cef_string_utf16_to_utf8", &api->string_utf16_to_utf8) &&
         Bind(module, "cef_string_utf16_clear", &api->string_utf16_clear) &&
         Bind(module, "cef_string_utf8_clear", &api->string_utf8_clear) &&
         Bind(module, "cef_string_userfree_utf16_free", &api->string_userfree_utf16_free) &&
         Bind(module, "cef_string_multimap_alloc", &api->string_multimap_alloc) &&
         Bind(module, "cef_string_multimap_size", &api->string_multimap_size) &&
         Bind(module, "cef_string_multimap_key", &api->string_multimap_key) &&
         Bind(module, "cef_string_multimap_value", &api->string_multimap_value) &&
         Bind(module, "cef_string_multimap_append", &api->string_multimap_append) &&
         Bind(module, "cef_string_multimap_free", &api->string_multimap_free) &&
         Bind(module, "cef_string_list_alloc", &api->string_list_alloc) &&
         Bind(module, "cef_string_list_size", &api->string_list_size) &&
         Bind(module, "cef_string_list_value", &api->string_list_value) &&
         Bind(module, "cef_string_list_free", &api->string_list_free) &&
         Bind(module, "cef_add_cross_origin_whitelist_entry", &api->add_cross_origin_whitelist_entry) &&
         Bind(module, "cef_post_task", &api->post_task) &&
         Bind(module, "cef_post_delayed_task", &api->post_delayed_task) &&
         Bind(module, "cef_process_message_create", &api->process_message_create) &&
         Bind(module, "cef_v8value_create_string", &api->v8value_create_string) &&
         Bind(module, "cef_browser_host_create_browser_sync", &api->browser_host_create_browser_sync) &&
         Bind(module, "cef_clear_scheme_handler_factories", &api->clear_scheme_handler_factories) &&
         Bind(module, "cef_register_scheme_handler_factory", &api->register_scheme_handler_factory) &&
         Bind(module, "cef_request_create", &api->request_create);
}

}  // namespace

// A repeated call returns at once and does not open the library again. After a failure the state
// is unchanged, so a later call tries from the start.
bool CEFLibraryLoader::Load() {
  LibraryState& state = State();
  if (state.bound) return true;
  std::string path = Platform_GetModuleDirectory(nullptr);
  // Adds the separator only where it is missing: "/opt/app" and "/opt/app/" both give
  // "/opt/app/libcef.so".
  if (!path.empty() && path.back() != '/') path += '/';
  path += kCefLibraryName;
  PlatformModule* module = Platform_ModuleLoad(path.c_str(), nullptr, kPlatformModuleRefuseUnsafeOwner);
  if (module == nullptr) return false;
  // Bound into a local table so that a library lacking one function never leaves a half-filled
  // table in the shared state.
  CefLibraryApi api{};
  if (!BindAll(module, &api)) {
    // The pointers already bound lead into this module; they are dropped with the local table when
    // it is freed.
    Platform_ModuleFree(&module);
    return false;
  }
  state.module = module;
  state.api = api;
  state.bound = true;
  return true;
}

// Reads the shared state, so every loader object gives the same answer.
CEFLibraryLoader::operator bool() const { return State().bound; }

CEFLibraryLoader& CefLibrary_Loader() {
  static CEFLibraryLoader loader;
  return loader;
}

// The reference is to static storage and stays valid, so callers may hold it across several calls.
// The check turns a use before Load into a clear stop instead of a call through a null pointer.
const CefLibraryApi& CefLibrary_Api() {
  LibraryState& state = State();
  CHECK_POINTER(state.bound ? state.module : nullptr);
  return state.api;
}

}  // namespace browser::cef
