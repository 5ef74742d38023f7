"""Runs that are the first process of a PID namespace of their own (a container without an init): a
signal ends the run once its clean-up is done, and records of runs of one process id never replace
each other."""
import fcntl
import json
import os
import signal
import subprocess

from trim_support import BRAW_CLIP, SIDECAR, TrimCase, program_pid, red_clip
from wfe2e import BIN, wait_until

NAMESPACE = ["unshare", "--pid", "--fork", "--mount-proc"]
START = b'<<{"currentFileIndex": 0,"progress": 0.0}>>\n'


class FirstProcess:
    """The program run as the first process of a new PID namespace, through unshare."""

    def __init__(self, case, args, stdout=subprocess.PIPE):
        self.proc = subprocess.Popen(NAMESPACE + [BIN, *args], stdout=stdout, stderr=subprocess.PIPE,
                                     env=case.env(), cwd=case.home)

    def signal(self, sig):
        os.kill(program_pid(self.proc), sig)

    def end(self):
        """Waits for the run; unshare's exit code (the program's, or 1 for a program killed) and
        standard error."""
        _, err = self.proc.communicate(timeout=120)
        return self.proc.returncode, err.decode("utf-8", "replace")


class NamespaceCase(TrimCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("a PID namespace of its own needs root")
        if subprocess.run(NAMESPACE + ["true"], capture_output=True).returncode != 0:
            self.skipTest("unshare --pid is refused here")
        self.install_sdks()
        self.gate = os.path.join(self.home, "gate")
        self.opened = os.path.join(self.home, "opened")

    def held_red_clip(self, name, rmd_text):
        """A RED clip with its RMD whose trim is held once its output is made, until the gate opens."""
        self.write(name[:-len("_001.R3D")] + ".RMD", rmd_text)
        return self.write(name, red_clip("signal_file.open = %s\ngate_file.open = %s\n" % (self.opened, self.gate)))

    def open_gate(self):
        with open(self.gate, "w"):
            pass


class SignalEndsTheFirstProcess(NamespaceCase):
    def test_sigterm_ends_a_trim_and_a_copy_once_they_are_cleaned_up(self):
        """The first process of a namespace gets no signal left at its default: ended by SIGTERM
        amid its first item, the run cleans up and exits with 128 + 15 as the shell reports a
        signal, and no later item is done, even once what held it lets go."""
        for name, run in (("trim", self.trim_held_on_its_first_request), ("copy", self.copy_held_on_its_first_file)):
            with self.subTest(name):
                code, err = run()
                self.assertEqual(code, 128 + signal.SIGTERM, err[-3000:])
                self.assertNotIn("Sanitizer", err)

    def trim_held_on_its_first_request(self):
        clip = self.held_red_clip("C_001.R3D", "rmd")
        later = self.write("D_001.R3D", red_clip())
        out = os.path.join(self.home, "trims")
        run = FirstProcess(self, ["-quorvane_trim", self.requests([
            self.request(clip, os.path.join(out, "first", "C.R3D"), 0, 4),
            self.request(later, os.path.join(out, "later", "D.R3D"), 0, 4)]), self.results])
        self.assertTrue(wait_until(lambda: os.path.exists(self.opened), run.proc), "the trim was never held")
        run.signal(signal.SIGTERM)
        # Cleaned up: the RMD is back, the first output and its folders are gone.
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.media, "C.RMD")), run.proc))
        self.open_gate()
        code, err = run.end()
        self.assertFalse(os.path.exists(out))
        self.assertEqual(sorted(os.listdir(self.media)), ["C.RMD", "C_001.R3D", "D_001.R3D"])
        self.assertFalse(os.path.exists(self.results) and self.read_results(ordered=False))
        self.assertEqual(self.records_left(), [])
        return code, err

    def copy_held_on_its_first_file(self):
        """A copy over an existing file writes a temporary beside it; its run waits on its full
        progress pipe once the first 8 MiB are written."""
        src, dst = os.path.join(self.home, "src"), os.path.join(self.home, "dst")
        os.makedirs(src)
        os.makedirs(dst)
        with open(os.path.join(src, "big"), "wb") as f:
            f.write(os.urandom(24 * 1024 * 1024))
        with open(os.path.join(src, "small"), "wb") as f:
            f.write(b"small")
        with open(os.path.join(dst, "big"), "wb") as f:
            f.write(b"an earlier copy")
        command = os.path.join(self.home, "copy.json")
        with open(command, "w", encoding="utf-8") as f:
            json.dump({group: {"internalActions": [{
                "input_file": os.path.join(src, name), "mediaStructureObject": {"outFilepath": os.path.join(dst, name)},
                "dependencies": []}]} for group, name in (("G1", "big"), ("G2", "small"))}, f)
        read_end, write_end = os.pipe()
        try:
            fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
            os.write(write_end, b"-" * (fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ) - len(START)))
            run = FirstProcess(self, ["-copyFiles", command, os.path.join(self.home, "copy-results.json")],
                               stdout=write_end)
        finally:
            os.close(write_end)
        try:
            temporaries = lambda: [n for n in os.listdir(dst) if n.startswith(".wftmp-")]
            self.assertTrue(wait_until(temporaries, run.proc), "the copy was never held")
            run.signal(signal.SIGTERM)
            self.assertTrue(wait_until(lambda: not temporaries(), run.proc), "the temporary stayed")
        finally:
            os.close(read_end)  # what held the copy lets go
        code, err = run.end()
        self.assertEqual(sorted(os.listdir(dst)), ["big"])
        with open(os.path.join(dst, "big"), "rb") as f:
            self.assertEqual(f.read(), b"an earlier copy")
        return code, err


