#!/usr/bin/env python3
"""Writes a small signed installer package (xar archive) from the public layout.

Usage: make-xar.py OUT CERT KEY CHAIN [--kind cms|plain|both|none]
       [--toc-style S] [--header-algorithm N] [--file-style S] [--upper]
       [--drop FIELD] [--tamper-toc]

The archive holds a directory "dir" with "dir/inner.txt" (zlib-encoded) and a
top-level "top.txt" (stored). The heap starts with the SHA-1 checksum of the
compressed TOC, then the signatures over that checksum: "x-signature" a CMS
SignedData (`openssl cms -sign -binary`, detached, with signed attributes),
"signature" a PKCS #1 v1.5 RSA signature with a DigestInfo (`openssl pkeyutl
-sign -pkeyopt digest:sha1`); both carry the certificates in KeyInfo/X509Data,
the signer first. --drop removes one child ("offset", "size", "length" or
"archived-checksum") from top.txt's data element. --tamper-toc
changes the TOC after signing.
"""
import argparse
import base64
import hashlib
import os
import struct
import subprocess
import tempfile
import zlib


def pem_blocks(path):
    text = open(path).read()
    blocks, current = [], None
    for line in text.splitlines():
        if line.startswith("-----BEGIN"):
            current = []
        elif line.startswith("-----END"):
            blocks.append("".join(current))
            current = None
        elif current is not None:
            current.append(line.strip())
    return blocks


def sign(kind, checksum, cert, key, chain, work):
    content = os.path.join(work, "checksum")
    out = os.path.join(work, "signature")
    with open(content, "wb") as f:
        f.write(checksum)
    if kind == "cms":
        subprocess.run(["openssl", "cms", "-sign", "-binary", "-in", content, "-signer", cert, "-inkey", key,
                        "-certfile", chain, "-outform", "DER", "-out", out], check=True)
    else:
        subprocess.run(["openssl", "pkeyutl", "-sign", "-in", content, "-inkey", key, "-pkeyopt", "digest:sha1",
                        "-out", out], check=True)
    return open(out, "rb").read()


def digest_hex(style, data, upper):
    text = hashlib.new(style, data).hexdigest()
    return text.upper() if upper else text


def file_xml(ident, name, data, encoded, heap_offset, args, drop):
    stored = zlib.compress(data) if encoded else data
    style = args.file_style
    fields = {
        "offset": "<offset>%d</offset>" % heap_offset,
        "size": "<size>%d</size>" % len(data),
        "length": "<length>%d</length>" % len(stored),
        "archived-checksum": '<archived-checksum style="%s">%s</archived-checksum>'
                             % (style, digest_hex(style if style != "crc" else "sha1", stored, args.upper)),
    }
    if drop:
        fields.pop(drop)
    encoding = "application/x-gzip" if encoded else "application/octet-stream"
    xml = ('<file id="%d"><name>%s</name><type>file</type><data>%s<encoding style="%s"/>'
           '<extracted-checksum style="%s">%s</extracted-checksum>%s%s%s</data></file>'
           % (ident, name, fields.get("length", ""), encoding, style,
              digest_hex(style if style != "crc" else "sha1", data, False),
              fields.get("offset", ""), fields.get("size", ""), fields.get("archived-checksum", "")))
    return xml, stored


def build(args, sizes, certs):
    inner = b"inner file contents\n" * 3
    top = b"top-level file\n"
    offset = 20 + sum(sizes.values())
    inner_xml, inner_stored = file_xml(2, "inner.txt", inner, True, offset, args, None)
    offset += len(inner_stored)
    top_xml, top_stored = file_xml(3, "top.txt", top, False, offset, args, args.drop)
    key_info = ('<KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#"><X509Data>%s</X509Data></KeyInfo>'
                % "".join("<X509Certificate>%s</X509Certificate>" % c for c in certs))
    signatures, at = "", 20
    for name, style in (("signature", "RSA"), ("x-signature", "CMS")):
        if name in sizes:
            signatures += '<%s style="%s"><offset>%d</offset><size>%d</size>%s</%s>' % (
                name, style, at, sizes[name], key_info, name)
            at += sizes[name]
    toc = ('<?xml version="1.0" encoding="UTF-8"?>\n<xar>\n <toc>\n'
           '  <checksum style="%s"><offset>0</offset><size>20</size></checksum>\n'
           '  <creation-time>2026-01-01T00:00:00</creation-time>\n  %s\n'
           '  <file id="1"><name>dir</name><type>directory</type>%s</file>\n  %s\n </toc>\n</xar>\n'
           % (args.toc_style, signatures, inner_xml, top_xml)).encode()
    compressed = zlib.compress(toc)
    header = struct.pack(">4sHHQQI", b"xar!", 28, 1, len(compressed), len(toc), args.header_algorithm)
    return header, compressed, inner_stored + top_stored


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("cert")
    parser.add_argument("key")
    parser.add_argument("chain")
    parser.add_argument("--kind", default="cms", choices=["cms", "plain", "both", "none"])
    parser.add_argument("--toc-style", default="sha1")
    parser.add_argument("--header-algorithm", type=int, default=1)
    parser.add_argument("--file-style", default="sha1")
    parser.add_argument("--upper", action="store_true")
    parser.add_argument("--drop", choices=["offset", "size", "length", "archived-checksum"])
    parser.add_argument("--tamper-toc", action="store_true")
    args = parser.parse_args()
    certs = pem_blocks(args.cert) + pem_blocks(args.chain)
    kinds = {"cms": ["x-signature"], "plain": ["signature"], "both": ["signature", "x-signature"], "none": []}
    sizes = {name: 256 for name in kinds[args.kind]}
    with tempfile.TemporaryDirectory() as work:
        # The signatures' sizes are in the TOC they sign: repeat until stable.
        for _ in range(8):
            header, compressed, data = build(args, sizes, certs)
            checksum = hashlib.sha1(compressed).digest()
            made = {name: sign("cms" if name == "x-signature" else "plain", checksum, args.cert, args.key,
                               args.chain, work) for name in sizes}
            if all(len(made[name]) == sizes[name] for name in sizes):
                break
            sizes = {name: len(made[name]) for name in sizes}
        else:
            raise SystemExit("signature sizes did not settle")
    heap = checksum + b"".join(made[name] for name in ("signature", "x-signature") if name in made) + data
    if args.tamper_toc:
        # A changed TOC (same length) under the old checksum and signatures.
        toc = zlib.decompress(compressed).replace(b"2026-01-01", b"2026-01-02")
        compressed = zlib.compress(toc)
        header = struct.pack(">4sHHQQI", b"xar!", 28, 1, len(compressed), len(toc), args.header_algorithm)
    with open(args.out, "wb") as f:
        f.write(header + compressed + heap)


if __name__ == "__main__":
    main()
