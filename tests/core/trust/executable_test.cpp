/*
 * Checks what can be learned from program files: version details, bundle properties, file type and
 * the presence and validity of signatures. Most tests write a small ELF, PE, Mach-O or bundle into
 * a temporary folder and pass its path to the general Executable functions, often comparing them
 * with the function for that one format. Some set the current application path, which is shared by
 * the whole process, so the fixture saves it before each test and puts it back afterwards.
 */
#include "core/trust/executable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/data/dictionary.h"
#include "core/trust/elf-file.h"
#include "core/trust/macho-file.h"
#include "core/trust/pe-file.h"
#include "core/trust/pkcs7.h"
#include "tests/core/trust/program_fixtures.h"
#include "tests/core/trust/trust_fixtures.h"
#include "tests/support/elf_fixture.h"
#include "tests/support/fifo.h"
#include "tests/support/temp_dir.h"

namespace {

class ExecutableTest : public ::testing::Test {
 protected:
  ExecutableTest() : original_(Executable_GetCurrentModuleAppPath()) {}
  ~ExecutableTest() override { Executable_SetCurrentModuleAppPath(original_.c_str()); }

  // The JSON goes into the section unchecked, so a test can store broken text on purpose.
  std::string WriteElf(const std::string& name, const std::string& version_json) {
    const std::string path = dir_ / name;
    EXPECT_TRUE(test::WriteFile(path, test::MakeElf({{".text", "code", true}, {".version.json", version_json}})));
    return path;
  }
  // The keys are raw XML placed inside the top-level dict. The Contents folder has to exist before
  // the property list can be written.
  std::string WriteBundle(const std::string& name, const std::string& keys) {
    const std::string bundle = dir_ / name;
    const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + keys +
                              "</dict></plist>\n";
    std::filesystem::create_directories(bundle + "/Contents");
    EXPECT_TRUE(test::WriteFile(bundle + "/Contents/Info.plist", plist));
    return bundle;
  }

