// Work handed from a CEF thread to CEF's UI thread (the main thread).
//
// The function runs once on the UI thread's loop, never in the caller. It
// is destroyed on whichever thread drops the task: after running, or when
// CEF refuses or drops the task unrun (at shut-down), which is how its
// captured references are given back.
#pragma once

#include <cstdint>
#include <functional>

namespace browser::cef {

// False when CEF refused the task (not initialised); the function was then
// destroyed unrun.
bool CefTask_PostToUi(std::function<void()> work);
// The same, run no earlier than `delay_ms` milliseconds from now.
bool CefTask_PostToUiDelayed(std::function<void()> work, int64_t delay_ms);

}  // namespace browser::cef
