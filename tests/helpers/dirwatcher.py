#!/usr/bin/python3
"""dirwatcher.py DIRECTORY: plays another local user who watches DIRECTORY
with inotify and opens every file created or moved into it the moment it is
told. Prints "ready" once the watch is in place; when its standard input
closes, it reads what is left of the events and prints one JSON line: how
many files it was told of ("seen"), how many it opened ("opened"), how many
it was refused ("denied"), how many were gone first ("gone") and how many
of the opened ones it read a password from in the end ("leaked")."""
import ctypes
import errno
import json
import os
import select
import struct
import sys

IN_CREATE = 0x100
IN_MOVED_TO = 0x80
IN_NONBLOCK = 0o4000
EVENT = struct.Struct("iIII")

libc = ctypes.CDLL(None, use_errno=True)


def check(result):
    if result < 0:
        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code))
    return result


def main():
    directory = sys.argv[1]
    watch = check(libc.inotify_init1(IN_NONBLOCK))
    check(libc.inotify_add_watch(watch, os.fsencode(directory), IN_CREATE | IN_MOVED_TO))
    counts = {"seen": 0, "opened": 0, "denied": 0, "gone": 0}
    # read at the end: an open descriptor stays readable whatever the
    # file's mode becomes
    kept = []

    def take(buffer):
        at = 0
        while at < len(buffer):
            _, _, _, length = EVENT.unpack_from(buffer, at)
            name = buffer[at + EVENT.size:at + EVENT.size + length].rstrip(b"\0")
            at += EVENT.size + length
            counts["seen"] += 1
            try:
                fd = os.open(os.path.join(os.fsencode(directory), name), os.O_RDONLY)
            except OSError as error:
                counts["denied" if error.errno in (errno.EACCES, errno.EPERM) else "gone"] += 1
                continue
            counts["opened"] += 1
            kept.append(fd)

    print("ready", flush=True)
    poller = select.poll()
    poller.register(watch, select.POLLIN)
    poller.register(sys.stdin.fileno(), select.POLLIN | select.POLLHUP)
    done = False
    while not done:
        for fd, _ in poller.poll():
            if fd == watch:
                take(os.read(watch, 65536))
            elif not os.read(fd, 4096):
                done = True
    try:
        while True:
            take(os.read(watch, 65536))
    except BlockingIOError:
        pass
    # how many of the opened files were read with their password in them
    counts["leaked"] = sum(1 for fd in kept if os.pread(fd, 64, 0))
    print(json.dumps(counts), flush=True)


main()
