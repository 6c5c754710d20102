// The application configuration: built-in defaults, the skin's app.json or
// app.yaml merged over them, what loading applies to the rest of the system,
// and the announcement of later changes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/desktop/credentials.h"
#include "core/expand/str-expand.h"
#include "core/files/path.h"
#include "core/formats/json-escape.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/text/strw.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store-plain.h"
#include "core/trust/cert-store-thumbprint.h"
#include "core/trust/cert-store-table.h"
#include "core/trust/cert-store.h"
#include "core/trust/jws.h"
#include "core/web/webget.h"
#include "core/web/webpool.h"
#include "workflow/standin/analytics.h"
#include "core/web/webcache.h"
#include "workflow/standin/web-client.h"
#include "workflow/task/task.h"
#include "workflow/app/workflow-app-internal.h"

using workflow::impl::App;
using workflow::impl::WorkflowApp;

namespace {

// The lowest TLS version the configuration may ask for.
constexpr int kTlsMinimumAllowed = kTLSVersion12;
constexpr const char* kMask = "********";

// Single-precision weights widened to double, as stored.
constexpr double kCopyWeight = static_cast<double>(0.8f);
constexpr double kApplyWeight = static_cast<double>(0.12f);
constexpr double kCleanWeight = static_cast<double>(0.08f);

void SetDefaults(void* config) {
  Dictionary_SetStringByPath(config, "localStorage", "{userAppData}Korvane{pathSlash}");
  Dictionary_SetStringByPath(config, "credentialStorage", "{localStorage}");
  Dictionary_SetBooleanByPath(config, "requiresElevated", false);
  for (const char* path : {"alias.limitSize", "catalog.limitSize", "metafile.limitSize"})
    Dictionary_SetIntByPath(config, path, 0);
  Dictionary_SetIntByPath(config, "storage.requests", 12);
  Dictionary_SetStringByPath(config, "storage.deltaFormat",
                             "delta/{targetInfoHash}/{sourceInfoHash}/{targetDigest}.kelvodelta");
  Dictionary_SetStringByPath(config, "storage.pieceFormat",
                             "pieces/{subString:0,2,{targetDigest}}/{targetDigest}.kelvopiece");
  Dictionary_SetStringByPath(config, "storage.partialExtension", ".kelvopartial");
  Dictionary_SetIntByPath(config, "storage.fileCompletes", 10);
  Dictionary_SetStringByPath(config, "storage.lockDirectory", "{moduleDirectory}_lock{pathSlash}");
  Dictionary_SetIntByPath(config, "storage.deltaCacheSize", 33554432);
  for (const char* path : {"storage.skipTimestamp", "storage.skipAttributes", "storage.selfUpdate"})
    Dictionary_SetBooleanByPath(config, path, false);
  Dictionary_SetFloatByPath(config, "repository.copyWeight", kCopyWeight);
  Dictionary_SetFloatByPath(config, "repository.applyWeight", kApplyWeight);
  Dictionary_SetFloatByPath(config, "repository.cleanWeight", kCleanWeight);
  // 1.0 and 1.1 are broken protocols; a configuration asking for them is
  // raised (see ApplyTls).
  Dictionary_SetStringByPath(config, "tls1.versionMin", "1.2");
  for (const char* path : {"alias.webGetCacheMinAge", "catalog.webGetCacheMinAge", "metafile.webGetCacheMinAge",
                           "workflow.webGetCacheMinAge"})
    Dictionary_SetIntByPath(config, path, 60);
  Dictionary_SetIntByPath(config, "webGetPool.maxHosts", 5);
  Dictionary_SetIntByPath(config, "webGetPool.maxHostConnections", 6);
}

bool IsSecretPath(const char* path) {
  const std::string_view text = path;
  const size_t dot = text.rfind('.');
  return Task_IsSecretKey(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

// The item-value-change callback of the configuration.
bool ConfigValueChanged(void* dictionary, void*, void* user, const char* path, const char*, int) {
  WorkflowApp* app = static_cast<WorkflowApp*>(user);
  // Raised here for changes at any depth, with the item of this level: the
  // changed item itself is found by its path.
  void* container = nullptr;
  void* changed = nullptr;
  const char* value = nullptr;
  if (!Dictionary_ItemFindByPath(dictionary, path, &container, &changed) ||
      Dictionary_ItemIsContainer(container, changed) ||
      !Dictionary_ItemGetBufferPtr(container, changed, &value, nullptr) || value == nullptr)
    return true;
  if (app->verbose_config) {
    std::ostringstream escaped;
    escaped << core::JsonEscape(IsSecretPath(path) ? kMask : value);
    LOG_DEBUG("Config Changed - ['%s' = '%s']", path, escaped.str().c_str());
  }
  void* payload = Dictionary_Create();
  Dictionary_SetStringByKey(payload, "key", path);
  Dictionary_SetStringByKey(payload, "value", value);
  NotificationCenter_Fire("Config", "OptionChanged", app->header.id, payload);
  Dictionary_Release(&payload);
  return true;
}

// Hands later changes to the interop libraries.
bool OptionChanged(void* user, const char*, const char*, const char*, void* dictionary) {
  workflow::impl::CheckApp(user);
  const char* key = nullptr;
  const char* value = nullptr;
  if (dictionary == nullptr || !Dictionary_GetStringPtrByKey(dictionary, "key", &key) ||
      !Dictionary_GetStringPtrByKey(dictionary, "value", &value))
    return true;
  Interop_DispatchSetOption(key, const_cast<char*>(value));
  return true;
}

void ObserveOptions(WorkflowApp& app) {
  NotificationCenter_AddInstanceObserver("Config", "OptionChanged", app.header.id, &app, OptionChanged);
}

void UnobserveOptions(WorkflowApp& app) {
  NotificationCenter_RemoveInstanceObserver("Config", "OptionChanged", app.header.id, &app, OptionChanged);
}

std::string Expand(const std::string& text) { return String_Expand(text, nullptr, WorkflowApp_ExpandKey); }

std::vector<std::string> ListNames(void* list) {
  std::vector<std::string> names;
  Dictionary_EnumerateString(list, [&names](const char* text) {
    names.emplace_back(text);
    return true;
  });
  return names;
}

void ApplyMacros(void* config) {
  void* macros = nullptr;
  if (!Dictionary_GetDictionaryByKey(config, "macros", &macros)) return;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(macros, &item); more; more = Dictionary_ItemGetNext(macros, item, &item)) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (!Dictionary_ItemGetKeyPtr(macros, item, &key) || key == nullptr ||
        !Dictionary_ItemGetBufferPtr(macros, item, &value, nullptr) || value == nullptr)
      continue;
    const char* dot = std::strrchr(key, '.');
    WorkflowApp_AddMacro(dot != nullptr ? dot + 1 : key, StringUtf8_DecodeString(value).c_str());
  }
}

void ApplyFolders(void* config) {
  const char* local = nullptr;
  std::string local_storage;
  if (Dictionary_GetStringPtrByKey(config, "localStorage", &local) && *local != '\0')
    local_storage = Path_FixSlash(Expand(local), true);
  WorkflowApp_AddMacro("#localStorage", local_storage.c_str());
  const char* credentials = nullptr;
  if (Dictionary_GetStringPtrByKey(config, "credentialStorage", &credentials))
    Platform_SetCredentialStorage(Expand(credentials).c_str());
  Analytics_LoadConfigFromDictionary(config);
  const char* lock = nullptr;
  std::string lock_directory;
  if (Dictionary_GetStringPtrByPath(config, "storage.lockDirectory", &lock) && *lock != '\0')
    lock_directory = Path_FixSlash(std::string_view(lock), true);
  WorkflowApp_AddMacro("#lockDirectory", lock_directory.c_str());
}

// A list store of the named stores, each the table's store of that name
// (an unknown name adds the "null" store); the last name is asked first.
CertStoreInterface* NamedListStore(const std::vector<std::string>& names) {
  CertStoreList* list = CertStoreList_Create();
  for (const std::string& name : names) {
    core::ScopedCertStore store(core::Authenticate::Get()->GetTableCertStore(name));
    CertStoreList_Add(list, store.get());
  }
  CertStoreInterface* record = CertStoreList_GetInterfaceHandle(list);
  CertStoreList_Release(&list);
  return record;
}

void ReplaceStore(CertStoreInterface** store, void* list) {
  if (*store != nullptr) CertStoreInterface_Release(store);
  *store = list != nullptr ? NamedListStore(ListNames(list)) : core::Authenticate::Get()->GetTableCertStore("null");
}

// "keyStores": name -> a Base64 key, or a list of texts joined without
// separator.
void ApplyKeyStores(void* config) {
  void* stores = nullptr;
  if (!Dictionary_GetDictionaryByKey(config, "keyStores", &stores)) return;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(stores, &item); more; more = Dictionary_ItemGetNext(stores, item, &item)) {
    const char* name = nullptr;
    if (!Dictionary_ItemGetKeyPtr(stores, item, &name) || name == nullptr) continue;
    if (const std::optional<std::string> key = Dictionary_GetListStringByKey(stores, name))
      WorkflowApp_KeyStoreAdd(name, key->c_str());
  }
}

