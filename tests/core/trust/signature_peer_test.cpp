// CMS signed data, ELF and PE signatures against openssl and osslsigncode.
#include <fcntl.h>
#include "tests/support/source_dir.h"
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/platform/platform-module.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store.h"
#include "core/trust/data-store.h"
#include "core/trust/elf-file.h"
#include "core/trust/executable.h"
#include "core/trust/macho-file.h"
#include "core/trust/pe-file.h"
#include "core/runtime/debug.h"
#include "core/trust/pkcs7.h"
#include "core/trust/pkg-file.h"
#include "tests/support/core_environment.h"
#include "tests/support/elf_fixture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/core/trust/trust_fixtures.h"
#include "tests/support/shared_fixture.h"
#include "tests/support/test_pki.h"

namespace {

// Makes a small PKI once for the suite and a store that trusts its root, then lets tests compare
// two verdicts. Sign writes sig.der and returns its bytes; OpensslVerifies reads that file while
// OursVerifies takes the bytes, so the two agree on the subject only if no other Sign came
// between. The ELF, Mach-O, PE and PKG fixtures below derive from it and add their own signing
// tools.
class SignaturePeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Kept in statics, so all tests of a suite work in one directory and overwrite each other's
    // files of the same name. Each derived fixture runs this function for its own suite and gets a
    // fresh directory.
    dir_ = new test::TempDir();
    // The PKI's keys take most of a second: made once for every test
    // process of the build.
    ok_ = test::UseSharedFixture("signature-peer-pki-2", dir_->path(),
                                 [](const std::string& into) {
                                   // The leaves differ in the one property a test needs:
                                   // "critical" carries an extension no verifier knows, "server"
                                   // is meant for serverAuth, and "other" is issued by root-other,
                                   // which the store does not trust. The chain stops at the first
                                   // failure, and ok_ then fails every test in SetUp.
                                   return test::MakePki(into) && test::MakeLeaf(into, "rsa") &&
                                          test::MakeLeaf(into, "critical", "RSA:2048", "codeSigning", "inter", "",
                                                         "1.2.3.4=critical,ASN1:NULL") &&
                                          test::MakeLeaf(into, "ec", "EC:P-256") &&
                                          test::MakeLeaf(into, "server", "RSA:2048", "serverAuth") &&
                                          test::MakeLeaf(into, "plain", "RSA:2048", "") &&
                                          test::MakeLeaf(into, "other", "EC:P-256", "codeSigning", "root-other");
                                 }) &&
          test::WriteFile(*dir_ / "content", std::string("signed content\n\x01\x02", 17));
    const std::string root = test::ReadFile(*dir_ / "root.der");
    root_ = X509_Create();
    X509_BuildFromBuffer(root_, reinterpret_cast<const uint8_t*>(root.data()), int32_t(root.size()));
    root_store_ = new test::RecordingStore();
    // Only root.der is trusted. The certificates between it and a leaf have to come with the
    // signature, which is why the signing helpers pass chain.pem.
    root_store_->Trust(root_);
  }
  static void TearDownTestSuite() {
    // Taken down in the reverse order of creation: the store, then the certificate it was told to
    // trust, then the directory.
    delete root_store_;
    X509_Delete(root_);
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure here keeps the test body from running, so no test works with files that were
  // not made.
  void SetUp() override { ASSERT_TRUE(ok_) << "openssl could not make the test PKI"; }

  static std::string Path(const std::string& name) { return *dir_ / name; }
  // Trusts the test root only.
  static CertStoreInterface* RootStore() { return root_store_->record(); }

  // `openssl cms -sign` over the content file; empty on failure.
  static std::string Sign(const std::string& leaf, const std::string& options) {
    const std::string out = Path("sig.der");
    // All signatures go to the same file. Without the unlink, a failed run could leave the
    // previous signature to be read as the new one.
    unlink(out.c_str());
    // The option -binary keeps openssl from rewriting line ends; the content has a bare newline
    // and two control bytes.
    if (!test::RunShell("openssl cms -sign -binary -in " + Path("content") + " -signer " + Path(leaf + ".pem") +
                        " -inkey " + Path(leaf + ".key") + " -certfile " + Path("chain.pem") +
                        " -outform DER -out " + out + " " + options + " 2>&1"))
      return {};
    return test::ReadFile(out);
  }
  // openssl's own verdict on the signature in sig.der over `content`.
  static bool OpensslVerifies(const std::string& content_file) {
    // The exit status is the verdict. The option -purpose any lifts openssl's own S/MIME purpose
    // check, which a codeSigning leaf does not meet, so purposes are tested through our verdict
    // alone.
    return test::RunShell("openssl cms -verify -binary -inform DER -in " + Path("sig.der") + " -content " +
                          content_file + " -CAfile " + Path("root.pem") + " -purpose any -out /dev/null 2>&1")
        .has_value();
  }
  // False covers both a signature that does not parse and one that does not verify. The content is
  // handed over even when the signature embeds a copy.
  static bool OursVerifies(const std::string& signature, const std::string& content) {
    CertStoreInterface* store = RootStore();
    PKCS7* pkcs7 = PKCS7_Create();
    const bool verified =
        PKCS7_BuildFromBuffer(pkcs7, reinterpret_cast<const uint8_t*>(signature.data()), int32_t(signature.size())) &&
        PKCS7_Verify(pkcs7, store, reinterpret_cast<const uint8_t*>(content.data()), int32_t(content.size()));
    PKCS7_Delete(&pkcs7);
    return verified;
  }

  static test::TempDir* dir_;
  static bool ok_;
  static X509* root_;
  static test::RecordingStore* root_store_;
};

