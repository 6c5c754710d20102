// Private to the authentication files.
#pragma once

namespace core::impl {

// Installs (true) or removes (false) the process launcher's signature gate:
// each launch that asks for a signature check runs an AuthenticateAsync
// against the table store its parameter names.
void AuthenticateGate_Install(bool install);

}  // namespace core::impl
