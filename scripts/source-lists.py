#!/usr/bin/env python3
"""Keeps cmake/Sources.cmake, the build's lists of source files, in step with the tree.

The build names every source file (it does not glob): a file is compiled once it is listed.
    scripts/source-lists.py --check   exit 1, naming the differences, when the lists and the
                                      tree disagree (CI runs this)
    scripts/source-lists.py --write   rewrite the lists after files were added or removed
"""
import argparse
import difflib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LISTS = ROOT / "cmake" / "Sources.cmake"

# Folders with a CMakeLists.txt of their own, which lists their sources itself.
OWN_LISTS = ("Platform/AndroidBridge", "tests/Consumer", "tests/Platform/HotUpdate/Modules")


def sources(folder, recursive=True):
    base = ROOT / folder
    found = base.rglob("*.cpp") if recursive else base.glob("*.cpp")
    result = []
    for path in found:
        rel = path.relative_to(ROOT).as_posix()
        if any(rel.startswith(own + "/") for own in OWN_LISTS):
            continue
        result.append(rel)
    return sorted(result)


def cmake_list(name, items):
    lines = [f"set({name}"]
    lines += [f"  {item}" for item in items]
    lines[-1] += ")"
    return "\n".join(lines)


def render():
    blocks = [
        "# The source files of every target, relative to the project's folder. The build names each",
        "# file rather than globbing for it; scripts/source-lists.py --write rewrites these lists after",
        "# files were added or removed, and --check (run by CI) says where they and the tree differ.",
        "",
        cmake_list("APPBRIDGE_PLATFORM_SOURCES", sources("Platform")),
        cmake_list("APPBRIDGE_CORE_SOURCES", sources("Core")),
        cmake_list("APPBRIDGE_TOOL_COMMON_SOURCES", sources("Tools/Common")),
    ]
    tools = sorted(p.name for p in (ROOT / "Tools").iterdir() if p.is_dir() and p.name != "Common")
    blocks.append(cmake_list("APPBRIDGE_TOOLS", tools))
    for tool in tools:
        blocks.append(cmake_list(f"APPBRIDGE_TOOL_{tool}_SOURCES", sources(f"Tools/{tool}")))
    blocks.append(cmake_list("APPBRIDGE_TEST_SUPPORT_SOURCES", sources("tests/Support")))
    # One test program per folder of tests/ that holds sources.
    folders = sorted(
        {pathlib.PurePosixPath(s).parent.as_posix() for s in sources("tests")}
        - {"tests/Support"}
    )
    programs = [f[len("tests/"):] for f in folders]
    blocks.append(cmake_list("APPBRIDGE_TEST_PROGRAMS", programs))
    for program in programs:
        name = program.replace("/", "_")
        blocks.append(cmake_list(f"APPBRIDGE_TEST_{name}_SOURCES", sources(f"tests/{program}", recursive=False)))
    blocks.append(cmake_list("APPBRIDGE_BENCH_SOURCES", sources("bench", recursive=False)))
    blocks.append(cmake_list("APPBRIDGE_FUZZ_SOURCES", sources("fuzz", recursive=False)))
    return "\n".join(blocks) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true", help="compare the lists with the tree")
    mode.add_argument("--write", action="store_true", help="rewrite the lists from the tree")
    args = parser.parse_args()
    wanted = render()
    current = LISTS.read_text(encoding="utf-8") if LISTS.exists() else ""
    if args.write:
        if current != wanted:
            LISTS.write_text(wanted, encoding="utf-8")
            print(f"rewrote {LISTS.relative_to(ROOT)}")
        return 0
    if current == wanted:
        return 0
    sys.stderr.write(f"{LISTS.relative_to(ROOT)} does not list the tree's sources as they are "
                     "(run scripts/source-lists.py --write):\n")
    sys.stderr.writelines(difflib.unified_diff(current.splitlines(True), wanted.splitlines(True),
                                               "listed", "in the tree"))
    return 1


if __name__ == "__main__":
    sys.exit(main())
