#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Checks the ad-hoc code signature of thin 64-bit Mach-O files.

macOS on Apple silicon loads arm64 code only with a valid signature; the
linker (ld64.lld) signs ad hoc, and any later change to the file (an
install step rewriting a load command) would leave the signature stale.
For each file: LC_CODE_SIGNATURE leads to a CodeDirectory whose SHA-256
hash of every page of the file up to its code limit must match.

  codesign.py FILE...   (tests/macos/macho_check.py checks the arm64 files with it)
"""
import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_HASHTYPE_SHA256 = 2
CS_ADHOC = 0x2


def check(path):
    data = open(path, "rb").read()
    magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != MH_MAGIC_64:
        return "not a thin 64-bit Mach-O file"
    offset, signature = 32, None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        if cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, offset + 8)
        offset += size
    if signature is None:
        return "no LC_CODE_SIGNATURE"
    dataoff, datasize = signature
    if dataoff + datasize > len(data):
        return "the signature lies past the end of the file"
    magic, _, count = struct.unpack_from(">III", data, dataoff)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        return "LC_CODE_SIGNATURE does not point at an embedded signature"
    slots = dict(struct.unpack_from(">II", data, dataoff + 12 + 8 * i) for i in range(count))
    if CSSLOT_CODEDIRECTORY not in slots:
        return "the signature holds no CodeDirectory"
    cd = dataoff + slots[CSSLOT_CODEDIRECTORY]
    (magic, _, _, flags, hash_offset, _, _, code_slots, code_limit, hash_size, hash_type, _,
     page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", data, cd)
    if magic != CSMAGIC_CODEDIRECTORY:
        return "no CodeDirectory where the signature's index puts it"
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
        return f"hash type {hash_type} of size {hash_size}, not SHA-256"
    if not flags & CS_ADHOC:
        return f"not an ad-hoc signature (flags {flags:#x})"
    page = 1 << page_shift
    if code_limit != dataoff or code_slots != -(-code_limit // page):
        return f"the signature covers {code_limit} bytes in {code_slots} pages, not the {dataoff} before it"
    for i in range(code_slots):
        expected = data[cd + hash_offset + 32 * i: cd + hash_offset + 32 * (i + 1)]
        if hashlib.sha256(data[i * page: min((i + 1) * page, code_limit)]).digest() != expected:
            return f"page {i} does not match its hash: the file changed after it was signed"
    print(f"{path}: ad-hoc signature, all {code_slots} pages of {page} bytes match")
    return None


def main(paths):
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    for path in paths:
        problem = check(path)
        if problem:
            print(f"FAIL: {path}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
