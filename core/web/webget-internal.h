// Private to core/web: the web client's process-wide state.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/runtime/core-class.h"

struct CertStoreInterface;

namespace core::webget {

constexpr uint32_t kWebGetTag = 0x189f2056;

struct RedirectRule {
  std::string name;
  int type = 0;
  std::string pattern;
  std::string replacement;
  pcre2_code* code = nullptr;
  uint32_t compile_options = 0;
  uint32_t substitute_options = 0;
  bool is_mutable = true;
};

struct ErrorFilterEntry {
  uint32_t address;
  int port;
  double next_report;
};

struct State {
  ClassStruct header;
  bool initialized = false;
  bool verbose = false;
  std::string user_agent;
  std::string system_agent;
  CertStoreInterface* default_store = nullptr;  // one reference held; guarded by store_mutex
  std::mutex store_mutex;
  std::vector<RedirectRule> rules;
  void* macros = nullptr;  // Dictionary of name -> text, no duplicate keys
  std::shared_mutex rules_mutex;
  std::mutex filter_mutex;
  std::vector<ErrorFilterEntry> filter;
  int tls_version_min = 4;
};

State& Get();

// Frees every rule's compiled pattern and empties rules and macros; the
// caller holds the rules lock exclusively.
void ClearRulesLocked();

// Applies a "RedirectChanged" notification that came from the other process.
bool OnRedirectChanged(void* user, const char* type, const char* notification, const char* sender,
                       void* dictionary);

}  // namespace core::webget
