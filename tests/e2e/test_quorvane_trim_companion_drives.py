"""-quorvane_trim: the companions (sidecar, RMD) that runs killed outright left aside on a drive come
back by the next run once the drive is seen again: after it was re-plugged (an ext4 drive comes back
under another device number), after its files were numbered anew (exFAT, once the kernel forgets
them), and after it was away, or another drive of the same folders stood at its mount point, while
another run went by. Real mounts (see storage.py)."""
import os
import signal
import unittest

import storage
from trim_support import BRAW_CLIP, SIDECAR, TrimCase, red_clip
from wfe2e import wait_until

RMD = "<rmd>the clip's metadata</rmd>\n"


class CompanionOnADrive(TrimCase):
    def setUp(self):
        super().setUp()
        self.write_options("[General]\nlogging=INFO\n")
        self.listing = os.path.join(self.home, "list.txt")
        open(self.listing, "w").close()
        self.trims = 0

    def companions_left_aside(self, folder):
        """A BRAW clip and a RED clip in folder, trimmed by two runs at once that are killed outright
        while both companions are aside (a run's start puts back what a dead run left). The
        (companion, aside name, text, kind) of each."""
        os.makedirs(folder)
        self.install_sdks(braw_conf="delay_ms.trim = 60000\n")
        kinds = [("A.braw", BRAW_CLIP, "A.sidecar", "A_tempRenamed.sidecar", SIDECAR, "Sidecar"),
                 ("C_001.R3D", red_clip("delay_ms.trim = 60000\n"), "C.RMD", "C_tempRmd.RMD", RMD, "RMD")]
        left, runs = [], []
        for clip, clip_text, companion, aside, text, kind in kinds:
            for name, content in ((clip, clip_text), (companion, text)):
                with open(os.path.join(folder, name), "w") as f:
                    f.write(content)
            out = os.path.join(self.home, "killed-" + kind, "o" + os.path.splitext(clip)[1])
            run, _ = self.start_trim(kind, [self.request(os.path.join(folder, clip), out, 0, 4)])
            runs.append(run)
            aside = os.path.join(folder, aside)
            self.assertTrue(wait_until(lambda: os.path.exists(aside), run), "never moved aside")
            left.append((os.path.join(folder, companion), aside, text, kind))
        for run in runs:
            run.kill()
            run.communicate(timeout=60)
            self.assertEqual(run.returncode, -signal.SIGKILL)
        os.remove(os.path.join(self.panel, "braw-standin.conf"))
        self.assertEqual(len(self.records_left()), 2)
        return left

    def run_on_other_media(self, how):
        """A run that reads no clip of the drive: "-show_metadata" of an empty list, or a trim of a
        clip in the home folder. Its log."""
        if how == "-show_metadata":
            run = self.run_wf("-show_metadata", self.listing, os.path.join(self.home, "described.json"))
            log = "Wrenfold_show_metadata.log"
        else:
            clip = self.write("B.braw", BRAW_CLIP)
            self.trims += 1
            out = os.path.join(self.home, "b", "B%d.braw" % self.trims)
            run = self.run_wf("-quorvane_trim", self.requests([self.request(clip, out, 0, 4)]), self.results)
            self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")])
            log = "Wrenfold_quorvane_trim.log"
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertClean(run)
        return self.read_log(log)

    def assertBack(self, left, log):
        for companion, aside, text, kind in left:
            self.assertIn("%s left by an earlier run moved back : From %s to %s" % (kind, aside, companion), log)
            with open(companion) as f:
                self.assertEqual(f.read(), text)
            self.assertFalse(os.path.lexists(aside))
        self.assertEqual(self.records_left(), [])

    def test_a_killed_trims_companion_comes_back_once_its_drive_is_seen_again(self):
        """A drive holding a BRAW clip and a RED clip whose trims were killed outright while their
        companions were aside; then the drive is re-plugged, or its files are numbered anew, or it
        is away (or another drive of the same folders is at its mount point) during a run on other
        media, which keeps the records for a later run. The next run once the drive is there puts
        both companions back."""
        rows = [
            # file system, what happens to the drive, the run while it is away, the next run
            ("ext4", "re-plugged", None, "-show_metadata"),
            ("exfat", "files numbered anew", None, "-quorvane_trim"),
            ("ext4", "away", "-quorvane_trim", "-show_metadata"),
            ("exfat", "away", "-show_metadata", "-quorvane_trim"),
            ("ext4", "another drive at its mount point", "-quorvane_trim", "-quorvane_trim"),
        ]
        for kind, then, during, next_run in rows:
            with self.subTest(kind=kind, then=then):
                disk = storage.Storage(self, kind)
                folder = disk.join("DCIM")
                left = self.companions_left_aside(folder)
                if then == "re-plugged":
                    device = os.stat(folder).st_dev
                    disk.replug()
                    self.assertNotEqual(os.stat(folder).st_dev, device, "the drive came back under its number")
                elif then == "files numbered anew":
                    numbers = [os.lstat(aside).st_ino for _, aside, _, _ in left]
                    storage.drop_caches()
                    self.assertNotEqual([os.lstat(aside).st_ino for _, aside, _, _ in left], numbers,
                                        "exFAT kept its numbers")
                else:
                    disk.unmount()
                    if then == "another drive at its mount point":
                        other = storage.Storage(self, kind)
                        os.makedirs(other.join("DCIM"))
                        for name, text in (("A.braw", BRAW_CLIP), ("A.sidecar", "another card's sidecar")):
                            with open(other.join("DCIM", name), "w") as f:
                                f.write(text)
                        other.unmount()
                        other.path = disk.path
                        other.mount()
                    log = self.run_on_other_media(during)
                    for companion, aside, _, _ in left:
                        self.assertIn("Record of a file moved aside whose file is not there : kept for a later run"
                                      " : From %s to %s" % (aside, companion), log)
                    self.assertEqual(len(self.records_left()), 2)
                    if then == "another drive at its mount point":
                        self.assertEqual(sorted(os.listdir(folder)), ["A.braw", "A.sidecar"])
                        with open(os.path.join(folder, "A.sidecar")) as f:
                            self.assertEqual(f.read(), "another card's sidecar")
                        other.unmount()
                    disk.mount()
                self.assertBack(left, self.run_on_other_media(next_run))
                self.assertEqual(sorted(os.listdir(folder)), ["A.braw", "A.sidecar", "C.RMD", "C_001.R3D"])
                disk.unmount()


if __name__ == "__main__":
    unittest.main()
