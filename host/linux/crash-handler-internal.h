// The crash handler process's entry lives in crash-handler.cpp and runs
// before main; this reference keeps that file in every program that installs
// the crash handler. Private to host/linux/.
#pragma once

namespace host::crash {

// The switch the handler process is started with.
const char* HandlerSwitch();

}  // namespace host::crash