test::TempDir* SignaturePeerTest::dir_ = nullptr;
bool SignaturePeerTest::ok_ = false;
X509* SignaturePeerTest::root_ = nullptr;
test::RecordingStore* SignaturePeerTest::root_store_ = nullptr;

TEST_F(SignaturePeerTest, CmsVariantsGetOpensslsVerdict) {
  // One leaf of the PKI and the options added to `openssl cms -sign` as they are written. The
  // table mixes digests, RSA and EC keys, embedded content, a signer named by key identifier, and
  // signatures without signed attributes.
  struct Case {
    const char* leaf;
    const char* options;
  };
  const Case cases[] = {
      {"rsa", "-md sha256"},          {"rsa", "-md sha256 -nodetach"}, {"rsa", "-md sha256 -noattr"},
      {"rsa", "-md sha256 -keyid"},   {"rsa", "-md sha256 -stream"},   {"rsa", "-md sha1"},
      {"rsa", "-md sha384"},          {"rsa", "-md sha512"},           {"ec", "-md sha256"},
      {"ec", "-md sha384 -noattr"},   {"plain", "-md sha256"},
  };
  const std::string content = test::ReadFile(Path("content"));
  const std::string other = Path("other");
  // The file for openssl and the string content + "x" for our check hold the same bytes, one more
  // than were signed.
  ASSERT_TRUE(test::WriteFile(other, content + "x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " " + c.options);
    const std::string signature = Sign(c.leaf, c.options);
    ASSERT_FALSE(signature.empty());
    EXPECT_EQ(OursVerifies(signature, content), OpensslVerifies(Path("content")));
    // Agreement alone would also hold if both sides refused, so the expected verdict is stated as
    // well.
    EXPECT_TRUE(OursVerifies(signature, content));
    EXPECT_EQ(OursVerifies(signature, content + "x"), OpensslVerifies(other));
    // This holds for the -nodetach row too: the content passed in decides, even though the
    // signature embeds the original.
    EXPECT_FALSE(OursVerifies(signature, content + "x"));
  }
}

TEST_F(SignaturePeerTest, CmsRefusals) {
  const std::string content = test::ReadFile(Path("content"));
  // A server certificate does not sign code; MD5 is refused.
  EXPECT_FALSE(OursVerifies(Sign("server", "-md sha256"), content));
  const std::string md5 = Sign("rsa", "-md md5");
  // An openssl that refuses to sign with MD5 makes Sign return an empty text, and then there is
  // nothing to check.
  if (!md5.empty()) {
    EXPECT_FALSE(OursVerifies(md5, content));
  }
  // Without the signer's certificate the signer is not found.
  EXPECT_FALSE(OursVerifies(Sign("rsa", "-md sha256 -nocerts"), content));
  // A store that does not trust the root.
  const std::string signature = Sign("rsa", "-md sha256");
  test::RecordingStore nobody;
  PKCS7* pkcs7 = PKCS7_Create();
  // The parse has to succeed, so that the refusal on the next line comes from the store and not
  // from a broken signature.
  ASSERT_TRUE(PKCS7_BuildFromBuffer(pkcs7, reinterpret_cast<const uint8_t*>(signature.data()), int32_t(signature.size())));
  EXPECT_FALSE(PKCS7_Verify(pkcs7, nobody.record(), reinterpret_cast<const uint8_t*>(content.data()), int32_t(content.size())));
  PKCS7_Delete(&pkcs7);
  // One changed byte of the signed messageDigest attribute breaks the signature.
  const std::string oid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04", 11);
  std::string changed = signature;
  const size_t at = changed.find(oid);
  ASSERT_NE(at, std::string::npos);
  // The OID is followed by a SET header and an OCTET STRING header of two bytes each, so the
  // digest starts 4 bytes after it and offset 6 is its third byte. The DER lengths stay as they
  // were and the structure still parses.
  changed[at + oid.size() + 6] ^= 1;
  EXPECT_FALSE(OursVerifies(changed, content));
  // Not a SignedData at the root.
  EXPECT_FALSE(OursVerifies(std::string("\x30\x03\x06\x01\x00", 5), content));
}

TEST_F(SignaturePeerTest, SignerWithAnUnknownCriticalExtensionIsRefusedAsByOpenssl) {
  const std::string content = test::ReadFile(Path("content"));
  // Runs with and without signed attributes, as the signer's certificate has to be judged in both
  // forms.
  for (const char* options : {"-md sha256", "-md sha256 -noattr"}) {
    SCOPED_TRACE(options);
    const std::string signature = Sign("critical", options);
    // openssl does sign with this leaf; it is the verification that must refuse it.
    ASSERT_FALSE(signature.empty());
    EXPECT_FALSE(OpensslVerifies(Path("content")));  // "unhandled critical extension"
    EXPECT_FALSE(OursVerifies(signature, content));
  }
}

TEST_F(SignaturePeerTest, ContentOfAnotherTypeThanDataNeedsSignedAttributes) {
  const std::string content = test::ReadFile(Path("content"));
  const std::string with = Sign("rsa", "-md sha256 -nodetach -econtent_type 1.2.3.4");
  ASSERT_FALSE(with.empty());
  EXPECT_TRUE(OursVerifies(with, content));
  // Differs from the signature above only in -noattr, so the missing attributes are the reason for
  // the refusal.
  const std::string without = Sign("rsa", "-md sha256 -nodetach -noattr -econtent_type 1.2.3.4");
  ASSERT_FALSE(without.empty());
  EXPECT_FALSE(OursVerifies(without, content));
  // The same without attributes over data verifies.
  EXPECT_TRUE(OursVerifies(Sign("rsa", "-md sha256 -nodetach -noattr"), content));
}

// ELF images signed by scripts/sign-elf.py (openssl cms -sign -binary).
class ElfSignaturePeerTest : public SignaturePeerTest {
 protected:
  // Signs the file in place. A caller that needs the unsigned image again has to write it anew.
  static bool SignElf(const std::string& path, const std::string& options = "") {
    return test::RunShell("python3 " TARNEX_SOURCE_DIR "/scripts/sign-elf.py " + path + " " + Path("rsa.pem") + " " +
                          Path("rsa.key") + " --chain " + Path("chain.pem") + " " + options + " 2>&1")
        .has_value();
  }
  static bool Verify(const std::string& path) {
    return ELFFile_Verify(RootStore(), path.c_str());
  }
  // A V1 store text written over the start of the .datastore section.
  static bool PatchStore(const std::string& path, const std::string& text) {
    // Looks for 64 placeholder bytes in a row, so it works once per image: after an 18-byte text
    // only 46 of them are left and a second call returns false. The replacement is as long as the
    // text, so file size and offsets stay, provided that the text is no longer than 64 bytes.
    std::string bytes = test::ReadFile(path);
    const size_t at = bytes.find(std::string(64, '\xee'));
    if (at == std::string::npos) return false;
    bytes.replace(at, text.size(), text);
    return test::WriteFile(path, bytes);
  }
};

TEST_F(ElfSignaturePeerTest, SignedImageVerifiesAndAStorePatchedInLaterKeepsIt) {
  // The two rounds also cover both byte orders: the 64-bit image is little-endian and the 32-bit
  // one big-endian.
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "64-bit" : "32-bit");
    const std::string path = Path(wide ? "app64" : "app32");
    // The third field puts a section into a loaded segment. Here .text has it and .datastore does
    // not, which is why the store may change after signing.
    ASSERT_TRUE(test::WriteFile(path, test::MakeElf({{".text", "machine code", true}, {".datastore", std::string(64, '\xee')}},
                                                    {.wide = wide, .big_endian = !wide})));
    EXPECT_FALSE(ELFFile_HasCertificate(path.c_str()));
    EXPECT_FALSE(Verify(path));  // unsigned
    ASSERT_TRUE(SignElf(path));
    EXPECT_TRUE(ELFFile_HasCertificate(path.c_str()));
    EXPECT_TRUE(Verify(path));
    // The length 18 is 12 for the marker, 5 for "hello" and 1 for the zero that ends it. Without
    // an explicit length the zero would be lost.
    ASSERT_TRUE(PatchStore(path, std::string("QVRDATASTOREhello\0", 18)));
    EXPECT_TRUE(Verify(path));
    EXPECT_EQ(core::DataStore::Get(path.c_str()), "hello");
    // The path check and the descriptor check agree.
    EXPECT_TRUE(Authenticate_Validate(RootStore(), path.c_str()));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(Authenticate_ValidateDescriptor(RootStore(), fd));
    // The check leaves the descriptor open, so the test closes it.
    close(fd);
  }
}

