"""The layer check passes on the source tree and names every offence of a tree that breaks each of
its rules on purpose (tests/fixtures/layering/README.md)."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("WF_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
CHECKER = os.path.join(HERE, "check_layering.py")


def run_check(root):
    return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)


class LayeringTest(unittest.TestCase):
    def test_source_tree_keeps_the_order(self):
        run = run_check(SOURCE_DIR)
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_wrong_includes_and_dependencies_are_named(self):
        run = run_check(os.path.join(SOURCE_DIR, "tests", "fixtures", "layering"))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [
            "src/braw/CMakeLists.txt: lists wf_fftrim, which is not below braw",
            'src/braw/decode.h:3: braw may not include prproj: #include "prproj/reader.h"',
            "src/core/CMakeLists.txt: lists wf_wxbase in DEPS, but nothing there includes its headers",
            "src/core/coreCall.h:3: core may not include the system header unistd.h",
            'src/core/wrongWay.cpp:2: core includes the later prproj: #include "prproj/reader.h"',
            "src/extras: folder has no row in the layer table",
            "src/fftrim/CMakeLists.txt: lists wf_platform in DEPS, but nothing there includes it",
            "src/fftrim/decoderTables.h: only tests include it: name it *_testkit.h",
            "src/fftrim/fakeDecoder.h: only tests include it: name it *_testkit.h",
            'src/fftrim/probe.cpp:2: a test kit outside the tests: #include "fftrim/fakeProbe_testkit.h"',
            'src/fftrim/trim.cpp:2: fftrim includes its peer braw: #include "braw/decode.h"',
            "src/fftrim/trim.cpp:3: fftrim may not include the third-party header wx/string.h",
            "src/platform/CMakeLists.txt: lists Mystery::lib, which the check cannot tell used or not (TARGET_HEADERS)",
            "src/prproj/CMakeLists.txt: includes core but does not list wf_core",
        ])


if __name__ == "__main__":
    unittest.main()