  test::TempDir dir_;
  std::string original_;
};

TEST_F(ExecutableTest, RunningProgramAnswersFromItsOwnFile) {
  // The test program carries the .version.json section every program links.
  EXPECT_EQ(Executable_GetFileVersion(nullptr), TARNEX_VERSION);
  // An empty path means the same as a null one: the running program.
  EXPECT_EQ(Executable_GetProductVersion(""), TARNEX_VERSION);
  EXPECT_EQ(Executable_GetProductName(nullptr), "tarnex");
  // An absent entry gives no value at all, which callers can tell from an empty string.
  EXPECT_FALSE(Executable_GetCompanyName(nullptr).has_value());
  std::ostringstream out;
  EXPECT_TRUE(Executable_ExpandKey("PRODUCTVERSION", "", out));
  EXPECT_EQ(out.str(), TARNEX_VERSION);
}

TEST_F(ExecutableTest, ElfInformationAndTheCachedApplication) {
  const std::string app = WriteElf("app", R"({"FileVersion": "1.2.3", "companyName": "Maker", "CommandLine": "--x"})");
  EXPECT_EQ(Executable_GetFileVersion(app.c_str()), "1.2.3");
  EXPECT_EQ(Executable_GetCompanyName(app.c_str()), "Maker");
  EXPECT_FALSE(Executable_GetProductName(app.c_str()).has_value());
  Executable_SetCurrentModuleAppPath(app.c_str());
  // The empty path now stands for the application set just above, no longer for the test program.
  // Key names match without regard to case, as the next look-up shows.
  EXPECT_EQ(Executable_GetCommandLine(""), "--x");
  EXPECT_EQ(Executable_GetInfoValue("commandline"), "--x");
  // Written differently, the application's own path uses the cached map: a
  // file changed afterwards is not read again.
  ASSERT_TRUE(test::WriteFile(app, test::MakeElf({{".version.json", R"({"FileVersion": "9"})"}})));
  EXPECT_EQ(Executable_GetFileVersion((app + "/").c_str()), "1.2.3");
  // Not JSON, or no section: nothing.
  EXPECT_FALSE(Executable_GetFileVersion(WriteElf("bad", "{\"FileVersion\": ").c_str()).has_value());
  EXPECT_FALSE(Executable_GetFileVersion("/no/such/file").has_value());
}

// Bundle keys are mapped to the names used for other programs: CFBundleVersion gives the file
// version, here 100, and CFBundleShortVersionString the product version, here 1.0.
TEST_F(ExecutableTest, BundleKeysAreNormalised) {
  const std::string both = WriteBundle("Both.app",
                                       "<key>CFBundleVersion</key><string>100</string>"
                                       "<key>CFBundleShortVersionString</key><string>1.0</string>"
                                       "<key>NSHumanReadableCopyright</key><string>(c) Maker</string>"
                                       "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
                                       "<array><string>tarnex</string><string>tx</string></array></dict></array>");
  EXPECT_TRUE(AppBundle_IsValid(both.c_str()));
  EXPECT_EQ(Executable_GetFileVersion(both.c_str()), "100");
  EXPECT_EQ(Executable_GetProductVersion(both.c_str()), "1.0");
  std::ostringstream out;
  EXPECT_TRUE(Executable_ExpandKey("COPYRIGHT", both.c_str(), out));
  EXPECT_EQ(out.str(), "(c) Maker");
  const std::string one = WriteBundle("One.app", "<key>CFBundleVersion</key><string>7</string>");
  // Without a short version string the product version falls back to CFBundleVersion.
  EXPECT_EQ(Executable_GetProductVersion(one.c_str()), "7");
  // Executable_GetUrlSchemes takes no path, so the bundle must first be made the current
  // application. The schemes nested in the property list come back as one flat list.
  Executable_SetCurrentModuleAppPath(both.c_str());
  EXPECT_EQ(Executable_GetUrlSchemes(), (std::vector<std::string>{"tarnex", "tx"}));
  EXPECT_FALSE(AppBundle_IsValid(dir_.path().c_str()));
}

// A bundle whose Info.plist is a FIFO (a folder laid out by another user)
// answers nothing at once: the reader never waits for a writer.
TEST_F(ExecutableTest, ABundleWithAFifoForItsInfoIsRefusedWithoutBlocking) {
  const std::string bundle = dir_ / "x.app";
  std::filesystem::create_directories(bundle + "/Contents");
  ASSERT_TRUE(test::MakeFifo(bundle + "/Contents/Info.plist"));
  // Starts as true, so the later check for false cannot pass on the initial value.
  bool loaded = true;
  EXPECT_TRUE(test::ReturnsWithoutWriter(bundle + "/Contents/Info.plist", [&] {
    void* info = Dictionary_Create();
    const bool found = AppBundle_GetInfoDictionary(bundle.c_str(), info);
    Dictionary_Release(&info);
    return found;
  }, &loaded));
  EXPECT_FALSE(loaded);
  // The road a path macro took to it.
  bool expanded = false;
  // The result in `expanded` is not checked; what counts is that the call returns although nobody
  // writes to the FIFO.
  EXPECT_TRUE(test::ReturnsWithoutWriter(bundle + "/Contents/Info.plist", [&] {
    std::ostringstream out;
    return Executable_ExpandKey("productVersion", bundle.c_str(), out);
  }, &expanded));
}

TEST_F(ExecutableTest, ClassificationAndSignatures) {
  const std::string elf = WriteElf("elf", "{}");
  const std::string text = dir_ / "text";
  ASSERT_TRUE(test::WriteFile(text, "#!/bin/sh\n"));
  const std::string macho = dir_ / "macho";
  // The explicit length 4 and 28 zero bytes make 32 bytes, just a header with nothing behind it,
  // and that is enough to be classified.
  ASSERT_TRUE(test::WriteFile(macho, std::string("\xcf\xfa\xed\xfe", 4) + std::string(28, '\0')));
  EXPECT_TRUE(Executable_IsValid(elf.c_str()));
  EXPECT_TRUE(Executable_IsValid(macho.c_str()));
  EXPECT_FALSE(Executable_IsValid(text.c_str()));
  EXPECT_FALSE(Executable_IsValid(dir_.path().c_str()));
  EXPECT_FALSE(Executable_IsValid("/no/such/file"));
  EXPECT_TRUE(ELFFile_IsValid(elf.c_str()));
  EXPECT_FALSE(ELFFile_IsValid(dir_.path().c_str()));
  // A valid ELF header is no signature.
  EXPECT_FALSE(Executable_HasCertificate(elf.c_str()));
  const std::string signed_file = dir_ / "signed";
  // The appended bytes are no real signature. Executable_HasCertificate reports only that one is
  // present, so a true result says nothing about its validity.
  ASSERT_TRUE(test::WriteFile(signed_file, test::AppendElfSignature(test::ReadFile(elf), "not a CMS")));
  EXPECT_TRUE(Executable_HasCertificate(signed_file.c_str()));
  // The data store keys are always handled, with nothing for no store.
  std::ostringstream out;
  EXPECT_TRUE(Executable_ExpandKey("dataStore", elf.c_str(), out));
  EXPECT_EQ(out.str(), "");
  // The section holds an empty object, so there is no version and the key counts as not handled,
  // unlike the data store key above.
  EXPECT_FALSE(Executable_ExpandKey("fileVersion", elf.c_str(), out));
  EXPECT_FALSE(Executable_ExpandKey("other", "", out));
}

// ContentInfo{signedData, [0] SignedData{1, {}, {data}, {SignerInfo{1,
// sid = SEQUENCE{}}}}}: a signer that names neither issuer nor serial.
const std::string kEmptySidCms(
    "\x30\x2a\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02\xa0\x1d\x30\x1b\x02\x01\x01\x31\x00\x30\x0b\x06"
    "\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\x31\x07\x30\x05\x02\x01\x01\x30\x00",
    44);

// First shows that the parser refuses the message by itself, then embeds the same bytes in three
// file formats. In each one the signature must be reported as present while both the format's own
// check and the general one fail.
TEST_F(ExecutableTest, ASignerWithoutIssuerAndSerialFailsEveryProgramCheck) {
  PKCS7* pkcs7 = PKCS7_Create();
  EXPECT_FALSE(PKCS7_BuildFromBuffer(pkcs7, reinterpret_cast<const uint8_t*>(kEmptySidCms.data()),
                                     int32_t(kEmptySidCms.size())));
  PKCS7_Delete(&pkcs7);
  struct Case {
    const char* name;
    std::string bytes;
    // The three verifiers share this signature, so one loop can run them all.
    bool (*verify)(CertStoreInterface* store, const char* path);
  };
  // The PE entry states 8 header bytes plus 44 message bytes, 52 in all, within a table of 56.
  const Case cases[] = {
      {"elf", test::AppendElfSignature(test::MakeElf({{".text", "code", true}}), kEmptySidCms), ELFFile_Verify},
      {"pe", test::MakePe(test::WinCertificate(uint32_t(8 + kEmptySidCms.size()), kEmptySidCms, 56)),
       PEFile_Verify},
      {"macho", test::MakeMachO(kEmptySidCms), MachOFile_Verify},
  };
  test::RecordingStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / c.name;
    ASSERT_TRUE(test::WriteFile(path, c.bytes));
    EXPECT_TRUE(Executable_HasCertificate(path.c_str()));
    EXPECT_FALSE(c.verify(store.record(), path.c_str()));
    EXPECT_FALSE(Executable_Authenticate(store.record(), path.c_str()));
  }
}

