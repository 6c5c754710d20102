// The installer program of the PKG task, which tests replace. Main thread;
// set before tasks start.
#pragma once

// Null restores "/usr/bin/dpkg". The package is installed as
// "dpkg --install --status-fd 1 [--root=TARGET] ARGUMENTS -- PACKAGE".
void Package_SetInstaller(const char* path);
