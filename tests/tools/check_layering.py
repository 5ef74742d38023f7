#!/usr/bin/env python3
"""Checks how the libraries under src/ depend on each other and on other libraries:
- a folder includes only its own headers and those of the folders it may depend on (ALLOWED);
  folders on one row of the README's table are peers and never include each other;
- a folder's program sources include only the third-party headers its row allows (THIRD_PARTY),
  its tests also those of TEST_THIRD_PARTY; system headers belong to src/platform/ and to tests;
- its CMakeLists.txt lists (wf_add_library DEPS) every folder it includes, and lists nothing its
  sources never use; TEST_DEPS likewise for its tests;
- a header that only tests and benchmarks include ends in _testkit.h, and a test kit is included
  only by tests, benchmarks and other test kits.

usage: check_layering.py <source root>    (prints one line per offence; exit code 1 when any)
"""
import os
import re
import sys

# The README's table, row by row: folders on one row are peers.
ROWS = [
    ["platform"],
    ["core"],
    ["prproj"],
    ["analysis"],
    ["rewrite", "fftrim", "braw"],
    ["media"],
    ["support"],
    ["gui"],
    ["app"],
]
ROW = {folder: number for number, row in enumerate(ROWS) for folder in row}
BELOW_APP = {folder for folder in ROW if folder != "app"}

# Folder -> the folders it may include, all on earlier rows; "main" is src/main.cpp.
ALLOWED = {
    "platform": set(),
    "core": {"platform"},
    "prproj": {"platform", "core"},
    "analysis": {"platform", "core", "prproj"},
    "rewrite": {"platform", "core", "prproj", "analysis"},
    "fftrim": {"platform", "core"},
    "braw": {"platform", "core"},
    "media": {"platform", "core", "braw"},
    "support": {"platform", "core"},
    "gui": {"platform", "core", "support"},
    "app": BELOW_APP,
    "main": {"app"},
}
MAIN_ROW = len(ROWS)

# Third-party headers by folder: a name ending in "/" stands for everything under it.
FFMPEG = {"libavcodec/", "libavformat/", "libavutil/", "libswresample/", "libswscale/"}
THIRD_PARTY = {
    "platform": {"curl/"},
    # qvComTypes.h: the COM types of a Windows build.
    "core": {"rapidjson/", "SimpleIni.h", "unicode/", "png.h", "wtypes.h", "oleauto.h"},
    "prproj": {"zlib.h", "isa-l/"},
    "fftrim": FFMPEG | {"cjson/"},
    "support": {"wx/", "rapidjson/"},
    "gui": {"wx/", "SimpleIni.h"},
}
TEST_THIRD_PARTY = {
    "core": {"wx/", "zlib.h"},
    "prproj": {"wx/"},
}
ANY_TEST_HEADERS = {"gtest/", "gmock/", "benchmark/"}
# Given by the compiler, usable everywhere.
COMPILER_HEADERS = {"emmintrin.h", "immintrin.h", "nmmintrin.h", "smmintrin.h", "x86intrin.h", "sanitizer/"}
CXX_HEADERS = set("""algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine
csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception
execution filesystem format forward_list fstream functional future initializer_list iomanip ios iosfwd
iostream istream iterator latch limits list locale map memory memory_resource mutex new numbers numeric
optional ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
source_location span sstream stack stdexcept stop_token streambuf string string_view syncstream
system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
variant vector version""".split())

# What a dependency other than a src folder provides, to tell whether a folder uses it.
TARGET_HEADERS = {
    "wf_wxbase": {"wx/"},
    "wf_wxgui": {"wx/"},
    "wf_wxwindow": {"wx/"},
    "wf_urldownload": {"platform/urlDownload.h"},
    "ICU::uc": {"unicode/"},
    "PNG::PNG": {"png.h"},
    "ZLIB::ZLIB": {"zlib.h"},
    "PkgConfig::ISAL": {"isa-l/"},
    # Headers only: their libraries are opened when first needed (core/onDemandLibrary.h).
    "wf_icu_uc": {"unicode/"},
    "wf_png": {"png.h"},
    "wf_zlib": {"zlib.h"},
    "wf_isal": {"isa-l/"},
    "PkgConfig::FFMPEG": FFMPEG,
    "PkgConfig::CJSON": {"cjson/"},
    "CURL::libcurl": {"curl/"},
    "Threads::Threads": {"thread", "mutex", "condition_variable", "future", "shared_mutex", "stop_token"},
    "${CMAKE_DL_LIBS}": {"dlfcn.h"},
}

