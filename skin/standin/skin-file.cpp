#include "skin/skin-file.h"

bool SkinFile_Init() { return true; }
bool SkinFile_Remove() { return true; }
bool SkinFile_Attach(const char* path) { return false; }
bool SkinFile_IsAttached() { return false; }
const char* SkinFile_GetAttachedPath() { return ""; }
bool SkinFile_ContentExists(const char* name) { return false; }
SkinFile* SkinFile_Create() { return nullptr; }
bool SkinFile_Delete(SkinFile** file) { return false; }
bool SkinFile_Open(SkinFile* file, const char* name) { return false; }
bool SkinFile_Close(SkinFile* file) { return true; }
bool SkinFile_IsOpen(SkinFile* file) { return false; }
bool SkinFile_Read(SkinFile* file, void* buffer, int size, int* count) { return false; }
bool SkinFile_Seek(SkinFile* file, int64_t offset, int whence) { return false; }
int64_t SkinFile_GetFilesize(SkinFile* file) { return 0; }
double SkinFile_GetModifiedDate(SkinFile* file) { return 0; }
const char* SkinFile_GetName(SkinFile* file) { return ""; }
