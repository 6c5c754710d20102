/*
 * Finds the machine's first active IPv4 adapter and gives out its address and hardware address as
 * text, for the macro keys and the start-up log. The lookups go through FirstAdapter to
 * Socket_FindAdapter, which runs the enumerator with TakeFirstQualifying as its callback. Nothing
 * is cached, so each lookup enumerates again.
 */
#include "core/web/socket.h"

#include "core/runtime/log.h"
#include "core/expand/key-provider.h"
#include "core/text/str-printf.h"

namespace {

// True asks for the next record and false ends the enumeration, so the first match wins. The
// record is copied because it is valid only during the call.
bool TakeFirstQualifying(void* user, net_adapter_s* adapter) {
  if (!Socket_IsQualifyingAdapter(adapter)) return true;
  *static_cast<net_adapter_s*>(user) = *adapter;
  return false;
}

net_adapter_s FirstAdapter() {
  net_adapter_s adapter;
  // The result can be ignored: without a match the record is all zero and prints as zeros.
  Socket_FindAdapter(net_adapter_enum, &adapter);
  return adapter;
}

std::string IntranetIP() {
  const net_adapter_s adapter = FirstAdapter();
  return String_Print("%ipv4", adapter.ipv4);
}

}  // namespace

bool Socket_IsQualifyingAdapter(const net_adapter_s* adapter) {
  const uint8_t* ip = adapter->ipv4;
  const uint8_t* broadcast = adapter->ipv4_broadcast;
  const bool has_ip = (ip[0] | ip[1] | ip[2] | ip[3]) != 0;
  const bool has_broadcast = (broadcast[0] | broadcast[1] | broadcast[2] | broadcast[3]) != 0;
  return has_ip && ip[0] != 127 && has_broadcast && adapter->up == 1;
}

bool Socket_FindAdapter(net_adapter_enumerator enumerate, net_adapter_s* adapter) {
  *adapter = net_adapter_s{};
  enumerate(adapter, TakeFirstQualifying);
  // Testing the copy tells a match from the zeroed record, whatever the enumerator returned.
  return Socket_IsQualifyingAdapter(adapter);
}

std::string Socket_GetMACAddress() {
  const net_adapter_s adapter = FirstAdapter();
  const uint8_t* mac = adapter.mac;
  return String_Print("%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

bool Socket_ExpandKey(const char* key, const char* argument, std::ostream& out) {
  using core::expand::KeyIs;
  if (key == nullptr) return false;
  if (KeyIs(key, "machineName")) {
    out << Socket_GetLocalMachineName();
  } else if (KeyIs(key, "intranetIP")) {
    out << IntranetIP();
  } else if (KeyIs(key, "macAddress")) {
    out << Socket_GetMACAddress();
  } else {
    return false;
  }
  return true;
}

bool Socket_Init() {
  LOG_INFO("Intranet IP: %s", IntranetIP().c_str());
  LOG_INFO("Machine Name: %s", Socket_GetLocalMachineName().c_str());
  return true;
}

bool Socket_Remove() { return true; }