TEST_F(ElfSignaturePeerTest, ChangesAndWeakSignaturesFail) {
  const std::string elf = test::MakeElf({{".text", "machine code", true}, {".datastore", std::string(64, '\xee')}});
  // A flipped code byte.
  const std::string flipped = Path("flipped");
  ASSERT_TRUE(test::WriteFile(flipped, elf));
  ASSERT_TRUE(SignElf(flipped));
  std::string bytes = test::ReadFile(flipped);
  // Turns the 'm' into 'M': one bit changes, while the size and every offset stay the same.
  bytes[bytes.find("machine")] ^= 0x20;
  ASSERT_TRUE(test::WriteFile(flipped, bytes));
  EXPECT_FALSE(Verify(flipped));
  // A data store inside a loaded segment is covered like code.
  const std::string loaded = Path("loaded");
  // The same store section as above, but now flagged as loaded, which brings it under the
  // signature.
  ASSERT_TRUE(test::WriteFile(loaded, test::MakeElf({{".text", "code", true}, {".datastore", std::string(64, '\xee'), true}})));
  ASSERT_TRUE(SignElf(loaded));
  // Verifying before the patch shows that the patch alone breaks the signature.
  EXPECT_TRUE(Verify(loaded));
  ASSERT_TRUE(PatchStore(loaded, "QVRDATASTOREx"));
  EXPECT_FALSE(Verify(loaded));
  // SHA-1 is too weak for program files; a signature without certificates
  // (what the kernel's sign-file makes) names no signer.
  for (const char* options : {"--md sha1", "--openssl-arg=-nocerts"}) {
    SCOPED_TRACE(options);
    const std::string path = Path("weak");
    // The plain image is written anew in each round, so no signature from the round before is left
    // in it.
    ASSERT_TRUE(test::WriteFile(path, elf));
    ASSERT_TRUE(SignElf(path, options));
    // A signature is present in both rounds. HasCertificate reports only that, and says nothing
    // about whether it is acceptable.
    EXPECT_TRUE(ELFFile_HasCertificate(path.c_str()));
    EXPECT_FALSE(Verify(path));
  }
  // Only a valid signature authenticates an ELF file.
  const std::string plain = Path("plain-elf");
  ASSERT_TRUE(test::WriteFile(plain, elf));
  // An unsigned image is refused here too, so Executable_Authenticate does not let a well-formed
  // ELF file pass for its format alone.
  EXPECT_FALSE(Executable_Authenticate(RootStore(), plain.c_str()));
  ASSERT_TRUE(SignElf(plain));
  EXPECT_TRUE(Executable_Authenticate(RootStore(), plain.c_str()));
}

