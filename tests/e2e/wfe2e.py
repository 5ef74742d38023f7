"""Shared helpers for the end-to-end tests: run the built program in a fresh home."""
import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("WRENFOLD_BIN", "wrenfold")
SOURCE_DIR = os.environ.get("WF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SHARED_FIXTURES = os.environ.get("WF_SHARED_FIXTURES", os.path.join(SOURCE_DIR, "..", "shared", "fixtures"))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")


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

    def run_wf(self, *args, timeout=600, env=None, cwd=None):
        proc = subprocess.run([BIN, *args], capture_output=True, timeout=timeout,
                              env=env or self.env(), cwd=cwd or self.home)
        return Run(proc)

    def shared_projects(self):
        folder = os.path.join(SHARED_FIXTURES, "prproj")
        if not os.path.isdir(folder):
            self.skipTest("shared project fixtures are absent: " + folder)
        return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".prproj"))
