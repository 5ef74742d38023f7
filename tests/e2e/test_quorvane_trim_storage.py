"""-quorvane_trim on the storage media live on (exFAT, NTFS, sshfs, bindfs, an ext4 drive): the
results recognise the file their last write put at their path however the file system numbers
its files, a signal inside a rename that the file system makes of a link and an unlink leaves
results true to the files in place, and no working folder stays behind where FUSE keeps the files
it still holds open under hidden names."""
import os
import shutil
import signal
import subprocess
import threading
import time
import unittest

import storage
from trim_support import BRAW_CLIP, SIDECAR, TrimCase, program_pid, red_clip
from wfe2e import BIN, pipe_with_room_for, wait_until


class TrimOnStorage(TrimCase):
    def setUp(self):
        super().setUp()
        self.write_options("[General]\nlogging=INFO\n")
        self.install_sdks()

    def place_on(self, disk):
        """What joins names on the disk: the storage's, or the test's home for the local disk (None)."""
        return disk.join if disk else lambda *names: os.path.join(self.home, *names)

    def media_on(self, disk, clips, name="media"):
        """Writes the clips (name -> text) into a media folder on the disk (None: the local disk);
        their paths."""
        folder = self.place_on(disk)(name)
        os.makedirs(folder, exist_ok=True)
        paths = {}
        for name, text in clips.items():
            paths[name] = os.path.join(folder, name)
            with open(paths[name], "w", encoding="utf-8") as f:
                f.write(text)
        return paths

    @staticmethod
    def text_of(path):
        """The text of the file at path; empty while there is none."""
        try:
            with open(path) as f:
                return f.read()
        except OSError:
            return ""

    def trim_both_kinds_on(self, disk):
        """A Blackmagic RAW and a RED request with their clips, companions, outputs and results on
        the disk; asserts that both are reported and their files in place, the clips untouched."""
        clips = self.media_on(disk, {"A.braw": BRAW_CLIP, "A.sidecar": SIDECAR, "C_001.R3D": red_clip(),
                                     "C.RMD": "rmd"})
        items = [self.request(clips["A.braw"], disk.join("out", "a.braw"), 0, 4),
                 self.request(clips["C_001.R3D"], disk.join("out", "c.R3D"), 0, 4)]
        results = disk.join("results.json")
        run = self.run_wf("-quorvane_trim", self.requests(items), results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual(self.results_in(results), [(True, "")] * 2)
        self.assertEqual(sorted(os.listdir(disk.join("out"))), ["C_0-3.RMD", "C_0-3_001.R3D", "a.braw", "a.sidecar"])
        self.assertEqual(sorted(os.listdir(disk.join("media"))), sorted(clips))

    def test_results_on_exfat_recognise_their_own_file_when_the_kernel_forgets_it(self):
        """Four RED requests with clips, outputs and results on exFAT, the kernel made to forget
        its files all along the run (exFAT then numbers them anew): every request is reported and
        its files kept."""
        disk = storage.Storage(self, "exfat")
        clip = self.media_on(disk, {"C_001.R3D": red_clip("delay_ms.trim = 40\n"), "C.RMD": "rmd"})["C_001.R3D"]
        items = [self.request(clip, disk.join("out%d" % i, "o.R3D"), 4 * i, 4 * i + 6) for i in range(4)]
        results = disk.join("results.json")
        running = threading.Event()
        running.set()

        def forget():
            while running.is_set():
                storage.drop_caches()
                time.sleep(0.05)
        dropper = threading.Thread(target=forget)
        dropper.start()
        try:
            run = self.run_wf("-quorvane_trim", self.requests(items), results)
        finally:
            running.clear()
            dropper.join()
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual(self.results_in(results), [(True, "")] * 4)
        for i in range(4):
            first = 4 * i
            self.assertEqual(sorted(os.listdir(disk.join("out%d" % i))),
                             ["C_%d-%d.RMD" % (first, first + 5), "C_%d-%d_001.R3D" % (first, first + 5)])
        self.assertNotIn("taken back", self.read_log("Wrenfold_quorvane_trim.log"))

    def test_results_on_sshfs_recognise_their_own_file_though_a_link_has_a_number_of_its_own(self):
        """A Blackmagic RAW and a RED request with everything on sshfs, where a rename that may
        replace nothing is a link (of a number of its own) and an unlink: both are reported."""
        self.trim_both_kinds_on(storage.Storage(self, "sshfs"))
        self.assertNotIn("taken back", self.read_log("Wrenfold_quorvane_trim.log"))

    def test_a_file_saved_at_the_results_path_between_two_writes_stays(self):
        """On an ext4 drive another program deletes the results between two writes and saves a file
        of its own there, which ext4 would give the deleted file's number: that file stays, and the
        writes that find it fail as an unwritable results file does."""
        disk = storage.Storage(self, "ext4")
        opened = os.path.join(self.home, "opened")
        gate = os.path.join(self.home, "gate")
        braw = self.write("A.braw", BRAW_CLIP)
        red = self.write("C_001.R3D", red_clip("signal_file.open = %s\ngate_file.open = %s\n" % (opened, gate)))
        results = disk.join("results.json")
        items = [self.request(braw, disk.join("a.braw"), 0, 4), self.request(red, disk.join("c.R3D"), 0, 4)]
        proc = subprocess.Popen([BIN, "-quorvane_trim", self.requests(items), results], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env(), cwd=self.home)
        try:
            first = wait_until(lambda: os.path.exists(opened) and self.results_in(results) == [(True, "")], proc)
            self.assertTrue(first, "the first result never came")
            os.remove(results)
            with open(results, "w") as f:
                f.write("the user's")
            with open(gate, "w"):
                pass
            proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(proc.returncode, 0)
        with open(results) as f:
            self.assertEqual(f.read(), "the user's")
        # The second request's files went back with the write that could not report them.
        self.assertEqual(sorted(n for n in os.listdir(disk.path) if n != "lost+found"), ["a.braw", "results.json"])

    def test_a_signal_inside_a_linked_rename_leaves_results_true_to_the_files_in_place(self):
        """Where the file system cannot rename without replacing (renameat2 refused by strace, as
        NFS, ntfs-3g, sshfs and bindfs refuse it) the results take their name by a link and an
        unlink; SIGTERM between the two (the link held three seconds): the results that stand
        report exactly the files in place."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        kinds = [("BRAW", {"A.braw": BRAW_CLIP, "A.sidecar": SIDECAR}, "A.braw", "o.braw", ["o.braw", "o.sidecar"]),
                 ("RED", {"C_001.R3D": red_clip(), "C.RMD": "rmd"}, "C_001.R3D", "o.R3D",
                  ["C_0-3.RMD", "C_0-3_001.R3D"])]
        for kind, clips, clip, output, made in kinds:
            with self.subTest(kind):
                for name, text in clips.items():
                    self.write(name, text)
                folder = os.path.join(self.home, kind)
                os.makedirs(folder)
                items = [self.request(os.path.join(self.media, clip), os.path.join(folder, output), 0, 4)]
                tracer, results = self.start_trim(
                    kind, items, ["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null",
                                  "-e", "trace=link,renameat2", "-e", "inject=renameat2:error=EINVAL",
                                  "-e", "inject=link:delay_exit=3000000"],
                    self.env(ASAN_OPTIONS="detect_leaks=0"))
                pid = program_pid(tracer)
                self.assertTrue(wait_until(lambda: os.path.exists(results), tracer), "the results never came")
                os.kill(pid, signal.SIGTERM)
                tracer.communicate(timeout=60)
                self.assertEqual(tracer.returncode, -signal.SIGTERM)
                reported = self.results_in(results)
                self.assertIn(reported, ([], [(True, "")]))
                self.assertEqual(sorted(os.listdir(folder)), made if reported else [])
                self.assertTrue(set(clips) <= set(os.listdir(self.media)))

    def test_a_trim_ended_inside_the_sdks_write_leaves_nothing_of_the_run(self):
        """SIGTERM or SIGINT while the SDK's thread holds its clip open in the working folder, on
        every drive: FUSE keeps a file unlinked while open under a ".fuse_hidden" name, which would
        hold the folder, so the clean-up lets the process's descriptors on it go first. The clip's
        folder is left as it was, with results that claim nothing, and neither the working folder
        nor the folders the run made for the output stay."""
        signalled, gate = os.path.join(self.home, "inside"), os.path.join(self.home, "gate")
        self.install_sdks(braw_conf="signal_file.write = %s\ngate_file.write = %s\n" % (signalled, gate))
        # kind, the clip and its companion, the clip's name, the output's
        kinds = [("BRAW", {"A.braw": BRAW_CLIP, "A.sidecar": SIDECAR}, "A.braw", "o.braw"),
                 ("RED", {"C_001.R3D": red_clip("signal_file.trim = %s\ngate_file.trim = %s\n" % (signalled, gate)),
                          "C.RMD": "rmd"}, "C_001.R3D", "o.R3D")]
        for drive in (*storage.FUSE_KINDS, "ext4"):
            disk = storage.Storage(self, drive)
            for sig in (signal.SIGTERM, signal.SIGINT):
                for kind, clips, clip, output in kinds:
                    with self.subTest(drive=drive, signal=sig.name, kind=kind):
                        media = self.media_on(disk, clips, "media-%s-%s" % (kind, sig.name))
                        folder = os.path.dirname(media[clip])
                        made = disk.join("made-%s-%s" % (kind, sig.name))
                        results = os.path.join(folder, "results.json")
                        items = [self.request(media[clip], os.path.join(made, "deep", output), 0, 4)]
                        # Room for the progress lines before the hold.
                        self.end_when_held(["-quorvane_trim", self.requests(items), results],
                                           lambda: os.path.exists(signalled), sig,
                                           pipe=pipe_with_room_for(b"x" * 2048))
                        os.remove(signalled)
                        self.assertFalse(os.path.exists(made), os.listdir(made) if os.path.exists(made) else "")
                        self.assertEqual(sorted(set(os.listdir(folder)) - {"results.json"}), sorted(clips))
                        self.assertNotIn(True, [success for success, _ in self.results_in(results)])
                        for name, text in clips.items():
                            with open(os.path.join(folder, name)) as f:
                                self.assertEqual(f.read(), text, name)

    def test_a_trim_ended_while_its_placed_clip_is_open_leaves_no_folder_it_made(self):
        """SIGTERM or SIGINT while the process holds the trimmed clip open at its final name: the
        Blackmagic RAW SDK reading the new clip (its read held by strace), or the flush before the
        results on FUSE (its fsync held). The clean-up lets the process's descriptors on the clip go
        before it removes it, so that no ".fuse_hidden" name keeps the folders the run made."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        # kind, the clip and its companion, the clip's name, the output's, the placed clip's, the
        # call held on it
        kinds = [("BRAW", {"A.braw": BRAW_CLIP, "A.sidecar": SIDECAR}, "A.braw", "o.braw", "o.braw", "read"),
                 ("RED", {"C_001.R3D": red_clip(), "C.RMD": "rmd"}, "C_001.R3D", "o.R3D", "C_0-3_001.R3D",
                  "fsync")]
        for drive in (*storage.FUSE_KINDS, "local"):
            disk = storage.Storage(self, drive) if drive != "local" else None
            for sig in (signal.SIGTERM, signal.SIGINT):
                for kind, clips, clip, output, placed, call in kinds:
                    # The local disk is flushed as a whole (syncfs): no fsync opens the clip there.
                    if drive == "local" and call == "fsync":
                        continue
                    with self.subTest(drive=drive, signal=sig.name, kind=kind):
                        name = "%s-%s-%s" % (drive, kind, sig.name)
                        media = self.media_on(disk, clips, "media-" + name)
                        made = self.place_on(disk)("made-" + name)
                        log = os.path.join(self.home, name + ".strace")
                        items = [self.request(media[clip], os.path.join(made, "deep", output), 0, 4)]
                        tracer, results = self.start_trim(
                            name, items, ["strace", "-f", "-qq", "-o", log, "-P", os.path.join(made, "deep", placed),
                                          "-e", "trace=" + call, "-e", "inject=%s:delay_exit=2000000" % call],
                            self.env(ASAN_OPTIONS="detect_leaks=0"))
                        pid = program_pid(tracer)
                        held = wait_until(lambda: "(DELAYED)" in self.text_of(log), tracer)
                        os.kill(pid, sig)
                        tracer.communicate(timeout=60)
                        self.assertTrue(held, "never held in the %s of the placed clip" % call)
                        self.assertFalse(os.path.exists(made), os.listdir(made) if os.path.exists(made) else "")
                        self.assertNotIn(True, [success for success, _ in self.results_in(results)])
                        folder = os.path.dirname(media[clip])
                        for n, text in clips.items():
                            with open(os.path.join(folder, n)) as f:
                                self.assertEqual(f.read(), text, n)

    def test_companions_copied_unchanged_keep_their_date(self):
        """A sidecar and an RMD dated 2020, copied unchanged beside their trimmed clips, keep that
        date on the local disk, exFAT and bindfs (which drop or restamp a time set carelessly); a
        sidecar rewritten with a new timecode is new content, dated by its writing."""
        dated = 1591012800  # 2020-06-01 12:00:00 UTC
        for drive in ("local", "exfat", "bindfs"):
            with self.subTest(drive):
                disk = storage.Storage(self, drive) if drive != "local" else None
                where = self.place_on(disk)
                clips = self.media_on(disk, {"A.braw": BRAW_CLIP, "A.sidecar": SIDECAR, "C_001.R3D": red_clip(),
                                             "C.RMD": "rmd"})
                for companion in ("A.sidecar", "C.RMD"):
                    os.utime(clips[companion], (dated, dated))
                items = [self.request(clips["A.braw"], where("out", "same.braw"), 0, 4),
                         self.request(clips["A.braw"], where("out", "later.braw"), 24, 28),
                         self.request(clips["C_001.R3D"], where("out", "c.R3D"), 0, 4)]
                started = time.time()
                run = self.run_wf("-quorvane_trim", self.requests(items), where("results.json"))
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertEqual(self.results_in(where("results.json")), [(True, "")] * 3)
                for companion in ("same.sidecar", "C_0-3.RMD"):
                    self.assertEqual(os.stat(where("out", companion)).st_mtime, dated, companion)
                self.assertGreaterEqual(os.stat(where("out", "later.sidecar")).st_mtime, int(started) - 2)

    def test_a_trim_on_fuse_storage_leaves_no_working_folder(self):
        """ntfs-3g, sshfs and bindfs keep a file unlinked while open under a ".fuse_hidden" name:
        the placement of the trimmed clip holds no file open, so the working folder goes."""
        for kind in ("ntfs", "sshfs", "bindfs"):
            with self.subTest(kind):
                self.trim_both_kinds_on(storage.Storage(self, kind))


if __name__ == "__main__":
    unittest.main()