// The plug-in loader checks the descriptor it maps: only a plug-in signed by
// a trusted signer and unchanged since loads.
TEST_F(ElfSignaturePeerTest, OnlyASignedUnchangedPluginLoads) {
  // Static, because the check has to convert to a plain function pointer and so cannot capture
  // anything. The assignment stands apart from the definition, since a static initializer would
  // run only once and could keep the store of an earlier run.
  static CertStoreInterface* store = nullptr;
  store = RootStore();
  const PlatformModuleCheck check = [](int descriptor, const char*) {
    return Authenticate_ValidateDescriptor(store, descriptor);
  };
  const std::string plugin = test::ReadFile(INTEROP_PLUGIN_PLAIN);
  ASSERT_FALSE(plugin.empty());
  auto load = [&](const std::string& name) {
    // The load runs the check on the descriptor it maps, and a null module is how the refusal
    // shows.
    PlatformModule* module = Platform_ModuleLoad(Path(name).c_str(), check, 0);
    const bool loaded = module != nullptr;
    // Each module is freed at once, so the next load does not depend on one that is still held.
    if (module != nullptr) Platform_ModuleFree(&module);
    return loaded;
  };
  ASSERT_TRUE(test::WriteFile(Path("unsigned.so"), plugin));
  EXPECT_FALSE(load("unsigned.so"));
  ASSERT_TRUE(test::WriteFile(Path("signed.so"), plugin));
  ASSERT_TRUE(SignElf(Path("signed.so")));
  EXPECT_TRUE(load("signed.so"));
  // Changed after signing (a byte of its code swapped).
  std::string swapped = test::ReadFile(Path("signed.so"));
  swapped[swapped.size() / 3] ^= 0x01;
  ASSERT_TRUE(test::WriteFile(Path("swapped.so"), swapped));
  EXPECT_FALSE(load("swapped.so"));
  // Signed by a signer of another root.
  ASSERT_TRUE(test::WriteFile(Path("foreign.so"), plugin));
  // Signed correctly, but by the leaf under root-other. The signature matches the file and only
  // the store can refuse it.
  ASSERT_TRUE(test::RunShell("python3 " TARNEX_SOURCE_DIR "/scripts/sign-elf.py " + Path("foreign.so") + " " +
                             Path("other.pem") + " " + Path("other.key") + " 2>&1"));
  EXPECT_FALSE(load("foreign.so"));
}

