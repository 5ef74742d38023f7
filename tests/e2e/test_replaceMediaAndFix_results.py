"""-replaceMediaAndFixPrproj writes its results JSON only once the project out is in place: a run
killed the moment its results file appears has left the whole project out beside it, and results
that cannot be written fail the command with the project out in place."""
import ctypes
import json
import os
import select
import signal
import struct
import subprocess

from rewrite_support import SWITCH, RewriteCase, tiny_project
from wfe2e import BIN

IN_MOVED_TO = 0x80
IN_CREATE = 0x100
EVENT = struct.Struct("iIII")  # struct inotify_event: wd, mask, cookie, len; the name follows


class FolderWatch:
    """The names that appear in a folder (made there or renamed into it), in their order."""

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(folder), IN_CREATE | IN_MOVED_TO) < 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, "inotify_add_watch " + folder)

    def close(self):
        os.close(self.fd)

    def names(self):
        """The names of the events queued so far."""
        names = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return names
            at = 0
            while at < len(data):
                size = EVENT.unpack_from(data, at)[3]
                at += EVENT.size
                names.append(data[at:at + size].rstrip(b"\0").decode())
                at += size


class ResultsFollowTheProject(RewriteCase):
    XML = tiny_project()
    ROUNDS = 20

    def kill_when_results_appear(self, watch, args):
        """Runs the rewrite and sends SIGKILL the moment its results file appears; the names that
        appeared in the folder meanwhile, in their order, and the run's exit code."""
        proc = subprocess.Popen([BIN, SWITCH, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=self.env(), cwd=self.home)
        ended = os.pidfd_open(proc.pid)
        seen = []
        try:
            while "results.json" not in seen and proc.poll() is None:
                if not select.select([watch.fd, ended], [], [], 600)[0]:
                    break
                seen += watch.names()
            proc.send_signal(signal.SIGKILL)
        finally:
            proc.wait(timeout=60)
            os.close(ended)
        return seen + watch.names(), proc.returncode

    def test_a_run_killed_as_its_results_appear_has_written_the_project(self):
        project = self.project(self.XML)
        actions = self.write_actions({"g": []})
        out, results = self.path("out.prproj"), self.path("results.json")
        watch = FolderWatch(self.work)
        self.addCleanup(watch.close)
        for round_ in range(self.ROUNDS):
            with self.subTest(round=round_):
                for path in (out, results):
                    if os.path.exists(path):
                        os.remove(path)
                watch.names()
                seen, code = self.kill_when_results_appear(watch, [project, out, actions, results])
                self.assertIn(code, (0, -signal.SIGKILL))
                # Whenever the kill landed, the project out was renamed into place first.
                self.assertIn("results.json", seen)
                self.assertIn("out.prproj", seen)
                self.assertLess(seen.index("out.prproj"), seen.index("results.json"), seen)
                self.check_output(out, self.XML.encode())
                with open(results) as f:
                    self.assertEqual(json.load(f), {"g": []})

    def test_the_log_tells_the_results_after_the_project(self):
        self.write_options("[General]\nlogging=INFO\n")
        run, out, results = self.rewrite(self.project(self.XML), self.write_actions({"g": []}))
        self.assertEqual((run.code, run.err), (0, ""))
        wanted = ["Converting XML to Prproj", "writeJSONReplaceAndFixActions", "Process finished without error"]
        steps = [line.split("|")[-1] for line in self.read_log("Wrenfold_replaceMediaAndFixPrproj.log").splitlines()]
        self.assertEqual([step for step in steps if step in wanted], wanted)

    def test_results_that_cannot_be_written_leave_the_project_out(self):
        results = self.path("no/such/results.json")
        run, out, _ = self.rewrite(self.project(self.XML), self.write_actions({"g": []}), results=results)
        self.assertEqual((run.code, run.err), (1, "Impossible to write JSON Replace and Fix Results File"))
        self.check_output(out, self.XML.encode())
        self.assertFalse(os.path.exists(results))
        self.assertEqual([n for n in os.listdir(self.work) if n.startswith(".wftmp-")], [])


if __name__ == "__main__":
    import unittest
    unittest.main()