SYSTEM_TARGETS = {"Threads::Threads", "${CMAKE_DL_LIBS}"}
KNOWN_THIRD_PARTY = set().union(*THIRD_PARTY.values(), *TEST_THIRD_PARTY.values(), ANY_TEST_HEADERS,
                                *(headers for target, headers in TARGET_HEADERS.items() if target not in SYSTEM_TARGETS))

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".c")
TEST_SOURCE_SUFFIXES = ("_test.cpp", "_testkit.h")
HEADER_EXTENSIONS = (".h", ".hpp")
LIBRARY_CALL = re.compile(r"wf_add_library\s*\(([^)]*)\)")
LIBRARY_KEYWORDS = {"RUNTIME", "DEPS", "TEST_DEPS", "TEST_LAUNCHER", "TEST_TIMEOUT", "EXCLUDE"}


def includes(path):
    """(line number, '<' or '"', included path, line text) for every include of path."""
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                found.append((number, match.group(1), match.group(2), line.strip()))
    return found


def src_folder(included):
    """The src folder an include in quotes names ("core/x.h" -> "core"), or None."""
    first = included.split("/", 1)[0]
    return first if "/" in included and first in ROW else None


def matches(header, names):
    return any(header.startswith(name) if name.endswith("/") else header == name for name in names)


def is_test(relative):
    """Tests, benchmarks and test kits: the code the program is never built from."""
    return relative.startswith(("tests/", "bench/")) or relative.endswith(TEST_SOURCE_SUFFIXES)


def library_lists(cmake_path):
    """{"DEPS": [...], "TEST_DEPS": [...]} of the folder's wf_add_library call."""
    lists = {"DEPS": [], "TEST_DEPS": []}
    if not os.path.exists(cmake_path):
        return lists
    with open(cmake_path, encoding="utf-8") as f:
        text = re.sub(r"#.*", "", f.read())
    call = LIBRARY_CALL.search(text)
    current = None
    for word in call.group(1).split()[1:] if call else []:
        if word in LIBRARY_KEYWORDS:
            current = word
        elif current in lists:
            lists[current].append(word)
    return lists


def source_files(folder):
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_EXTENSIONS):
                yield os.path.join(base, name)


class Folder:
    """What a src folder's program sources and tests include."""

    def __init__(self):
        self.used = set()  # src folders and angle headers of the program sources
        self.test_used = set()


def check_include(where, folder, relative, quote, included, text):
    test = is_test(relative)
    if quote == '"':
        other = src_folder(included)
        if other is None or other == folder:
            return []
        if other not in ALLOWED[folder]:
            row = ROW.get(folder, MAIN_ROW)
            if ROW[other] == row:
                return ["%s: %s includes its peer %s: %s" % (where, folder, other, text)]
            if ROW[other] > row:
                return ["%s: %s includes the later %s: %s" % (where, folder, other, text)]
            return ["%s: %s may not include %s: %s" % (where, folder, other, text)]
        return []
    if included in CXX_HEADERS or matches(included, COMPILER_HEADERS):
        return []
    allowed = THIRD_PARTY.get(folder, set())
    if test:
        allowed = allowed | TEST_THIRD_PARTY.get(folder, set()) | ANY_TEST_HEADERS
    if matches(included, allowed):
        return []
    if matches(included, KNOWN_THIRD_PARTY):
        return ["%s: %s may not include the third-party header %s" % (where, folder, included)]
    if folder == "platform" or test:
        return []
    return ["%s: %s may not include the system header %s" % (where, folder, included)]


