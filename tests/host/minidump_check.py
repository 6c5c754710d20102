#!/usr/bin/env python3
"""Reads a minidump with struct alone and checks what a debugger relies on.

Every stream and every location lies inside the file; each thread's stack
pointer lies in its stack memory (unless the thread ran off its stack: then
its stack starts above it); every thread's instruction pointer lies in a
listed module; the exception names a listed thread. Prints one JSON line
with what it found (threads, signal, modules with build ids) or an error
line starting with "FAIL" and exits 1.
"""
import json
import struct
import sys


def fail(message):
    print("FAIL " + message)
    sys.exit(1)


def main(path):
    data = open(path, "rb").read()
    size = len(data)

    def at(fmt, offset):
        length = struct.calcsize(fmt)
        if offset < 0 or offset + length > size:
            fail("read of %d bytes at %d outside %d" % (length, offset, size))
        return struct.unpack_from(fmt, data, offset)

    def location(rva, length, what):
        if rva + length > size:
            fail("%s at %d+%d outside %d" % (what, rva, length, size))

    signature, version, count, directory_rva, _, _, _ = at("<IIIIIIQ", 0)
    if signature != 0x504D444D or (version & 0xFFFF) != 0xA793:
        fail("bad header")
    streams = {}
    for i in range(count):
        kind, length, rva = at("<III", directory_rva + 12 * i)
        location(rva, length, "stream %#x" % kind)
        streams[kind] = (rva, length)
    for kind in (3, 4, 5, 6, 7, 15, 0x47670004, 0x47670009):
        if kind not in streams:
            fail("stream %#x missing" % kind)

    def string(rva):
        (length,) = at("<I", rva)
        location(rva + 4, length, "string")
        return data[rva + 4:rva + 4 + length].decode("utf-16-le")

    arch = at("<H", streams[7][0])[0]
    platform = at("<I", streams[7][0] + 20)[0]
    if arch != 9 or platform != 0x8201:
        fail("system info %d %#x" % (arch, platform))

    rva, _ = streams[4]
    (modules_count,) = at("<I", rva)
    modules = []
    for i in range(modules_count):
        base, image_size, _, _, name_rva = at("<QIIII", rva + 4 + 108 * i)
        cv_size, cv_rva = at("<II", rva + 4 + 108 * i + 76)
        build_id = ""
        if cv_size:
            location(cv_rva, cv_size, "codeview")
            (cv_signature,) = at("<I", cv_rva)
            if cv_signature != 0x4270454C:
                fail("codeview signature %#x" % cv_signature)
            build_id = data[cv_rva + 4:cv_rva + cv_size].hex()
        modules.append({"name": string(name_rva), "base": base, "size": image_size, "build_id": build_id})

    def in_module(address):
        return any(m["base"] <= address < m["base"] + m["size"] for m in modules)

    rva, _ = streams[3]
    (threads_count,) = at("<I", rva)
    threads = []
    for i in range(threads_count):
        tid, _, _, _, _, stack_start, stack_size, stack_rva, context_size, context_rva = at(
            "<IIIIQQIIII", rva + 4 + 48 * i)
        location(stack_rva, stack_size, "stack")
        location(context_rva, context_size, "context")
        if context_size != 1232:
            fail("context size %d" % context_size)
        (flags,) = at("<I", context_rva + 48)
        if not flags & 0x00100000:
            fail("context flags %#x" % flags)
        rsp = at("<Q", context_rva + 152)[0]
        rip = at("<Q", context_rva + 248)[0]
        if stack_size == 0:
            fail("thread %d without stack" % tid)
        if not (stack_start <= rsp < stack_start + stack_size) and not rsp < stack_start:
            fail("thread %d rsp %#x outside its stack %#x+%d" % (tid, rsp, stack_start, stack_size))
        if not in_module(rip):
            fail("thread %d rip %#x in no module" % (tid, rip))
        threads.append({"tid": tid, "rsp_in_stack": stack_start <= rsp < stack_start + stack_size})

    rva, _ = streams[6]
    thread_id, _, code, flags, _, address = at("<IIIIQQ", rva)
    if thread_id not in [t["tid"] for t in threads]:
        fail("exception thread %d not listed" % thread_id)
    pid = at("<III", streams[15][0])[2]
    maps = data[streams[0x47670009][0]:][:streams[0x47670009][1]].decode()
    status = data[streams[0x47670004][0]:][:streams[0x47670004][1]].decode()
    if "Pid:\t%d" % pid not in status or not maps:
        fail("status or maps stream")
    print(json.dumps({"threads": threads, "signal": code, "code": flags, "address": address,
                      "crashed": thread_id, "pid": pid, "modules": modules}))


if __name__ == "__main__":
    main(sys.argv[1])
