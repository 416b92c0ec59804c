#!/usr/bin/env python3
"""Writes a synthetic source tree of COUNT small data files and the manifest that packs them.

Usage: synthetic-store.py COUNT DIR [--bundles B]

DIR/src/d<k>/f<i>.bin holds 64-512 pseudo-random bytes (the same for the same COUNT), 1000
files a folder; DIR/manifest.json lists them all as data, and with --bundles the first B of
them as bundles of one binary asset each, so that verify opens bundles too. --change P rewrites
P percent of the files (every 100/P-th one) for an update, and bumps the ResourceVersion.
A name whose 32-bit key another name has already taken gets a suffix, as a game would rename it
(about a hundred of a million names collide otherwise).
"""
import argparse
import json
import os
import random


def key_hash(key):
    """The file-list key of an ASCII normalised path (the resident layer's string hash)."""
    h1 = h2 = 5381
    for i, c in enumerate(key.encode("ascii")):
        if i % 2 == 0:
            h1 = ((h1 * 33) ^ c) & 0xFFFFFFFF
        else:
            h2 = ((h2 * 33) ^ c) & 0xFFFFFFFF
    return (h1 + h2 * 0x5D588B65) & 0xFFFFFFFF


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("count", type=int)
    parser.add_argument("dir")
    parser.add_argument("--bundles", type=int, default=0)
    parser.add_argument("--change", type=float, default=0.0)
    args = parser.parse_args()
    rng = random.Random(args.count)
    src = os.path.join(args.dir, "src")
    resources = []
    keys = set()
    step = int(round(100 / args.change)) if args.change > 0 else 0
    for i in range(args.count):
        folder = f"d{i // 1000}"
        if i % 1000 == 0:
            os.makedirs(os.path.join(src, folder), exist_ok=True)
        path = f"{folder}/f{i}.bin"
        suffix = 0
        while key_hash(f"data/{path}") in keys:
            suffix += 1
            path = f"{folder}/f{i}-{suffix}.bin"
        keys.add(key_hash(f"data/{path}"))
        size = rng.randint(64, 512)
        data = rng.randbytes(size)
        changed = step and i % step == 0
        if changed:
            data = bytes(b ^ 0x5A for b in data)
        target = os.path.join(src, path)
        if changed or not os.path.exists(target):
            with open(target, "wb") as out:
                out.write(data)
        entry = {"Path": f"Data/{path}", "Source": path}
        if i < args.bundles:
            entry["Kind"] = "asset"
            entry["AssetType"] = "binary"
        resources.append(entry)
    manifest = {"PackageVersion": "1.0", "ResourceVersion": 2 if args.change > 0 else 1,
                "Resources": resources}
    with open(os.path.join(args.dir, "manifest.json"), "w") as out:
        json.dump(manifest, out, indent=1)


if __name__ == "__main__":
    main()
