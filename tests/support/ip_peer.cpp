/*
 * Pipes the JSON of the ip tool through a small Python script that prints one line of eight fields
 * per address, then splits those lines into records. A missing program, a failed command or a
 * malformed line gives nothing at all rather than a partial list.
 */
#include "tests/support/ip_peer.h"

#include <sstream>

#include "tests/support/peer_command.h"

namespace test {

namespace {

// One tab-separated line per address; "-" stands for an empty field.
constexpr const char* kScript = R"(
import json, sys
for link in json.load(sys.stdin):
    flags = link.get("flags", [])
    if link.get("link_type") == "ether":
        mac = link.get("address", "")
    elif "address" not in link:
        mac = ""
    else:
        mac = "?"
    for a in link.get("addr_info", []):
        if a.get("family") not in ("inet", "inet6"):
            continue
        peer = ""
        if a["family"] == "inet":
            if "BROADCAST" in flags:
                peer = a.get("broadcast", "")
            elif "POINTOPOINT" in flags:
                peer = a.get("address", "")
        fields = [link["ifname"], a["family"], a["local"], str(a["prefixlen"]), peer, mac,
                  "1" if "UP" in flags else "0", "1" if "LOOPBACK" in flags else "0"]
        print("\t".join(f or "-" for f in fields))
)";

// Turns the script's placeholder back into an empty field.
std::string Field(const std::string& text) { return text == "-" ? std::string() : text; }

}  // namespace

std::optional<std::vector<IpAddress>> IpAddresses() {
  if (!HaveProgram("ip") || !HaveProgram("python3")) return std::nullopt;
  // The script stands between single quotes on the shell's command line, so it must not contain
  // one itself.
  std::optional<std::string> output = RunCommand(std::string("ip -j addr | python3 -c '") + kScript + "'");
  if (!output) return std::nullopt;
  std::vector<IpAddress> addresses;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, family, address, prefix, broadcast, mac, up, loopback;
    // Reading with >> skips runs of white space, so an empty field would vanish and shift the
    // later ones; the "-" prevents that.
    if (!(fields >> name >> family >> address >> prefix >> broadcast >> mac >> up >> loopback)) return std::nullopt;
    addresses.push_back({name, family == "inet6", address, std::stoi(prefix), Field(broadcast), Field(mac), up == "1",
                         loopback == "1"});
  }
  return addresses;
}

}  // namespace test
