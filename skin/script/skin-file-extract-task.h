// The workflow task type "SkinFileExtract": copies the skin entry named by
// the argument "path" to the file "outputPath" (when that names an existing
// directory, to the entry's own file name inside it) through a
// SkinFileExtract driven once per pass of the notification center.
//
// Both arguments are macro-expanded and "~"-resolved; a missing one adds
// "Task_Error_MissingArg" and completes the task before anything is copied.
// A failed copy adds "Platform_Error_AccessInvalid". The status strings
// "path" and "outputPath" report the two values.
//
// The skin's script library adds the record to every workflow that asks for
// custom task types. Main thread.
#pragma once

#include <cstdint>

#include "workflow/task/task-abi.h"

constexpr uint32_t kSkinFileExtractTaskClassTag = 0x390c2da7;

void* SkinFileExtractTask_Create(Task* task);
bool SkinFileExtractTask_AddRef(void* handler);
bool SkinFileExtractTask_Release(void** handler);

inline constexpr ITask kSkinFileExtractTaskType = {"SkinFileExtract", SkinFileExtractTask_Create,
                                                   SkinFileExtractTask_AddRef, SkinFileExtractTask_Release};
