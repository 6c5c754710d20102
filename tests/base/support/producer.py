#!/usr/bin/env python3
"""A content producer written from the metafile and piece formats, used as
the tests' reference: it lays a tree of files out as one stream, cuts it
into pieces with digests, writes the metafile document, and writes single
pieces in every form a piece server sends (bare, headed, gzip, zlib, AES).

  producer.py metafile ROOT OUT [--piece-size N] [--algorithm A]
              [--padding none|file|regions] [--align N] [--hash-padding 0|1] [--id ID]
  producer.py pieces META ROOT OUTDIR [--form F] [--layout padded|compact]
              [--password P] [--salt HEX] [--verifier HEX]
  producer.py bundle ROOT OUTDIR [the metafile options]   all of it in one run
  producer.py serve META PIECEDIR WWW   the pieces of one form at a piece
              server's addresses below WWW: pieces/<2 hex>/<hex digest>.kelvopiece
  producer.py deltas META ROOT OLDMETA OLDROOT WWW   every piece of META as a
              delta against the piece of OLDMETA at the same index, below WWW:
              delta/<id>/<old id>/<hex digest>.kelvodelta (unpadded layouts)
"""
import argparse
import base64
import gzip
import hashlib
import json
import os
import re
import stat
import struct
import sys
import zlib

MAGIC = struct.pack("<I", 0x613B2B6E)
PAD, GZIP, VCDIFF, AES = 1, 2, 4, 8


def walk(root):
    """Files and links below root, sorted by path; directories only as parents."""
    entries = []
    for directory, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(directory, d))]):
            path = os.path.join(directory, name)
            entries.append(os.path.relpath(path, root))
    return sorted(set(entries))


def describe(root, name):
    path = os.path.join(root, name)
    st = os.lstat(path)
    member = {"name": name}
    if stat.S_ISLNK(st.st_mode):
        target = os.readlink(path)
        attr = 8 | (0x20 if os.path.isdir(path) else 0)
        member.update(link=target, attr=attr, size=0)
    else:
        attr = 0
        if st.st_mode & 0o222 == 0:
            attr |= 1
        if st.st_mode & 0o111:
            attr |= 4
        member.update(size=st.st_size, attr=attr)
    member["mtime"] = "%d.%09d" % divmod(st.st_mtime_ns, 10**9)
    return member


def layout(meta):
    """(offset, size, pad) per file, as the reader lays the stream out."""
    regions = sorted((int(r["offset"]), int(r["size"])) for r in meta.get("pad", []))
    out, start = [], 0
    for f in meta["files"]:
        size, pad = int(f.get("size", 0)), int(f.get("pad", 0))
        if regions:
            if size == 0:
                pad = 0
            else:
                end = start + size + pad
                for offset, rsize in regions:
                    if offset <= start or rsize == 0:
                        continue
                    if offset > end:
                        break
                    pad += rsize
                    end += rsize
        out.append((start, size, pad))
        start += size + pad
    return out, start


def stream_bytes(meta, root):
    data = bytearray()
    for f, (offset, size, pad) in zip(meta["files"], layout(meta)[0]):
        if size:
            with open(os.path.join(root, f["name"]), "rb") as handle:
                data += handle.read()
        data += bytes(pad)
    return bytes(data)


def data_mask(meta):
    """For every stream byte: whether it is file data (not padding)."""
    mask = bytearray()
    for offset, size, pad in layout(meta)[0]:
        mask += b"\1" * size + b"\0" * pad
    return mask


def cmd_metafile(args):
    files = [describe(args.root, name) for name in walk(args.root)]
    regions = []
    offset = 0
    for f in files:
        size = f["size"]
        pad = (-size) % args.align if size and args.align > 1 else 0
        if args.padding == "file" and pad:
            f["pad"] = pad
        elif args.padding == "regions" and pad:
            regions.append({"offset": offset + size, "size": pad})
        if args.padding == "none":
            pad = 0
        offset += size + pad
    meta = {"id": args.id, "files": files, "pieces": {"size": args.piece_size, "algorithm": args.algorithm,
                                                       "hashPadding": bool(args.hash_padding)}}
    if regions:
        meta["pad"] = regions
    stream = stream_bytes(meta, args.root)
    mask = data_mask(meta)
    digests = []
    for first in range(0, len(stream), args.piece_size):
        content = stream[first:first + args.piece_size]
        if not args.hash_padding:
            content = bytes(b for b, m in zip(content, mask[first:first + args.piece_size]) if m)
        digests.append(base64.b64encode(hashlib.new(args.algorithm.lower(), content).digest()).decode())
    meta["pieces"]["digests"] = digests
    with open(args.out, "w") as handle:
        json.dump(meta, handle, indent=1)


