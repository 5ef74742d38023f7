import os
import re
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

from wfe2e import BIN, WrenfoldTestCase, write_file

ARCHIVE_NAME = re.compile(r"Wrenfold_logs_TO_SEND_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip")


def process_state(pid):
    """The state letter of a process of ours ("T" stopped, "Z" ended), "X" once it is gone."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return "X"


def pattern_bytes(size, seed):
    return bytes((i * 7 + seed) % 251 for i in range(size))


class ZipLogsTest(WrenfoldTestCase):
    def make_tree(self):
        app = self.app_folder
        same = pattern_bytes(2000, 1)
        files = {
            "Wrenfold_options.ini": b"[General]\nlogging=None\n",
            "Cache/a.json": same,
            "Logs/b.log": same,
            "Cache/small.txt": pattern_bytes(500, 2),
            "Cache/\u00e9t\u00e9.txt": b"utf-8 name",
            "Cache/a\\b.txt": b"backslash",
            "Logs/Wrenfold_Desktop_lastSession.log": b"kept session",
            "Logs/Wrenfold_Desktop_lastSession2.log": b"old session",
            "Logs/Wrenfold_Desktop_lastSession99999999999.log": b"very old session",
            "Logs/x.zip": b"zip",
            "Logs/Y.ZIP": b"upper-case zip",
            "Logs/Final_Zip_To_Send/old.txt": b"old archive folder",
            "Logs/final_zip_to_send/keep.txt": b"other letter case",
            "Logs/ErrorSessions/s.log": b"session",
        }
        for name, data in files.items():
            write_file(os.path.join(app, name), data)
        os.makedirs(os.path.join(app, "Logs", "Empty"))
        os.makedirs(os.path.join(app, "Presets"))
        outside = os.path.join(self.home, "outside")
        write_file(os.path.join(outside, "secret.txt"), b"outside")
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(app, "Logs", "linkToFile.log"))
        os.symlink(outside, os.path.join(app, "Logs", "linkToFolder"))
        os.mkfifo(os.path.join(app, "Logs", "fifo.log"))
        # Names that are not UTF-8 cannot be entry names: left out, the walk goes on.
        cache = os.fsencode(os.path.join(app, "Cache"))
        write_file(cache + b"/bad\xffname.txt", b"x")
        write_file(cache + b"/dir\xfe/inner.txt", b"y")
        return files

    def archives(self):
        folder = os.path.join(self.app_folder, "Final_Zip_To_Send")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def test_archive_of_the_program_folders(self):
        files = self.make_tree()
        run = self.run_wf("-zipLogs", timeout=60)
        self.assertEqual((run.code, run.out, run.err), (0, "", ""))
        archives = self.archives()
        self.assertEqual(len(archives), 1, archives)
        self.assertRegex(archives[0], "^" + ARCHIVE_NAME.pattern + "$")
        path = os.path.join(self.app_folder, "Final_Zip_To_Send", archives[0])
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)

        if shutil.which("unzip"):
            subprocess.run(["unzip", "-tq", path], check=True, capture_output=True)
        with zipfile.ZipFile(path) as z:
            self.assertIsNone(z.testzip())
            infos = z.infolist()
            names = [i.filename for i in infos]

            self.assertEqual(names[0], "Wrenfold_options.ini")
            self.assertEqual(names[1], "Cache/")
            logs = names.index("Logs/")
            presets = names.index("Presets/")
            self.assertTrue(all(n.startswith("Cache/") for n in names[1:logs]), names)
            self.assertTrue(all(n.startswith("Logs/") for n in names[logs:presets]), names)
            self.assertEqual(names[presets:], ["Presets/"])
            in_subfolders = [i for i, n in enumerate(names[logs + 1:presets]) if "/" in n[5:].rstrip("/")
                             or n.endswith("/")]
            top_files = [i for i, n in enumerate(names[logs + 1:presets]) if "/" not in n[5:]]
            self.assertLess(max(in_subfolders), min(top_files), names)

            for absent in ["Logs/b.log", "Logs/x.zip", "Logs/Wrenfold_Desktop_lastSession2.log",
                           "Logs/Wrenfold_Desktop_lastSession99999999999.log", "Logs/Empty/",
                           "Logs/linkToFile.log", "Logs/fifo.log"]:
                self.assertNotIn(absent, names)
            self.assertFalse([n for n in names if "Final_Zip_To_Send" in n or "linkToFolder" in n], names)
            for present in ["Logs/Y.ZIP", "Logs/final_zip_to_send/", "Logs/final_zip_to_send/keep.txt",
                            "Cache/\u00e9t\u00e9.txt", "Cache/a_b.txt", "Logs/ErrorSessions/",
                            "Logs/Wrenfold_Desktop_lastSession.log", "Cache/a.json", "Cache/small.txt"]:
                self.assertIn(present, names)
            self.assertEqual(len(names), len(set(names)), names)
            self.assertFalse([n for n in names if "name.txt" in n or "inner" in n], names)
            self.assertTrue(all("\\" not in n for n in names), names)
            self.assertTrue(z.getinfo("Cache/\u00e9t\u00e9.txt").flag_bits & 0x800)

            for info in infos:
                if info.is_dir():
                    continue
                source = files["Cache/a\\b.txt" if info.filename == "Cache/a_b.txt" else info.filename]
                self.assertEqual(z.read(info), source, info.filename)
                mtime = os.stat(os.path.join(self.app_folder, *(
                    ["Cache", "a\\b.txt"] if info.filename == "Cache/a_b.txt" else info.filename.split("/")))).st_mtime
                expected = time.localtime(mtime)[:6]
                expected = expected[:5] + (expected[5] // 2 * 2,)
                self.assertEqual(info.date_time, expected, info.filename)

        # A second run empties the folder first: only its own archive remains, whether it is
        # named by the first one's second or by a later one; the folder also holds an archive of
        # another second then.
        final = os.path.join(self.app_folder, "Final_Zip_To_Send")
        shutil.copy2(path, os.path.join(final, "Wrenfold_logs_TO_SEND_2001-01-01_00-00-00.zip"))
        write_file(os.path.join(self.app_folder, "Cache", "small.txt"), b"second run")
        run = self.run_wf("-zipLogs", timeout=60)
        self.assertEqual((run.code, run.out, run.err), (0, "", ""))
        second = self.archives()
        self.assertEqual(len(second), 1, second)
        with zipfile.ZipFile(os.path.join(final, second[0])) as z:
            self.assertEqual(z.read("Cache/small.txt"), b"second run")

    def test_two_runs_in_one_second_both_succeed_and_the_second_archive_stays(self):
        # The archive is named by the second, so the second of two runs within one second finds its
        # name taken by the first one's archive. A run may take longer than a second (sanitizer
        # builds, a busy machine): the first archive is copied under the names of the seconds to
        # come, so that the second run meets its name taken whenever it starts.
        self.write_options("[General]\nlogging=INFO\n")
        marker = os.path.join(self.app_folder, "Cache", "run.txt")
        final = os.path.join(self.app_folder, "Final_Zip_To_Send")
        taken = []
        for content in (b"first", b"second"):
            write_file(marker, content)
            run = self.run_wf("-zipLogs", timeout=60)
            self.assertEqual((run.code, run.out, run.err), (0, "", ""))
            self.assertNotIn("|ERR|", self.read_log("Wrenfold_zipLogs.log"))
            if not taken:
                [first] = self.archives()
                now = time.time()
                taken = [time.strftime("Wrenfold_logs_TO_SEND_%Y-%m-%d_%H-%M-%S.zip", time.localtime(now + s))
                         for s in range(60)]
                for name in taken:
                    if name != first:
                        shutil.copy2(os.path.join(final, first), os.path.join(final, name))
        archives = self.archives()
        self.assertEqual(len(archives), 1, archives)
        self.assertIn(archives[0], taken)
        with zipfile.ZipFile(os.path.join(final, archives[0])) as z:
            self.assertEqual(z.read("Cache/run.txt"), b"second")

    def test_two_runs_at_once_both_succeed_and_the_newest_archive_stays(self):
        # The panel's "-zipLogs" and the settings window's "Open Logs folder" at once. The first
        # run is stopped while its archive is being written (a large cache file keeps it busy
        # long enough to be caught), and the second starts then: it must touch neither the
        # first's archive in the making nor the extras folder the first is archiving. The first
        # is stopped before the folder is looked at, again and again until its archive is seen
        # in the making: a run that went on between a look and the stop could not be caught.
        self.write_options("[General]\nlogging=INFO\n")
        marker = os.path.join(self.app_folder, "Cache", "run.txt")
        write_file(marker, b"first")
        write_file(os.path.join(self.app_folder, "Cache", "big.bin"), os.urandom(32 << 20))
        final = os.path.join(self.app_folder, "Final_Zip_To_Send")
        logs = os.path.join(self.app_folder, "Logs")

        def start():
            proc = subprocess.Popen([BIN, "-zipLogs"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    env=self.env(), cwd=self.home)
            self.addCleanup(proc.communicate)
            self.addCleanup(proc.kill)
            return proc

        def in_the_making():
            return [n for n in self.archives() if n.startswith(".wftmp-")]

        def log_texts():
            texts = {}
            for name in os.listdir(logs):
                with open(os.path.join(logs, name), encoding="utf-8") as f:
                    texts[name] = f.read()
            return texts

        def caught_in_the_making(proc):
            """Stops proc and returns its archive in the making; resumes it and looks again while
            there is none and it runs; [] once it ended without being caught."""
            while proc.poll() is None:
                os.kill(proc.pid, signal.SIGSTOP)
                while process_state(proc.pid) not in "TtZX":
                    time.sleep(0.001)
                made = in_the_making()
                if made or process_state(proc.pid) in "ZX":
                    return made
                os.kill(proc.pid, signal.SIGCONT)
                time.sleep(0.005)
            return []

        # A machine too busy to run the look while the archive is written gets another run.
        for _ in range(3):
            first = start()
            made = caught_in_the_making(first)
            if made:
                break
            first.communicate(timeout=120)
        deadline = time.monotonic() + 60
        try:
            self.assertEqual(len(made), 1, "the first run was not caught writing its archive")
            write_file(marker, b"second")
            second = start()
            # It waits for the first (or, without turns, runs to its end meanwhile).
            while second.poll() is None and time.monotonic() < deadline:
                if any("Waiting for another run to release " + final in t for t in log_texts().values()):
                    break
                time.sleep(0.01)
            self.assertIsNone(second.poll(), "the second run did not wait for the first")
            self.assertTrue(os.path.exists(os.path.join(final, made[0])), "the first run's archive was taken")
        finally:
            if first.returncode is None:
                os.kill(first.pid, signal.SIGCONT)
        for proc in (first, second):
            out, err = proc.communicate(timeout=120)
            self.assertEqual((proc.returncode, out, err), (0, b"", b""))
        for name, text in log_texts().items():
            self.assertNotIn("|ERR|", text, name)
        archives = self.archives()
        self.assertEqual(len(archives), 1, archives)
        self.assertRegex(archives[0], "^" + ARCHIVE_NAME.pattern + "$")
        with zipfile.ZipFile(os.path.join(final, archives[0])) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.read("Cache/run.txt"), b"second")
            self.assertIn("Wrenfold_TasksHistory.tsv", z.namelist())

    def test_missing_application_data_folder_writes_nothing(self):
        blocker = os.path.join(self.home, "notAFolder")
        write_file(blocker, b"")
        run = self.run_wf("-zipLogs", env=self.env(XDG_DATA_HOME=blocker))
        self.assertEqual((run.code, run.out), (0, ""))
        # Only the start-up line about the options file, which cannot be had either.
        self.assertRegex(run.err, r"^ERROR - Impossible to create Directory at : [^\n]*\n$")
        self.assertEqual(os.path.getsize(blocker), 0)

    def test_exclusion_still_applies_with_logging_on(self):
        files = self.make_tree()
        self.write_options("[General]\nlogging=INFO\n")
        run = self.run_wf("-zipLogs", timeout=60)
        self.assertEqual((run.code, run.out, run.err), (0, "", ""))
        archives = self.archives()
        self.assertEqual(len(archives), 1)
        with zipfile.ZipFile(os.path.join(self.app_folder, "Final_Zip_To_Send", archives[0])) as z:
            names = z.namelist()
        self.assertNotIn("Logs/b.log", names)
        self.assertIn("Logs/Wrenfold_Desktop.log", names)
        self.assertIn("Logs/Wrenfold_zipLogs.log", names)
        self.assertNotIn("Logs/Wrenfold_Desktop_lastSession2.log", names)


if __name__ == "__main__":
    unittest.main()
