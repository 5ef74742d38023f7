"""The benchmarks' shared harness as the shell benchmarks reach it through bench/lib.sh: the order of
interleaved rounds, timed runs and their exit status, medians as written and ratios."""
import os
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get("WF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LIB = os.path.join(SOURCE_DIR, "bench", "lib.sh")


class ShellHarness(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="wf-benchlib-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])

    def bash(self, script):
        """Runs script after sourcing lib.sh with $work the test's folder; returns its output."""
        run = subprocess.run(["bash", "-c", 'set -euo pipefail; . "$1"; work="$2"\n' + script, "bash", LIB,
                              self.work], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout

    def results(self, name, lines):
        with open(os.path.join(self.work, name + ".results"), "w") as f:
            f.write("".join(line + "\n" for line in lines))

    def test_rounds_reverse_every_other_one_and_report_in_the_order_given(self):
        out = self.bash('''
step() { echo "$1" >>"$work/order"; measure "$1" true; }
bench_rounds 3 first "step a" second "step b" third "step c"
cat "$work/order"''')
        lines = out.splitlines()
        self.assertEqual(lines[3:], list("abc" "cba" "abc"))
        for number, line in enumerate(lines[:3], 1):
            self.assertRegex(line, r"^round %d: first \d+\.\d{4} s, second \d+\.\d{4} s, third \d+\.\d{4} s$"
                             % number)
        with open(os.path.join(self.work, "a.results")) as f:
            rows = [line.split() for line in f]
        self.assertEqual(len(rows), 3)
        self.assertTrue(all(len(row) == 3 and int(row[1]) > 0 for row in rows), rows)

    def test_steps_without_their_round_number_stop_the_benchmark(self):
        run = subprocess.run(["bash", "-c", '. "$1"; work="$2"; bench_steps first "measure a true"', "bash", LIB,
                              self.work], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("the round number comes first", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "a.results")))

    def test_measure_returns_the_status_of_the_command(self):
        out = self.bash('code=0; measure failing sh -c "exit 3" || code=$?; echo "$code"; wc -l <"$work/failing.results"')
        self.assertEqual(out.split(), ["3", "1"])

    def test_median_is_a_measured_value_as_written(self):
        cases = [
            # (seconds of the runs, column, median)
            (["0.5000 10 1", "0.1000 30 2", "0.3000 20 3"], 1, "0.3000"),
            (["0.4000 10 1", "0.1000 40 2", "0.3000 30 3", "0.2000 20 4"], 1, "0.2000"),  # the lower middle one
            (["0.5000 10 7", "0.1000 30 5", "0.3000 20 6"], 2, "20"),
            (["1.0 7 1"], 3, "1"),
        ]
        for rows, column, expected in cases:
            with self.subTest(rows=rows, column=column):
                self.results("run", rows)
                self.assertEqual(self.bash("median run %d" % column), expected + "\n")

    def test_ratios(self):
        cases = [
            # (arguments, printed)
            ("1 4", "0.25"),
            ("2 3 3", "0.667"),
            ("1 0", "0.00"),  # no reference to compare with
            ("0.6 1 3 0.5", "0.600  MISSED"),
            ("0.5 1 3 0.5", "0.500"),  # at the target is met
        ]
        for arguments, printed in cases:
            with self.subTest(arguments):
                self.assertEqual(self.bash("bench_ratio " + arguments), printed + "\n")


if __name__ == "__main__":
    unittest.main()
