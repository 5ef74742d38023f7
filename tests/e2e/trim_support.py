"""Shared by the camera-RAW trim end-to-end tests: the stand-in SDKs installed in a fresh home,
stand-in clips, requests and results, and what a run leaves in its folders."""
import json
import os
import shutil
import signal
import subprocess
import time
import unittest

from wfe2e import BIN, WrenfoldTestCase, wait_until


def standin_folder():
    """<build>/tests/standin, found above the program."""
    folder = os.path.dirname(os.path.abspath(BIN))
    while folder != os.path.dirname(folder):
        candidate = os.path.join(folder, "tests", "standin")
        if os.path.exists(os.path.join(candidate, "libREDR3D-x64.so")):
            return candidate
        folder = os.path.dirname(folder)
    raise unittest.SkipTest("stand-in libraries not found above " + BIN)


BRAW_CLIP = "BRAW-STANDIN 1\nframe_count = 48\nframe_rate = 24\nstart_timecode = 01:00:00:00\n" \
            "width = 64\nheight = 32\n"
SIDECAR = '{\n  "timecode": "01:00:00:00",\n  "start": "01:00:00:00"\n}\n'


def red_clip(extra=""):
    """A 48-frame RED stand-in clip from 10:00:00:00 whose frame n holds four bytes "f<n>..."."""
    frames = "".join(("f%d..." % n)[:4] for n in range(48))
    return ("R3D-STANDIN 1\nframe_count = 48\nframe_rate = 24\nstart_timecode = 10:00:00:00\n"
            "frame_bytes = 4\n" + extra + "payload\n" + frames)


def header(path):
    """The "key = value" lines of a stand-in clip file as a dict."""
    keys = {}
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n")[1:]:
            if raw == b"payload":
                break
            key, _, value = raw.decode().partition(" = ")
            keys[key] = value
    return keys


def program_pid(launcher):
    """The process id of the program that a launcher (strace, unshare) runs as its child, once it
    runs it: a launcher may first start short-lived children of its own."""
    def pid():
        try:
            with open("/proc/%d/task/%d/children" % (launcher.pid, launcher.pid)) as f:
                for child in f.read().split():
                    with open("/proc/%s/cmdline" % child, "rb") as cmdline:
                        if cmdline.read().split(b"\0")[0] == os.fsencode(BIN):
                            return int(child)
        except OSError:
            pass
        return None
    assert wait_until(lambda: pid() is not None, launcher), "the launcher started no program"
    return pid()


class TrimCase(WrenfoldTestCase):
    """A fresh home with a media folder and the panel's SDK folder; helpers to run trims."""

    def setUp(self):
        super().setUp()
        self.panel = os.path.join(self.data_home, "Quorvane", "CEP", "extensions", "WrenfoldPanel", "ProcessUtils")
        self.media = os.path.join(self.home, "media")
        os.makedirs(self.media)
        self.results = os.path.join(self.home, "results.json")

    def install_sdks(self, braw_conf=None):
        os.makedirs(self.panel, exist_ok=True)
        for name in ("libBlackmagicRawAPI.so", "libREDR3D-x64.so"):
            shutil.copy(os.path.join(standin_folder(), name), self.panel)
        if braw_conf:
            with open(os.path.join(self.panel, "braw-standin.conf"), "w") as f:
                f.write(braw_conf)

    def write(self, name, text):
        path = os.path.join(self.media, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def requests(self, items):
        path = os.path.join(self.home, "requests.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(items, f)
        return path

    @staticmethod
    def request(input_file, output_file, start, end):
        return {"input_file": input_file, "output_file": output_file, "start_time_frame": start,
                "end_time_frame": end}

    @staticmethod
    def results_in(path):
        """(success, details) of each result in the file at path; empty while there is none."""
        try:
            with open(path, encoding="utf-8") as f:
                return [(e["success"], e["details"]) for e in json.load(f)]
        except (OSError, ValueError):
            return []

    def read_results(self, ordered=True):
        with open(self.results, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=list if ordered else None)

    def assertClean(self, run):
        for report in ("runtime error", "Sanitizer"):
            self.assertNotIn(report, run.err)

    def start_and_wait_aside(self, items, aside, command="-quorvane_trim"):
        """Starts the run and waits until the file is moved aside."""
        proc = subprocess.Popen([BIN, command, self.requests(items), self.results],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env(), cwd=self.home)
        deadline = time.monotonic() + 60
        while not os.path.exists(aside) and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.02)
        self.assertTrue(os.path.exists(aside), "never moved aside")
        return proc

    def kill_during_trim(self, items, aside, sig=signal.SIGTERM):
        """Starts the run, waits until the file is moved aside, ends it with the signal."""
        proc = self.start_and_wait_aside(items, aside)
        proc.send_signal(sig)
        proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, -sig)

    @property
    def records(self):
        return os.path.join(self.app_folder, "Moved_Aside")

    def records_left(self):
        return os.listdir(self.records) if os.path.exists(self.records) else []

    def start_trim(self, name, items, launcher=(), env=None):
        """Starts a run on its own request and results files, through the launcher command when one
        is given (see program_pid); the process started and the results path."""
        requests = os.path.join(self.home, name + "-requests.json")
        with open(requests, "w", encoding="utf-8") as f:
            json.dump(items, f)
        results = os.path.join(self.home, name + "-results.json")
        proc = subprocess.Popen([*launcher, BIN, "-quorvane_trim", requests, results], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env or self.env(), cwd=self.home)
        return proc, results

    def sidecar(self, clip):
        return clip[:-len(".braw")] + ".sidecar"

    def record_texts(self, header):
        """The texts of the complete records (a record being written has a hidden name until it is
        whole) whose first line is header."""
        texts = []
        for name in self.records_left():
            if not name.endswith(".record"):
                continue
            try:
                with open(os.path.join(self.records, name)) as f:
                    texts.append(f.read())
            except OSError:
                pass
        return [text for text in texts if text.startswith(header + "\n")]

    def working_folders(self, folder):
        """The working folders of trims in the folder."""
        return [n for n in os.listdir(folder) if n.startswith(".wftmp-")] if os.path.isdir(folder) else []

    def log_has(self, text):
        log = self.log_path("Wrenfold_quorvane_trim.log")
        return os.path.exists(log) and text in self.read_log("Wrenfold_quorvane_trim.log")

    def in_working_folder(self, folder, name):
        """A trim's file of that name is in a working folder of the output folder."""
        return any(os.path.exists(os.path.join(folder, w, name)) for w in self.working_folders(folder))

    @staticmethod
    def new_files(clip):
        """A trimmed clip's name and its companion's, sorted."""
        return sorted([clip, clip.replace("_001.R3D", ".RMD").replace(".braw", ".sidecar")])
