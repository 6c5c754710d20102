// The oldest system the host runs on. Every role checks it at start-up,
// before the application configuration loads.
#pragma once

namespace host {

// Whether this system's kernel (its uname release) is new enough.
bool CheckOsMinVersion();
// The rule on a release text: a release that decodes as a version
// (String_DecodeVersion) below 5.10 fails; any other, one that does not
// decode included, passes.
bool CheckOsMinVersion(const char* kernel_release);

}  // namespace host