// Mach-O images from tests/core/trust/make-macho.py (public layouts, openssl
// signatures), checked by llvm-objdump and llvm-lipo.
class MachOSignaturePeerTest : public SignaturePeerTest {
 protected:
  // Writes the image under `name` in the suite's directory, signed by the "rsa" leaf unless the
  // options say otherwise.
  static bool Make(const std::string& name, const std::string& options = "") {
    return test::RunShell("python3 " TARNEX_SOURCE_DIR "/tests/core/trust/make-macho.py " + Path(name) + " " +
                          Path("rsa.pem") + " " + Path("rsa.key") + " " + Path("chain.pem") + " " + options + " 2>&1")
        .has_value();
  }
  static bool Verify(const std::string& name) { return MachOFile_Verify(RootStore(), Path(name).c_str()); }
  // Returns void because ASSERT_TRUE needs that. Its failure ends only this helper, not the test
  // that called it.
  static void Flip(const std::string& name, size_t at) {
    std::string bytes = test::ReadFile(Path(name));
    bytes[at] ^= 0x01;
    ASSERT_TRUE(test::WriteFile(Path(name), bytes));
  }
};

TEST_F(MachOSignaturePeerTest, ThinAndUniversalImages) {
  ASSERT_TRUE(Make("thin"));
  // The LLVM tools are a second opinion on the generated images. Where they are absent only that
  // comparison is dropped.
  if (test::HasTool("llvm-objdump-14")) {
    EXPECT_TRUE(test::RunShell("llvm-objdump-14 --macho --private-headers " + Path("thin") + " 2>&1"));
  }
  EXPECT_TRUE(MachOFile_IsValid(Path("thin").c_str()));
  EXPECT_TRUE(MachOFile_HasCertificate(Path("thin").c_str()));
  EXPECT_TRUE(Verify("thin"));
  EXPECT_TRUE(Executable_Authenticate(RootStore(), Path("thin").c_str()));
  ASSERT_TRUE(Make("universal", "--slices 2"));
  if (test::HasTool("llvm-lipo-14")) {
    EXPECT_NE(test::RunShell("llvm-lipo-14 -info " + Path("universal")).value_or("").find("x86_64 arm64"),
              std::string::npos);
  }
  EXPECT_TRUE(Verify("universal"));
  // Every slice counts: a changed code byte of the second slice fails.
  const std::string bytes = test::ReadFile(Path("universal"));
  // These four bytes are the magic 0xfeedfacf as a little-endian 64-bit image stores it. The
  // search starts at 4097 to pass over a first slice that begins at 4096.
  const size_t second = bytes.find(std::string("\xcf\xfa\xed\xfe", 4), 4096 + 1);
  ASSERT_NE(second, std::string::npos);
  // Offsets inside a slice count from its own header, so its code is reached 4096 bytes after the
  // magic, as in a thin image.
  Flip("universal", second + 4096 + 7);
  EXPECT_FALSE(Verify("universal"));
}

