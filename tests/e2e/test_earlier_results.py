"""A run never leaves a results file of an earlier run standing as its own answer. On a full drive
(a small tmpfs, mounted here, so root only), every command that writes results finds an earlier
run's file claiming success at each of its results paths; whatever the run could write, no file
there holds the earlier answer, and the exit code is the command's documented one. A run killed
once its checks have passed, before its first write, leaves no earlier answer either."""
import errno
import fcntl
import glob
import json
import os
import platform
import shutil
import signal
import subprocess
import sys
import time
import unittest
from collections import namedtuple

from getProjectInfos_support import analysis_options
from test_write_targets import TINY_PROJECT
from trim_support import BRAW_CLIP, standin_folder
from wfe2e import BIN, WrenfoldTestCase

EARLIER = b'{"earlier run": {"success": true, "details": "EARLIER-RUN"}}\n'

# args: after the switch; results: the results paths among them; code and err: expected (err None:
# not compared).
Row = namedtuple("Row", "switch args results code err", defaults=(None,))


def rows(home, full):
    """One row per command that writes results; inputs and media in home, results on full."""
    def at(name):
        return os.path.join(home, name)

    def result(name):
        return os.path.join(full, name)

    def write(name, data):
        with open(at(name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return at(name)

    media = write("a.mov", "media bytes")
    copy = write("copy.json", json.dumps({"G": {"internalActions": [
        {"input_file": media, "mediaStructureObject": {"outFilepath": at("copied.mov")}, "dependencies": []}]}}))
    trims = write("trims.json", json.dumps([{"input_file": media, "output_file": at("out/x.mov"),
                                             "start_time_frame": 0, "end_time_frame": 1}]))
    listing = write("list.txt", media + "\n")
    fflusk = write("fflusk.json", json.dumps({"trims": [{"action": "info", "InputFile": at("missing.mov")}]}))
    snapshots = write("snapshots.json", json.dumps({"seq": [
        {"snapshot1_filepath": at("no1.png"), "snapshot2_filepath": at("no2.png"), "snapshotTimeTicks": 1}]}))
    project = write("in.prproj", TINY_PROJECT)
    actions = write("actions.json", json.dumps({"g": [{"action": "fixProductionRef"}]}))
    analysis = [result(name) for name in ("infos.json", "bins.json", "tree.json")]
    options = write("options.json", json.dumps(analysis_options(project, analysis, "earlier")))
    return [
        Row("-copyFiles", [copy, result("copy-results.json")], [result("copy-results.json")], 0),
        Row("-quorvane_trim", [trims, result("trim-results.json")], [result("trim-results.json")], 0),
        Row("-show_metadata", [listing, result("metadata.json")], [result("metadata.json")], 253),
        Row("-ffluskTool", [fflusk, result("responses.json")], [result("responses.json")], 0),
        Row("-snapshotsComparison", [snapshots, result("comparison.json")], [result("comparison.json")], 0),
        Row("-replaceMediaAndFixPrproj", [project, at("out.prproj"), actions, result("rewrite.json")],
            [result("rewrite.json")], 1, "Impossible to write JSON Replace and Fix Results File"),
        Row("-getProjectInfos", [options], analysis, 2, "Impossible to write JSON File\n"),
    ]


class EarlierResultsTest(WrenfoldTestCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            print("earlier results: skipped, mounting a small drive needs root", file=sys.stderr)
            self.skipTest("mounting a tmpfs needs root")
        self.full = os.path.join(self.home, "full")
        os.makedirs(self.full)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.full],
                                 capture_output=True)
        if mounted.returncode != 0:
            print("earlier results: skipped, no tmpfs could be mounted: " + mounted.stderr.decode(), file=sys.stderr)
            self.skipTest("no tmpfs could be mounted")
        self.addCleanup(subprocess.run, ["umount", "-l", self.full], check=True)

    def earlier_file(self, path, kept_as):
        """An earlier run's answer at path; with kept_as, also under that name, so that removing
        path frees no space and the run's own write still fails."""
        with open(path, "wb") as f:
            f.write(EARLIER)
        if kept_as:
            os.link(path, os.path.join(self.full, kept_as))

    def fill_drive(self):
        fd = os.open(os.path.join(self.full, "filler"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        try:
            while True:
                os.write(fd, b"\0" * 4096)
        except OSError as error:
            self.assertEqual(error.errno, errno.ENOSPC)
        finally:
            os.close(fd)

    def clear_drive(self):
        for name in os.listdir(self.full):
            os.remove(os.path.join(self.full, name))

    def test_no_earlier_answer_stands_when_the_results_cannot_be_written(self):
        for row in rows(self.home, self.full):
            with self.subTest(row.switch):
                self.clear_drive()
                for i, path in enumerate(row.results):
                    self.earlier_file(path, "kept%d" % i)
                self.fill_drive()
                run = self.run_wf(row.switch, *row.args)
                self.assertEqual(run.code, row.code, run.err[-2000:])
                if row.err is not None:
                    self.assertEqual(run.err, row.err)
                for path in row.results:
                    if os.path.exists(path):
                        with open(path, "rb") as f:
                            self.assertNotIn(b"EARLIER-RUN", f.read(), path)
                self.assertEqual(sorted(n for n in os.listdir(self.full) if n.startswith(".wftmp-")), [])

    def test_removing_the_earlier_answer_frees_the_room_for_the_new_one(self):
        row = rows(self.home, self.full)[0]
        path = row.results[0]
        self.earlier_file(path, None)
        with open(path, "ab") as f:
            f.write(b" " * 65536)  # an earlier answer larger than this run's
        self.fill_drive()
        run = self.run_wf(row.switch, *row.args)
        self.assertEqual(run.code, 0, run.err[-2000:])
        with open(path, encoding="utf-8") as f:
            action = json.load(f)["G"]["internalActions"][0]
        self.assertEqual((action["success"], action["details"]), (True, ""))


# The number of write(2), as /proc/<pid>/task/<tid>/syscall shows it.
WRITE_SYSCALL = {"x86_64": "1", "aarch64": "64"}.get(platform.machine())


def full_pipe():
    """A pipe whose buffer is full: the first line written to it blocks its writer."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def writing_standard_output(pid):
    """Whether a thread of the process waits in a write to its standard output."""
    for task in glob.glob("/proc/%d/task/*/syscall" % pid):
        try:
            with open(task) as f:
                if f.read().split()[:2] == [WRITE_SYSCALL, "0x1"]:
                    return True
        except OSError:
            continue
    return False


class KilledBeforeFirstWriteTest(WrenfoldTestCase):
    """Each command is held at its first progress line (the panel has not read its standard output
    yet), once its checks have passed and before it writes its results, then killed: no earlier
    answer is left at its results paths."""

    def setUp(self):
        super().setUp()
        if WRITE_SYSCALL is None or not os.path.exists("/proc/self/task/%d/syscall" % os.getpid()):
            print("killed before first write: skipped, no /proc syscall view on " + platform.machine(),
                  file=sys.stderr)
            self.skipTest("no /proc/<pid>/task/<tid>/syscall")

    def trim_row(self):
        """A camera-RAW trim of a stand-in clip: its progress comes from the SDK's job thread."""
        panel = os.path.join(self.data_home, "Quorvane", "CEP", "extensions", "WrenfoldPanel", "ProcessUtils")
        os.makedirs(panel)
        for name in ("libBlackmagicRawAPI.so", "libREDR3D-x64.so"):
            shutil.copy(os.path.join(standin_folder(), name), panel)
        clip = os.path.join(self.home, "A.braw")
        with open(clip, "w") as f:
            f.write(BRAW_CLIP)
        requests = os.path.join(self.home, "raw-trims.json")
        with open(requests, "w") as f:
            json.dump([{"input_file": clip, "output_file": os.path.join(self.home, "out", "A.braw"),
                        "start_time_frame": 0, "end_time_frame": 4}], f)
        results = os.path.join(self.home, "results", "raw-trim-results.json")
        return Row("-quorvane_trim", [requests, results], [results], 0)

    def held_run(self, row):
        """Starts the row's run with a full standard output and waits until it writes to it."""
        read_end, write_end = full_pipe()
        self.addCleanup(os.close, read_end)
        proc = subprocess.Popen([BIN, row.switch, *row.args], stdout=write_end, stderr=subprocess.DEVNULL,
                                env=self.env(), cwd=self.home)
        os.close(write_end)
        deadline = time.monotonic() + 120  # a safety net only: the wait is for the condition
        while proc.poll() is None and not writing_standard_output(proc.pid) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertIsNone(proc.poll(), "%s ended before its first progress line" % row.switch)
        self.assertTrue(writing_standard_output(proc.pid), row.switch)
        return proc

    def test_a_run_killed_before_its_first_write_leaves_no_earlier_answer(self):
        results = os.path.join(self.home, "results")
        os.makedirs(results)
        # The trim and the comparison of rows() end before a progress line; the trim of a stand-in
        # clip is held instead.
        held = [row for row in rows(self.home, results) if row.switch not in ("-quorvane_trim", "-snapshotsComparison")]
        try:
            held.append(self.trim_row())
        except unittest.SkipTest as reason:
            print("killed before first write: the camera-RAW trim is left out: %s" % reason, file=sys.stderr)
        for row in held:
            with self.subTest(row.switch):
                for path in row.results:
                    with open(path, "wb") as f:
                        f.write(EARLIER)
                proc = self.held_run(row)
                proc.kill()
                self.assertEqual(proc.wait(), -signal.SIGKILL)
                # "-ffluskTool" makes its response file empty before its first request.
                for path in row.results:
                    if os.path.exists(path):
                        with open(path, "rb") as f:
                            self.assertNotIn(b"EARLIER-RUN", f.read(), path)
        self.assertFalse(os.path.exists(os.path.join(self.home, "copied.mov")))
