// Opening a URL in the user's web browser.
//
// The programs named in the BROWSER environment variable (a ':' separated
// list) are tried in order, each started with the URL as its one argument;
// the first that starts wins and is not waited for. Without one the URL goes
// to the desktop's opener (Platform_ShellOpen). A process running as root
// starts them as the console user (see core/platform/platform-launch.h).
//
// Refused (false, nothing started), because the text would reach a program
// as something other than a URL to show:
//   - a text without a scheme before "://" (logged at DEBUG);
//   - a text beginning with '-', which programs read as an option;
//   - a "file:" URL unless it names a regular file that has no execute bit
//     and is no ".desktop" launcher entry (symbolic links followed), since an
//     opener would run such files rather than show them.
//
// Any thread; no state.
#pragma once

bool Platform_UrlOpen(const char* url);
