"""-quorvane_trim: Blackmagic RAW and RED trims through the stand-in SDKs, progress lines,
results file, sidecar and RMD handling, failures."""
import json
import os
import random
import shutil
import signal
import subprocess
import time
import unittest

from trim_support import BRAW_CLIP, SIDECAR, TrimCase, header, red_clip
from wfe2e import BIN, pipe_with_room_for, wait_until


class QuorvaneTrim(TrimCase):
    def test_braw_red_and_other_requests_in_one_run(self):
        self.install_sdks()
        self.write_options("[General]\nlogging=INFO\n")
        braw = self.write("A001.braw", BRAW_CLIP)
        self.write("A001.sidecar", SIDECAR)
        red = self.write("A001_C002_0101XY_001.R3D", red_clip())
        self.write("A001_C002_0101XY.RMD", "rmd of the clip")
        mov = self.write("clip.mov", "not a clip")
        existing = os.path.join(self.home, "existing.braw")
        with open(existing, "w") as f:
            f.write("keep me")
        braw_out = os.path.join(self.home, "out", "A001_trim.braw")
        red_out = os.path.join(self.home, "red", "new", "A001.R3D")
        run = self.run_wf("-quorvane_trim", self.requests([
            self.request(braw, braw_out, 24, 48),
            self.request(red, red_out, 10, 20),
            self.request(mov, os.path.join(self.home, "out", "clip.mov"), 0, 5),
            self.request(braw, existing, 0, 24),
        ]), self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertClean(run)

        lines = run.out.splitlines()
        progress = {}
        for line in lines:
            self.assertTrue(line.startswith('<<{"currentFileIndex": ') and line.endswith("}>>"), line)
            index, value = json.loads(line[2:-2]).values()
            self.assertGreaterEqual(value, progress.get(index, 0.0))
            progress[index] = value
        self.assertEqual(sorted(progress), [0, 1, 3])
        self.assertAlmostEqual(progress[0], 38.0952, places=4)
        self.assertAlmostEqual(progress[1], 53.9683, places=4)
        self.assertEqual(lines[-1], '<<{"currentFileIndex": 3,"progress": 92.0635}>>')

        red_found = os.path.join(self.home, "red", "new", "A001_C002_0101XY_10-19_001.R3D")
        results = self.read_results()
        self.assertEqual([[key for key, _ in entry] for entry in results],
                         [["input_file", "output_file", "success", "details", "finalTrimmedFilepath"]] * 4)
        self.assertEqual([dict(entry) for entry in results], [
            {"input_file": braw, "output_file": braw_out, "success": True, "details": "",
             "finalTrimmedFilepath": braw_out},
            {"input_file": red, "output_file": red_out, "success": True, "details": "",
             "finalTrimmedFilepath": red_found},
            {"input_file": mov, "output_file": os.path.join(self.home, "out", "clip.mov"), "success": False,
             "details": "Unknown format", "finalTrimmedFilepath": ""},
            {"input_file": braw, "output_file": existing, "success": False,
             "details": "Output Filepath already exists", "finalTrimmedFilepath": existing},
        ])
        with open(existing) as f:
            self.assertEqual(f.read(), "keep me")

        new_braw = header(braw_out)
        self.assertEqual((new_braw["frame_count"], new_braw["start_timecode"]), ("24", "01:00:01:00"))
        with open(os.path.join(self.home, "out", "A001_trim.sidecar")) as f:
            self.assertEqual(f.read(), SIDECAR.replace("01:00:00:00", "01:00:01:00"))
        new_red = header(red_found)
        self.assertEqual((new_red["frame_count"], new_red["start_timecode"]), ("10", "10:00:00:10"))
        with open(red_found, "rb") as f:
            self.assertTrue(f.read().endswith(b"f10.f11.f12.f13.f14.f15.f16.f17.f18.f19."))
        with open(os.path.join(self.home, "red", "new", "A001_C002_0101XY_10-19.RMD")) as f:
            self.assertEqual(f.read(), "rmd of the clip")

        self.assertEqual(sorted(os.listdir(self.media)),
                         ["A001.braw", "A001.sidecar", "A001_C002_0101XY.RMD", "A001_C002_0101XY_001.R3D",
                          "clip.mov"])
        with open(os.path.join(self.media, "A001.sidecar")) as f:
            self.assertEqual(f.read(), SIDECAR)

        # Each SDK loaded once, the Blackmagic RAW one released first.
        log = self.read_log("Wrenfold_quorvane_trim.log")
        self.assertEqual([log.count(text) for text in ("BRAW Initialized", "R3D Initialized")], [1, 1])
        self.assertLess(log.index("BM Lib Released"), log.index("Releasing R3D Lib"))

        # The SDKs read the new clips back with these counts and timecodes.
        listing = os.path.join(self.home, "list.txt")
        with open(listing, "w") as f:
            f.write(braw_out + "\n" + red_found + "\n")
        described = os.path.join(self.home, "described.json")
        run = self.run_wf("-show_metadata", listing, described)
        self.assertEqual(run.code, 0, run.err[-3000:])
        with open(described, encoding="utf-8") as f:
            clips = json.load(f)
        self.assertEqual([(clips[p]["metadata"]["timecode"], clips[p]["Streams"][0]["nb_frames"])
                          for p in (braw_out, red_found)], [("01:00:01:00", 24), ("10:00:00:10", 10)])

    def test_failures_before_any_trim(self):
        braw = self.write("A001.braw", BRAW_CLIP)
        red = self.write("B.R3D", red_clip())
        cases = [
            ("no Blackmagic RAW library", [self.request(braw, braw + ".out", 0, 1)], 254,
             "Impossible to init BMD ! Code Err : 1"),
            ("no RED library", [self.request(red, red + ".out", 0, 1)], 254, "Impossible to init R3D ! Code Err : 1"),
            ("input not a string", [{"input_file": 1}], 255,
             "Error Reading Json : Object at index 0 and key : input_file : Error Syntax"),
            ("not an array", {"input_file": braw}, 255, "Error Reading Json : Json should be an Array"),
        ]
        for name, items, code, err in cases:
            with self.subTest(name):
                run = self.run_wf("-quorvane_trim", self.requests(items), self.results)
                self.assertEqual((run.code, run.err, run.out), (code, err, ""))
                self.assertFalse(os.path.exists(self.results))

    def test_paths_must_be_absolute_and_nothing_is_made_for_others(self):
        self.install_sdks()
        braw = self.write("A001.braw", BRAW_CLIP)
        self.write("A001.sidecar", SIDECAR)
        run = self.run_wf("-quorvane_trim", self.requests([
            self.request(braw, "C:\\out\\A.braw", 0, 4),
            self.request("media/A001.braw", os.path.join(self.home, "o", "A.braw"), 0, 4),
        ]), self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual([entry["details"] for entry in self.read_results(ordered=False)],
                         ["Path is not absolute : C:\\out\\A.braw", "Path is not absolute : media/A001.braw"])
        self.assertEqual(sorted(os.listdir(self.home)), ["data", "media", "requests.json", "results.json"])
        self.assertEqual(sorted(os.listdir(self.media)), ["A001.braw", "A001.sidecar"])

    def test_results_are_rewritten_at_most_every_250_ms_and_at_the_end(self):
        self.write_options("[General]\nlogging=INFO\n")
        run = self.run_wf("-quorvane_trim", self.requests([]), self.results)
        self.assertEqual((run.code, self.read_results(ordered=False)), (0, []))

        mov = self.write("clip.mov", "x")
        run = self.run_wf("-quorvane_trim", self.requests([self.request(mov, mov + ".out", 0, 1)] * 300),
                          self.results)
        self.assertEqual(run.code, 0)
        self.assertEqual(len(self.read_results(ordered=False)), 300)
        writes = self.read_log("Wrenfold_quorvane_trim.log").count("Writing JSON Output")
        self.assertGreaterEqual(writes, 2)
        self.assertLess(writes, 20)
        self.assertEqual([n for n in os.listdir(self.home) if n.startswith(".")], [])

    def test_user_files_at_the_destination_are_kept_and_fifos_refused_at_once(self):
        self.install_sdks()
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        red = self.write("C.R3D", red_clip())
        self.write("C.RMD", "rmd of C")
        out = os.path.join(self.home, "out")
        out2 = os.path.join(self.home, "out2")
        os.makedirs(out)
        os.makedirs(out2)
        for folder, name in ((out, "B.sidecar"), (out2, "C_0-9.RMD")):
            with open(os.path.join(folder, name), "w") as f:
                f.write("the user's own")
        # A FIFO as the clip, as a sidecar and as an RMD: no open may block on it.
        fifo_clip = os.path.join(self.media, "F.braw")
        os.mkfifo(fifo_clip)
        fifo_sidecar_clip = self.write("G.braw", BRAW_CLIP)
        os.mkfifo(os.path.join(self.media, "G.sidecar"))
        fifo_rmd_clip = self.write("H.R3D", red_clip())
        os.mkfifo(os.path.join(self.media, "H.RMD"))
        cases = [
            ("sidecar at the destination", self.request(braw, os.path.join(out, "B.braw"), 0, 4),
             "Output Filepath already exists"),
            ("RMD at the destination", self.request(red, os.path.join(out2, "C.R3D"), 0, 10),
             "Impossible to move RMD file to new location"),
            ("FIFO as clip", self.request(fifo_clip, os.path.join(out, "F.braw"), 0, 4), "Unknown format"),
            ("FIFO as sidecar", self.request(fifo_sidecar_clip, os.path.join(out, "G.braw"), 0, 4),
             "Impossible to move Sidecar File to temp destination"),
            ("FIFO as RMD", self.request(fifo_rmd_clip, os.path.join(out, "H.R3D"), 0, 4),
             "Impossible to move RMD File to temp destination"),
        ]
        run = self.run_wf("-quorvane_trim", self.requests([item for _, item, _ in cases]), self.results, timeout=60)
        self.assertEqual(run.code, 0, run.err[-3000:])
        for (name, _, details), entry in zip(cases, self.read_results(ordered=False)):
            with self.subTest(name):
                self.assertEqual((entry["success"], entry["details"]), (False, details))
        for folder, name in ((out, "B.sidecar"), (out2, "C_0-9.RMD")):
            with open(os.path.join(folder, name)) as f:
                self.assertEqual(f.read(), "the user's own")
        self.assertEqual(sorted(os.listdir(out)), ["B.sidecar"])
        self.assertEqual(sorted(os.listdir(self.media)),
                         ["A.braw", "A.sidecar", "C.R3D", "C.RMD", "F.braw", "G.braw", "G.sidecar", "H.R3D", "H.RMD"])

    def test_failed_flushes_leave_no_clip_and_free_nothing_a_job_may_call(self):
        self.write_options("[General]\nlogging=INFO\n")
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        out = os.path.join(self.home, "o.braw")
        cases = [
            # The trim's own flush fails: its job ends when flushed again, and what it wrote goes.
            ("trim", "fail.Codec.FlushJobs = 0x80000008 x1\nhold.trim = flush\n", False,
             "Error - Final Result Code is : 1 - Incorrect function."),
            # Every flush fails, the manager's release included: the job is waited for while it
            # reports, and the release keeps what a job may call.
            ("release", "fail.Codec.FlushJobs = 0x80000008\ndelay_ms.trim = 300\n", True,
             "Error - Final Result Code is : 1 - Incorrect function."),
        ]
        for name, conf, release_fails, details in cases:
            with self.subTest(name):
                self.install_sdks(braw_conf=conf)
                run = self.run_wf("-quorvane_trim", self.requests([self.request(braw, out, 0, 48)]), self.results,
                                  timeout=120)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertClean(run)
                entry = self.read_results(ordered=False)[0]
                self.assertEqual((entry["success"], entry["details"]), (False, details))
                self.assertFalse(os.path.exists(out))
                self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar"])
                values = [json.loads(line[2:-2])["progress"] for line in run.out.splitlines()]
                self.assertEqual(values, sorted(values))
                self.assertEqual(values[-1], 100)
                log = self.read_log("Wrenfold_quorvane_trim.log")
                self.assertEqual("FlushJobs failed on Release" in log, release_fails)

    def test_files_left_aside_by_a_killed_run_come_back_at_the_next_run_of_any_clip(self):
        self.write_options("[General]\nlogging=INFO\n")
        self.install_sdks(braw_conf="delay_ms.trim = 20000\n")
        d = self.write("D.braw", BRAW_CLIP)
        self.write("D.sidecar", SIDECAR)
        e = self.write("E.braw", BRAW_CLIP)
        aside = os.path.join(self.media, "D_tempRenamed.sidecar")
        records = os.path.join(self.data_home, "Quorvane", "Wrenfold", "Moved_Aside")
        listing = os.path.join(self.home, "list.txt")
        with open(listing, "w") as f:
            f.write(d + "\n")

        def kill_mid_trim():
            self.kill_during_trim([self.request(d, os.path.join(self.home, "o.braw"), 0, 4)], aside, signal.SIGKILL)
            self.assertEqual(sorted(os.listdir(self.media)), ["D.braw", "D_tempRenamed.sidecar", "E.braw"])
            self.assertEqual(len(os.listdir(records)), 1)

        put_back = "  - Sidecar left by an earlier run moved back : From %s to %s" % (aside, self.sidecar(d))
        self.install_sdks()
        # Another command that reads clips: the sidecar is back before the clip is read.
        kill_mid_trim()
        run = self.run_wf("-show_metadata", listing, os.path.join(self.home, "described.json"))
        self.assertEqual(run.code, 0, run.err[-3000:])
        log = self.read_log("Wrenfold_show_metadata.log")
        self.assertIn(put_back, log)
        self.assertLess(log.index(put_back), log.index("BRAW Initialized"))
        # A trim of another clip (itself killed) puts the sidecar back first; the RMD it leaves
        # aside comes back with the next trim, of a third clip.
        self.install_sdks(braw_conf="delay_ms.trim = 20000\n")
        kill_mid_trim()
        red = self.write("C_001.R3D", red_clip("delay_ms.trim = 2000\n"))
        self.write("C.RMD", "rmd")
        rmd_aside = os.path.join(self.media, "C_tempRmd.RMD")
        self.kill_during_trim([self.request(red, os.path.join(self.home, "r", "o.R3D"), 0, 40)], rmd_aside,
                              signal.SIGKILL)
        self.assertIn(put_back, self.read_log("Wrenfold_quorvane_trim.log"))
        self.assertEqual(sorted(os.listdir(self.media)),
                         ["C_001.R3D", "C_tempRmd.RMD", "D.braw", "D.sidecar", "E.braw"])
        self.assertEqual(len(self.record_texts("wrenfold moved aside 3")), 1)  # the RMD's
        self.install_sdks()
        run = self.run_wf("-quorvane_trim", self.requests([self.request(e, os.path.join(self.home, "e.braw"), 0, 4)]),
                          self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertIn("RMD left by an earlier run moved back : From %s to %s" % (
            rmd_aside, os.path.join(self.media, "C.RMD")), self.read_log("Wrenfold_quorvane_trim.log"))
        os.remove(red)
        os.remove(os.path.join(self.media, "C.RMD"))
        self.assertEqual(sorted(os.listdir(self.media)), ["D.braw", "D.sidecar", "E.braw"])
        with open(self.sidecar(d)) as f:
            self.assertEqual(f.read(), SIDECAR)
        self.assertEqual(os.listdir(records), [])

        # A record whose files no longer match is dropped, and nothing is moved.
        self.install_sdks(braw_conf="delay_ms.trim = 20000\n")
        kill_mid_trim()
        os.rename(aside, self.sidecar(d))
        with open(aside, "w") as f:
            f.write("another file")
        self.install_sdks()
        run = self.run_wf("-show_metadata", listing, os.path.join(self.home, "described.json"))
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertIn("Record of a file moved aside no longer matches its files : dropped : From " + aside,
                      self.read_log("Wrenfold_show_metadata.log"))
        self.assertEqual(os.listdir(records), [])
        with open(aside) as f:
            self.assertEqual(f.read(), "another file")

    def test_two_runs_of_one_clip_take_turns(self):
        # The first run trims slowly with the clip's companion aside; the second starts 0.5 s
        # later, waits for the first, then trims with the companion back in place.
        self.install_sdks(braw_conf="delay_ms.trim = 2000\n")
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        red = self.write("C_001.R3D", red_clip("delay_ms.trim = 200\n"))
        self.write("C.RMD", "rmd of C")
        cases = [
            ("braw", braw, "A_tempRenamed.sidecar", lambda n: os.path.join(self.home, n, "A.braw"),
             lambda n: (os.path.join(self.home, n, "A.sidecar"), SIDECAR)),
            ("red", red, "C_tempRmd.RMD", lambda n: os.path.join(self.home, n, "C.R3D"),
             lambda n: (os.path.join(self.home, n, "C_0-9.RMD"), "rmd of C")),
        ]
        for kind, clip, aside, output, companion in cases:
            with self.subTest(kind):
                runs = []
                for n in ("first", "second"):
                    os.makedirs(os.path.join(self.home, kind + n))
                    runs.append(self.start_trim(kind + n, [self.request(clip, output(kind + n), 0, 10)]))
                    if n == "first":
                        deadline = time.monotonic() + 60
                        while not os.path.exists(os.path.join(self.media, aside)) and time.monotonic() < deadline:
                            time.sleep(0.01)
                        time.sleep(0.5)
                for (proc, results), n in zip(runs, ("first", "second")):
                    out, err = proc.communicate(timeout=120)
                    self.assertEqual(proc.returncode, 0, err[-3000:])
                    with open(results, encoding="utf-8") as f:
                        entry = json.load(f)[0]
                    self.assertEqual((entry["success"], entry["details"]), (True, ""), n)
                    path, text = companion(kind + n)
                    with open(path) as f:
                        self.assertEqual(f.read(), text, n)
                self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar", "C.RMD", "C_001.R3D"])
                with open(self.sidecar(braw)) as f:
                    self.assertEqual(f.read(), SIDECAR)
                self.assertEqual(self.records_left(), [])

    def test_records_that_name_no_companion_and_its_aside_name_move_nothing(self):
        docs = os.path.join(self.home, "Documents")
        other = os.path.join(self.home, "other")
        os.makedirs(docs)
        os.makedirs(other)
        thesis = os.path.join(docs, "thesis.txt")
        with open(thesis, "w") as f:
            f.write("my thesis")
        m = lambda name: os.path.join(self.media, name)
        for path in (m("A_other.sidecar"), m("C_tempRenamed.sidecar"), m("D_tempRenamed.sidecar"),
                     m("E_tempRenamed.sidecar"), os.path.join(other, "A_tempRenamed.sidecar")):
            with open(path, "w") as f:
                f.write("settings")
        os.symlink(thesis, m("B_tempRenamed.sidecar"))
        os.symlink(os.path.join(docs, "new.txt"), m("C.sidecar"))
        cases = [
            # (what, kind, original, aside, file whose device and inode the record gives)
            ("a user's file as the aside file", "Sidecar", m("A.sidecar"), thesis, thesis),
            ("a pair in two folders", "Sidecar", m("A.sidecar"), os.path.join(other, "A_tempRenamed.sidecar"), None),
            ("another aside name", "Sidecar", m("A.sidecar"), m("A_other.sidecar"), None),
            ("the names of the other kind", "RMD", m("E.sidecar"), m("E_tempRenamed.sidecar"), None),
            ("a relative original", "Sidecar", "media/E.sidecar", "media/E_tempRenamed.sidecar",
             m("E_tempRenamed.sidecar")),
            ("a link as the aside file", "Sidecar", m("B.sidecar"), m("B_tempRenamed.sidecar"), thesis),
            ("a link as the original", "Sidecar", m("C.sidecar"), m("C_tempRenamed.sidecar"), None),
        ]
        os.makedirs(self.records)
        for i, (_, kind, original, aside, identity) in enumerate(cases + [
                ("a sidecar and its aside name", "Sidecar", m("D.sidecar"), m("D_tempRenamed.sidecar"), None)]):
            st = os.stat(identity or aside)
            with open(os.path.join(self.records, "%d-1.record" % (100 + i)), "w") as f:
                f.write("wrenfold moved aside 1\n%s\n%s\n%s\n%d %d\n" % (kind, original, aside, st.st_dev, st.st_ino))

        def files():
            found = {}
            for root, _, names in os.walk(self.home):
                for name in names:
                    path = os.path.join(root, name)
                    found[path] = os.readlink(path) if os.path.islink(path) else open(path, "rb").read()
            return {p: v for p, v in found.items() if not p.startswith(self.data_home)}

        listing = os.path.join(self.home, "list.txt")
        open(listing, "w").close()
        before = files()
        self.write_options("[General]\nlogging=INFO\n")
        run = self.run_wf("-show_metadata", listing, os.path.join(self.home, "described.json"))
        self.assertEqual(run.code, 0, run.err[-3000:])
        after = files()
        del after[os.path.join(self.home, "described.json")]
        # Only the sidecar of the last record, the one a trim writes, is back.
        before[m("D.sidecar")] = before.pop(m("D_tempRenamed.sidecar"))
        self.assertEqual(after, before)
        self.assertEqual(os.listdir(self.records), [])
        log = self.read_log("Wrenfold_show_metadata.log")
        for what, kind, original, aside, _ in cases:
            with self.subTest(what):
                self.assertIn("dropped : From %s to %s" % (aside, original), log)

    def test_runs_killed_at_any_point_leave_nothing_aside_for_the_next_one(self):
        seed = random.randrange(1 << 30)
        rng = random.Random(seed)
        self.install_sdks(braw_conf="delay_ms.trim = 200\n")
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        # A whole run gives the span of the points to kill at.
        started = time.monotonic()
        proc, _ = self.start_trim("whole", [self.request(braw, os.path.join(self.home, "whole.braw"), 0, 4)])
        proc.communicate(timeout=60)
        span = time.monotonic() - started
        for i in range(20):
            proc, _ = self.start_trim("killed", [self.request(braw, os.path.join(self.home, "o%d.braw" % i), 0, 4)])
            time.sleep(rng.uniform(0.0, span))
            proc.kill()
            proc.communicate(timeout=60)
        # A run killed between writing its record and naming it leaves it under a hidden name.
        os.makedirs(self.records, exist_ok=True)
        with open(os.path.join(self.records, ".12780-2"), "w") as f:
            f.write("wrenfold moved aside 1\nSidecar\n%s\n%s\n1 2\n" % (self.sidecar(braw), braw[:-5] +
                                                                       "_tempRenamed.sidecar"))
        run = self.run_wf("-quorvane_trim", self.requests([self.request(braw, os.path.join(self.home, "last.braw"), 0, 4)]),
                          self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")],
                         "seed %d" % seed)
        self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar"], "seed %d" % seed)
        with open(self.sidecar(braw)) as f:
            self.assertEqual(f.read(), SIDECAR)
        self.assertEqual(self.records_left(), [], "seed %d" % seed)

    def test_every_ending_signal_puts_the_sidecar_back_and_a_closed_pipe_ends_nothing(self):
        self.install_sdks(braw_conf="delay_ms.trim = 20000\n")
        braw = self.write("A001.braw", BRAW_CLIP)
        self.write("A001.sidecar", SIDECAR)
        aside = os.path.join(self.media, "A001_tempRenamed.sidecar")
        for sig in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU,
                    signal.SIGVTALRM, signal.SIGPROF):
            with self.subTest(sig.name):
                self.kill_during_trim([self.request(braw, os.path.join(self.home, "o.braw"), 0, 4)], aside, sig)
                self.assertEqual(sorted(os.listdir(self.media)), ["A001.braw", "A001.sidecar"])
                # The file is back: its record went with it.
                self.assertEqual(os.listdir(os.path.join(self.data_home, "Quorvane", "Wrenfold", "Moved_Aside")), [])

        # The panel closes the progress pipe: the trim goes on and ends as usual.
        self.install_sdks(braw_conf="delay_ms.trim = 300\n")
        out = os.path.join(self.home, "o.braw")
        proc = self.start_and_wait_aside([self.request(braw, out, 0, 48)], aside)
        proc.stdout.close()
        proc.stderr.read()
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")])
        self.assertEqual(sorted(os.listdir(self.media)), ["A001.braw", "A001.sidecar"])
        self.assertTrue(os.path.exists(os.path.join(self.home, "o.sidecar")))

    def test_a_run_killed_during_a_slow_trim_leaves_sidecar_and_rmd_in_place(self):
        self.install_sdks(braw_conf="delay_ms.trim = 20000\n")
        braw = self.write("A001.braw", BRAW_CLIP)
        self.write("A001.sidecar", SIDECAR)
        self.kill_during_trim([self.request(braw, os.path.join(self.home, "o.braw"), 0, 4)],
                              os.path.join(self.media, "A001_tempRenamed.sidecar"))
        red = self.write("C_001.R3D", red_clip("delay_ms.trim = 2000\n"))
        self.write("C.RMD", "rmd")
        self.kill_during_trim([self.request(red, os.path.join(self.home, "r", "o.R3D"), 0, 40)],
                              os.path.join(self.media, "C_tempRmd.RMD"))
        self.assertEqual(sorted(os.listdir(self.media)), ["A001.braw", "A001.sidecar", "C.RMD", "C_001.R3D"])
        with open(os.path.join(self.media, "A001.sidecar")) as f:
            self.assertEqual(f.read(), SIDECAR)

    def test_a_cancelled_trim_leaves_nothing_that_blocks_its_retry(self):
        """A run ended by SIGTERM or SIGKILL at each moment of a trim of each kind, held there on its
        progress pipe, a stand-in gate or a slow job, then the same request again: it succeeds,
        and the output folder holds only the new clip and its companion. A second run of the
        request that waited for the first goes on once it ends, and succeeds."""
        self.write_options("[General]\nlogging=INFO\n")
        self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        self.write("C.RMD", "rmd")
        self.gate = os.path.join(self.home, "gate")
        self.opened = os.path.join(self.home, "opened")
        # kind, clip, output name, companion, its aside name and text, the clip's name in the output
        # folder for an end frame
        kinds = [
            ("BRAW", "A.braw", "o.braw", "A.sidecar", "A_tempRenamed.sidecar", SIDECAR, lambda end: "o.braw"),
            ("RED", "C_001.R3D", "o.R3D", "C.RMD", "C_tempRmd.RMD", "rmd", lambda end: "C_0-%d_001.R3D" % (end - 1)),
        ]
        progress = "Callback TrimProgress called with progress "
        # moment, end frame, whether the companion is aside then, whether the pipe has room for
        # the first line, and where the run is held: the output folder, the clip's name there
        rows = [
            ("before the first frame", 40, True, False,
             {"BRAW": lambda folder, clip: self.working_folders(folder),
              "RED": lambda folder, clip: os.path.exists(self.opened)}),
            ("mid-trim", 40, True, False,
             {"BRAW": lambda folder, clip: self.log_has(progress + "10"),
              "RED": lambda folder, clip: self.in_working_folder(folder, clip)}),
            ("at the SDK's 100 %", 1, True, False,
             {"BRAW": lambda folder, clip: self.in_working_folder(folder, clip) and self.log_has(progress + "100"),
              "RED": lambda folder, clip: self.in_working_folder(folder, clip)}),
            ("placed, before the results", 1, False, True,
             {kind: lambda folder, clip: os.path.isdir(folder) and sorted(os.listdir(folder)) == self.new_files(clip)
              for kind in ("BRAW", "RED")}),
            ("a second run waiting", 40, True, False,
             {"BRAW": lambda folder, clip: self.log_has(progress + "10"),
              "RED": lambda folder, clip: self.in_working_folder(folder, clip)}),
        ]
        for number, row in enumerate(rows):
            for sig in (signal.SIGTERM, signal.SIGKILL):
                for kind in kinds:
                    with self.subTest(moment=row[0], kind=kind[0], signal=sig.name):
                        self.cancel_and_retry(os.path.join(self.home, "%s-%s-%d" % (kind[0], sig.name, number)),
                                              row, sig, kind)

    def cancel_and_retry(self, top, row, sig, kind):
        """One case of the test above, with the output in top/deep."""
        moment, end, aside_then, room, held_at = row
        name, clip, output, companion, aside, text, clip_name = kind
        slow = moment == "before the first frame"
        conf = os.path.join(self.panel, "braw-standin.conf")
        for path in (self.gate, self.opened, conf):
            if os.path.exists(path):
                os.remove(path)
        self.install_sdks(braw_conf="delay_ms.trim = 60000\n" if slow and name == "BRAW" else None)
        self.write("C_001.R3D", red_clip(
            "signal_file.open = %s\ngate_file.open = %s\n" % (self.opened, self.gate) if slow else ""))
        folder = os.path.join(top, "deep")
        requests = self.requests([self.request(os.path.join(self.media, clip), os.path.join(folder, output), 0, end)])
        expected = self.new_files(clip_name(end))
        waiting = []

        def start_waiting():
            waiting.append(subprocess.Popen([BIN, "-quorvane_trim", requests, self.results + ".2"],
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env(),
                                            cwd=self.home))
            self.assertTrue(wait_until(lambda: self.log_has("Waiting for another run to release"), waiting[0]),
                            "the second run never waited")

        self.end_when_held(
            ["-quorvane_trim", requests, self.results],
            lambda: os.path.exists(os.path.join(self.media, aside)) == aside_then and held_at[name](
                folder, clip_name(end)), sig, start_waiting if moment == "a second run waiting" else None,
            pipe_with_room_for(b'<<{"currentFileIndex": 0,"progress": 100}>>\n') if room else None)
        if sig == signal.SIGTERM and not waiting:
            # What it made went with the run, its folders too.
            self.assertFalse(os.path.exists(top))
            self.assertEqual(self.records_left(), [])
        if sig == signal.SIGKILL and moment == "placed, before the results":
            # Killed outright between the clip's place and its result: the clip and its companion
            # stay whole, unreported, in the retry's way.
            self.assertEqual(sorted(os.listdir(folder)), expected)
            shutil.rmtree(top)
        with open(self.gate, "w"):
            pass
        if waiting:
            out, err = waiting[0].communicate(timeout=120)
            self.assertEqual(waiting[0].returncode, 0, err[-3000:])
            os.replace(self.results + ".2", self.results)
        else:
            if os.path.exists(conf):
                os.remove(conf)
            run = self.run_wf("-quorvane_trim", requests, self.results)
            self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")])
        self.assertEqual(sorted(os.listdir(folder)), expected)
        self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar", "C.RMD", "C_001.R3D"])
        with open(os.path.join(self.media, companion)) as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(self.records_left(), [])

    def test_a_users_file_at_the_clips_name_survives_every_later_run(self):
        """After a trim killed outright, a file the user puts at the clip's name (a copy of a clip, or
        a new file that may take the partial clip's inode) is the user's: no later run removes it,
        not even by a record of an earlier version that names it with its device and inode."""
        self.install_sdks()
        red = self.write("C_001.R3D", red_clip())
        self.write("C.RMD", "rmd")
        folder = os.path.join(self.home, "out")
        os.makedirs(folder)
        requests = self.requests([self.request(red, os.path.join(folder, "o.R3D"), 0, 40)])
        clip = os.path.join(folder, "C_0-39_001.R3D")
        listing = os.path.join(self.home, "list.txt")
        open(listing, "w").close()
        for how in ("copied over", "new file"):
            with self.subTest(how):
                self.end_when_held(["-quorvane_trim", requests, self.results],
                                   lambda: any(os.path.exists(os.path.join(folder, w, "C_0-39_001.R3D"))
                                               for w in self.working_folders(folder)), signal.SIGKILL)
                self.assertFalse(os.path.exists(clip))
                if how == "copied over":
                    shutil.copy(red, clip)
                else:
                    for w in self.working_folders(folder):
                        shutil.rmtree(os.path.join(folder, w))
                    with open(clip, "w") as f:
                        f.write("the user's")
                with open(clip, "rb") as f:
                    kept = f.read()
                st = os.stat(clip)
                os.makedirs(self.records, exist_ok=True)
                with open(os.path.join(self.records, "99999-1.record"), "w") as f:
                    f.write("wrenfold trim output 1\n%s\n%d %d\n" % (clip, st.st_dev, st.st_ino))
                run = self.run_wf("-show_metadata", listing, os.path.join(self.home, "described.json"))
                self.assertEqual(run.code, 0, run.err[-3000:])
                run = self.run_wf("-quorvane_trim", requests, self.results)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)],
                                 [(False, "Error Starting Trim : Trimmed File already exists : " + clip)])
                with open(clip, "rb") as f:
                    self.assertEqual(f.read(), kept)
                self.assertEqual(sorted(os.listdir(folder)), ["C_0-39_001.R3D"])
                self.assertEqual(sorted(os.listdir(self.media)), ["C.RMD", "C_001.R3D"])
                self.assertEqual(self.records_left(), [])
                os.remove(clip)

    def test_a_linked_sidecar_comes_back_as_the_link(self):
        """A sidecar kept as a symbolic link, its trim killed outright while it is aside: the next
        run puts the link back, and a later trim carries the sidecar's text beside its clip."""
        self.write_options("[General]\nlogging=INFO\n")
        self.install_sdks()
        settings = os.path.join(self.home, "settings")
        os.makedirs(settings)
        target = os.path.join(settings, "A.sidecar")
        with open(target, "w") as f:
            f.write(SIDECAR)
        braw = self.write("A.braw", BRAW_CLIP)
        os.symlink(target, self.sidecar(braw))
        aside = os.path.join(self.media, "A_tempRenamed.sidecar")
        self.end_when_held(["-quorvane_trim", self.requests([self.request(braw, os.path.join(self.home, "k.braw"),
                                                                          0, 40)]), self.results],
                           lambda: os.path.lexists(aside) and self.record_texts("wrenfold moved aside 3"),
                           signal.SIGKILL)
        self.assertTrue(os.path.islink(aside))
        run = self.run_wf("-quorvane_trim", self.requests([self.request(braw, os.path.join(self.home, "o.braw"),
                                                                        0, 24)]), self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertIn("  - Sidecar left by an earlier run moved back : From %s to %s" % (aside, self.sidecar(braw)),
                      self.read_log("Wrenfold_quorvane_trim.log"))
        self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")])
        self.assertEqual(os.readlink(self.sidecar(braw)), target)
        self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar"])
        with open(os.path.join(self.home, "o.sidecar")) as f:
            self.assertEqual(f.read(), SIDECAR)
        with open(target) as f:
            self.assertEqual(f.read(), SIDECAR)
        self.assertEqual(self.records_left(), [])

    def test_records_of_trim_outputs_of_an_earlier_version_remove_nothing(self):
        """Such a record names a file by its path and identity; an identity never says a file is
        the program's: the record is dropped, the file left as it is, whatever it names."""
        os.makedirs(self.records)
        out = os.path.join(self.home, "out")
        os.makedirs(out)

        def made(name, link=False):
            path = os.path.join(out, name)
            if link:
                os.symlink(self.results, path)
            else:
                with open(path, "w") as f:
                    f.write(name)
            return path

        def identity(path):
            st = os.lstat(path)
            return "%d %d" % (st.st_dev, st.st_ino)

        partial = made("A_0-39_001.R3D")
        link = made("C_0-39_001.R3D", link=True)
        cases = [(partial, identity(partial)), (link, identity(link)), ("relative_001.R3D", "1 2")]
        for i, (path, ident) in enumerate(cases):
            with open(os.path.join(self.records, "%d-1.record" % (90000 + i)), "w") as f:
                f.write("wrenfold trim output 1\n%s\n%s\n" % (path, ident))
        listing = os.path.join(self.home, "list.txt")
        open(listing, "w").close()
        run = self.run_wf("-show_metadata", listing, os.path.join(self.home, "described.json"))
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual(sorted(os.listdir(out)), ["A_0-39_001.R3D", "C_0-39_001.R3D"])
        self.assertEqual(self.records_left(), [])

    def test_a_request_whose_clip_cannot_be_opened_leaves_no_folder(self):
        """The output's missing folders are made once the clip is open, kept when the trim
        succeeds and removed again when it fails."""
        self.install_sdks()
        cases = [
            # clip name, its text, output name, whether the trim succeeds
            ("bad.braw", "not a clip", "x.braw", False),
            ("bad_001.R3D", "not a clip", "x.R3D", False),
            ("missing.braw", None, "x.braw", False),
            ("missing_001.R3D", None, "x.R3D", False),
            ("good.braw", BRAW_CLIP, "x.braw", True),
            ("good_001.R3D", red_clip(), "x.R3D", True),
        ]
        items = []
        for clip, text, output, _ in cases:
            path = self.write(clip, text) if text is not None else os.path.join(self.media, clip)
            items.append(self.request(path, os.path.join(self.home, "out", clip, "new", "deep", output), 0, 4))
        run = self.run_wf("-quorvane_trim", self.requests(items), self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        results = self.read_results(ordered=False)
        for (clip, _, _, succeeds), result in zip(cases, results):
            with self.subTest(clip):
                self.assertEqual(result["success"], succeeds, result["details"])
                self.assertEqual(os.path.exists(os.path.join(self.home, "out", clip)), succeeds)


    def test_a_trim_sweeps_a_killed_runs_working_folder_and_leaves_lookalikes(self):
        """A trim into a folder removes the working folder that a run killed outright left there
        (it carries the run's mark), and leaves the user's entries of a like name with what they
        hold: a folder and a file whose names only start like a temporary's, and a folder of the
        exact form without the mark."""
        self.install_sdks()
        opened = os.path.join(self.home, "opened")
        gate = os.path.join(self.home, "gate")
        clip = self.write("C_001.R3D", red_clip("signal_file.open = %s\ngate_file.open = %s\n" % (opened, gate)))
        out = os.path.join(self.home, "out")
        folders = [".wftmp-12345-photos", ".wftmp-12345-0123456789abc-photos"]
        for name in folders:
            os.makedirs(os.path.join(out, name))
            with open(os.path.join(out, name, "IMG_0001.jpg"), "w") as f:
                f.write("a photo")
        with open(os.path.join(out, ".wftmp-12345-notes.txt"), "w") as f:
            f.write("notes")
        lookalikes = folders + [".wftmp-12345-notes.txt"]
        request = [self.request(clip, os.path.join(out, "C.R3D"), 0, 4)]

        proc, _ = self.start_trim("killed", request)
        self.assertTrue(wait_until(lambda: os.path.exists(opened), proc), "the trim never started")
        proc.kill()
        proc.communicate(timeout=60)
        killed = [n for n in os.listdir(out) if n not in lookalikes]
        self.assertEqual(len(killed), 1, killed)
        self.assertEqual(sorted(os.listdir(os.path.join(out, killed[0]))),
                         [".wrenfold-working-folder", "C_0-3_001.R3D"])

        with open(gate, "w"):
            pass
        run = self.run_wf("-quorvane_trim", self.requests(request), self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")])
        self.assertEqual(sorted(os.listdir(out)), sorted(lookalikes + ["C_0-3_001.R3D"]))
        for name in folders:
            with open(os.path.join(out, name, "IMG_0001.jpg")) as f:
                self.assertEqual(f.read(), "a photo")
        with open(os.path.join(out, ".wftmp-12345-notes.txt")) as f:
            self.assertEqual(f.read(), "notes")

if __name__ == "__main__":
    unittest.main()
