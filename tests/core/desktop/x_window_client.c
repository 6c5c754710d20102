/* A small X client for the window look-up test. It makes four top-level
 * windows, publishes them as the window manager's stacking list (there is no
 * window manager on the test's server), prints their ids and keeps them
 * until its standard input ends.
 *
 *   xclient <pid to claim for the "Other" window>
 *
 * Output: "<editor> <other> <orphan> <hidden>\n". Stacking, bottom first:
 * editor, other, orphan, hidden. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static Window Make(Display* display, const char* title, unsigned long pid, int map) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace, (const unsigned char*)title,
                  (int)strlen(title));
  if (pid != 0) {
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (const unsigned char*)&pid, 1);
  }
  if (map) XMapWindow(display, window);
  return window;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) return 3;
  const unsigned long self = (unsigned long)getpid();
  Window stacking[4];
  stacking[0] = Make(display, "Editor \xe2\x80\x94 notes.txt", self, 1);
  stacking[1] = Make(display, "Other", strtoul(argv[1], NULL, 10), 1);
  stacking[2] = Make(display, "Orphan", 0, 1);
  stacking[3] = Make(display, "Hidden tool", self, 0);
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                  XA_WINDOW, 32, PropModeReplace, (const unsigned char*)stacking, 4);
  XSync(display, False);
  printf("%lu %lu %lu %lu\n", stacking[0], stacking[1], stacking[2], stacking[3]);
  fflush(stdout);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  XCloseDisplay(display);
  return 0;
}
