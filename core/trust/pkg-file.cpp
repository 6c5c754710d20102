// PKGFile: the xar header, its table of contents, the signed TOC checksum
// and the archived files' checksums.
#include "core/trust/pkg-file.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/crypto/crypt-asymmetric.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/xml.h"
#include "core/runtime/log.h"
#include "core/text/str.h"
#include "core/trust/pkcs7.h"
#include "core/trust/program-file-internal.h"
#include "core/trust/x509-chain.h"
#include "core/trust/x509.h"

using core::impl::ProgramFile_Length;
using core::impl::ProgramFile_ReadAt;
using core::impl::ProgramFile_U16;
using core::impl::ProgramFile_U32;
using core::impl::ProgramFile_U64;
using core::impl::ProgramFileReader;

namespace {

// Verifies a xar package by a chain of checksums that starts at a signature. PKGFile_VerifyData
// reads the header, ReadToc inflates and parses the table of contents, and VerifyToc compares the
// hash of the compressed table with the checksum stored in the heap, then checks the signature
// over that checksum. Only then does VerifyFileData hash the archived files, because the checksums
// it expects come from the table the signature now covers. Offsets in the table count from the
// heap, which begins right after the compressed table.
constexpr size_t kHeaderSize = 28;
// Applies to the compressed and to the inflated table alike, and so bounds both buffers.
constexpr uint64_t kMaxToc = 64 * 1024 * 1024;
constexpr int64_t kMaxSignature = 1024 * 1024;
constexpr uint32_t kHeaderSha1 = 1;
constexpr size_t kMaxPathText = 1024;

struct Header {
  uint16_t size = 0;
  uint16_t version = 0;
  uint64_t toc_compressed = 0;
  uint64_t toc_uncompressed = 0;
  uint32_t algorithm = 0;
};

// Reads the fixed 28 bytes, whose fields are big-endian. The stated size may be larger than that,
// and the table starts at the stated size, but a smaller one is refused.
bool ReadHeader(Stream* stream, Header* h) {
  uint8_t bytes[kHeaderSize];
  if (!ProgramFile_ReadAt(stream, 0, bytes, sizeof bytes) || std::memcmp(bytes, "xar!", 4) != 0) return false;
  h->size = ProgramFile_U16(bytes + 4, true);
  h->version = ProgramFile_U16(bytes + 6, true);
  h->toc_compressed = ProgramFile_U64(bytes + 8, true);
  h->toc_uncompressed = ProgramFile_U64(bytes + 16, true);
  h->algorithm = ProgramFile_U32(bytes + 24, true);
  return h->size >= kHeaderSize && h->version != 0;
}

// The digests a package may use: the SHA family only.
const HashInterface* DigestOfStyle(const char* style) {
  if (style == nullptr) return nullptr;
  static const HashInterface* const kAccepted[] = {&kSHA1HashInterface, &kSHA256HashInterface,
                                                   &kSHA384HashInterface, &kSHA512HashInterface};
  for (const HashInterface* digest : kAccepted)
    if (strcasecmp(style, digest->kName) == 0) return digest;
  return nullptr;
}

// Returns null when the path has no string; ParseInteger and DigestOfStyle accept that null, so
// lookups can be passed to them directly.
const char* StringOf(void* element, const char* path) {
  const char* value = nullptr;
  return Dictionary_GetStringPtrByPath(element, path, &value) ? value : nullptr;
}

// A C integer literal that is the whole text and not negative.
bool ParseInteger(const char* text, int64_t* value) {
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  // strtoll reports an overflow only through errno and leaves it alone on success, so an old value
  // has to be cleared first.
  errno = 0;
  // Base 0 takes the prefix into account: "0x10" gives 16 and "010" gives 8. Text left after the
  // number, as in "12k", is refused below.
  const long long parsed = std::strtoll(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || parsed < 0) return false;
  *value = parsed;
  return true;
}

// The element's "offset" and "size" children.
bool GetTocSizeAndOffset(void* element, int64_t* offset, int64_t* size) {
  return ParseInteger(StringOf(element, "offset"), offset) && ParseInteger(StringOf(element, "size"), size);
}

void* ChildDictionary(void* element, const char* path) {
  void* child = nullptr;
  return Dictionary_GetDictionaryByPath(element, path, &child) ? child : nullptr;
}

// Reads `size` bytes at heap + offset, within the file.
bool ReadHeap(Stream* stream, int64_t heap, int64_t offset, int64_t size, std::vector<uint8_t>* bytes) {
  const int64_t length = ProgramFile_Length(stream);
  // Written as subtractions because offset and size come from the table and their sum could
  // overflow. With a length of 1000 and a heap at 300, an offset of 600 leaves room for at most
  // 100 bytes. ReadToc has already made sure that the heap starts within the file.
  if (offset > length - heap || size > length - heap - offset) return false;
  bytes->resize(size_t(size));
  return ProgramFile_ReadAt(stream, heap + offset, bytes->data(), bytes->size());
}

// The TOC: read, inflated to exactly its stated length and parsed into
// `toc`; `compressed` keeps the bytes the checksum covers.
bool ReadToc(Stream* stream, const Header& h, std::vector<uint8_t>* compressed, void* toc) {
  // Checked before anything is allocated; the limit also makes the sizes fit the signed sum below.
  if (h.toc_compressed == 0 || h.toc_uncompressed == 0 || h.toc_compressed > kMaxToc || h.toc_uncompressed > kMaxToc)
    return false;
  const int64_t length = ProgramFile_Length(stream);
  // With a 28-byte header and 1000 compressed bytes the file must have at least 1028; a file that
  // ends there has an empty heap.
  if (int64_t(h.size) + int64_t(h.toc_compressed) > length) return false;
  compressed->resize(size_t(h.toc_compressed));
  if (!ProgramFile_ReadAt(stream, h.size, compressed->data(), compressed->size())) return false;
  std::string text(size_t(h.toc_uncompressed), '\0');
  size_t produced = 0;
  const int result = core::impl::ProgramFile_Inflate(compressed->data(), compressed->size(), &text, &produced);
  // Output shorter than stated is refused too, so no zero padding reaches the XML parser.
  if (result != 0 || produced != text.size()) return false;
  core::XML xml(toc);
  return xml.Load(text.data(), text.size());
}

// The certificates of "KeyInfo.X509Data", the signer first.
bool BuildChain(void* signature, core::X509Chain* chain) {
  void* data = ChildDictionary(signature, "KeyInfo.X509Data");
  if (data == nullptr) return false;
  void* item = nullptr;
  // Certificates are added in the order of the items, which matters because VerifySignature takes
  // the first as the signer. One that cannot be read fails the whole chain.
  for (bool more = Dictionary_ItemGetFirst(data, &item); more; more = Dictionary_ItemGetNext(data, item, &item)) {
    const std::optional<std::string>& key = Dictionary_ItemGetKey(data, item);
    if (key && !key->empty() && (*key)[0] == '-') continue;  // an attribute
    const std::optional<std::string>& text = Dictionary_ItemGetString(data, item);
    if (!text) return false;
    core::ScopedX509 certificate(X509_Create());
    if (!X509_BuildFromBase64(certificate.get(), text->data(), int32_t(text->size()))) return false;
    chain->Add(&certificate);
  }
  return chain->Count() > 0;
}

// The two kinds treat the checksum differently. For CMS it is the content, hashed again with the
// signer's algorithm, and the certificates come from the message itself; for a plain signature it
// is already the digest, and the chain from the table is used.
bool VerifySignature(CertStoreInterface* store, bool cms, const core::X509Chain& chain,
                     const std::vector<uint8_t>& checksum, const std::vector<uint8_t>& bytes) {
  if (cms) {
    PKCS7* pkcs7 = PKCS7_Create();
    const bool verified = PKCS7_BuildFromBuffer(pkcs7, bytes.data(), int32_t(bytes.size())) &&
                          !PKCS7_HasIndirectDataContent(pkcs7) &&
                          PKCS7_Verify(pkcs7, store, checksum.data(), int32_t(checksum.size()));
    PKCS7_Delete(&pkcs7);
    return verified;
  }
  // BuildChain fails on an empty chain, so there is a first certificate here.
  X509* signer = chain.First();
  core::X509ChainPolicy policy;
  policy.leaf_extended_key_usage = kX509CodeSigningOid;
  return X509_VerifyDigest(signer, checksum.data(), int32_t(checksum.size()), bytes.data(), int32_t(bytes.size()),
                           kCryptAsymmetricFormatDigestInfo, true) &&
         chain.VerifyX509(signer, store, policy);
}

// Shared by all levels of the recursion: heap is the absolute file offset where the heap begins,
// and the one hash object is set up again for each file.
struct FileWalk {
  Stream* stream;
  int64_t heap;
  Hash* hash;
};

// Checks the "file" entries of one level and then descends into each, since directories nest their
// entries. The first failure ends the whole walk.
bool VerifyFileData(FileWalk& walk, void* element, const std::string& parent) {
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(element, &item); more; more = Dictionary_ItemGetNext(element, item, &item)) {
    const std::optional<std::string>& key = Dictionary_ItemGetKey(element, item);
    void* file = nullptr;
    if (!key || strcasecmp(key->c_str(), "file") != 0 || !Dictionary_ItemGetDictionaryHandle(element, item, &file))
      continue;
    const char* name = StringOf(file, "name");
    std::string path = parent + "/" + (name != nullptr ? name : "");
    // The path serves the log message alone, so cutting it does not change what is checked.
    if (path.size() > kMaxPathText) path.resize(kMaxPathText);
    void* data = ChildDictionary(file, "data");
    // An entry without data, such as a directory, has nothing to hash, but its children are still
    // visited.
    if (data != nullptr) {
      int64_t offset = 0, size = 0, length = 0;
      const char* expected = StringOf(data, "archived-checksum.#text");
      if (!GetTocSizeAndOffset(data, &offset, &size) || !ParseInteger(StringOf(data, "length"), &length) ||
          expected == nullptr)
        return false;
      const HashInterface* digest = DigestOfStyle(StringOf(data, "archived-checksum.-style"));
      const int64_t file_length = ProgramFile_Length(walk.stream);
      // Same subtraction order as in ReadHeap. The range hashed is length bytes, the archived
      // form, while size merely has to be a valid number.
      if (digest == nullptr || offset > file_length - walk.heap || length > file_length - walk.heap - offset)
        return false;
      uint8_t value[HASH_MAXSIZE];
      if (!Hash_SetInterface(walk.hash, digest) ||
          !core::impl::ProgramFile_HashRange(walk.stream, walk.hash, walk.heap + offset, length) ||
          !Hash_GetDigest(walk.hash, value, sizeof value))
        return false;
      const std::string actual = String_ConvertToHex(value, digest->kDigestSize, true);
      // Hex digits may be in either case; a SHA-1 value gives 40 of them, and an expected text of
      // another length does not match.
      if (strcasecmp(actual.c_str(), expected) != 0) {
        LOG_ERROR("PKG file does not match expected hash [%s] (%s != %s)", path.c_str(), expected, actual.c_str());
        return false;
      }
    }
    if (!VerifyFileData(walk, file, path)) return false;
  }
  return true;
}

