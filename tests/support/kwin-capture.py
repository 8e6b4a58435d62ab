#!/usr/bin/python3
# Test fixture: asks a private KWin on its session bus for a picture of its whole workspace at
# its outputs' own pixel size, and writes it as a PNG; with "ready", says whether KWin is on it.
#
# usage: kwin-capture.py ready | kwin-capture.py PATH   (the bus in DBUS_SESSION_BUS_ADDRESS)
import os
import sys

import dbus

bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
if sys.argv[1] == "ready":
    sys.exit(0 if bus.name_has_owner("org.kde.KWin") else 1)

# KWin writes the picture into the pipe as Qt's data stream of an image: a 32-bit marker, then
# the PNG file.
read_end, write_end = os.pipe()
bus.call_blocking("org.kde.KWin", "/Screenshot", "org.kde.kwin.Screenshot",
                  "screenshotFullscreen", "hbb",
                  (dbus.types.UnixFd(write_end), False, True))  # no cursor, pixel size
os.close(write_end)
data = b""
while True:
    chunk = os.read(read_end, 1 << 20)
    if not chunk:
        break
    data += chunk
if len(data) <= 4 or data[4:8] != b"\x89PNG":
    sys.exit("no picture from KWin")
with open(sys.argv[1], "wb") as f:
    f.write(data[4:])
