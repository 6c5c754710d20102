// Switches the CEF back end reads from the process command line; the skin's
// windows read whether CEF draws off screen. Names only: a header below both.
#pragma once

namespace browser::cef {

inline constexpr char kCefWindowless[] = "cef-windowless";
inline constexpr char kCefIncognito[] = "cef-incognito";
inline constexpr char kLogSeverity[] = "log-severity";
inline constexpr char kUserDataDir[] = "user-data-dir";

// The subprocess executables beside the host: renderer processes run from
// the first, every other CEF process type from the second.
inline constexpr char kHelperRendererSuffix[] = " Helper (Renderer)";
inline constexpr char kHelperSuffix[] = " Helper";

}  // namespace browser::cef