// "thumbprintStores": name -> a thumbprint Dictionary.
void ApplyThumbprintStores(void* config) {
  void* stores = nullptr;
  if (!Dictionary_GetDictionaryByKey(config, "thumbprintStores", &stores)) return;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(stores, &item); more; more = Dictionary_ItemGetNext(stores, item, &item)) {
    const char* name = nullptr;
    void* thumbprints = nullptr;
    if (!Dictionary_ItemGetKeyPtr(stores, item, &name) || name == nullptr ||
        !Dictionary_ItemCompareType(stores, item, kDictionaryTypeDictionary) ||
        !Dictionary_ItemGetDictionaryHandle(stores, item, &thumbprints))
      continue;
    WorkflowApp_CertStoreAdd(name, false, thumbprints);
  }
}

void ApplyStores(void* config) {
  ApplyKeyStores(config);
  ApplyThumbprintStores(config);
  void* stores = nullptr;
  if (!Dictionary_GetDictionaryByKey(config, "certificateStores", &stores)) return;
  void* list = nullptr;
  CertStoreList* app_list = core::Authenticate::Get()->GetAppList();
  if (Dictionary_GetListByKey(stores, "app", &list) && app_list != nullptr) {
    CertStoreList_Reset(app_list);
    // "app" itself is refused by the list: it would ask itself.
    for (const std::string& name : ListNames(list)) {
      core::ScopedCertStore store(core::Authenticate::Get()->GetTableCertStore(name));
      CertStoreList_Add(app_list, store.get());
    }
  }
  if (Dictionary_GetListByKey(stores, "interop", &list)) WorkflowApp_InteropSetCertStores(list);
  if (Dictionary_GetListByKey(stores, "webGet", &list)) WorkflowApp_WebGetSetCertStores(list);
  if (Dictionary_GetListByKey(stores, "dataStore", &list)) WorkflowApp_DataStoreSetCertStores(list);
}