TEST_F(MachOSignaturePeerTest, PagesCoverTheCode) {
  // A code byte changed: its page no longer matches.
  ASSERT_TRUE(Make("code"));
  // Offset 4101 lies in the code and not in the headers before it, so the page hash is what has to
  // notice the change.
  Flip("code", 4096 + 5);
  EXPECT_FALSE(Verify("code"));
  // A byte past the signature blobs (beyond codeLimit) is not code.
  ASSERT_TRUE(Make("tail"));
  // The last byte of the file comes after everything the signature covers, so flipping it must not
  // change the verdict.
  Flip("tail", test::ReadFile(Path("tail")).size() - 1);
  EXPECT_TRUE(Verify("tail"));
}

TEST_F(MachOSignaturePeerTest, CodeDirectoryFields) {
  // One more code slot than pages still verifies; an unknown hash type does not.
  ASSERT_TRUE(Make("extra", "--code-slots-extra 1"));
  EXPECT_TRUE(Verify("extra"));
  ASSERT_TRUE(Make("type3", "--hash-type 3"));
  EXPECT_FALSE(Verify("type3"));
  // No signature blob.
  ASSERT_TRUE(Make("unsigned", "--unsigned"));
  EXPECT_FALSE(MachOFile_HasCertificate(Path("unsigned").c_str()));
  // An image without a signature is refused, not passed over as having nothing to check.
  EXPECT_FALSE(Verify("unsigned"));
}

// PE images linked by lld-link and signed by osslsigncode.
class PeSignaturePeerTest : public SignaturePeerTest {
 protected:
  // This hides the base function of the same name, so it has to call it; otherwise there would be
  // no directory and no PKI.
  static void SetUpTestSuite() {
    SignaturePeerTest::SetUpTestSuite();
    // With a tool missing, pe_ok_ stays false and the test is skipped. If the tools exist but the
    // build fails, the test is skipped as well.
    if (!test::HasTool("osslsigncode") || !test::HasTool("clang-14") || !test::HasTool("lld-link-14")) return;
    // The program links without any library, so no Windows SDK is needed. The constant text gives
    // the flip table something to find in the file. The chain file puts the signer's certificate
    // before its issuers, because osslsigncode gets them all in one file.
    pe_ok_ = test::WriteFile(Path("main.c"), "int entry(void) { return 42; }\nconst char data[] = \"read only data\";\n") &&
             test::WriteFile(Path("pe-chain.pem"), test::ReadFile(Path("rsa.pem")) + test::ReadFile(Path("chain.pem"))) &&
             test::RunShell("cd " + dir_->path() + " && clang-14 --target=x86_64-pc-windows-msvc -c main.c -o main.obj && "
                            "lld-link-14 -nodefaultlib -entry:entry -subsystem:console main.obj -out:app.exe 2>&1")
                 .has_value();
  }
  static bool SignPe(const std::string& in, const std::string& out, const char* digest) {
    // Both digests are signed into signed.exe, so the earlier output is removed before the tool
    // runs.
    unlink(out.c_str());
    return test::RunShell("osslsigncode sign -certs " + Path("pe-chain.pem") + " -key " + Path("rsa.key") + " -h " +
                          digest + " -in " + in + " -out " + out + " 2>&1")
        .has_value();
  }
  static bool OsslsigncodeVerifies(const std::string& path) {
    return test::RunShell("osslsigncode verify -CAfile " + Path("root.pem") + " -in " + path + " 2>&1").has_value();
  }
  static bool Verify(const std::string& path) {
    return PEFile_Verify(RootStore(), path.c_str());
  }
  static uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // Copied byte by byte, since the offset need not be aligned. The value is right on a
    // little-endian host, as PE fields are little-endian.
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  }
  static bool pe_ok_;
};

bool PeSignaturePeerTest::pe_ok_ = false;

