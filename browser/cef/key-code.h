// The Windows virtual-key code CEF needs in every key event: on Linux CEF
// reads the key from `windows_key_code` and drops an event that has 0 there.
#pragma once

namespace browser::cef {

// The virtual-key code of a GDK keyval (the key a surface reports), as a
// US layout names it: letters and digits their upper-case ASCII code, the
// shifted digits and punctuation their key's code, keypad, function,
// editing, arrow and modifier keys theirs. 0 for a keyval without one.
int CefKeyCode_FromKeyval(int keyval);

}  // namespace browser::cef