def check_listing(folder, used, test_used, lists):
    """Offences of src/<folder>/CMakeLists.txt against what its sources include."""
    where = "src/%s/CMakeLists.txt" % folder
    offences = []
    deps, test_deps = lists["DEPS"], lists["TEST_DEPS"]
    listed = {dep[3:] for dep in deps + test_deps if dep.startswith("wf_") and dep[3:] in ROW}
    for included in sorted((used | test_used) & ALLOWED[folder], key=lambda name: ROW[name]):
        if included not in listed:
            offences.append("%s: includes %s but does not list wf_%s" % (where, included, included))
    for dep, sources, kind in [(d, used, "DEPS") for d in deps] + [(d, used | test_used, "TEST_DEPS") for d in test_deps]:
        name = dep[3:] if dep.startswith("wf_") else None
        if name in ROW:
            if name != folder and name not in ALLOWED[folder]:
                offences.append("%s: lists wf_%s, which is not below %s" % (where, name, folder))
            elif name not in sources:
                offences.append("%s: lists wf_%s in %s, but nothing there includes it" % (where, name, kind))
        elif dep not in TARGET_HEADERS:
            offences.append("%s: lists %s, which the check cannot tell used or not (TARGET_HEADERS)" % (where, dep))
        elif not any(matches(header, TARGET_HEADERS[dep]) for header in sources):
            offences.append("%s: lists %s in %s, but nothing there includes its headers" % (where, dep, kind))
    return offences


def test_only_headers(root, includers):
    """Headers under src/ that only tests, benchmarks and such headers include, in path order."""
    test_only = set()
    changed = True
    while changed:
        changed = False
        for header, by in includers.items():
            if header not in test_only and by and all(is_test(file) or file in test_only for file in by):
                test_only.add(header)
                changed = True
    return sorted(header for header in test_only if not header.endswith("_testkit.h"))


def check(root):
    """Every offence under root, in path order."""
    src = os.path.join(root, "src")
    offences = []
    includers = {}  # header under src/ -> the files that include it
    folders = {}
    files = []
    for entry in sorted(os.listdir(src)):
        path = os.path.join(src, entry)
        if os.path.isfile(path):
            if entry.endswith(SOURCE_EXTENSIONS):
                files.append((path, "main"))
        elif entry not in ROW:
            offences.append("src/%s: folder has no row in the layer table" % entry)
        else:
            folders[entry] = Folder()
            files += [(file, entry) for file in source_files(path)]
    for file, _ in files:
        relative = os.path.relpath(file, root)
        if relative.endswith(HEADER_EXTENSIONS):
            includers.setdefault(relative, set())
    for outside in ("tests", "bench"):
        files += [(file, None) for file in source_files(os.path.join(root, outside))
                  if not os.path.relpath(file, root).startswith("tests/fixtures/")]

    for file, folder in files:
        relative = os.path.relpath(file, root)
        for number, quote, included, text in includes(file):
            if quote == '"' and "src/" + included in includers:
                includers["src/" + included].add(relative)
            if folder is None:
                continue
            where = "%s:%d" % (relative, number)
            if included.endswith("_testkit.h") and not is_test(relative):
                offences.append("%s: a test kit outside the tests: %s" % (where, text))
            offences += check_include(where, folder, relative, quote, included, text)
            if folder in folders:
                # Folders and headers alike: a dependency is told used by either.
                names = {src_folder(included), included} if quote == '"' else {included}
                names -= {None, folder}
                (folders[folder].test_used if is_test(relative) else folders[folder].used).update(names)
    for folder, seen in folders.items():
        lists = library_lists(os.path.join(src, folder, "CMakeLists.txt"))
        offences += check_listing(folder, seen.used, seen.test_used, lists)
    for header in test_only_headers(root, includers):
        offences.append("%s: only tests include it: name it *_testkit.h" % header)
    return sorted(offences, key=lambda line: line.split(":", 1)[0])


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