TEST_F(PeSignaturePeerTest, FlipTableFollowsOsslsigncode) {
  if (!pe_ok_) GTEST_SKIP() << "clang-14, lld-link-14 or osslsigncode missing";
  for (const char* digest : {"sha256", "sha1"}) {
    SCOPED_TRACE(digest);
    const std::string signed_path = Path("signed.exe");
    ASSERT_TRUE(SignPe(Path("app.exe"), signed_path, digest));
    EXPECT_TRUE(OsslsigncodeVerifies(signed_path));
    EXPECT_TRUE(Verify(signed_path));
    EXPECT_TRUE(PEFile_HasCertificate(signed_path.c_str()));
    const std::string bytes = test::ReadFile(signed_path);
    // Offset 60 of the DOS header holds the position of the PE signature, and the other header
    // offsets are counted from there.
    const uint32_t nt = U32(bytes, 60);
    // 24 bytes are the PE signature and the file header. In the PE32+ optional header the
    // directories start at 112, and entry 4 of 8 bytes each lies at 112 + 32 = 144.
    const size_t directory = nt + 24 + 144;  // PE32+ certificate directory entry
    // Unlike the other directories, this one holds a file offset and not an address in memory, so
    // it can index the bytes directly.
    const uint32_t certificate = U32(bytes, directory);
    struct Flip {
      const char* what;
      size_t at;
    };
    // The rows name one byte each and give no expected verdict, as some of these fields are left
    // out of the signed hash. The checksum is at 24 + 64 = 88, and directory + 7 is the top byte
    // of the size, where one bit means 16777216 bytes.
    const Flip flips[] = {
        {"checksum", nt + 88},           {"directory entry size", directory + 7},
        {"certificate padding", bytes.size() - 1}, {"DOS stub", 70},
        {"section table", nt + 24 + 240 + 1}, {"code", bytes.find("read only data")},
    };
    for (const Flip& flip : flips) {
      SCOPED_TRACE(flip.what);
      std::string changed = bytes;
      changed[flip.at] ^= 0x01;
      const std::string path = Path("flipped.exe");
      ASSERT_TRUE(test::WriteFile(path, changed));
      // Whatever osslsigncode decides about the changed file is the expected result.
      EXPECT_EQ(Verify(path), OsslsigncodeVerifies(path));
    }
    // WIN_CERTIFICATE's revision and type are not read (osslsigncode refuses
    // other values than 0x0200 and 2).
    std::string revision = bytes;
    // The revision occupies bytes 4 and 5 of the record, low byte first, so 0x0200 becomes 0x0300.
    revision[certificate + 5] ^= 0x01;
    ASSERT_TRUE(test::WriteFile(Path("revision.exe"), revision));
    EXPECT_TRUE(Verify(Path("revision.exe")));
    // Bytes after the certificate table are refused.
    const std::string appended = Path("appended.exe");
    // The directory entry still gives the old size, so these 8 zeros lie outside the table. They
    // keep the length a multiple of 8 if it was one, so alignment is not what gets them refused.
    ASSERT_TRUE(test::WriteFile(appended, bytes + std::string(8, '\0')));
    EXPECT_FALSE(Verify(appended));
  }
  EXPECT_FALSE(Verify(Path("app.exe")));  // unsigned
  EXPECT_FALSE(PEFile_HasCertificate(Path("app.exe").c_str()));
}

}  // namespace

// Installer packages written by make-xar.py from the public layout, read
// back by bsdtar (libarchive's xar reader checks the TOC and file checksums).
class PkgSignaturePeerTest : public SignaturePeerTest {
 protected:
  static bool Make(const std::string& name, const std::string& options = "") {
    return test::RunShell("python3 " TARNEX_SOURCE_DIR "/tests/core/trust/make-xar.py " + Path(name) + " " +
                          Path("rsa.pem") + " " + Path("rsa.key") + " " + Path("chain.pem") + " " + options + " 2>&1")
        .has_value();
  }
  static bool BsdtarExtracts(const std::string& name) {
    return test::RunShell("bsdtar -xOf " + Path(name) + " >/dev/null 2>&1").has_value();
  }
  // Our verdict with the log lines written meanwhile.
  static bool Verify(const std::string& name, std::string* log = nullptr) {
    // Without a log the check runs in the environment as it is. The other path starts a core that
    // logs to the console and captures the output.
    if (log == nullptr) return PKGFile_Verify(RootStore(), Path(name).c_str());
    test::ScopedCore core(kDebugFlagConsole);
    ::testing::internal::CaptureStdout();
    // The result is held until the capture has been ended below, because googletest allows only
    // one capture of stdout at a time. Each call replaces the whole log, so a message cannot come
    // from an earlier check.
    const bool verified = PKGFile_Verify(RootStore(), Path(name).c_str());
    *log = ::testing::internal::GetCapturedStdout();
    return verified;
  }
  static void Flip(const std::string& name, size_t at) {
    std::string bytes = test::ReadFile(Path(name));
    bytes[at] ^= 0x01;
    ASSERT_TRUE(test::WriteFile(Path(name), bytes));
  }
  static size_t TocEnd(const std::string& name) {
    const std::string bytes = test::ReadFile(Path(name));
    uint64_t length = 0;
    // The length of the table of contents is a big-endian number at bytes 8 to 15. The cast keeps
    // a byte of 0x80 or more from being sign-extended over the higher ones.
    for (int i = 0; i < 8; ++i) length = length << 8 | uint8_t(bytes[8 + i]);
    // The header takes 28 bytes and the heap starts right after the table: a length of 300 gives
    // 328.
    return 28 + size_t(length);
  }
};

