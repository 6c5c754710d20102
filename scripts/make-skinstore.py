#!/usr/bin/python3
"""Writes a skin store: the zip image of a skin, enciphered with AES-256-GCM
under a key derived by PBKDF2-HMAC-SHA1 from key material kept in the
container ("QVRSS1", big-endian fields; the key material is byte-reversed
from 65,536 iterations on).

    make-skinstore.py ZIP OUT [--iterations N] [--prefix FILE]

--prefix writes FILE's bytes first (a store appended to another file)."""
import argparse
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

MAGIC = b"QVRSS1"
REVERSED_FROM = 65536


def make_store(image, iterations, salt=None, iv=None, material=None):
    salt = os.urandom(16) if salt is None else salt
    iv = os.urandom(12) if iv is None else iv
    material = os.urandom(iterations // 32) if material is None else material
    key = PBKDF2HMAC(algorithm=hashes.SHA1(), length=32, salt=salt, iterations=iterations).derive(material)
    sealed = AESGCM(key).encrypt(iv, image, None)
    ciphertext, tag = sealed[:-16], sealed[-16:]
    stored = material[::-1] if iterations >= REVERSED_FROM else material
    return (MAGIC + struct.pack(">II", iterations, len(salt)) + salt + struct.pack(">I", len(iv)) + iv +
            struct.pack(">I", len(ciphertext)) + stored + ciphertext + tag)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zip")
    parser.add_argument("out")
    parser.add_argument("--iterations", type=int, default=4096)
    parser.add_argument("--prefix")
    args = parser.parse_args()
    with open(args.zip, "rb") as f:
        image = f.read()
    prefix = b""
    if args.prefix:
        with open(args.prefix, "rb") as f:
            prefix = f.read()
    with open(args.out, "wb") as f:
        f.write(prefix + make_store(image, args.iterations))
    return 0


if __name__ == "__main__":
    sys.exit(main())
