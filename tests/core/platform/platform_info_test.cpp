// GCC 12 reports an uninitialised read inside std::regex's automaton
// (libstdc++) that is not there; it is reported at the header, so the
// whole file takes the exception.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "core/platform/platform-info.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/core.h"
#include "core/linux/platform-linux.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

namespace cp = core::platform;

// Keys must match whole: NAME comes after PRETTY_NAME here, so a plain substring search would
// return the wrong line, and VERSION must not be answered by VERSION_ID.
TEST(PlatformParse, ShellAssignments) {
  // Covers the shell's quoting: blanks before a key are skipped, single quotes keep $HOME as text,
  // backslashes inside double quotes are resolved, and a carriage return at the line's end is
  // dropped.
  const std::string os_release =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\n"
      "ID=debian\n"
      "  QUOTED='single $HOME'\n"
      "ESCAPED=\"say \\\"hi\\\"\"\n"
      "VERSION_CODENAME=bookworm\r\n";
  struct Case {
    const char* key;
    const char* value;
  } const cases[] = {
      {"NAME", "Debian GNU/Linux"}, {"VERSION_ID", "12"},           {"ID", "debian"},
      {"QUOTED", "single $HOME"},   {"ESCAPED", "say \"hi\""},      {"VERSION_CODENAME", "bookworm"},
      {"VERSION", ""},              {"PRETTY", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(cp::ShellAssignmentValue(os_release, c.key), c.value);
  }
}

// Keys are padded with tabs before the colon, and the padding is not part of the name. The first
// record wins: the second processor's "model name" is not returned.
TEST(PlatformParse, CpuInfo) {
  const std::string x86 =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\ncpu MHz\t\t: 2199.998\n\n"
      "processor\t: 1\nmodel name\t: second\n";
  EXPECT_EQ(cp::CpuInfoValue(x86, "model name"), "Intel(R) Xeon(R) CPU @ 2.20GHz");
  EXPECT_EQ(cp::CpuInfoValue(x86, "cpu MHz"), "2199.998");
  // "model" is only the start of "model name", so it must find nothing.
  EXPECT_EQ(cp::CpuInfoValue(x86, "model"), "");
  const std::string arm = "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\nModel\t\t: Raspberry Pi 4 Model B\n";
  // The key stands after a blank line, so the search has to go on past the first processor's
  // record.
  EXPECT_EQ(cp::CpuInfoValue(arm, "Model"), "Raspberry Pi 4 Model B");
}

// The language ends at the underscore, the dot or the at sign, and the country at the dot or the
// at sign: sr_RS.UTF-8@latin gives sr and RS. C and POSIX name no language. A country of digits
// (419) is accepted, one in lower case (gb) is not.
TEST(PlatformParse, LocaleParts) {
  struct Case {
    const char* locale;
    const char* language;
    const char* country;
  } const cases[] = {
      {"en_GB.UTF-8", "en", "GB"}, {"en", "en", ""},           {"de_DE@euro", "de", "DE"},
      {"sr_RS.UTF-8@latin", "sr", "RS"}, {"C", "", ""},         {"C.UTF-8", "", ""},
      {"POSIX", "", ""},           {"", "", ""},               {"es_419", "es", "419"},
      {"en_gb", "en", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(cp::LocaleLanguage(c.locale), c.language);
    EXPECT_EQ(cp::LocaleCountry(c.locale), c.country);
  }
}

// LC_ALL goes before LC_MESSAGES, and that before LANG. Each variable holds a different locale, so
// the result tells which one was read.
TEST(PlatformParse, UserLocaleFollowsTheEnvironmentOrder) {
  test::ScopedEnv all("LC_ALL", "fr_CA.UTF-8"), messages("LC_MESSAGES", "de_AT.UTF-8"), lang("LANG", "en_GB.UTF-8");
  EXPECT_EQ(Platform_GetUserLang(), "fr");
  EXPECT_EQ(Platform_GetUserCountry(), "CA");
  {
    // An empty LC_ALL counts as unset, so LC_MESSAGES decides and gives AT.
    test::ScopedEnv no_all("LC_ALL", "");
    EXPECT_EQ(Platform_GetUserCountry(), "AT");
    // LC_ALL is still empty in this block, so with LC_MESSAGES removed only LANG is left.
    test::ScopedEnv no_messages("LC_MESSAGES", nullptr);
    EXPECT_EQ(Platform_GetUserLang(), "en");
    EXPECT_EQ(Platform_GetUserCountry(), "GB");
  }
}

// A value counts only if it is absolute or starts with $HOME as a whole word; otherwise the result
// is empty, the same as for a key that is not there. So the relative "Templates" and "$HOMEX/y"
// both give nothing.
TEST(PlatformParse, UserDirs) {
  const std::string content =
      "# comment\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"
      "XDG_VIDEOS_DIR=\"/srv/videos\"\n"
      "XDG_TEMPLATES_DIR=\"Templates\"\n"
      "XDG_PUBLICSHARE_DIR=\"$HOMEX/y\"\n"
      "XDG_PICTURES_DIR=\"$HOME/My\\\"Pics\"\n";
  EXPECT_EQ(cp::UserDirsValue(content, "XDG_DESKTOP_DIR", "/home/u"), "/home/u/Desktop");
  EXPECT_EQ(cp::UserDirsValue(content, "XDG_MUSIC_DIR", "/home/u"), "/home/u");
  EXPECT_EQ(cp::UserDirsValue(content, "XDG_VIDEOS_DIR", "/home/u"), "/srv/videos");
  EXPECT_EQ(cp::UserDirsValue(content, "XDG_TEMPLATES_DIR", "/home/u"), "");
  EXPECT_EQ(cp::UserDirsValue(content, "XDG_PUBLICSHARE_DIR", "/home/u"), "");
  // The escaped quote belongs to the value and does not end it.
  EXPECT_EQ(cp::UserDirsValue(content, "XDG_PICTURES_DIR", "/home/u"), "/home/u/My\"Pics");
  EXPECT_EQ(cp::UserDirsValue(content, "XDG_DOWNLOAD_DIR", "/home/u"), "");
}

// A vendor starts in the first column, its devices follow with one tab, and subsystem lines have
// two.
TEST(PlatformParse, PciIds) {
  const std::string ids =
      "# pci.ids\n"
      "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
      "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
      "8086  Intel Corporation\n"
      "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
      "\t\t1028 0869  subsystem line\n"
      "\t9bc5  CometLake-S GT2 [UHD Graphics 630]\n"
      "C 03  Display controller\n";
  // 9bc5 stands after a subsystem line, so the search has to step over that line without taking it
  // for a device or for the end of the vendor.
  EXPECT_EQ(cp::PciIdsName(ids, 0x8086, 0x9bc5), "Intel Corporation CometLake-S GT2 [UHD Graphics 630]");
  EXPECT_EQ(cp::PciIdsName(ids, 0x1002, 0x73bf), "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
  // An unknown device still gives its vendor's name; an unknown vendor gives nothing.
  EXPECT_EQ(cp::PciIdsName(ids, 0x8086, 0x1111), "Intel Corporation");
  EXPECT_EQ(cp::PciIdsName(ids, 0x10de, 0x1111), "");
}

// Builds a small copy of the tree under /sys/class/drm, so that the results do not depend on the
// machine's own graphics hardware.
TEST(PlatformVideo, ReadsADrmTree) {
  test::TempDir dir;
  const std::string drm = dir / "drm";
  // card1 is made before card0, and a connector and a render node stand beside them: an index must
  // lead to the card of that number, not to whichever entry is listed first.
  for (const char* path : {"drm", "drm/card1", "drm/card1/device", "drm/card0", "drm/card0/device", "drm/card0-HDMI-A-1",
                           "drm/renderD128", "drivers", "drivers/i915"})
    ASSERT_EQ(::mkdir((dir / path).c_str(), 0755), 0);
  ASSERT_TRUE(test::WriteFile(dir / "drm/card0/device/vendor", "0x8086\n"));
  ASSERT_TRUE(test::WriteFile(dir / "drm/card0/device/device", "0x3e92\n"));
  // The driver's name is the last part of this link's target, i915.
  ASSERT_EQ(::symlink((dir / "drivers/i915").c_str(), (dir / "drm/card0/device/driver").c_str()), 0);
  // Each line holds a range's first address, its last address and its flags. The ranges span 16
  // MiB, 256 MiB and 64 bytes.
  ASSERT_TRUE(test::WriteFile(dir / "drm/card0/device/resource",
                              "0x00000000a0000000 0x00000000a0ffffff 0x0000000000040200\n"
                              "0x00000000b0000000 0x00000000bfffffff 0x000000000014220c\n"
                              "0x0000000000004000 0x000000000000403f 0x0000000000040101\n"));
  ASSERT_TRUE(test::WriteFile(dir / "drm/card1/device/vendor", "0x1002\n"));
  ASSERT_TRUE(test::WriteFile(dir / "drm/card1/device/device", "0x73bf\n"));
  ASSERT_TRUE(test::WriteFile(dir / "drm/card1/device/mem_info_vram_total", "17163091968\n"));
  // Only vendor 8086 is listed, which leaves card1 (1002) without a name.
  ASSERT_TRUE(test::WriteFile(dir / "pci.ids", "8086  Intel Corporation\n\t3e92  CoffeeLake-S GT2\n"));

  const std::string card0 = cp::VideoCardDevice(drm.c_str(), 0), card1 = cp::VideoCardDevice(drm.c_str(), 1);
  // The path ends in a slash, and the calls below take it in that form.
  EXPECT_EQ(card0, drm + "/card0/device/");
  EXPECT_EQ(card1, drm + "/card1/device/");
  EXPECT_EQ(cp::VideoCardDevice(drm.c_str(), 2), "");
  EXPECT_EQ(cp::VideoCardDevice(drm.c_str(), -1), "");
  EXPECT_EQ(cp::VideoCardType(card0, (dir / "pci.ids").c_str()), "Intel Corporation CoffeeLake-S GT2");
  // Without an id list the driver's name and the ids, less their 0x, stand in.
  EXPECT_EQ(cp::VideoCardType(card0, nullptr), "i915 (8086:3e92)");
  // card1 has neither a listed vendor nor a driver link, so only its ids are left.
  EXPECT_EQ(cp::VideoCardType(card1, (dir / "pci.ids").c_str()), "1002:73bf");
  // The last address is part of the range: 0xbfffffff - 0xb0000000 + 1 is 0x10000000. card1 has a
  // file with its total, which is taken as it stands.
  EXPECT_EQ(cp::VideoCardMemory(card0), std::optional<int64_t>(0x10000000));
  EXPECT_EQ(cp::VideoCardMemory(card1), std::optional<int64_t>(17163091968));
  // With no memory information the result is no value, which differs from a size of 0.
  EXPECT_EQ(cp::VideoCardMemory(dir / "drm/card0-HDMI-A-1/"), std::nullopt);
}

// Builds a small copy of the tree under /sys, where block holds links named major:minor that lead
// to the device directories.
TEST(PlatformDiskImage, LoopBackingFiles) {
  test::TempDir dir;
  for (const char* path : {"devices", "devices/loop3", "devices/loop3/loop", "devices/loop3/loop3p1", "devices/vda",
                           "block"})
    ASSERT_EQ(::mkdir((dir / path).c_str(), 0755), 0);
  // The space inside the file name must be kept, the newline at the end must not.
  ASSERT_TRUE(test::WriteFile(dir / "devices/loop3/loop/backing_file", "/images/disk one.img\n"));
  ASSERT_EQ(::symlink("../devices/loop3", (dir / "block/7:3").c_str()), 0);
  // A partition's directory lies inside its disk's.
  ASSERT_EQ(::symlink("../devices/loop3/loop3p1", (dir / "block/259:1").c_str()), 0);
  ASSERT_EQ(::symlink("../devices/vda", (dir / "block/254:0").c_str()), 0);
  const std::string root = dir / "block";
  EXPECT_EQ(cp::LoopBackingFile(root.c_str(), makedev(7, 3)), "/images/disk one.img");
  // loop3p1 has no loop/backing_file of its own, so the answer comes from its parent, loop3.
  EXPECT_EQ(cp::LoopBackingFile(root.c_str(), makedev(259, 1)), "/images/disk one.img");
  // vda is a known device with no backing file, while 8:0 has no link at all; both give an empty
  // string.
  EXPECT_EQ(cp::LoopBackingFile(root.c_str(), makedev(254, 0)), "");
  EXPECT_EQ(cp::LoopBackingFile(root.c_str(), makedev(8, 0)), "");
}

// The shell reads /etc/os-release itself, so its own quoting rules check the parser. printf adds
// no newline, which lets the strings be compared exactly.
TEST(PlatformInfo, OperatingSystemAgreesWithTheShell) {
  const auto name = test::RunShell(". /etc/os-release && printf %s \"$NAME\"");
  const auto version = test::RunShell(". /etc/os-release && printf %s \"$VERSION_ID\"");
  ASSERT_TRUE(name && version);
  EXPECT_EQ(Platform_GetName(), *name);
  EXPECT_EQ(Platform_GetVersion(), *version);
  EXPECT_STREQ(Platform_GetShortName(), "linux");
  EXPECT_EQ(Platform_GetDirectXVersion(), "");
  EXPECT_EQ(Platform_GetOpenGLVersion(), "");
  int bitness = 0;
  ASSERT_TRUE(Platform_GetSystemBitness(&bitness));
  // The expected value comes from the pointer size of this build: 8 bytes means 64.
  EXPECT_EQ(bitness, sizeof(void*) == 8 ? 64 : 32);
}

TEST(PlatformInfo, HardwareAgreesWithTheSystemTools) {
  int count = 0;
  ASSERT_TRUE(Platform_GetCPUCount(&count));
  // Processors online, whatever this process's affinity allows (nproc).
  const auto online = test::RunShell("getconf _NPROCESSORS_ONLN");
  ASSERT_TRUE(online);
  // stoi stops at the newline that ends the shell's output.
  EXPECT_EQ(count, std::stoi(*online));
  // Those this process may run on (nproc follows the affinity).
  const auto usable = test::RunShell("nproc");
  ASSERT_TRUE(usable);
  int usable_count = 0;
  ASSERT_TRUE(Platform_GetUsableCPUCount(&usable_count));
  EXPECT_EQ(usable_count, std::stoi(*usable));
  const auto page = test::RunShell("getconf PAGESIZE");
  ASSERT_TRUE(page);
  EXPECT_EQ(Platform_GetPageSize(), std::stoi(*page));
  int64_t memory = 0;
  ASSERT_TRUE(Platform_GetSystemMemory(&memory));
  const auto total = test::RunShell("awk '/^MemTotal:/ {print $2}' /proc/meminfo");
  ASSERT_TRUE(total);
  // /proc/meminfo counts in units of 1024 bytes, hence the factor; a difference of up to 64 MiB is
  // accepted.
  EXPECT_NEAR(static_cast<double>(memory), std::stod(*total) * 1024, 64.0 * 1024 * 1024);
  // Starts at -1 so that the check below fails if the call succeeds without storing a speed. A
  // speed of 0 is accepted.
  int speed = -1;
  EXPECT_TRUE(Platform_GetCPUSpeed(&speed));
  EXPECT_GE(speed, 0);
  const std::string description = Platform_GetCPUDescription();
  // The vendor is the description up to its first space or bracket: "Intel(R) Xeon(R)" gives
  // "Intel". With neither character present the expected vendor is empty, not the whole text.
  EXPECT_EQ(Platform_GetCPUVendor(), description.substr(0, description.find_first_of(" (") == std::string::npos
                                                               ? 0
                                                               : description.find_first_of(" (")));
}

TEST(PlatformInfo, MachineIdIsDerivedAndStable) {
  const std::string id = Platform_GetMachineId();
  if (access("/etc/machine-id", R_OK) != 0) GTEST_SKIP() << "no /etc/machine-id";
  // The fixed 4 and the digit from 8 to B are the version and variant marks of a random-style
  // UUID.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << id;
  EXPECT_EQ(Platform_GetMachineId(), id);
  // The file holds 32 hexadecimal digits and a newline; only the digits are kept.
  std::string raw = test::ReadFile("/etc/machine-id");
  raw = raw.substr(0, 32);
  std::string compact;
  for (char c : id)
    if (c != '-') compact.push_back(static_cast<char>(tolower(c)));
  // The id is brought to the file's form, lower case without dashes, because otherwise the two
  // would differ by spelling alone and the check would prove nothing.
  EXPECT_NE(compact, raw);
}

TEST(PlatformInfo, NoVideoOrImageOnAPlainVolume) {
  test::TempDir dir;
  if (Platform_GetVideoCardType(0).empty()) {
    // Starts at 5 so that the 0 below shows the output is cleared when the call fails.
    int64_t bytes = 5;
    EXPECT_FALSE(Platform_GetVideoCardMemory(0, &bytes));
    EXPECT_EQ(bytes, 0);
  }
  const std::string image = Platform_GetDiskImageFromPath(dir.path().c_str());
  // The temporary directory may itself lie on a mounted image, so a result is allowed here but
  // must be an absolute path.
  if (!image.empty()) {
    EXPECT_EQ(image[0], '/');
  }
  EXPECT_EQ(Platform_GetDiskImageFromPath((dir / "missing").c_str()), "");
}

TEST(PlatformInfo, UserAndProcess) {
  const auto name = test::RunShell("id -un");
  ASSERT_TRUE(name);
  // id ends its output with a newline, so one is added to the name.
  EXPECT_EQ(Platform_GetUserName() + "\n", *name);
  // Either the real or the effective user being root is enough. This holds only while no override
  // is set.
  EXPECT_EQ(Platform_IsElevated(), getuid() == 0 || geteuid() == 0);
  // Fails when the test itself is run under a debugger.
  EXPECT_FALSE(Platform_IsDebuggerPresent());
}

TEST(PlatformInfo, ThemeIsLightWithoutADesktop) {
  test::TempDir dir;
  // The address names a socket that does not exist, so no running desktop can supply a theme and
  // the default is seen.
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus")).c_str());
  EXPECT_EQ(Platform_GetSystemTheme(), "light");
}

TEST(PlatformInfo, NoModifierKeysWithoutADisplay) {
  test::ScopedEnv display("DISPLAY", nullptr);
  // The value has to come back unchanged when the call fails, unlike the video memory size, which
  // is cleared.
  int flags = 0x10;
  EXPECT_FALSE(Platform_GetDebugFlagsFromKey(&flags));
  EXPECT_EQ(flags, 0x10);
}

// Two separate functions, so that the returned hooks can be told apart by address as well as by
// their answers.
bool AlwaysElevated() { return true; }
bool NeverElevated() { return false; }

TEST(PlatformInfo, ElevationCanBeReplaced) {
  // Each call returns the hook it replaces. The first one is kept and put back at the end, because
  // the override outlives this test and would change Platform_IsElevated for later ones.
  const PlatformElevatedHook previous = Platform_SetElevatedOverride(NeverElevated);
  EXPECT_FALSE(Platform_IsElevated());
  EXPECT_EQ(Platform_SetElevatedOverride(AlwaysElevated), NeverElevated);
  EXPECT_TRUE(Platform_IsElevated());
  // A null pointer removes the override, and the hook that was in force is still returned.
  EXPECT_EQ(Platform_SetElevatedOverride(nullptr), AlwaysElevated);
  Platform_SetElevatedOverride(previous);
}

TEST(PlatformInfo, Environment) {
  test::ScopedEnv guard("TARNEX_TEST_VARIABLE", nullptr);
  EXPECT_EQ(Platform_GetEnvironmentVariable("TARNEX_TEST_VARIABLE"), "");
  EXPECT_TRUE(Platform_SetEnvironmentVariable("TARNEX_TEST_VARIABLE", "one"));
  // Setting a variable that already exists replaces its value.
  EXPECT_TRUE(Platform_SetEnvironmentVariable("TARNEX_TEST_VARIABLE", "two"));
  EXPECT_EQ(Platform_GetEnvironmentVariable("TARNEX_TEST_VARIABLE"), "two");
  EXPECT_TRUE(Platform_UnsetEnvironmentVariable("TARNEX_TEST_VARIABLE"));
  // Asks getenv directly, since the empty string returned above for an unset variable does not
  // tell it from one set to nothing.
  EXPECT_EQ(getenv("TARNEX_TEST_VARIABLE"), nullptr);
  // setenv refuses a name that contains an equals sign.
  EXPECT_FALSE(Platform_SetEnvironmentVariable("BAD=NAME", "x"));
}

// A null output or value ends the process instead of returning false, so callers cannot use null
// to say they do not want the result.
TEST(PlatformInfoDeathTest, NullOutputsAreFatal) {
  EXPECT_DEATH(Platform_GetSystemBitness(nullptr), "Pointer is NULL");
  EXPECT_DEATH(Platform_GetSystemMemory(nullptr), "Pointer is NULL");
  EXPECT_DEATH(Platform_GetDebugFlagsFromKey(nullptr), "Pointer is NULL");
  EXPECT_DEATH(Platform_SetEnvironmentVariable("x", nullptr), "Pointer is NULL");
  EXPECT_DEATH(Platform_GetDiskImageFromPath(nullptr), "Pointer is NULL");
}

}  // namespace