void ApplyWeb(void* config, void* source) {
  void* web = nullptr;
  if (Dictionary_GetDictionaryByKey(config, "webGet", &web)) {
    const char* agent = nullptr;
    if (Dictionary_GetStringPtrByKey(web, "userAgent", &agent)) WebGet_SetUserAgent(Expand(agent).c_str());
    void* macros = nullptr;
    if (Dictionary_GetDictionaryByKey(web, "macros", &macros)) WebGet_RedirectAddMacrosFromDictionary(macros);
  }
  // Redirect rules come from the source only, so they accumulate over loads.
  void* redirect = nullptr;
  if (Dictionary_GetDictionaryByKey(source, "webGet", &web) && Dictionary_GetDictionaryByKey(web, "redirect", &redirect))
    WebGet_RedirectAddFromDictionary(redirect);
  core::WebPool& pool = core::WebPool::Get();
  int count = 0;
  if (Dictionary_GetInt32ByPath(config, "webGetPool.maxHosts", &count)) pool.SetMaxHosts(count);
  if (Dictionary_GetInt32ByPath(config, "webGetPool.maxHostConnections", &count))
    pool.SetMaxConnectionsPerHost(count);
}

void ApplyTls(void* config) {
  const char* text = nullptr;
  if (!Dictionary_GetStringPtrByPath(config, "tls1.versionMin", &text)) return;
  int version = TLS1_VersionTranslate(text);
  if (version <= 0) return;
  if (version < kTlsMinimumAllowed) {
    LOG_WARNING("Minimum TLS version %s raised to 1.2", text);
    version = kTlsMinimumAllowed;
  }
  TLS_VersionSetMin(version);
}

