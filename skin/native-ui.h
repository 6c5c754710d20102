// The native UI layer: message boxes (the progress window is core/ui/).
//
// Stand-in until the native UI layer exists: there is no window system, so
// no one is asked. A message box localises its text and caption (skin::L10N),
// writes "caption: text" as a DEBUG line and as one line on stderr, and
// answers as a box answered on the console: by the low 4 bits of the style,
// 1 (OK, Cancel) and 3 (Yes, No, Cancel) answer 2 Cancel, 4 (Yes, No)
// answers 7 No, every other style answers 0. Main thread.
#pragma once

// Start and end of the layer; true.
bool NativeUI_Init();
bool NativeUI_Remove();

// Style flags: 0x10 error icon; 0x1034 yes/no, warning, system-modal.
// Answers 1 OK, 2 Cancel, 6 Yes, 7 No (0 when no one answered an OK box).
// `owner` may be null; `text` and `caption` are localisation keys (null is
// empty).
int NativeWindow_MessageBox(void* owner, const char* text, const char* caption, int style);
