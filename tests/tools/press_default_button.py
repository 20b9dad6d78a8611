#!/usr/bin/env python3
"""Waits for a program's main window of a given title and presses its default
button from the keyboard, as a user who presses Enter would: the button is
found by the window itself (the default button takes Enter wherever the
layout, the fonts or the theme put it), never by a point on the screen.

Usage: press_default_button.py TITLE SECONDS

Modal boxes of the same title shown before the main window (a warning at the
start) are answered the same way, with their own default button, and told as
"answered: TITLE box". The main window is the top-level window of the title
that is not modal; it is told as "shown: TITLE main window WIDTHxHEIGHT".
Enter is pressed again while the window stays shown (a program that is slow
to start may not have read the first press yet). Exits 0 once the main window
has gone after the press, 3 when it is not shown or does not go within
SECONDS, 2 without a display or XTest. Needs only libX11 and libXtst (through
ctypes).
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
REVERT_TO_PARENT = 2
XA_ATOM = 4
XK_RETURN = 0xFF0D
# How long one press may take to be read before Enter is pressed again.
PRESS_AGAIN_AFTER = 5.0


def load(name):
    path = ctypes.util.find_library(name)
    return ctypes.CDLL(path) if path else None


class Display:
    def __init__(self, x11, xtst):
        self.x11, self.xtst = x11, xtst
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                           ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
        x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.handle = x11.XOpenDisplay(None)
        if self.handle:
            # A window may go between listing it and asking about it: such
            # errors are expected and ignored, not fatal.
            self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
            x11.XSetErrorHandler(ctypes.cast(self._on_error, ctypes.c_void_p))
            self.root = x11.XDefaultRootWindow(self.handle)
            self.net_wm_state = x11.XInternAtom(self.handle, b"_NET_WM_STATE", 0)
            self.modal = x11.XInternAtom(self.handle, b"_NET_WM_STATE_MODAL", 0)

    def is_modal(self, window):
        actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ulong)()
        if self.x11.XGetWindowProperty(self.handle, window, self.net_wm_state, 0, 64, 0, XA_ATOM,
                                       ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(count),
                                       ctypes.byref(after), ctypes.byref(data)) != 0:
            return False
        try:
            return any(data[i] == self.modal for i in range(count.value)) if data else False
        finally:
            if data:
                self.x11.XFree(data)

    def shown(self, title):
        """The viewable top-level windows of the title: (window, modal, width, height)."""
        x11 = self.x11
        root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        found = []
        if not x11.XQueryTree(self.handle, self.root, ctypes.byref(root_ret), ctypes.byref(parent),
                              ctypes.byref(children), ctypes.byref(count)):
            return found
        try:
            for i in range(count.value):
                window = children[i]
                name = ctypes.c_char_p()
                if not x11.XFetchName(self.handle, window, ctypes.byref(name)) or name.value is None:
                    continue
                same = name.value == title
                x11.XFree(name)
                attributes = XWindowAttributes()
                if same and x11.XGetWindowAttributes(self.handle, window, ctypes.byref(attributes)) and \
                        attributes.map_state == IS_VIEWABLE:
                    found.append((window, self.is_modal(window), attributes.width, attributes.height))
        finally:
            if children:
                x11.XFree(children)
        return found

    def press_enter(self, window):
        self.x11.XSetInputFocus(self.handle, window, REVERT_TO_PARENT, 0)
        self.x11.XSync(self.handle, 0)
        keycode = self.x11.XKeysymToKeycode(self.handle, XK_RETURN)
        self.xtst.XTestFakeKeyEvent(self.handle, keycode, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.handle, keycode, 0, 0)
        self.x11.XSync(self.handle, 0)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 1
    title, seconds = sys.argv[1].encode(), float(sys.argv[2])
    x11, xtst = load("X11"), load("Xtst")
    if not x11 or not xtst:
        print("no libX11 or libXtst", file=sys.stderr)
        return 2
    display = Display(x11, xtst)
    if not display.handle:
        print("cannot open the display", file=sys.stderr)
        return 2
    name = title.decode()
    deadline = time.monotonic() + seconds
    main_window = None
    pressed = {}  # window -> when Enter was last pressed in it
    try:
        while time.monotonic() < deadline:
            windows = display.shown(title)
            if main_window is not None and all(w[0] != main_window for w in windows):
                return 0  # the main window went after the press
            now = time.monotonic()
            for window, modal, width, height in windows:
                if window not in pressed:
                    if modal:
                        print("answered: %s box" % name, flush=True)
                    elif main_window is None:
                        main_window = window
                        print("shown: %s main window %dx%d" % (name, width, height), flush=True)
                if now - pressed.get(window, -PRESS_AGAIN_AFTER) >= PRESS_AGAIN_AFTER:
                    # A modal box takes the keys before the window under it.
                    if modal or not any(w[1] for w in windows):
                        display.press_enter(window)
                        pressed[window] = now
            time.sleep(0.1)
    finally:
        x11.XCloseDisplay(display.handle)
    if main_window is None:
        print("no main window titled %s was shown" % name, file=sys.stderr)
    else:
        print("the main window titled %s did not go at Enter" % name, file=sys.stderr)
    return 3


if __name__ == "__main__":
    sys.exit(main())
