#!/usr/bin/env python3
"""Reads an asset bundle as doc/AssetBundle.md describes it, independently of the C++ reader.

Prints a JSON summary (scene flag, dependencies, each asset's name, type, decoded size and the
CRC-32 of its decoded bytes) and exits 0; exits 1 with a reason for a bundle that fails a check.
"""
import json
import struct
import sys
import zlib

import lz4.block

MAGIC = b"\x89ABDL\r\n\x1a"
HEADER = struct.Struct("<8sHHIIIQII")  # magic, version, flags, assets, deps, table size, data size, CRCs
ENTRY = struct.Struct("<HBBQQQI")  # type, codec, reserved, offset, stored size, size, CRC-32
SCENE_TYPE = 5


def refuse(reason):
    print(reason, file=sys.stderr)
    sys.exit(1)


def read(data):
    if len(data) < HEADER.size:
        refuse("truncated header")
    magic, version, flags, assets, deps, table_size, data_size, table_crc, header_crc = HEADER.unpack_from(data)
    if magic != MAGIC:
        refuse("bad magic")
    if zlib.crc32(data[:36]) != header_crc:
        refuse("bad header checksum")
    if version != 1 or flags & ~1:
        refuse("unknown version or flags")
    if HEADER.size + table_size + data_size != len(data):
        refuse("sizes do not add up to the file")
    table = data[HEADER.size:HEADER.size + table_size]
    if zlib.crc32(table) != table_crc:
        refuse("bad table checksum")
    section = data[HEADER.size + table_size:]

    pos = 0

    def string():
        nonlocal pos
        (length,) = struct.unpack_from("<H", table, pos)
        text = table[pos + 2:pos + 2 + length]
        if len(text) != length:
            refuse("table ends inside a string")
        pos += 2 + length
        return text.decode("utf-8")

    try:
        dependencies = [string() for _ in range(deps)]
        entries = []
        expected_offset = 0
        for _ in range(assets):
            name = string()
            type_code, codec, reserved, offset, stored, size, crc = ENTRY.unpack_from(table, pos)
            pos += ENTRY.size
            if not name or name != name.lower() or reserved or type_code not in range(1, 6) or codec > 1:
                refuse("bad entry " + name)
            if (type_code == SCENE_TYPE) != bool(flags & 1):
                refuse("scene flag does not match")
            if offset != expected_offset or offset + stored > data_size:
                refuse("asset outside its place")
            expected_offset += stored
            blob = section[offset:offset + stored]
            if zlib.crc32(blob) != crc:
                refuse("bad asset checksum " + name)
            content = blob if codec == 0 else lz4.block.decompress(blob, uncompressed_size=size)
            if len(content) != size:
                refuse("asset decodes to the wrong size " + name)
            entries.append({"name": name, "type": type_code, "size": size, "content_crc32": zlib.crc32(content)})
    except (struct.error, UnicodeDecodeError, lz4.block.LZ4BlockError) as error:
        refuse("malformed table: %s" % error)
    if pos != table_size or expected_offset != data_size:
        refuse("table or data has bytes left over")
    if len({e["name"] for e in entries}) != len(entries):
        refuse("duplicate names")
    return {"holds_scenes": bool(flags & 1), "dependencies": dependencies, "assets": entries}


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        print(json.dumps(read(f.read())))
