// Files confined below a root directory: every operation starts from the
// root's descriptor and resolves its folders beneath it with no link
// followed (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS in one call, or
// a walk down with openat(O_NOFOLLOW) where the kernel has no openat2, or
// folders are to be made), so no name from outside input, and no symbolic
// link planted in the tree, can make an operation touch anything outside
// the root. The root itself is opened
// once by its configured path (a link there is configuration and followed).
//
// A `name` is relative to the root: components separated by '/', none
// empty, "." or ".." (else EINVAL). Every call answers as its system calls
// do: false or -1 with the reason in errno (Platform_GetLastError).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// How an open treats the directories on the way to its leaf.
enum PlatformBelowParents {
  kBelowParentsExisting = 0,      // all must exist; a link among them fails (ELOOP or ENOTDIR)
  kBelowParentsCreate = 1,        // missing ones are made; a link among them fails
  kBelowParentsReplaceLinks = 2,  // missing ones are made; a link among them is removed first
};

// The root's directory descriptor, or -1.
int Platform_OpenRoot(const char* path);
// Opens the leaf with `flags` (open(2) flags; O_NOFOLLOW is always added, so
// a leaf that is a link fails with ELOOP). The descriptor, or -1.
int Platform_OpenBelow(int root, const char* name, int flags, int permission, PlatformBelowParents parents);
// Opens `name` for reading below the root, following links only while they
// stay beneath it (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
// where openat2 is refused, a plain openat whose result is then checked to
// lie under the root through /proc/self/fd). Only a regular file is kept
// (else EINVAL), and its status is stored in `*status` (the check's own
// fstat, so callers need none). `name` follows the rule above. The
// descriptor, or -1.
int Platform_OpenReadBeneath(int root, const char* name, struct stat* status);
// Opens the existing leaf `name` (the rule above) with `flags` (O_RDONLY or
// O_RDWR, no O_CREAT) in one call where the kernel resolves below the root
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a link anywhere on
// the way or at the leaf fails with ELOOP, a file on the way with ENOTDIR,
// as Platform_OpenBelow with kBelowParentsExisting answers, which it runs
// where openat2 is refused. The leaf's status (fstat) in `*status`; it may
// be of any type. The descriptor, or -1 with errno.
int Platform_OpenExistingBelow(int root, const char* name, int flags, struct stat* status);
// Opens the folder `folder` (the rule above) below the root in one call
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, O_PATH): a link
// anywhere on the way fails with ELOOP, a file with ENOTDIR. The
// descriptor serves as the directory of *at calls only. -1 with errno;
// ENOSYS where the kernel (or a seccomp filter) refuses openat2, and the
// caller walks the folders itself.
int Platform_OpenFolderBelow(int root, const char* folder);
// The leaf's status, links not followed (parents must be directories).
bool Platform_StatBelow(int root, const char* name, struct stat* status);
// The statuses of `name` and of its sibling `name` + `suffix`, links not
// followed, from one resolution of their folder: *found and
// *suffixed_found say which stand there. False (errno set, neither found)
// when the folder cannot be resolved.
bool Platform_StatBelowWithSuffix(int root, const char* name, const char* suffix, struct stat* status, bool* found,
                                  struct stat* suffixed, bool* suffixed_found);
// Atomically replaces `to`; `to`'s missing parents are made.
bool Platform_RenameBelow(int root, const char* from, const char* to);
// Removes a file or a link (never a directory).
bool Platform_UnlinkBelow(int root, const char* name);
// Removes an empty directory.
bool Platform_RemoveDirectoryBelow(int root, const char* name);
// Creates the link (its missing parents are made, a link among them fails).
bool Platform_SymLinkBelow(int root, const char* name, const char* target);
// The link's target text; false when the leaf is no link.
bool Platform_ReadLinkBelow(int root, const char* name, std::string* target);
// Copies the file `from` to a new file `to` (created or truncated), mode
// included.
bool Platform_CopyBelow(int root, const char* from, const char* to);
// Completes a file written under the name `from` as `to`, its sibling in the
// same folder (else EINVAL), from one resolution of that folder and with no
// descriptor of the file: `from` must stand as a regular file of `size`
// bytes, or nothing changes and the answer is false with *unlike true (the
// caller looks at what stands there). Then `from` takes the modification
// time `*mtime` where `mtime` is not null and the attributes `attributes`
// (Platform_AttributesMode) where it is not -1, and last atomically
// replaces `to`, no link followed at any step: a completion that fails
// leaves the file under `from`, never a complete name without its stamps.
// A stamp the file system cannot hold (Platform_ErrorStampUnheld) is no
// failure: the file completes without it and *unheld is that system error
// (else 0). False with errno (*unlike false) when a step fails.
bool Platform_CompleteBelow(int root, const char* from, const char* to, int64_t size, const double* mtime,
                            int attributes, bool* unlike, int* unheld);
// Gives the complete regular file `name` the modification time `*mtime`
// (where not null) and the attributes `attributes` (where not -1) and
// nothing else, no link followed; what the file system cannot hold is left
// as Platform_CompleteBelow leaves it (*unheld). False with errno (ENOENT, or
// EISDIR for a leaf that is no regular file) when a step fails.
bool Platform_StampBelow(int root, const char* name, const double* mtime, int attributes, int* unheld);
// Whether a refused modification time or mode (the system error, as
// Platform_GetLastError gives it) is one the file system will not hold for
// this tree however often it is asked: EPERM (the caller does not own the
// file, as in a folder shared by a group, or the file system forbids
// chmod), ENOSYS and EOPNOTSUPP (a FAT or FUSE file system with no modes).
bool Platform_ErrorStampUnheld(int error);
// The granule of the modification times the file system of the open
// descriptor keeps, in seconds: 2 for FAT (kernel or FUSE), else 0 (as
// fine as the document's times). Read from the mount table by the
// descriptor's device.
double Platform_TimeGranule(int descriptor);
// Folder holds, for a run of calls in few folders (the files of one piece
// or batch). While a hold of `root` lives on the calling thread, the calls
// above that resolve a leaf's folder below `root` keep the folder they last
// resolved open and take it again for the next name in it instead of
// resolving it anew; a call for a name in another folder resolves that one
// and holds it instead. A held folder removed meanwhile is let go the first
// time a call through it fails with ENOENT, and that call resolves its name
// anew, so a folder removed and made again is found as made. A held folder
// is reached where it is, as any resolved descriptor: one renamed or moved
// while held is written where it went, so a hold spans a short stretch of
// work, not a whole sync. Holds nest: one inside a hold adds nothing (one
// of another root holds nothing); each Platform_HoldFoldersBelow is matched
// by one Platform_LetFoldersGo on the same thread, and the outermost one's
// end closes the held folder. The root must stay open meanwhile.
void Platform_HoldFoldersBelow(int root);
void Platform_LetFoldersGo();
// The mode bits that give a file of mode `mode` the attributes `attributes`
// (kFileAttributeReadOnly, kFileAttributeExecutable), exactly as asked:
// read-only takes every write bit (else the owner may write), executable
// gives execute wherever reading is allowed.
int Platform_AttributesMode(int mode, int attributes);
// futimens: access time now, modification time `seconds` with its fraction.
bool Platform_SetDescriptorTime(int descriptor, double seconds);
// fchmod of the mode bits.
bool Platform_SetDescriptorMode(int descriptor, int mode);
