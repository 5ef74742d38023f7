"""Shared helpers for the end-to-end tests: run the built program in a fresh home, read its logs,
write files, run -ffluskTool requests, make media with ffmpeg and read it back with ffprobe."""
import fcntl
import gzip
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("WRENFOLD_BIN", "wrenfold")
SOURCE_DIR = os.environ.get("WF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SHARED_FIXTURES = os.environ.get("WF_SHARED_FIXTURES", os.path.join(SOURCE_DIR, "..", "shared", "fixtures"))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")


def ffmpeg(*args):
    """Runs the ffmpeg command quietly, replacing its output; a failure fails the test."""
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def ffprobe(path, *args):
    """ffprobe's JSON report on path for the sections that args ask for."""
    out = subprocess.run(["ffprobe", "-v", "error", "-of", "json", *args, path], check=True,
                         capture_output=True).stdout
    return json.loads(out)


def write_file(path, data, age_days=None):
    """Writes the bytes data at path, making its folders; with age_days, dates the file (access
    and modification) that many days back."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if age_days is not None:
        t = time.time() - age_days * 86400
        os.utime(path, (t, t))


def write_json(path, value):
    """Writes value at path as JSON, or as it is when it is already text; returns path."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(value if isinstance(value, str) else json.dumps(value))
    return path


def read_responses(path, ordered=True):
    """The elements of a -ffluskTool response file in order, each a dict; when ordered, the
    objects inside stay lists of (key, value) pairs, so member order shows."""
    with open(path, encoding="utf-8") as f:
        if not ordered:
            return json.load(f)["TrimResponses"]
        return [dict(e) for e in dict(json.load(f, object_pairs_hook=list))["TrimResponses"]]


def full_pipe():
    """A pipe whose buffer is full, as (read end, write end): a process given the write end as its
    standard output waits at its first line, until the read end is read or closed."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    for size in (65536, 1):
        try:
            while True:
                os.write(write_end, b"x" * size)
        except BlockingIOError:
            pass
    # Blocking again: the process shares the flag, and must wait rather than see EAGAIN.
    os.set_blocking(write_end, True)
    return read_end, write_end


def pipe_with_room_for(data):
    """A pipe of one page whose buffer is full but for room for data, as (read end, write end): a
    process given the write end as its standard output writes data, then waits at its next
    write, until the read end is read or closed."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    os.write(write_end, b"x" * (4096 - len(data)))
    return read_end, write_end


def wait_until(condition, proc, limit=60):
    """Polls condition until it holds, the process ends or the limit (seconds) passes; its last value."""
    deadline = time.monotonic() + limit
    while not condition() and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    return condition()


class Run:
    """What one run of the program gave."""

    def __init__(self, proc):
        self.code = proc.returncode
        self.out = proc.stdout.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")


class WrenfoldTestCase(unittest.TestCase):
    """Gives every test a fresh HOME and XDG_DATA_HOME and a way to run the program there."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="wf-e2e-")
        self.data_home = os.path.join(self.home, "data")
        os.makedirs(self.data_home)
        self.addCleanup(shutil.rmtree, self.home, True)

    @property
    def app_folder(self):
        return os.path.join(self.data_home, "Quorvane", "Wrenfold")

    def write_options(self, text):
        os.makedirs(self.app_folder, exist_ok=True)
        with open(os.path.join(self.app_folder, "Wrenfold_options.ini"), "w") as f:
            f.write(text)

    def env(self, **extra):
        env = dict(os.environ)
        env["HOME"] = self.home
        env["XDG_DATA_HOME"] = self.data_home
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        env.update(extra)
        return env

    def end_when_held(self, args, condition, sig, on_hold=None, pipe=None):
        """Runs the program with args, its standard output on a full pipe so that it waits at its
        first line (or on pipe, a (read end, write end) pair that the run takes over); once
        condition holds, runs on_hold (when given) and ends the run with sig. Asserts that the
        condition held and that the run ended by the signal."""
        read_end, write_end = pipe or full_pipe()
        proc = subprocess.Popen([BIN, *args], stdout=write_end, stderr=subprocess.DEVNULL, env=self.env(),
                                cwd=self.home)
        try:
            held = wait_until(condition, proc)
            if held and on_hold:
                on_hold()
        finally:
            proc.send_signal(sig)
            proc.wait(timeout=60)
            os.close(read_end)
            os.close(write_end)
        self.assertTrue(held, "never held where expected")
        self.assertEqual(proc.returncode, -sig)

    def run_wf(self, *args, timeout=600, env=None, cwd=None):
        proc = subprocess.run([BIN, *args], capture_output=True, timeout=timeout,
                              env=env or self.env(), cwd=cwd or self.home)
        return Run(proc)

    @classmethod
    def class_folder(cls, prefix):
        """A temporary folder for the whole test class (media made once), removed after it."""
        folder = tempfile.mkdtemp(prefix=prefix)
        cls.addClassCleanup(shutil.rmtree, folder, True)
        return folder

    def log_path(self, name):
        return os.path.join(self.app_folder, "Logs", name)

    def read_log(self, name):
        """The text of one log file of the program's application-data folder, exactly as
        written; a byte that is not UTF-8 fails the test."""
        with open(self.log_path(name), encoding="utf-8", newline="") as f:
            return f.read()

    def run_requests(self, requests, ordered=True):
        """Runs -ffluskTool on {"trims": requests}, or on requests itself when it is a whole
        request document; asserts exit code 0 and no sanitizer report. Returns the run and the
        response elements (see read_responses)."""
        request_file = os.path.join(self.home, "req.json")
        response_file = os.path.join(self.home, "resp.json")
        write_json(request_file, {"trims": requests} if isinstance(requests, list) else requests)
        run = self.run_wf("-ffluskTool", request_file, response_file)
        self.assertEqual(run.code, 0, run.err[-3000:])
        for report in ("runtime error", "Sanitizer"):
            self.assertNotIn(report, run.err)
        return run, read_responses(response_file, ordered)

    def shared_projects(self):
        folder = os.path.join(SHARED_FIXTURES, "prproj")
        if not os.path.isdir(folder):
            self.skipTest("shared project fixtures are absent: " + folder)
        return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".prproj"))

    def shared_project_texts(self):
        """(path, XML text) of every shared real project; skips the test when they are absent."""
        for path in self.shared_projects():
            with open(path, "rb") as f:
                yield path, gzip.decompress(f.read()).decode("utf-8")