// A size limit above 0 applies, capped at what the store can count.
void ApplyCacheSize(core::WebCacheStore* store, void* config, const std::string& name) {
  int64_t size = 0;
  if (!Dictionary_GetInt64ByPath(config, (name + ".webGetCacheMaxSize").c_str(), &size) || size <= 0) return;
  store->SetMaxSize(static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX)));
}

void ApplyCaches(void* config) {
  for (const std::string name : {"alias", "catalog", "metafile"}) {
    int age = 0;
    if (!Dictionary_GetInt32ByPath(config, (name + ".webGetCacheMinAge").c_str(), &age) || age <= 0) continue;
    core::WebCacheStore* store = core::WebCacheStore::Add(name);
    store->SetMinAge(age);
    ApplyCacheSize(store, config, name);
  }
  int age = 0;
  if (!Dictionary_GetInt32ByPath(config, "workflow.webGetCacheMinAge", &age) || age < 0) age = 0;
  core::WebCacheStore* store = core::WebCacheStore::Add("workflow");
  store->SetMinAge(age);
  ApplyCacheSize(store, config, "workflow");
}

// "key=value,key=value" of a dictionary's items with a value text.
std::string Flatten(void* dictionary) {
  std::string text;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(dictionary, &item); more;
       more = Dictionary_ItemGetNext(dictionary, item, &item)) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (!Dictionary_ItemGetKeyPtr(dictionary, item, &key) || key == nullptr ||
        !Dictionary_ItemGetBufferPtr(dictionary, item, &value, nullptr) || value == nullptr)
      continue;
    if (!text.empty()) text += ',';
    text += key;
    text += '=';
    text += value;
  }
  return text;
}

}  // namespace

namespace workflow::impl {

void Config_Create(WorkflowApp& app) {
  app.config = Dictionary_Create();
  Dictionary_SetCaseSensitive(app.config, false);
  // The defaults are in place before anyone is told of changes.
  SetDefaults(app.config);
  Dictionary_SetItemValueChangeCallback(app.config, &app, ConfigValueChanged);
  ObserveOptions(app);
}

void Config_Release(WorkflowApp& app) {
  UnobserveOptions(app);
  Dictionary_SetItemValueChangeCallback(app.config, nullptr, nullptr);
  Dictionary_Release(&app.config);
}

}  // namespace workflow::impl

bool WorkflowApp_LoadConfigFromDictionary(void* source) {
  CHECK_POINTER(source);
  WorkflowApp& app = App();
  CHECK_ASSERT(app.initialized, "WorkflowApp not initialized");
  UnobserveOptions(app);
  Dictionary_Merge(app.config, source, kDictionaryMergeOverwrite);
  ObserveOptions(app);
  ApplyMacros(app.config);
  ApplyFolders(app.config);
  ApplyStores(app.config);
  ApplyWeb(app.config, source);
  ApplyTls(app.config);
  ApplyCaches(app.config);
  bool allow = false;
  if (Dictionary_GetBooleanByPath(app.config, "workflow.allowUnsecureWorkflows", &allow))
    app.allow_unsecure_workflows = allow;
  return true;
}

void* WorkflowApp_GetConfigHandle() { return App().config; }

std::string WorkflowApp_GetConfig(const char* path, const char* fallback) {
  CHECK_POINTER(path);
  const std::string missing = fallback != nullptr ? fallback : "";
  void* config = App().config;
  if (config == nullptr) return missing;
  void* container = nullptr;
  void* item = nullptr;
  if (!Dictionary_ItemFindByPath(config, path, &container, &item)) return missing;
  void* child = nullptr;
  if (Dictionary_ItemGetDictionaryHandle(container, item, &child) &&
      Dictionary_ItemCompareType(container, item, kDictionaryTypeDictionary))
    return Flatten(child);
  const char* value = nullptr;
  if (!Dictionary_ItemGetBufferPtr(container, item, &value, nullptr) || value == nullptr) return missing;
  return StringUtf8_DecodeString(value);
}

