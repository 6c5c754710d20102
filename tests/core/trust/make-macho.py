#!/usr/bin/env python3
"""Writes a small signed Mach-O image from the published layouts.

Usage: make-macho.py OUT CERT KEY CHAIN [--slices N] [--hash-type T]
       [--code-slots-extra N] [--unsigned]

Each slice is a 64-bit little-endian image: the mach_header_64, one
LC_CODE_SIGNATURE load command, code bytes up to the signature, then a
SuperBlob with a CodeDirectory (page size 4096, SHA-256 or SHA-1 page hashes)
and a CMS signature blob made by `openssl cms -sign -binary` over the
CodeDirectory (detached, with signed attributes). With --slices above 1 the
slices (x86_64, arm64, ...) are wrapped in a universal (fat) header.
"""
import argparse
import hashlib
import os
import struct
import subprocess
import tempfile

PAGE = 4096
X86_64 = 0x01000007
ARM64 = 0x0100000c


def code_directory(image, hash_type, extra_slots):
    digest = hashlib.sha256 if hash_type == 2 else hashlib.sha1
    size = 32 if hash_type == 2 else 20
    if hash_type not in (1, 2):
        size = 32
    code_limit = len(image)
    pages = [image[i:i + PAGE] for i in range(0, code_limit, PAGE)]
    hashes = b"".join(digest(p).digest()[:size] for p in pages) + b"\0" * size * extra_slots
    ident = b"test.image\0"
    hash_offset = 44 + len(ident)
    body = struct.pack(">IIIIIIIIIBBBBI", 0xfade0c02, hash_offset + len(hashes), 0x20100, 0, hash_offset, 44, 0,
                       len(pages) + extra_slots, code_limit, size, hash_type, 0, 12, 0)
    return body + ident + hashes


def signed_slice(code, cputype, cert, key, chain, hash_type, extra_slots, unsigned):
    header_size = 32 + 16
    body = code + b"\0" * (-(header_size + len(code)) % 16)
    dataoff = header_size + len(body)
    # The signature area's size is only known after signing: reserve enough.
    reserve = 16384
    header = struct.pack("<IiiIIIII", 0xfeedfacf, cputype, 3 if cputype == X86_64 else 0, 2, 1, 16, 0, 0)
    command = struct.pack("<IIII", 0x1d, 16, dataoff, reserve)
    image = header + command + body
    cd = code_directory(image, hash_type, extra_slots)
    blobs = [(0, cd)]
    if not unsigned:
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "cd")
            with open(path, "wb") as f:
                f.write(cd)
            cms = subprocess.run(["openssl", "cms", "-sign", "-binary", "-in", path, "-signer", cert, "-inkey", key,
                                  "-certfile", chain, "-outform", "DER", "-md", "sha256"],
                                 check=True, stdout=subprocess.PIPE).stdout
        blobs.append((0x10000, struct.pack(">II", 0xfade0b01, 8 + len(cms)) + cms))
    index = b""
    data = b""
    offset = 12 + 8 * len(blobs)
    for slot, blob in blobs:
        index += struct.pack(">II", slot, offset + len(data))
        data += blob
    superblob = struct.pack(">III", 0xfade0cc0, 12 + len(index) + len(data), len(blobs)) + index + data
    assert len(superblob) <= reserve
    return image + superblob + b"\0" * (reserve - len(superblob))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("cert")
    parser.add_argument("key")
    parser.add_argument("chain")
    parser.add_argument("--slices", type=int, default=1)
    parser.add_argument("--hash-type", type=int, default=2)
    parser.add_argument("--code-slots-extra", type=int, default=0)
    parser.add_argument("--unsigned", action="store_true")
    args = parser.parse_args()
    cputypes = [X86_64, ARM64] * 8
    slices = [signed_slice(bytes(range(256)) * (20 + i), cputypes[i], args.cert, args.key, args.chain, args.hash_type,
                           args.code_slots_extra, args.unsigned) for i in range(args.slices)]
    if args.slices == 1:
        out = slices[0]
    else:
        out = bytearray(struct.pack(">II", 0xcafebabe, len(slices)))
        at = PAGE
        placed = []
        for s in slices:
            placed.append(at)
            at += len(s) + (-len(s) % PAGE)
        for s, offset, cputype in zip(slices, placed, cputypes):
            out += struct.pack(">iiIII", cputype, 3 if cputype == X86_64 else 0, offset, len(s), 12)
        for s, offset in zip(slices, placed):
            out += b"\0" * (offset - len(out)) + s
        out = bytes(out)
    with open(args.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
