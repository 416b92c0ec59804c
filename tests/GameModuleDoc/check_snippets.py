#!/usr/bin/env python3
"""check_snippets.py PAGE PROJECT_DIR: every C++, CMake and JSON snippet of the walk-through
PAGE is taken from the files of its project, line for line, so that what the page shows is what
the test builds and runs. A snippet may leave lines out; a line that is only "// ..." (or that
ends in "// ...") stands for what is left out. Shell snippets are commands, not code of the
project, and are not checked. Exits 1 naming each line that the project does not have."""
import pathlib
import re
import sys

CHECKED = {"cpp": (".cpp", ".h"), "cmake": ("CMakeLists.txt",), "json": (".json",)}


def main():
    page = pathlib.Path(sys.argv[1])
    project = pathlib.Path(sys.argv[2])
    lines_of = {}
    for kind, suffixes in CHECKED.items():
        lines = set()
        for path in project.rglob("*"):
            if path.is_file() and path.name.endswith(suffixes):
                lines.update(line.strip() for line in path.read_text(encoding="utf-8").splitlines())
        lines_of[kind] = lines

    faults = []
    snippets = 0
    for match in re.finditer(r"^```(\w+)\n(.*?)^```", page.read_text(encoding="utf-8"), re.M | re.S):
        kind, body = match.group(1), match.group(2)
        if kind not in CHECKED:
            continue
        snippets += 1
        first = page.read_text(encoding="utf-8")[: match.start()].count("\n") + 2
        for offset, line in enumerate(body.splitlines()):
            text = line.strip()
            if not text or text == "// ..." or text.endswith("// ..."):
                continue
            text = re.sub(r"\s*// \.\.\..*$", "", text)
            if text not in lines_of[kind]:
                faults.append(f"{page}:{first + offset}: not in the project's {kind} files: {text}")
    if snippets == 0:
        faults.append(f"{page} has no C++, CMake or JSON snippet")
    for fault in faults:
        print(fault)
    print(f"{snippets} snippets checked, {len(faults)} lines not in {project}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