std::optional<bool> WorkflowApp_GetConfigBoolean(const char* path) {
  CHECK_POINTER(path);
  if (App().config == nullptr || !Dictionary_ContainsPath(App().config, path)) return std::nullopt;
  return String_DecodeBoolean(WorkflowApp_GetConfig(path));
}

bool WorkflowApp_GetAllowUnsecureWorkflows() { return App().allow_unsecure_workflows; }

bool WorkflowApp_InteropSetCertStores(void* list) {
  ReplaceStore(&App().interop_store, list);
  return true;
}

bool WorkflowApp_DataStoreSetCertStores(void* list) {
  ReplaceStore(&App().data_store_store, list);
  return true;
}

CertStoreInterface* WorkflowApp_InteropGetCertStore() {
  CertStoreInterface* store = App().interop_store;
  return store != nullptr ? CertStoreInterface_AddRef(store) : nullptr;
}

CertStoreInterface* WorkflowApp_DataStoreGetCertStore() {
  CertStoreInterface* store = App().data_store_store;
  return store != nullptr ? CertStoreInterface_AddRef(store) : nullptr;
}

bool WorkflowApp_WebGetSetCertStores(void* list) {
  CertStoreInterface* store = nullptr;
  ReplaceStore(&store, list);
  WebGet_CertStoreSetDefaultHandle(store);
  CertStoreInterface_Release(&store);
  return true;
}

namespace {

// Adds the store to the process table under the name.
void AddToTable(const char* name, CertStoreInterface* store, bool replaceable) {
  CertStoreTable* table = core::Authenticate::Get()->GetTable();
  if (table != nullptr) CertStoreTable_Add(table, name, replaceable, store);
}

}  // namespace

bool WorkflowApp_KeyStoreAdd(const char* name, const char* key) {
  CHECK_POINTER(name);
  CHECK_POINTER(key);
  CertStoreKey* store = CertStoreKey_Create();
  const bool decoded = CertStoreKey_Decode(store, key);
  core::ScopedCertStore record(CertStoreKey_GetInterfaceHandle(store));
  void* handle = store;
  Class_Release(&handle);
  if (decoded) AddToTable(name, record.get(), false);
  return decoded;
}

bool WorkflowApp_CertStoreAdd(const char* name, bool flag, void* thumbprints) {
  CHECK_POINTER(name);
  CHECK_POINTER(thumbprints);
  core::CertStoreThumbprint* thumbprint = CertStoreThumbprint_Create();
  const bool trusted = CertStoreThumbprint_TrustDictionary(thumbprint, thumbprints);
  core::ScopedCertStore store(CertStoreThumbprint_GetInterfaceHandle(thumbprint));
  CertStoreThumbprint_Release(&thumbprint);
  if (trusted) AddToTable(name, store.get(), flag);
  return trusted;
}

namespace {

bool JwsVerify(const char* jws, CertStoreInterface* store) {
  void* target = Dictionary_Create();
  core::JSON json(target);
  const bool verified = JWS_Decode(&json, nullptr, store, jws, std::strlen(jws), true);
  Dictionary_Release(&target);
  return verified;
}

}  // namespace

bool WorkflowApp_JwsVerifyCertStore(const char* jws, const char* names) {
  CHECK_POINTER(jws);
  std::vector<std::string> list;
  const std::string_view text = names != nullptr ? names : "";
  if (text.empty()) {
    list.emplace_back("app");
  } else {
    for (std::string_view name : StringSplit(text, ',')) list.emplace_back(StringTrim(name));
  }
  core::ScopedCertStore store(NamedListStore(list));
  return JwsVerify(jws, store.get());
}

bool WorkflowApp_JwsVerifyKeyStore(const char* jws, const char* names) {
  return WorkflowApp_JwsVerifyCertStore(jws, names);
}

bool WorkflowApp_JwsVerifyKey(const char* jws, const char* key) {
  CHECK_POINTER(jws);
  CHECK_POINTER(key);
  CertStoreKey* store = CertStoreKey_Create();
  core::ScopedCertStore record(CertStoreKey_GetInterfaceHandle(store));
  const bool decoded = CertStoreKey_Decode(store, key);
  void* handle = store;
  Class_Release(&handle);
  return decoded && JwsVerify(jws, record.get());
}
