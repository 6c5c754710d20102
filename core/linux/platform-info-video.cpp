// Display devices from the drm class in sysfs.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "core/platform/platform-info.h"

namespace {

// Finds a display device by its position among the drm cards and reads its name and memory from
// sysfs. The public calls turn an index into a device directory with VideoCardDevice, then hand
// that path to VideoCardType or VideoCardMemory. An empty path means there is no such card and
// ends the call early. The helpers take the root directory and the name list as parameters, so
// they work on other directory trees as well.
constexpr char kDrmRoot[] = "/sys/class/drm";
// Where pciutils and hwdata keep the PCI name list.
constexpr const char* kPciIdsFiles[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
// IORESOURCE_MEM in a sysfs "resource" line's flags.
constexpr unsigned long long kResourceMemory = 0x200;

// "card" followed by digits only: connectors are card0-HDMI-A-1 and so on.
int CardNumber(const char* name) {
  // Testing the prefix first ensures that name[4] exists, if only as the terminating zero.
  if (std::string_view(name).substr(0, 4) != "card" || name[4] == '\0') return -1;
  for (const char* c = name + 4; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return -1;
  return atoi(name + 4);
}

unsigned ReadHexFile(const std::string& path) {
  // strtoul takes the value with or without "0x" and gives 0 for an empty text, which
  // VideoCardType takes as no PCI vendor.
  return static_cast<unsigned>(strtoul(core::platform::ReadFirstLine(path.c_str()).c_str(), nullptr, 16));
}

}  // namespace

namespace core::platform {

std::string VideoCardDevice(const char* drm_root, int index) {
  DIR* directory = opendir(drm_root);
  if (directory == nullptr || index < 0) {
    if (directory != nullptr) closedir(directory);
    return {};
  }
  std::vector<int> cards;
  while (const dirent* entry = readdir(directory))
    if (const int number = CardNumber(entry->d_name); number >= 0) cards.push_back(number);
  closedir(directory);
  // readdir gives no fixed order. Sorting the numbers puts card2 before card10, and the index is a
  // position: with card0 and card2, index 1 is card2.
  std::sort(cards.begin(), cards.end());
  if (static_cast<size_t>(index) >= cards.size()) return {};
  return std::string(drm_root) + "/card" + std::to_string(cards[static_cast<size_t>(index)]) + "/device/";
}

std::string VideoCardType(const std::string& device, const char* pci_ids_file) {
  const unsigned vendor = ReadHexFile(device + "vendor"), product = ReadHexFile(device + "device");
  if (vendor != 0 && pci_ids_file != nullptr) {
    std::string name = PciIdsName(ReadTextFile(pci_ids_file), vendor, product);
    if (!name.empty()) return name;
  }
  // Without a name list: the driver and the PCI id.
  std::string driver = ReadLinkText((device + "driver").c_str());
  // Keeps the last path component, so "../drivers/i915" gives "i915". Without a slash rfind
  // returns npos, npos + 1 wraps to 0 and the text stays whole.
  driver = driver.substr(driver.rfind('/') + 1);
  if (vendor == 0) return driver;
  char ids[16];
  snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
  return driver.empty() ? std::string(ids) : driver + " (" + ids + ")";
}

std::optional<int64_t> VideoCardMemory(const std::string& device) {
  // Drivers that know their dedicated memory say so; else the largest
  // memory window of the PCI device.
  const std::string vram = ReadFirstLine((device + "mem_info_vram_total").c_str());
  if (!vram.empty()) return strtoll(vram.c_str(), nullptr, 10);
  const std::string resources = ReadTextFile((device + "resource").c_str());
  unsigned long long largest = 0;
  for (size_t begin = 0; begin < resources.size();) {
    size_t end = resources.find('\n', begin);
    if (end == std::string::npos) end = resources.size();
    unsigned long long start = 0, stop = 0, flags = 0;
    // Both addresses are inclusive, hence the + 1: 0xe0000000 to 0xefffffff is 0x10000000 bytes,
    // 256 MiB. Entries that are all zeros fail the flag test.
    if (sscanf(resources.c_str() + begin, "%llx %llx %llx", &start, &stop, &flags) == 3 && (flags & kResourceMemory) &&
        stop > start)
      largest = std::max(largest, stop - start + 1);
    begin = end + 1;
  }
  if (largest == 0) return std::nullopt;
  return static_cast<int64_t>(largest);
}

}  // namespace core::platform

std::string Platform_GetVideoCardType(int index) {
  const std::string device = core::platform::VideoCardDevice(kDrmRoot, index);
  if (device.empty()) return {};
  // The first readable list is used; with none, the null name list makes VideoCardType fall back
  // to driver and id.
  for (const char* file : kPciIdsFiles)
    if (access(file, R_OK) == 0) return core::platform::VideoCardType(device, file);
  return core::platform::VideoCardType(device, nullptr);
}

bool Platform_GetVideoCardMemory(int index, int64_t* bytes) {
  CHECK_POINTER(bytes);
  *bytes = 0;
  const std::string device = core::platform::VideoCardDevice(kDrmRoot, index);
  if (device.empty()) return false;
  const auto memory = core::platform::VideoCardMemory(device);
  if (!memory) return false;
  *bytes = *memory;
  return true;
}