class RecordsOfOneProcessId(NamespaceCase):
    def test_a_run_killed_beside_another_of_its_process_id_is_put_right_later(self):
        """Two runs, each process 1 of its own namespace, share the application-data folder and
        each has a companion aside. The first is killed outright; the second ends as usual. A
        later trim of another clip puts the first one's sidecar back from its record."""
        with open(os.path.join(self.panel, "braw-standin.conf"), "w") as f:
            f.write("delay_ms.trim = 60000\n")
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        killed = FirstProcess(self, ["-quorvane_trim", self.requests([
            self.request(braw, os.path.join(self.home, "a", "A.braw"), 0, 4)]), self.results])
        aside = os.path.join(self.media, "A_tempRenamed.sidecar")
        self.assertTrue(wait_until(lambda: os.path.exists(aside), killed.proc), "the sidecar never went aside")

        red = self.held_red_clip("C_001.R3D", "rmd")
        red_requests = os.path.join(self.home, "red-requests.json")
        with open(red_requests, "w", encoding="utf-8") as f:
            json.dump([self.request(red, os.path.join(self.home, "c", "C.R3D"), 0, 4)], f)
        other = FirstProcess(self, ["-quorvane_trim", red_requests, os.path.join(self.home, "red-results.json")])
        self.assertTrue(wait_until(lambda: os.path.exists(self.opened), other.proc), "the trim was never held")
        self.assertEqual(len([n for n in self.records_left() if n.endswith(".record")]), 2, self.records_left())

        killed.signal(signal.SIGKILL)
        killed.end()
        self.open_gate()
        code, err = other.end()
        self.assertEqual(code, 0, err[-3000:])
        self.assertTrue(os.path.exists(aside))

        os.remove(os.path.join(self.panel, "braw-standin.conf"))
        later = self.write("D_001.R3D", red_clip())
        run = self.run_wf("-quorvane_trim", self.requests([
            self.request(later, os.path.join(self.home, "d", "D.R3D"), 0, 4)]), self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertClean(run)
        self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar", "C.RMD", "C_001.R3D", "D_001.R3D"])
        with open(os.path.join(self.media, "A.sidecar")) as f:
            self.assertEqual(f.read(), SIDECAR)
        self.assertEqual(self.records_left(), [])