// The stated length includes the 8-byte header, so 11 is the first value that leaves three bytes
// of content. It must also fit the table: 17 in a table of 16 does not count, nor does 11 in a
// table of 10.
TEST_F(ExecutableTest, PeCertificateCountsFromElevenBytes) {
  struct Case {
    const char* name;
    std::string table;
    bool counts;
  };
  const std::string der = "\x30\x03\x02\x01\x01";
  const Case cases[] = {
      {"no table", "", false},
      {"header only", test::WinCertificate(8, "", 16), false},
      {"9 bytes", test::WinCertificate(9, der, 16), false},
      {"10 bytes", test::WinCertificate(10, der, 16), false},
      {"11 bytes", test::WinCertificate(11, der, 16), true},
      {"11 bytes ending the file", test::WinCertificate(11, der.substr(0, 3)), true},
      {"longer than the table", test::WinCertificate(17, der, 16), false},
      {"table shorter than 11 bytes", test::WinCertificate(11, "", 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "app.exe";
    ASSERT_TRUE(test::WriteFile(path, test::MakePe(c.table)));
    // The file remains a valid PE in each case, so the table alone decides the results below.
    EXPECT_TRUE(PEFile_IsValid(path.c_str()));
    EXPECT_EQ(PEFile_HasCertificate(path.c_str()), c.counts);
    EXPECT_EQ(Executable_HasCertificate(path.c_str()), c.counts);
  }
}

// A universal file is classified by its first slice alone: Mach-O followed by text is valid, the
// reverse order is not, and a file without slices has nothing to go by.
TEST_F(ExecutableTest, MachOIsKnownByItsFirstSlice) {
  const std::string thin = test::MakeMachO("cms");
  std::string thin32 = thin;
  // Only the magic number changes, so the 32-bit image keeps the remaining bytes of the 64-bit
  // one.
  test::PutLe(&thin32, 0, 0xfeedface);
  // Padded to 50 bytes, more than a Mach-O header needs, so the text is not refused merely for
  // being short.
  const std::string text = "#!/bin/sh\n" + std::string(40, ' ');
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"thin 64-bit", thin, true},
      {"thin 32-bit", thin32, true},
      {"universal", test::MakeUniversal({thin, thin32}), true},
      {"universal, second slice not Mach-O", test::MakeUniversal({thin, text}), true},
      {"universal, first slice not Mach-O", test::MakeUniversal({text, thin}), false},
      {"universal without slices", test::MakeUniversal({}), false},
      {"text", text, false},
  };
  test::RecordingStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ / "image";
    ASSERT_TRUE(test::WriteFile(path, c.bytes));
    // The general check must agree with the Mach-O one in every case, including those that are
    // refused.
    EXPECT_EQ(MachOFile_IsValid(path.c_str()), c.valid);
    EXPECT_EQ(Executable_IsValid(path.c_str()), c.valid);
    // Only verification reads every slice; none of these is signed.
    EXPECT_FALSE(MachOFile_Verify(store.record(), path.c_str()));
  }
}

}  // namespace
