#!/usr/bin/env python3
"""Appends a code signature to an ELF file.

Usage: sign-elf.py ELF CERT KEY [--chain PEM] [--md sha256] [--openssl-arg ARG ...]

The signature is a detached CMS SignedData over identity data made by
`openssl cms -sign -binary`, carrying the signer and the chain, over every
byte of the file with the contents of a ".datastore" section that lies
outside every PT_LOAD segment taken as zeros. It is appended in the layout
the kernel uses for modules: CMS DER, a 12-byte record (id type 2, big-endian
signature length) and "~Module signature appended~\\n".
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

MAGIC = b"~Module signature appended~\n"


def datastore_range(data):
    """(offset, size) of a .datastore section outside loaded segments, or None."""
    if data[:4] != b"\x7fELF":
        raise SystemExit("not an ELF file")
    wide = data[4] == 2
    end = ">" if data[5] == 2 else "<"
    if wide:
        phoff, shoff = struct.unpack_from(end + "QQ", data, 32)
        phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from(end + "HHHHH", data, 54)
    else:
        phoff, shoff = struct.unpack_from(end + "II", data, 28)
        phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from(end + "HHHHH", data, 42)

    def section(i):
        base = shoff + i * shentsize
        if wide:
            name, = struct.unpack_from(end + "I", data, base)
            off, size = struct.unpack_from(end + "QQ", data, base + 24)
        else:
            name, = struct.unpack_from(end + "I", data, base)
            off, size = struct.unpack_from(end + "II", data, base + 16)
        return name, off, size

    if shoff == 0:
        return None
    _, str_off, str_size = section(shstrndx)
    names = data[str_off:str_off + str_size]
    for i in range(shnum):
        name, off, size = section(i)
        text = names[name:names.index(b"\0", name)] if name < len(names) else b""
        if text.lower() == b".datastore" and size:
            for p in range(phnum):
                base = phoff + p * phentsize
                p_type, = struct.unpack_from(end + "I", data, base)
                if wide:
                    p_off, = struct.unpack_from(end + "Q", data, base + 8)
                    p_size, = struct.unpack_from(end + "Q", data, base + 32)
                else:
                    p_off, p_size = struct.unpack_from(end + "I", data, base + 4)[0], \
                        struct.unpack_from(end + "I", data, base + 16)[0]
                if p_type == 1 and off < p_off + p_size and p_off < off + size:
                    return None
            return off, size
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("elf")
    parser.add_argument("cert")
    parser.add_argument("key")
    parser.add_argument("--chain")
    parser.add_argument("--md", default="sha256")
    parser.add_argument("--out")
    parser.add_argument("--openssl-arg", action="append", default=[])
    args = parser.parse_args()
    with open(args.elf, "rb") as f:
        data = f.read()
    covered = bytearray(data)
    store = datastore_range(data)
    if store:
        off, size = store
        covered[off:off + size] = bytes(size)
    with tempfile.TemporaryDirectory() as work:
        content = os.path.join(work, "content")
        with open(content, "wb") as f:
            f.write(covered)
        command = ["openssl", "cms", "-sign", "-binary", "-in", content, "-signer", args.cert,
                   "-inkey", args.key, "-outform", "DER", "-md", args.md] + args.openssl_arg
        if args.chain:
            command += ["-certfile", args.chain]
        signature = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    record = struct.pack(">BBBBB3xI", 0, 0, 2, 0, 0, len(signature))
    with open(args.out or args.elf, "wb") as f:
        f.write(data + signature + record + MAGIC)


if __name__ == "__main__":
    sys.exit(main())
