// The metafile: one version of a content tree, read from a JSON document
// into its file, padding and piece tables (base/metafile/metafile-tables.h).
//
// The files, laid one after another with their padding, form one byte
// stream; piece i is the slice of it that starts at i times the piece size.
// The document (keys matched without regard to case; others ignored):
//   "id"                       text, at most 133 characters kept
//   "files": [{"name", "link", "attr", "size", "mtime", "pad"}, ...]
//   "pad":   [{"offset", "size"}, ...]     padding regions of the stream
//   "pieces": {"size", "algorithm", "hashPadding", "digests": [Base64, ...]}
// Values are read as a stream straight into the tables through the loader's
// JSON value observer; the build step then lays the files out and checks
// what the rest of the engine relies on. A load fails with
//   987/11  a digest that is empty or of another length than the first;
//   976/0   a file without a name; with padding regions, a file of nonzero
//           size after whose start no region begins; a name that is not a
//           relative path of safe components (absolute, ".", "..", an empty
//           component, with '\' separating too, or NUL); a link target that is
//           absolute or leaves the tree; a piece size outside 1 .. 2^30;
//           sizes or offsets that overflow; a digest count other than
//           ceil(stream length / piece size); an unknown algorithm or one
//           whose digest size is not the digests' length;
//   959, 979 and the loader's own codes (transfer, parse).
// Every failure goes to the error callback, whose answer decides whether the
// loader retries.
//
// A reference-counted handle. Loads and saves complete on the event queue
// set with MetaFile_SetEventQueue (owner thread). Between a load's start and
// its completion (MetaFile_IsAlive) the tables must not be read; afterwards
// they are read-only and may be read from any thread.
#pragma once

#include <cstdint>

#include "base/metafile/metafile-tables.h"
#include "base/standin/async-http.h"

constexpr unsigned kMetaFileClassTag = 0xb3608146;
constexpr size_t kMetaFileMaxIdLength = 133;
// The largest piece size: requests keep positions in 32-bit integers.
constexpr int32_t kMetaFileMaxPieceSize = 1 << 30;

struct MetaFile;
struct EventQueue;
struct CertStoreInterface;

using MetaFileLogCallback = bool (*)(void* user, const char* format, ...);

// Empty tables, report-error on.
MetaFile* MetaFile_Create();
// Resets, then frees; clears the pointer.
bool MetaFile_Delete(MetaFile** metafile);
// Starts loading the URL into the tables; false while a load or save runs.
bool MetaFile_Load(MetaFile* metafile, const char* url, bool authenticate);
// Writes the loaded document's bytes, as received, to the path.
bool MetaFile_Save(MetaFile* metafile, const char* path);
// Frees the piece-length table, clears id, padded flag and the tables,
// resets the loader.
bool MetaFile_Reset(MetaFile* metafile);
// The loader's dump plus "totalLength" and "totalPadding".
bool MetaFile_Dump(MetaFile* metafile, void* dictionary);
// The id, or null when it is empty.
const char* MetaFile_GetId(MetaFile* metafile);
base::FileList* MetaFile_GetFileList(MetaFile* metafile);
base::PieceList* MetaFile_GetPieceList(MetaFile* metafile);
base::Padding* MetaFile_GetPadding(MetaFile* metafile);
bool MetaFile_IsPadded(MetaFile* metafile);
// The piece's data bytes (piece size minus the padding inside it); fatal
// for an index outside the table ("Index out of range").
int32_t MetFile_GetUnpaddedPieceLength(MetaFile* metafile, int32_t index);
bool MetaFile_IsAlive(MetaFile* metafile);
bool MetaFile_IsLoadComplete(MetaFile* metafile);
bool MetaFile_IsSaveComplete(MetaFile* metafile);
double MetaFile_GetResumeTime(MetaFile* metafile);
// Code and sub-code of the last load or save.
bool MetaFile_GetLastError(MetaFile* metafile, int* code, int* sub_code);
bool MetaFile_SetLimitSize(MetaFile* metafile, int64_t bytes);
bool MetaFile_SetEventQueue(MetaFile* metafile, EventQueue* queue);
bool MetaFile_SetErrorCallback(MetaFile* metafile, void* user, AsyncHTTPErrorCallback callback);
bool MetaFile_SetCertStoreHandle(MetaFile* metafile, CertStoreInterface* store);
bool MetaFile_SetKeepOriginal(MetaFile* metafile, bool keep);
bool MetaFile_SetHashAlgorithm(MetaFile* metafile, const char* name);
// Expected digest (hex) of the document; a mismatch fails with 979.
bool MetaFile_SetDigest(MetaFile* metafile, const char* hex);
bool MetaFile_SetReportError(MetaFile* metafile, bool report);
bool MetaFile_SetLogCallback(MetaFile* metafile, void* user, MetaFileLogCallback callback);
bool MetaFile_Log(MetaFile* metafile, const char* format, ...) __attribute__((format(printf, 2, 3)));
core::MeterRW* MetaFile_GetMeterRW(MetaFile* metafile);

// Safety of names from documents: a relative path of components separated
// by '/' or '\', none empty, ".", ".." or holding NUL.
bool MetaFile_IsSafeName(std::string_view name);
// A link target that is relative and stays inside the tree from the
// directory of the link `name`.
bool MetaFile_IsSafeLinkTarget(std::string_view name, std::string_view target);
