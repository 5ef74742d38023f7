"""The function size check passes on the source tree and names every long function of a tree of
function shapes (tests/fixtures/function_size/README.md), and nothing else."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("WF_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
CHECKER = os.path.join(HERE, "check_function_size.py")
FIXTURE = os.path.join(SOURCE_DIR, "tests", "fixtures", "function_size")


class FunctionSizeTest(unittest.TestCase):
    def test_long_functions_are_named(self):
        cases = [
            ("the program, at most 80 lines", SOURCE_DIR, [], []),
            ("function shapes, at most 3 lines", FIXTURE, ["3"], [
                "src/shapes/shapes.cpp:35: Widget::Widget has 4 lines, more than 3",
                "src/shapes/shapes.cpp:43: overStructReturn has 5 lines, more than 3",
                "src/shapes/shapes.cpp:51: overTemplate has 4 lines, more than 3",
                "src/shapes/shapes.cpp:61: Widget::operator= has 5 lines, more than 3",
                "src/shapes/shapes.cpp:68: Widget::overWithLambda has 5 lines, more than 3",
                "src/shapes/shapes.cpp:78: overExported has 5 lines, more than 3",
                "src/shapes/shapes.h:11: overMember has 5 lines, more than 3",
                "src/shapes/shapes.h:22: overInner has 4 lines, more than 3",
            ]),
        ]
        for name, root, limit, expected in cases:
            with self.subTest(name):
                run = subprocess.run([sys.executable, CHECKER, root, *limit], capture_output=True, text=True)
                self.assertEqual(run.stdout.splitlines(), expected)
                self.assertEqual(run.returncode, 1 if expected else 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
