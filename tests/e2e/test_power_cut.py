"""What a command reports as done, or writes before it exits with 0, survives a power cut that
comes a moment after it ended well: the drive's image is copied as it stands, nothing flushed, and
mounted in place of the drive (see storage.Storage.power_cut). On ext4 (delayed allocation: data
reaches the device only when flushed) one flush of the file system makes it durable; on exFAT
through FUSE, which passes no such flush on to its driver, each file and folder is flushed."""
import gzip
import json
import os
import subprocess
import unittest

import storage
from trim_support import BRAW_CLIP, SIDECAR, TrimCase, red_clip
from wfe2e import BIN, wait_until, write_json

PROJECT = ('<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n'
           '\t<Media ObjectUID="m1">\n\t\t<FilePath>D:/Old Media/clip.mov</FilePath>\n\t</Media>\n'
           '</PremiereData>\n')


def files_in(folder):
    """{name: bytes} of the regular files in the folder."""
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


KINDS = ("ext4", "exfat")


class PowerCut(TrimCase):
    def on_each_drive(self, job):
        """Runs job once per kind of drive, in a subtest, with self.disk mounted and self.out an
        empty folder on it."""
        for kind in KINDS:
            with self.subTest(kind):
                self.disk = storage.Storage(self, kind)
                self.out = self.disk.join("out")
                os.makedirs(self.out)
                job()

    def cut_and_compare(self):
        """Cuts the power, then asserts that the output folder holds every file it held before,
        whole; the files as they were."""
        before = files_in(self.out)
        self.disk.power_cut()
        after = files_in(self.out)
        self.assertEqual(sorted(after), sorted(before))
        for name, data in before.items():
            self.assertEqual(after[name], data, name)
        return before

    def test_a_trim_reported_done_survives(self):
        self.install_sdks()
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        red = self.write("C_001.R3D", red_clip())
        self.write("C.RMD", "rmd")

        def job():
            results = os.path.join(self.out, "results.json")
            items = [self.request(braw, os.path.join(self.out, "a.braw"), 0, 4),
                     self.request(red, os.path.join(self.out, "c.R3D"), 0, 4)]
            run = self.run_wf("-quorvane_trim", self.requests(items), results)
            self.assertEqual(run.code, 0, run.err[-3000:])
            files = self.cut_and_compare()
            self.assertEqual(self.results_in(results), [(True, "")] * 2)
            self.assertEqual(sorted(files), ["C_0-3.RMD", "C_0-3_001.R3D", "a.braw", "a.sidecar", "results.json"])

        self.on_each_drive(job)

    def test_a_companion_put_back_survives(self):
        """A clip on an exFAT drive trimmed to an output elsewhere, its RMD moved aside, the drive
        flushed while the trim runs: after a power cut a moment after the run ended well, the RMD
        is back under its own name, as the results say it was."""
        self.install_sdks()
        disk = storage.Storage(self, "exfat")
        media = disk.join("media")
        os.makedirs(media)
        opened = os.path.join(self.home, "opened")
        gate = os.path.join(self.home, "gate")
        clips = {"C_001.R3D": red_clip("signal_file.open = %s\ngate_file.open = %s\n" % (opened, gate)),
                 "C.RMD": "rmd"}
        for name, text in clips.items():
            with open(os.path.join(media, name), "w", encoding="utf-8") as f:
                f.write(text)
        items = [self.request(os.path.join(media, "C_001.R3D"), os.path.join(self.home, "out", "c.R3D"), 0, 4)]
        proc = subprocess.Popen([BIN, "-quorvane_trim", self.requests(items), self.results],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env(), cwd=self.home)
        self.assertTrue(wait_until(lambda: os.path.exists(opened), proc), "the trim never began")
        os.sync()  # the RMD aside is on the device
        with open(gate, "w"):
            pass
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(self.results_in(self.results), [(True, "")])
        disk.power_cut()
        self.assertEqual(files_in(media), {name: text.encode() for name, text in clips.items()})

    def test_a_copy_reported_done_survives(self):
        source = os.path.join(self.home, "source.mov")
        with open(source, "wb") as f:
            f.write(os.urandom(300000))

        def job():
            command = write_json(os.path.join(self.home, "copy.json"), {"G": {"internalActions": [
                {"input_file": source, "mediaStructureObject": {"outFilepath": os.path.join(self.out, "copy.mov")},
                 "dependencies": []}]}})
            results = os.path.join(self.out, "results.json")
            run = self.run_wf("-copyFiles", command, results)
            self.assertEqual(run.code, 0, run.err[-3000:])
            files = self.cut_and_compare()
            with open(results, encoding="utf-8") as f:
                self.assertTrue(json.load(f)["G"]["internalActions"][0]["success"])
            with open(source, "rb") as f:
                self.assertEqual(files["copy.mov"], f.read())

        self.on_each_drive(job)

    def test_a_string_replacement_that_ended_well_survives(self):

        def job():
            project = os.path.join(self.out, "project.prproj")
            with open(project, "wb") as f:
                f.write(gzip.compress(PROJECT.encode()))
                f.flush()
                os.fsync(f.fileno())  # the project as it was stands on the device
            run = self.run_wf("-replaceStringByAnother", project, project, "D:/Old Media", "E:/New Media")
            self.assertEqual(run.code, 0, run.err[-3000:])
            files = self.cut_and_compare()
            self.assertEqual(sorted(files), ["project.prproj"])
            self.assertIn(b"E:/New Media/clip.mov", gzip.decompress(files["project.prproj"]))

        self.on_each_drive(job)


if __name__ == "__main__":
    unittest.main()
