#!/usr/bin/env python3
"""Clicks into an X window as a user's hand would: moves the pointer to
(X, Y) inside WINDOW (a window id, "0x..."; coordinates from its top-left
corner) through the XTest extension and presses and releases button 1.

  x-click.py WINDOW X Y
"""
import ctypes
import ctypes.util
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    window, x, y = int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3])
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xtest = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                           ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                           ctypes.POINTER(ctypes.c_ulong)]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("x-click.py: no display")
    root_x, root_y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    if not xlib.XTranslateCoordinates(display, window, xlib.XDefaultRootWindow(display), x, y,
                                      ctypes.byref(root_x), ctypes.byref(root_y), ctypes.byref(child)):
        sys.exit("x-click.py: no such window")
    xtest.XTestFakeMotionEvent(display, -1, root_x.value, root_y.value, 0)
    xlib.XSync(display, 0)
    for down in (1, 0):
        xtest.XTestFakeButtonEvent(display, 1, down, 0)
        xlib.XSync(display, 0)
    xlib.XCloseDisplay(display)


if __name__ == "__main__":
    main()
