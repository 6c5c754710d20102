/*
 * Decides which local connections may talk to the server, by asking the platform which socket a
 * client sits on and whether this process or one of its descendants holds it. ValidateConnection
 * turns that into accept, refuse or external paths only, and ValidatePath then judges the request
 * path under that verdict. The answers about sockets are kept in owners_, filled by
 * LookThroughTree and dropped when the server's end changes. SetServerEnd has to come first, since
 * with port 0 no socket is looked up.
 */
#include "skin/server/skin-web-server-filter.h"

#include <cstring>
#include <string>
#include <string_view>

#include "core/data/dictionary-abi.h"
#include "core/data/dictionary.h"
#include "core/platform/platform-process.h"
#include "core/text/str.h"
#include "skin/app/skin-app.h"

namespace skin {

SkinWebServerFilter::SkinWebServerFilter(bool threaded, int child_steps, void* external_paths)
    : core::WebServerFilter(threaded), child_steps_(child_steps), external_paths_(external_paths) {}

void SkinWebServerFilter::SetServerEnd(const uint8_t address[4], int port) {
  std::memcpy(server_address_, address, 4);
  server_port_ = port;
  // The kept answers belong to clients of the former end, so they go with it.
  owners_.clear();
}

std::vector<int> SkinWebServerFilter::TreeProcesses(int steps) {
  std::vector<int> tree{Platform_GetCurrentProcessId()};
  size_t generation_start = 0;
  for (int step = 0; step < steps; ++step) {
    // The end is fixed before the inner loop because the vector grows inside it. With steps = 2,
    // {P} grows to {P, A, B}, and then only A and B, indexes 1 and 2, are asked for children.
    const size_t generation_end = tree.size();
    for (size_t i = generation_start; i < generation_end; ++i) {
      std::vector<int> children;
      if (Platform_ProcessGetChildren(tree[i], &children)) tree.insert(tree.end(), children.begin(), children.end());
    }
    if (tree.size() == generation_end) break;
    generation_start = generation_end;
  }
  return tree;
}

core::WebServerFilter::ValidateResult SkinWebServerFilter::ValidateConnection(const unsigned char (&ip)[4], int port,
                                                                            double time) {
  if (WebServerFilter::ValidateConnection(ip, port, time) == kRefuse) return kRefuse;
  if (ip[0] != 127 || ip[1] != 0 || ip[2] != 0 || ip[3] != 1) return kRefuse;
  uint64_t inode = 0;
  if (server_port_ != 0 && Platform_SocketFindInode(ip, port, server_address_, server_port_, &inode)) {
    auto known = owners_.find(inode);
    // An entry holding false is an answer too: a known outsider gets no second look. Only an
    // unlisted inode starts one, and if that look misses it as well, HeldByTree asks for it alone.
    if (known == owners_.end()) {
      LookThroughTree();
      known = owners_.find(inode);
    }
    if (known != owners_.end() ? known->second : HeldByTree(inode)) return kAccept;
  }
  return external_paths_ != nullptr ? kExternalOnly : kRefuse;
}

void SkinWebServerFilter::LookThroughTree() {
  ++tree_lookups_;
  owners_.clear();
  // The clients first: each one listed was connected before the tree's
  // descriptors are read, so the tree holds it now only when they show it.
  std::vector<uint64_t> clients;
  Platform_SocketListClients(server_address_, server_port_, &clients);
  for (const uint64_t client : clients) owners_.emplace(client, false);
  std::vector<uint64_t> held;
  for (const int pid : TreeProcesses(child_steps_)) {
    // A process whose sockets cannot be listed is passed over; the others still count.
    if (!Platform_ProcessListSockets(pid, &held)) continue;
    for (const uint64_t socket : held) {
      if (const auto found = owners_.find(socket); found != owners_.end()) found->second = true;
    }
  }
}

bool SkinWebServerFilter::HeldByTree(uint64_t inode) const {
  for (const int pid : TreeProcesses(child_steps_)) {
    if (Platform_ProcessHoldsSocket(pid, inode) == 1) return true;
  }
  return false;
}

bool SkinWebServerFilter::ValidatePath(const char* path, ValidateResult result) {
  if (result == kAccept) return true;
  if (external_paths_ == nullptr || path == nullptr) return false;
  // The script interface is the tree's alone, whatever the patterns say.
  const std::string_view subject_path(path);
  if (subject_path == "/instances" || subject_path.starts_with("/instances/")) return false;
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(external_paths_, &item); more;
       more = Dictionary_ItemGetNext(external_paths_, item, &item)) {
    if (Dictionary_ItemGetType(external_paths_, item) != kDictionaryTypeString) return false;
    const char* text = nullptr;
    if (!Dictionary_ItemGetStringPtr(external_paths_, item, &text) || text == nullptr) return false;
    const std::string pattern = SkinApp_ExpandString(text);
    const char* subject = path;
    if (!pattern.starts_with('/') && *subject == '/') ++subject;
    if (String_CompareWildcard(subject, pattern.c_str())) return true;
    if (pattern.size() >= 2 && pattern.ends_with("/*") &&
        String_CompareWildcard(subject, pattern.substr(0, pattern.size() - 2).c_str())) {
      return true;
    }
  }
  return false;
}

}  // namespace skin