def container(content, password, salt, verifier):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key = hashlib.pbkdf2_hmac("sha1", password.encode(), salt, 1000, 32)
    n = len(verifier)
    # The IV is bytes 6..21: N and the start of the encrypted verifier. So
    # the ciphertext is chosen and the plain verifier is what it decrypts to.
    head = salt + struct.pack(">H", n) + verifier
    if n:
        iv = head[6:22]
        decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
        plain_verifier = decryptor.update(verifier) + decryptor.finalize()
    else:
        # No verifier: the IV runs on into the first algorithm's fields.
        plain_verifier = b""
        iv = (head + bytes([6]) + b"SHA256" + hashlib.sha256(b"").digest())[6:22]
    filler = (-len(content)) % 16
    chain = verifier[-16:] if n else iv
    encryptor = Cipher(algorithms.AES(key), modes.CBC(chain)).encryptor()
    data = encryptor.update(content + b"\x5a" * filler) + encryptor.finalize()
    body = head + bytes([6]) + b"SHA256" + hashlib.sha256(plain_verifier).digest()
    body += bytes([filler]) + struct.pack(">I", len(data)) + data
    return body + bytes([4]) + b"SHA1" + hashlib.sha1(body).digest()


def encode_piece(args, content, compact):
    pad = 0 if compact else PAD
    form = args.form
    if form == "bare":
        out = content
    elif form == "headed":
        out = MAGIC + b"\0" + bytes([pad]) + content
    elif form == "gzip":
        out = MAGIC + b"\0" + bytes([pad | GZIP]) + gzip.compress(content)
    elif form == "zlib":
        out = MAGIC + b"\0" + bytes([pad | GZIP]) + zlib.compress(content)
    elif form == "bare-gzip":
        out = gzip.compress(content)
    elif form == "aes":
        out = MAGIC + b"\0" + bytes([pad | AES]) + container(
            content, args.password, bytes.fromhex(args.salt), bytes.fromhex(args.verifier))
    else:
        sys.exit("unknown form " + form)
    return out


def cmd_pieces(args):
    """Every piece of the metafile in one form, as OUT/<index>."""
    with open(args.meta) as handle:
        meta = json.load(handle)
    compact = args.layout == "compact"
    piece = int(meta["pieces"]["size"])
    stream = stream_bytes(meta, args.root)
    mask = data_mask(meta)
    os.makedirs(args.out, exist_ok=True)
    for index, first in enumerate(range(0, len(stream), piece)):
        content = stream[first:first + piece]
        if compact:
            content = bytes(b for b, m in zip(content, mask[first:first + piece]) if m)
        with open(os.path.join(args.out, str(index)), "wb") as handle:
            handle.write(encode_piece(args, content, compact))


FORMS = ["bare", "headed", "gzip", "zlib", "aes"]


def cmd_bundle(args):
    """The metafile and every piece in every form and layout, from one run:
    OUT/meta.json and OUT/<form>-<layout>/<index>, plus OUT/aes-noverifier-padded/."""
    os.makedirs(args.out, exist_ok=True)
    meta_path = os.path.join(args.out, "meta.json")
    metafile_args = argparse.Namespace(**vars(args))
    metafile_args.out = meta_path
    cmd_metafile(metafile_args)
    runs = [(form, layout, args.verifier) for form in FORMS for layout in ("padded", "compact")]
    runs.append(("aes", "padded", ""))
    for form, layout, verifier in runs:
        name = "%s-%s" % (form if verifier or form != "aes" else "aes-noverifier", layout)
        piece_args = argparse.Namespace(meta=meta_path, root=args.root, out=os.path.join(args.out, name), form=form,
                                        layout=layout, password=args.password, salt=args.salt, verifier=verifier)
        cmd_pieces(piece_args)


