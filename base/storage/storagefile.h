// The "file" back end of StorageInterface (kStorageFileInterface, table name
// "StorageFile"): a repository version kept as the real tree of files under
// one directory. Regions are written with asynchronous files and read on
// the thread that reads their piece (see Threading); a file is written under its partial name (its name plus the partial
// extension, default ".kelvopartial"; where that would pass the 255 bytes
// a name may have, a shorter one derived from the name, which a resume
// derives again) until it is complete, then cut to its
// size, stamped with its time and attributes and renamed last (none of it synced
// there: Storage_Sync makes the tree durable once, before the record that
// vouches for it; see base/storage/storage.h). Erasing skips the
// names of the ignore file and removes directories that become empty, never
// the storage directory.
//
// Confinement: the directory is opened once; every name is taken verbatim
// below it through core/platform/platform-file-below.h. A link planted on
// the way of a write is removed before the write (the tree is the
// repository's), a read through one finds the file missing (964 with
// ENOENT), an erase below one touches nothing, and directories are removed
// with Platform_RemoveTreeBelow.
//
// Older versions in the way: where the metafile now has a file below a
// folder that the tree holds as a file (or a link), or a file where the
// tree holds a folder (or a link), a read finds the file missing, so that
// the piece is fetched, and a write first removes what stands in the way.
// A name that ends in the partial extension (ignoring case) is refused for
// writing with 964: it is another file's partial name.
//
// What the file system cannot hold: a write, make or link that fails for
// good for this tree on this file system (a name too long or refused, a
// link it has no room for, a file too large) is recorded on the storage
// (Storage_SetUnfit) with a line naming the file, and so are two names of
// the tree that it takes for one file (a name opened for writing whose
// folded form, on a file system that folds letter case, or whose file,
// another name opened before): the owner ends the run on it. Whether the
// file system folds case is probed once per configuration, at the first
// write, with a file of the partial extension made and removed in the root. The operation
// itself fails with its system error (EEXIST for two names), and the
// second name never writes into the first one's file.
//
// Configuration (storage Dictionary first, then the application's paths):
//   "partialExtension" / "storage.partialExtension", "storage.lockDirectory"
//   (brace macros expanded), "skipTimestamp" / "storage.skipTimestamp",
//   "skipAttributes" / "storage.skipAttributes", "selfUpdate" /
//   "storage.selfUpdate", "path" (the directory, "~" resolved), "ignore"
//   (optional path of the ignore file: a JSON list of names to keep).
// Attributes: the document's 1 (read-only) is no write bits, 4 (executable)
// the execute bits; 2 (hidden, a dot name here) is neither compared nor
// set. Times are set with their fraction and compared to the microsecond,
// or to the granule of a file system that keeps coarser ones (FAT's two
// seconds). A time or mode the file system cannot hold for this tree (a
// file of another owner in a folder shared by a group, a file system with
// no modes: Platform_ErrorStampUnheld) leaves the verified bytes complete
// without it, with a WARNING line naming the file, as "skipAttributes"
// would; a complete file whose bytes are in place and whose stamps are not
// gets the stamps alone, and is never opened for writing for them.
//
// Changes over the installed version (PutChanged, Storage_PutChanged): a
// piece rebuilt from a delta whose source run this storage's tree gave is
// compared region by region with that run, which holds the old bytes, and
// only a file with a region that differs (or a new size, or no old bytes
// in the run) is written. Such a file is staged: its first changed region
// makes its partial file (from nothing where the region is the whole file,
// else as a copy of the complete file, cut to the new size), and its
// changed regions go there. Its complete file is not touched and is what a
// read of the name finds (the old version, for the deltas still to read
// it) until its completion renames the partial file over it, so that a
// kill or power cut leaves every file old or new. A file whose bytes are
// unchanged is not written at all; its completion stamps its time and
// attributes in place where they differ. With no partial extension
// configured nothing can be staged, and a changed region is written in
// place as a Put writes it.
//
// Open files: a file is open only while a transfer or a completion uses
// it, and closed between pieces (opened again under its partial name for
// the next); at most a fixed number (64) are open at once, and a transfer
// waits for a slot, so that a tree of any number of files needs no more
// descriptors. Where the system refuses one anyway (EMFILE), the storage
// lowers its bound below what it holds and waits for a file to close.
//
// Log: per-file events (opened, closed, completed, not written yet,
// erased) are counted and summarised in one line a second, at a new
// configuration and at shutdown; the verbose item "StorageFile" (level 1)
// logs each as well. Replacements and failures are logged each.
//
// Threading: Put runs on the storage's pool and completes on the
// asynchronous-file threads. Get reads on the pool, on the thread that runs
// the piece's chain (one open, read and close per region, so that a piece
// of many small files is read in one job), and only where a writer of the
// file holds it open through that writer's asynchronous file; either way a
// writer of the same file waits for the read. FileComplete, FilesComplete
// (a batch of files, one after another) and FileErase run on the pool; a
// piece streamed into place completes its whole files on the stream's
// worker (StorageFile_CompleteLanded).
#pragma once

