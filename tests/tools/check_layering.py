#!/usr/bin/env python3
"""Checks that the libraries under src/ stack in one order: a folder includes only its own
headers and those of folders before it, and its CMakeLists.txt lists every library it includes.
Test kits (*_testkit.h) are included only by tests (*_test.cpp) and other test kits.

usage: check_layering.py <source root>    (prints one line per offence; exit code 1 when any)
"""
import os
import re
import sys

# Folder -> layer. A folder may include folders of a lower layer only; folders of one layer are
# peers and never include each other. src/main.cpp sits above everything.
LAYERS = {
    "platform": 0,
    "core": 1,
    "prproj": 2,
    "analysis": 3,
    "rewrite": 4,
    "fftrim": 4,
    "braw": 4,
    "media": 5,
    "support": 6,
    "gui": 7,
    "app": 8,
}
MAIN_LAYER = 9

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([A-Za-z0-9_]+)/[^">]*[">]')
TESTKIT_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*_testkit\.h)"')
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c")
TEST_SOURCE_SUFFIXES = ("_test.cpp", "_testkit.h")


def folder_includes(path):
    """(line number, included folder, line text) for every include of a src folder in path."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match and match.group(1) in LAYERS:
                found.append((number, match.group(1), line.strip()))
    return found


def listed_libraries(cmake_path):
    """The src libraries named (wf_<folder>) in a folder's CMakeLists.txt."""
    if not os.path.exists(cmake_path):
        return set()
    with open(cmake_path, encoding="utf-8") as f:
        text = re.sub(r"#.*", "", f.read())
    return {name for name in re.findall(r"\bwf_([A-Za-z0-9_]+)\b", text) if name in LAYERS}


def source_files(folder):
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_EXTENSIONS):
                yield os.path.join(base, name)


def testkit_includes(path):
    """(line number, line text) for every test kit that path includes."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return [(number, line.strip()) for number, line in enumerate(f, 1) if TESTKIT_INCLUDE.match(line)]


def check_file(root, path, folder, layer):
    offences = []
    if not path.endswith(TEST_SOURCE_SUFFIXES):
        for number, text in testkit_includes(path):
            offences.append("%s:%d: a test kit outside the tests: %s" % (os.path.relpath(path, root), number, text))
    for number, included, text in folder_includes(path):
        if included == folder:
            continue
        where = "%s:%d" % (os.path.relpath(path, root), number)
        if LAYERS[included] == layer:
            offences.append("%s: %s includes its peer %s: %s" % (where, folder, included, text))
        elif LAYERS[included] > layer:
            offences.append("%s: %s includes the later %s: %s" % (where, folder, included, text))
    return offences


def check(root):
    """Every offence under root/src, in path order."""
    src = os.path.join(root, "src")
    offences = []
    for entry in sorted(os.listdir(src)):
        path = os.path.join(src, entry)
        if os.path.isfile(path):
            if entry.endswith(SOURCE_EXTENSIONS):
                offences += check_file(root, path, "main", MAIN_LAYER)
            continue
        if entry not in LAYERS:
            offences.append("src/%s: folder has no row in the layer table" % entry)
            continue
        used = set()
        for file in source_files(path):
            offences += check_file(root, file, entry, LAYERS[entry])
            used |= {included for _, included, _ in folder_includes(file) if included != entry}
        listed = listed_libraries(os.path.join(path, "CMakeLists.txt"))
        for missing in sorted(used - listed, key=lambda name: LAYERS[name]):
            if LAYERS[missing] < LAYERS[entry]:
                offences.append("src/%s/CMakeLists.txt: includes %s but does not list wf_%s"
                                % (entry, missing, missing))
        for later in sorted(listed, key=lambda name: LAYERS[name]):
            if later != entry and LAYERS[later] >= LAYERS[entry]:
                offences.append("src/%s/CMakeLists.txt: lists wf_%s, which is not below %s"
                                % (entry, later, entry))
    return offences


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    offences = check(argv[1])
    for offence in offences:
        print(offence)
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
