// The machine's own addresses: one pass over the interface records sizes the
// text, a second writes it, cut to that size when the records changed between
// the passes.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "quorvex/dns.h"

namespace {

// Room per record: a dotted IPv4 text and its separator, or in the long form
// room for an IPv6 text beside it.
constexpr size_t kShortRecordRoom = 18;
constexpr size_t kLongRecordRoom = 48;

struct Collect {
  bool all;
  std::string text;
  bool found = false;
};

bool CountRecord(void* user, net_adapter_s*) {
  ++*static_cast<size_t*>(user);
  return true;
}

bool IsZero(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

void AppendAddress(std::string& text, int family, const void* address) {
  char numeric[INET6_ADDRSTRLEN];
  if (inet_ntop(family, address, numeric, sizeof numeric) != nullptr) text += numeric;
}

bool AddRecord(void* user, net_adapter_s* adapter) {
  auto* collect = static_cast<Collect*>(user);
  if (adapter->up != 1 || adapter->ipv4[0] == 0) return true;
  if (collect->found) collect->text += ';';
  collect->found = true;
  AppendAddress(collect->text, AF_INET, adapter->ipv4);
  if (!collect->all) return false;
  if (!IsZero(adapter->ipv6, sizeof adapter->ipv6)) {
    collect->text += ';';
    AppendAddress(collect->text, AF_INET6, adapter->ipv6);
  }
  return true;
}

}  // namespace

char* my_ip_address_from(net_adapter_enumerator enumerate, bool all) {
  size_t records = 0;
  if (!enumerate(&records, CountRecord) || records == 0) return nullptr;
  const size_t size = all ? kLongRecordRoom * records : 1 + kShortRecordRoom * records;
  Collect collect{all};
  if (!enumerate(&collect, AddRecord) || !collect.found) return nullptr;
  return strndup(collect.text.c_str(), size - 1);
}

char* my_ip_address() { return my_ip_address_from(net_adapter_enum, false); }

char* my_ip_address_ex() { return my_ip_address_from(net_adapter_enum, true); }
