#!/usr/bin/env python3
"""Waits for a top-level X window of a given title, tells its size and clicks
the left mouse button at a point of it, as a user at the mouse would.

Usage: click_in_window.py TITLE X Y SECONDS   (X, Y inside the window)
Prints "shown: TITLE WIDTHxHEIGHT" and exits 0 once the click is made; exits 3
when no such window is shown within SECONDS, 2 without a display or XTest.
Needs only libX11 and libXtst (through ctypes).
"""
import ctypes
import ctypes.util
import sys
import time


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2


def load(name):
    path = ctypes.util.find_library(name)
    return ctypes.CDLL(path) if path else None


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 1
    title, at_x, at_y, seconds = sys.argv[1].encode(), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    x11, xtst = load("X11"), load("Xtst")
    if not x11 or not xtst:
        print("no libX11 or libXtst", file=sys.stderr)
        return 2
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
    x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_ulong)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

    display = x11.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 2
    root = x11.XDefaultRootWindow(display)

    def find():
        root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x11.XQueryTree(display, root, ctypes.byref(root_ret), ctypes.byref(parent), ctypes.byref(children),
                              ctypes.byref(count)):
            return None
        try:
            for i in range(count.value):
                window = children[i]
                name = ctypes.c_char_p()
                if x11.XFetchName(display, window, ctypes.byref(name)) and name.value is not None:
                    found = name.value == title
                    x11.XFree(name)
                    attributes = XWindowAttributes()
                    if found and x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) and \
                            attributes.map_state == IS_VIEWABLE:
                        return window, attributes.width, attributes.height
        finally:
            if children:
                x11.XFree(children)
        return None

    deadline = time.monotonic() + seconds
    shown = None
    while shown is None and time.monotonic() < deadline:
        shown = find()
        if shown is None:
            time.sleep(0.1)
    if shown is None:
        print("no window titled %s was shown" % title.decode(), file=sys.stderr)
        return 3
    window, width, height = shown
    print("shown: %s %dx%d" % (title.decode(), width, height), flush=True)
    time.sleep(0.5)  # let the program finish its start before the click arrives
    screen_x, screen_y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x11.XTranslateCoordinates(display, window, root, at_x, at_y, ctypes.byref(screen_x), ctypes.byref(screen_y),
                              ctypes.byref(child))
    xtst.XTestFakeMotionEvent(display, -1, screen_x.value, screen_y.value, 0)
    x11.XSync(display, 0)
    time.sleep(0.2)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
