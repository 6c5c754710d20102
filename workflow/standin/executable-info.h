// Stand-in for the executable checks and information of program files,
// until they are built: program files carry no embedded information and no
// signature here. The running program has no "commandLine" and no
// "Environment" value and counts as unsigned; a file is a valid executable
// when it starts with the ELF magic. Tests replace the running program's
// answers with ExecutableInfoStandin_Set.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The "commandLine" value of the executable at `path` (null or empty: the
// running program); nothing when there is none.
std::optional<std::string> Executable_GetCommandLine(const char* path);
// A value of the running program's information map; nothing when absent.
std::optional<std::string> Executable_GetInfoValue(const char* key);
// The URL schemes the running program is registered for (its desktop
// entry's "x-scheme-handler/..." types); none here.
std::vector<std::string> Executable_GetUrlSchemes();
// Whether the file at `path` carries a code signature.
bool Executable_HasCertificate(const char* path);
// False when the path does not exist; else whether it is an ELF file.
bool Executable_IsValid(const char* path);
// The application path the information map is read for ("" until set).
bool Executable_SetCurrentModuleAppPath(const char* path);
std::string Executable_GetCurrentModuleAppPath();

// What the running program answers, for tests: its embedded command line,
// its "Environment" value and whether it is signed (every file then is).
struct ExecutableInfoStandin {
  std::optional<std::string> command_line;
  std::optional<std::string> environment;
  bool has_certificate = false;
  std::vector<std::string> url_schemes;
};
// Replaces the answers (a default-constructed value restores the defaults).
void ExecutableInfoStandin_Set(const ExecutableInfoStandin& info);