#include "base/storage/storage.h"

constexpr unsigned kStorageFileClassTag = 0x59fc018b;
constexpr const char* kStorageDefaultPartialExtension = ".kelvopartial";

// An open file of a "file" storage that a writer keeps between its writes
// on one thread (StorageFile_WriteRegion), so that a piece landing in place
// opens each of its files once, not once per write.
struct StorageFileEntry;

// Writes `length` bytes at `offset` of `file` (under its partial name) in
// the "file" storage `storage`, on the calling thread (a pool worker): the
// stream of a piece landing in place (base/storage/storagerequest.h).
// *held: the file the caller keeps open (null at first); a write to another
// file gives it back first, and the written file is held afterwards, also
// when the write failed. Other users of a held file wait for it: the caller
// gives it back (StorageFile_LetGo, StorageFile_CompleteLanded) before it
// waits for anything else and before its thread goes on with other work.
// False with the system error in *sub_code. Fatal for another storage.
bool StorageFile_WriteRegion(base::Storage* storage, const base::FileListMember* file, int64_t offset,
                             const uint8_t* data, int32_t length, StorageFileEntry** held, int* sub_code);

// Gives back the file *held (none: nothing); *held becomes null.
void StorageFile_LetGo(base::Storage* storage, StorageFileEntry** held);

// Holds, on the calling thread, the folder of the files that the thread's
// next calls into the "file" storage `storage` write and complete
// (Platform_HoldFoldersBelow), until StorageFile_LetFoldersGo: the files of
// a piece that share a folder cost one resolution of it, not one per call.
// For the stretch of work on one piece; holds nest. Fatal for another
// storage.
void StorageFile_HoldFolders(base::Storage* storage);
void StorageFile_LetFoldersGo(base::Storage* storage);

// Completes, on the calling thread (the stream's worker), each file that
// lies whole in the piece of `request` once that piece landed in the "file"
// storage `storage` and verified there: a partial file written takes its
// name, size, time and attributes, and a complete file whose bytes the
// piece left as they were is kept when its size, time and attributes
// agree. The file *held, when it is one of them, is completed through its
// open descriptor; it is given back in any case (*held null afterwards). A
// file this cannot complete is left to the storage's FileComplete, which
// the copy engine issues for every file not complete yet and which reports
// the failure. Fatal for another storage.
void StorageFile_CompleteLanded(base::Storage* storage, StorageRequest* request, StorageFileEntry** held);

// Before a run writes the tree of `files` into the "file" storage
// `storage`: where the storage's file system folds letter case (probed as
// writes probe it), two names of the list that fold to one are recorded as
// unfit, naming both (Storage_SetUnfit), so that the run ends before either
// is written, also where one of them is installed already and would not be
// opened again. Nothing where the folder is not there yet (the writes
// claim the names) or the file system keeps case. Fatal for another
// storage.
void StorageFile_CheckNames(base::Storage* storage, const base::FileList& files);
