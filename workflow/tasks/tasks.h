// The Create functions of the built-in task types, one per handler; the
// type records of task-defaults.cpp bind them to their names. Each returns
// a new handler (count 1) bound to the task; AddRef and Release are
// TaskHandler_AddRef and TaskHandler_Release (workflow/tasks/handler.h).
#pragma once

struct Task;

// Control (End serves "End", "Error" and "Shutdown").
void* EndTask_Create(Task* task);
void* ImplodeTask_Create(Task* task);
void* SleepTask_Create(Task* task);
void* LogTask_Create(Task* task);
void* NotificationTask_Create(Task* task);
void* StatusTask_Create(Task* task);
// Singleton's lock is one user's: the processes of the same effective user
// meet in it (core/desktop/apptrack.h), another user's never. A lock block
// another user left in its place fails the task with
// "Task_Error_SingletonForeignLock", running neither "missing" nor "exists".
void* SingletonTask_Create(Task* task);
// Comparison.
void* StringContainsTask_Create(Task* task);
void* StringCompareTask_Create(Task* task);
void* NumberCompareTask_Create(Task* task);
void* VersionCompareTask_Create(Task* task);
// Environment (all four names) and macros.
void* EnvironmentTask_Create(Task* task);
void* MacroTask_Create(Task* task);
// Queues.
void* QueueTask_Create(Task* task);
void* AggregateTask_Create(Task* task);
void* ProgressTask_Create(Task* task);
// Documents.
void* IniReadTask_Create(Task* task);
void* IniWriteTask_Create(Task* task);
void* JSONReadTask_Create(Task* task);
void* JSONWriteTask_Create(Task* task);
void* XMLReadTask_Create(Task* task);
void* XMLWriteTask_Create(Task* task);
void* PlistReadTask_Create(Task* task);
void* PlistWriteTask_Create(Task* task);
// Interop, trust stores, analytics.
void* InteropLoadTask_Create(Task* task);
void* InteropUnloadTask_Create(Task* task);
void* CertStoreLoadTask_Create(Task* task);
void* AnalyticsTask_Create(Task* task);
// Downloads, launches and processes (Open serves "Open", "ProgramOpen" and
// "ProcessOpen"; IsOpen and Close the "Program" and "Process" names).
void* DownloadTask_Create(Task* task);
void* LaunchTask_Create(Task* task);
void* ProcessOpenTask_Create(Task* task);
void* ProcessIsOpenTask_Create(Task* task);
void* ProcessCloseTask_Create(Task* task);
void* ProcessListTask_Create(Task* task);
// URL redirects and shortcuts.
void* URLRedirectTask_Create(Task* task);
void* URLRedirectMacroTask_Create(Task* task);
void* ShortcutCreateTask_Create(Task* task);
void* ShortcutDeleteTask_Create(Task* task);
// Files and directories (FileMove makes the FileCopy handler moving).
void* FileCompareTask_Create(Task* task);
void* FileCopyTask_Create(Task* task);
void* FileMoveTask_Create(Task* task);
void* FileDeleteTask_Create(Task* task);
void* FileExistsTask_Create(Task* task);
void* FileTruncateTask_Create(Task* task);
void* FileHashTask_Create(Task* task);
void* FileAuthenticateTask_Create(Task* task);
void* DirectoryCreateTask_Create(Task* task);
void* DirectoryCopyTask_Create(Task* task);
void* DirectoryMoveTask_Create(Task* task);
void* DirectoryDeleteTask_Create(Task* task);
void* DirectoryExistsTask_Create(Task* task);
void* DirectoryListTask_Create(Task* task);
void* DirectoryIsEmptyTask_Create(Task* task);
void* DirectoryIsWritableTask_Create(Task* task);
void* DiskSpaceCheckTask_Create(Task* task);
// Zip archives.
void* UnzipTask_Create(Task* task);
// Content repositories: "RepositoryCheck", "RepositorySync", "RepositoryErase"
// (workflow/tasks/repository.cpp).
void* RepositoryTask_Create(Task* task);
// Disk images (workflow/tasks/disk-image.h: the tools and the volumes folder).
void* DMGMountTask_Create(Task* task);
void* DMGUnmountTask_Create(Task* task);
// Installer packages, through an embedded Launch (workflow/tasks/package.h).
void* PKGTask_Create(Task* task);
// Repositories: the file check of a content folder against its metafile.
void* RepositoryFileCheckTask_Create(Task* task);