// The checksum, its signature and the files of a parsed TOC.
bool VerifyToc(CertStoreInterface* store, Stream* stream, const Header& h, const std::vector<uint8_t>& compressed,
               void* document) {
  const int64_t heap = int64_t(h.size) + int64_t(h.toc_compressed);
  void* toc = ChildDictionary(document, "xar.toc");
  void* checksum = toc != nullptr ? ChildDictionary(toc, "checksum") : nullptr;
  if (checksum == nullptr) return false;
  const HashInterface* digest = DigestOfStyle(StringOf(checksum, "-style"));
  // The table checksum has to be SHA-1 both in the header and in the table, although DigestOfStyle
  // knows longer ones; those remain available for the files.
  if (digest == nullptr || h.algorithm != kHeaderSha1 || digest != &kSHA1HashInterface) {
    LOG_ERROR("PKG file checksum type mismatch");
    return false;
  }
  int64_t checksum_offset = 0, checksum_size = 0;
  if (!GetTocSizeAndOffset(checksum, &checksum_offset, &checksum_size)) return false;
  // When both kinds are present the CMS signature decides, and the plain one is not looked at.
  const bool cms = ChildDictionary(toc, "x-signature") != nullptr;
  void* signature = ChildDictionary(toc, cms ? "x-signature" : "signature");
  int64_t signature_offset = 0, signature_size = 0;
  core::X509Chain chain;
  if (signature == nullptr || !GetTocSizeAndOffset(signature, &signature_offset, &signature_size) ||
      !BuildChain(signature, &chain))
    return false;
  std::vector<uint8_t> stored;
  uint8_t actual[HASH_MAXSIZE];
  // The stored size must equal the digest size, 20 bytes for SHA-1, because the comparison below
  // runs over the stored bytes.
  if (checksum_size != int64_t(digest->kDigestSize) || !ReadHeap(stream, heap, checksum_offset, checksum_size, &stored) ||
      !Hash_QuickDigest(digest, compressed.data(), compressed.size(), actual, sizeof actual))
    return false;
  if (std::memcmp(actual, stored.data(), stored.size()) != 0) {
    LOG_ERROR("PKG file checksum verification failed");
    return false;
  }
  std::vector<uint8_t> signature_bytes;
  // The size limit comes before the read, so it bounds the buffer and lets the size fit the
  // int32_t that the verifiers take.
  if (signature_size < 1 || signature_size > kMaxSignature ||
      !ReadHeap(stream, heap, signature_offset, signature_size, &signature_bytes) ||
      !VerifySignature(store, cms, chain, stored, signature_bytes))
    return false;
  Hash* hash = Hash_Create();
  FileWalk walk{stream, heap, hash};
  // Starts at the table itself, so top-level files are logged as "./name".
  const bool verified = VerifyFileData(walk, toc, ".");
  Hash_Delete(&hash);
  return verified;
}

}  // namespace

bool PKGFile_IsValidStream(Stream* stream) {
  Header h;
  return stream != nullptr && ReadHeader(stream, &h);
}

bool PKGFile_IsValid(const char* path) {
  ProgramFileReader reader(path);
  return reader.stream() != nullptr && PKGFile_IsValidStream(reader.stream());
}

bool PKGFile_Verify(CertStoreInterface* store, const char* path) {
  ProgramFileReader reader(path);
  return reader.stream() != nullptr && PKGFile_VerifyData(store, reader.stream());
}

bool PKGFile_VerifyData(CertStoreInterface* store, Stream* stream) {
  Header h;
  if (!ReadHeader(stream, &h)) return false;
  std::vector<uint8_t> compressed;
  void* document = Dictionary_Create();
  // The compressed bytes are kept for VerifyToc because the checksum covers them and not the
  // inflated text. The dictionary is released whatever the result.
  const bool verified = ReadToc(stream, h, &compressed, document) && VerifyToc(store, stream, h, compressed, document);
  Dictionary_Release(&document);
  return verified;
}