def cmd_serve(args):
    """Copies PIECEDIR/<index> to the piece server's address of its digest."""
    with open(args.meta) as handle:
        meta = json.load(handle)
    for index, digest in enumerate(meta["pieces"]["digests"]):
        name = base64.b64decode(digest).hex()
        folder = os.path.join(args.www, "pieces", name[:2])
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(args.pieces, str(index)), "rb") as source:
            data = source.read()
        with open(os.path.join(folder, name + ".kelvopiece"), "wb") as target:
            target.write(data)


def varint(value):
    """RFC 3284 base-128 digits, most significant first."""
    digits = [value & 0x7F]
    value >>= 7
    while value:
        digits.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(digits))


def delta_window(source, target):
    """A reduced delta window from source to target under the default code
    table: runs of at least 8 bytes equal at the same offset are copied
    (opcode 19, VCD_SELF address), everything else is added (opcode 1)."""
    data, instructions, addresses = bytearray(), bytearray(), bytearray()
    common = min(len(source), len(target))
    # Zero bytes where both agree, found by the regular expression engine.
    same = (int.from_bytes(source[:common], "big") ^ int.from_bytes(target[:common], "big")).to_bytes(common, "big")
    added = 0
    def add(end):
        if end > added:
            data.extend(target[added:end])
            instructions.extend(b"\x01" + varint(end - added))
    for run in re.finditer(rb"\x00{8,}", same):
        add(run.start())
        instructions.extend(b"\x13" + varint(run.end() - run.start()))
        addresses.extend(varint(run.start()))
        added = run.end()
    add(len(target))
    return (b"\x00" + varint(len(source)) + varint(0) + varint(len(target)) + varint(0) + varint(len(data)) +
            varint(len(instructions)) + varint(len(addresses)) + bytes(data) + bytes(instructions) +
            bytes(addresses))


def cmd_deltas(args):
    metas = []
    for path in (args.meta, args.old_meta):
        with open(path) as handle:
            metas.append(json.load(handle))
    meta, old = metas
    stream, old_stream = stream_bytes(meta, args.root), stream_bytes(old, args.old_root)
    size, old_size = int(meta["pieces"]["size"]), int(old["pieces"]["size"])
    old_count = len(old["pieces"]["digests"])
    folder = os.path.join(args.www, "delta", meta["id"], old["id"])
    os.makedirs(folder, exist_ok=True)
    for index, digest in enumerate(meta["pieces"]["digests"]):
        first = min(index, old_count - 1)
        source = old_stream[first * old_size:(first + 1) * old_size]
        window = delta_window(source, stream[index * size:(index + 1) * size])
        header = MAGIC + bytes([0, VCDIFF]) + struct.pack(">IB", first, 1)
        with open(os.path.join(folder, base64.b64decode(digest).hex() + ".kelvodelta"), "wb") as handle:
            handle.write(header + window)


def metafile_options(parser):
    parser.add_argument("root")
    parser.add_argument("out")
    parser.add_argument("--piece-size", type=int, default=4194304)
    parser.add_argument("--algorithm", default="SHA1")
    parser.add_argument("--padding", choices=["none", "file", "regions"], default="none")
    parser.add_argument("--align", type=int, default=1)
    parser.add_argument("--hash-padding", type=int, default=1)
    parser.add_argument("--id", default="version-1")


def encryption_options(parser):
    parser.add_argument("--password", default="secret")
    parser.add_argument("--salt", default="0102030405a6")
    parser.add_argument("--verifier", default="00112233445566778899aabbccddeeff" * 2)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    metafile_options(sub.add_parser("metafile"))
    p = sub.add_parser("pieces")
    p.add_argument("meta")
    p.add_argument("root")
    p.add_argument("out")
    p.add_argument("--form", default="bare")
    p.add_argument("--layout", default="padded")
    encryption_options(p)
    b = sub.add_parser("bundle")
    metafile_options(b)
    encryption_options(b)
    s = sub.add_parser("serve")
    s.add_argument("meta")
    s.add_argument("pieces")
    s.add_argument("www")
    d = sub.add_parser("deltas")
    for name in ("meta", "root", "old_meta", "old_root", "www"):
        d.add_argument(name)
    args = parser.parse_args()
    {"metafile": cmd_metafile, "pieces": cmd_pieces, "bundle": cmd_bundle, "serve": cmd_serve,
     "deltas": cmd_deltas}[args.command](args)


if __name__ == "__main__":
    main()