TEST_F(PkgSignaturePeerTest, SignedPackagesVerify) {
  struct Case {
    const char* options;
    bool verifies;
  };
  // Kind names the signatures in the package: a CMS one, a plain one, both or none. The last three
  // rows fail for having no signature or for using MD5, once for a file and once for the table of
  // contents.
  const Case cases[] = {
      {"--kind cms", true},
      {"--kind plain", true},
      {"--kind both", true},
      {"--kind cms --upper", true},
      {"--kind cms --file-style sha256", true},
      {"--kind none", false},
      {"--kind cms --file-style md5", false},
      {"--kind cms --header-algorithm 2 --toc-style md5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_TRUE(Make("package.pkg", c.options));
    // Being a valid package is a matter of structure only, so it holds for the unsigned and the
    // MD5 rows too.
    EXPECT_TRUE(PKGFile_IsValid(Path("package.pkg").c_str()));
    if (std::string(c.options).find("md5") == std::string::npos) {
      EXPECT_TRUE(BsdtarExtracts("package.pkg"));
    }
    EXPECT_EQ(Verify("package.pkg"), c.verifies);
    // The general entry point has to reach the same verdict as the package check, also for a
    // package that is refused.
    EXPECT_EQ(Executable_Authenticate(RootStore(), Path("package.pkg").c_str()), c.verifies);
  }
  // A store that trusts nothing.
  ASSERT_TRUE(Make("package.pkg", "--kind plain"));
  // The package verifies with the root store, as the second row shows, so here the empty store is
  // the only reason to refuse it.
  test::RecordingStore none;
  EXPECT_FALSE(PKGFile_Verify(none.record(), Path("package.pkg").c_str()));
}

TEST_F(PkgSignaturePeerTest, ChangesFailWithTheirMessage) {
  std::string log;
  ASSERT_TRUE(Make("style.pkg", "--toc-style md5"));
  EXPECT_FALSE(Verify("style.pkg", &log));
  // The message is checked along with the verdict because every step ends in the same false, and a
  // failure for another reason would go unnoticed.
  EXPECT_NE(log.find("PKG file checksum type mismatch"), std::string::npos) << log;

  ASSERT_TRUE(Make("toc.pkg", "--tamper-toc"));
  EXPECT_FALSE(Verify("toc.pkg", &log));
  EXPECT_NE(log.find("PKG file checksum verification failed"), std::string::npos) << log;

  ASSERT_TRUE(Make("data.pkg"));
  Flip("data.pkg", test::ReadFile(Path("data.pkg")).size() - 2);  // top.txt's stored bytes
  EXPECT_FALSE(BsdtarExtracts("data.pkg"));
  EXPECT_FALSE(Verify("data.pkg", &log));
  EXPECT_NE(log.find("PKG file does not match expected hash [./top.txt]"), std::string::npos) << log;

  // The checksum itself, then the signature over it.
  ASSERT_TRUE(Make("checksum.pkg", "--kind plain"));
  // The heap begins with the 20-byte checksum of the table of contents, so offset 3 lies inside
  // it.
  Flip("checksum.pkg", TocEnd("checksum.pkg") + 3);
  EXPECT_FALSE(Verify("checksum.pkg"));
  ASSERT_TRUE(Make("signature.pkg", "--kind plain"));
  // Skips the 20 checksum bytes and lands 100 bytes into the signature that follows. The checksum
  // stays right, so only the signature check can fail.
  Flip("signature.pkg", TocEnd("signature.pkg") + 20 + 100);
  EXPECT_FALSE(Verify("signature.pkg"));
  // With both kinds only the CMS signature counts: the plain one (first in
  // the heap) may be broken.
  ASSERT_TRUE(Make("both.pkg", "--kind both"));
  // The same offset that broke signature.pkg, whose only signature is the plain one. This package
  // still verifies because its CMS signature is untouched.
  Flip("both.pkg", TocEnd("both.pkg") + 20 + 100);
  EXPECT_TRUE(Verify("both.pkg"));
}

TEST_F(PkgSignaturePeerTest, DataWithoutItsFieldsFails) {
  // Each field is left out in turn from a package that is otherwise signed. A missing value must
  // count as a failure, since a file skipped for want of it would not be covered by any check.
  for (const char* field : {"offset", "size", "length", "archived-checksum"}) {
    SCOPED_TRACE(field);
    ASSERT_TRUE(Make("drop.pkg", std::string("--drop ") + field));
    EXPECT_FALSE(Verify("drop.pkg"));
  }
}
