"""-quorvane_trim: a clip's companion (sidecar, RMD) that a run killed outright left aside comes back
whatever the user did meanwhile (a newer file saved, a link made back to it), in a folder of any
name, by the record of the killed run, which no run drops while another only looks at its file;
records live only in a "Moved_Aside" that is a folder of the program's own."""
import fcntl
import json
import os
import shutil
import signal

from trim_support import BRAW_CLIP, SIDECAR, TrimCase, program_pid, red_clip
from wfe2e import wait_until

NEWER = SIDECAR.replace("01:00:00:00", "01:00:00:12", 1)


def holds(pid, path):
    """Whether the process holds a lock (flock) on the file at path, as /proc/locks shows."""
    try:
        inode = ":%d" % os.stat(path).st_ino
    except OSError:
        return False
    with open("/proc/locks") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and fields[1] == "FLOCK" and fields[4] == str(pid) and fields[5].endswith(inode):
                return True
    return False


class CompanionAfterAKill(TrimCase):
    def setUp(self):
        super().setUp()
        self.write_options("[General]\nlogging=INFO\n")
        self.listing = os.path.join(self.home, "list.txt")
        open(self.listing, "w").close()

    def killed_with_sidecar_aside(self, newer=True):
        """A BRAW clip A.braw with its sidecar, whose trim is killed outright while the sidecar is
        aside; then, when newer says so, a newer sidecar saved. The clip and the aside name."""
        clip = os.path.join(self.media, "A.braw")
        for path, text in ((clip, BRAW_CLIP), (self.sidecar(clip), SIDECAR)):
            with open(path, "w") as f:
                f.write(text)
        self.install_sdks(braw_conf="delay_ms.trim = 60000\n")
        aside = os.path.join(self.media, "A_tempRenamed.sidecar")
        self.kill_during_trim([self.request(clip, os.path.join(self.home, "killed", "A.braw"), 0, 4)], aside,
                              signal.SIGKILL)
        os.remove(os.path.join(self.panel, "braw-standin.conf"))
        if newer:
            with open(self.sidecar(clip), "w") as f:
                f.write(NEWER)
        return clip, aside

    def assertTrimmedWithTheNewerSidecar(self, clip, results=None):
        """The clip's trim into o.braw succeeded with the newer sidecar; the earlier one is beside
        it under its "_earlier" name, and no record is left."""
        if results is None:
            run = self.run_wf("-quorvane_trim", self.requests([
                self.request(clip, os.path.join(self.home, "o.braw"), 0, 4)]), self.results)
            self.assertEqual(run.code, 0, run.err[-3000:])
            self.assertClean(run)
            results = self.results
        with open(results, encoding="utf-8") as f:
            self.assertEqual([(e["success"], e["details"]) for e in json.load(f)], [(True, "")])
        folder = os.path.dirname(clip)
        self.assertEqual(sorted(os.listdir(folder)), ["A.braw", "A.sidecar", "A_earlier.sidecar"])
        for name, text in (("A.sidecar", NEWER), ("A_earlier.sidecar", SIDECAR)):
            with open(os.path.join(folder, name)) as f:
                self.assertEqual(f.read(), text, name)
        self.assertEqual(self.records_left(), [])

    def test_the_next_trim_works_with_what_the_user_left_under_the_companions_name(self):
        """A trim killed outright (SIGKILL) while its companion is aside, in a folder of any name;
        then the user saves a new one, or links its name back to the file aside. The next trim of
        the clip keeps a newer file, puts the earlier one beside it under its "_earlier" name with
        a WARN line, and trims with the newer one; a link back gives way to the file it leads to,
        which the trim carries beside its clip."""
        gate = os.path.join(self.home, "gate")
        # kind, clip, its text, companion, aside name, earlier name, output, the companion's copy there
        kinds = [
            ("BRAW sidecar", "A.braw", BRAW_CLIP, "A.sidecar", "A_tempRenamed.sidecar", "A_earlier.sidecar",
             "o.braw", "o.sidecar", "Sidecar"),
            ("RED RMD", "C_001.R3D", red_clip("gate_file.open = %s\n" % gate), "C.RMD", "C_tempRmd.RMD",
             "C_earlier.RMD", "o.R3D", "C_0-3.RMD", "RMD"),
        ]
        # what the user leaves under the companion's name, the folder's name
        rows = [("a newer file", ""), ("a link back to it", ""), ("a newer file", "Day\\1"),
                ("a newer file", "Day\n1")]
        for number, (then, folder_name) in enumerate(rows):
            for name, clip, text, companion, aside, earlier, output, copy, kind in kinds:
                with self.subTest(then=then, folder=folder_name, kind=name):
                    folder = os.path.join(self.media, folder_name)
                    os.makedirs(folder, exist_ok=True)
                    for entry in os.listdir(folder):
                        if os.path.isfile(os.path.join(folder, entry)) or os.path.islink(os.path.join(folder, entry)):
                            os.remove(os.path.join(folder, entry))
                    self.install_sdks(braw_conf="delay_ms.trim = 60000\n")
                    if os.path.exists(gate):
                        os.remove(gate)
                    clip = os.path.join(folder, clip)
                    with open(clip, "w") as f:
                        f.write(text)
                    with open(os.path.join(folder, companion), "w") as f:
                        f.write(SIDECAR)
                    out = os.path.join(self.home, "%s-%d" % (name.replace(" ", "-"), number), output)
                    self.kill_during_trim([self.request(clip, out, 0, 4)], os.path.join(folder, aside),
                                          signal.SIGKILL)
                    if then == "a link back to it":
                        os.symlink(aside, os.path.join(folder, companion))
                    else:
                        with open(os.path.join(folder, companion), "w") as f:
                            f.write(NEWER)
                    os.remove(os.path.join(self.panel, "braw-standin.conf"))
                    with open(gate, "w"):
                        pass

                    run = self.run_wf("-quorvane_trim", self.requests([self.request(clip, out, 0, 4)]), self.results)
                    self.assertEqual(run.code, 0, run.err[-3000:])
                    self.assertClean(run)
                    self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)],
                                     [(True, "")])
                    log = self.read_log("Wrenfold_quorvane_trim.log")
                    back, expected = os.path.join(folder, companion), NEWER
                    if then == "a link back to it":
                        expected = SIDECAR
                        self.assertFalse(os.path.islink(back))
                        self.assertFalse(os.path.exists(os.path.join(folder, earlier)))
                        self.assertIn("%s left by an earlier run moved back : From %s to %s" % (
                            kind, os.path.join(folder, aside), back), log)
                    else:
                        with open(os.path.join(folder, earlier)) as f:
                            self.assertEqual(f.read(), SIDECAR)
                        self.assertIn("%s kept as %s : a newer file took its name %s" % (
                            kind, os.path.join(folder, earlier), back), log)
                    with open(back) as f:
                        self.assertEqual(f.read(), expected)
                    self.assertFalse(os.path.lexists(os.path.join(folder, aside)))
                    with open(os.path.join(os.path.dirname(out), copy)) as f:
                        self.assertEqual(f.read(), expected)
                    self.assertEqual(self.records_left(), [])

    def test_a_waiting_run_puts_the_earlier_sidecar_beside_the_newer_one_while_another_run_sweeps(self):
        """Run A trims a clip slowly, run B of the same clip waits for it, the user saves a new
        sidecar, A is killed outright. B, under strace, holds the aside file a second longer each
        time it takes its lock, and is stopped while it looks at it; a third run sweeps the records
        meanwhile. The record stays, and B puts the earlier sidecar beside the newer one and trims."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        self.install_sdks(braw_conf="delay_ms.trim = 60000\n")
        clip = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        aside = os.path.join(self.media, "A_tempRenamed.sidecar")
        first, _ = self.start_trim("first", [self.request(clip, os.path.join(self.home, "first.braw"), 0, 4)])
        self.assertTrue(wait_until(lambda: os.path.exists(aside), first), "the sidecar never went aside")
        os.remove(os.path.join(self.panel, "braw-standin.conf"))
        tracer, results = self.start_trim(
            "waiting", [self.request(clip, os.path.join(self.home, "o.braw"), 0, 4)],
            ["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=flock", "-P", aside,
             "-e", "inject=flock:delay_exit=1000000"], self.env(ASAN_OPTIONS="detect_leaks=0"))
        waiting = program_pid(tracer)
        self.assertTrue(wait_until(lambda: self.log_has("Waiting for another run to release"), tracer),
                        "the second run never waited")
        with open(self.sidecar(clip), "w") as f:
            f.write(NEWER)
        first.kill()
        first.communicate(timeout=60)
        self.assertTrue(wait_until(lambda: holds(waiting, aside), tracer), "the waiting run never looked")
        os.kill(waiting, signal.SIGSTOP)
        try:
            run = self.run_wf("-show_metadata", self.listing, os.path.join(self.home, "described.json"))
            self.assertEqual(run.code, 0, run.err[-3000:])
            self.assertIn("Record of a file moved aside whose file a running run holds : kept : From %s to %s" % (
                aside, self.sidecar(clip)), self.read_log("Wrenfold_show_metadata.log"))
        finally:
            os.kill(waiting, signal.SIGCONT)
        _, err = tracer.communicate(timeout=120)
        self.assertEqual(tracer.returncode, 0, err[-3000:])
        self.assertTrimmedWithTheNewerSidecar(clip, results)

    def test_a_record_stays_while_another_program_holds_its_file(self):
        """Any program holding a lock on the aside file left by a killed run (as a run of the clip
        does while it looks at it) keeps its record from the sweeps of other runs, a trim of another
        clip or a -show_metadata; once it lets go, the clip's next trim puts the earlier sidecar
        beside the newer one."""
        os.makedirs(os.path.join(self.home, "other"))
        other = os.path.join(self.home, "other", "B.braw")
        with open(other, "w") as f:
            f.write(BRAW_CLIP)
        third_runs = [
            ("-show_metadata", lambda: self.run_wf("-show_metadata", self.listing,
                                                   os.path.join(self.home, "described.json"))),
            ("a trim of another clip", lambda: self.run_wf("-quorvane_trim", self.requests([
                self.request(other, os.path.join(self.home, "b", "B.braw"), 0, 4)]), self.results)),
        ]
        for name, third in third_runs:
            with self.subTest(name):
                for folder in (self.media, os.path.join(self.home, "b")):
                    if os.path.isdir(folder):
                        shutil.rmtree(folder)
                os.makedirs(self.media)
                for name in ("o.braw", "o.sidecar"):
                    if os.path.exists(os.path.join(self.home, name)):
                        os.remove(os.path.join(self.home, name))
                clip, aside = self.killed_with_sidecar_aside()
                with open(aside) as looking:
                    fcntl.flock(looking, fcntl.LOCK_EX)
                    run = third()
                    self.assertEqual(run.code, 0, run.err[-3000:])
                    self.assertEqual(len(self.records_left()), 1)
                    with open(aside) as f:
                        self.assertEqual(f.read(), SIDECAR)
                self.assertTrimmedWithTheNewerSidecar(clip)

    def test_a_moved_aside_folder_that_is_a_link_is_neither_read_nor_written(self):
        """With "Moved_Aside" a link to another folder, no run reads, removes or writes records
        there (a WARN line says so) and trims go on as when no record can be written: a trim killed
        outright while its sidecar is aside leaves no record, and the clip's next trim still puts
        the sidecar back and succeeds; after a newer sidecar was saved, it keeps the newer one and
        puts the earlier one beside it."""
        elsewhere = os.path.join(self.home, "elsewhere")
        os.makedirs(elsewhere)
        for name in ("notes.record", ".12-34", "12-1.record"):
            with open(os.path.join(elsewhere, name), "w") as f:
                f.write("the user's " + name)
        os.makedirs(self.app_folder, exist_ok=True)
        os.symlink(elsewhere, self.records)
        with self.subTest("a newer sidecar saved"):
            clip, aside = self.killed_with_sidecar_aside(newer=True)
            self.assertIn("No record of the Sidecar moved aside : " + self.sidecar(clip),
                          self.read_log("Wrenfold_quorvane_trim.log"))
            run = self.run_wf("-quorvane_trim", self.requests([
                self.request(clip, os.path.join(self.home, "o.braw"), 0, 4)]), self.results)
            self.assertEqual(run.code, 0, run.err[-3000:])
            self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")])
            self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar", "A_earlier.sidecar"])
            for path, text in ((self.sidecar(clip), NEWER), (os.path.join(self.media, "A_earlier.sidecar"), SIDECAR),
                               (os.path.join(self.home, "o.sidecar"), NEWER)):
                with open(path) as f:
                    self.assertEqual(f.read(), text, path)
            for path in (os.path.join(self.media, "A_earlier.sidecar"), os.path.join(self.home, "o.braw"),
                         os.path.join(self.home, "o.sidecar")):
                os.remove(path)
        clip, aside = self.killed_with_sidecar_aside(newer=False)
        run = self.run_wf("-show_metadata", self.listing, os.path.join(self.home, "described.json"))
        self.assertEqual(run.code, 0, run.err[-3000:])
        warning = "Records of files moved aside neither read nor written : %s is no folder of the program's own" % (
            self.records)
        self.assertIn(warning, self.read_log("Wrenfold_show_metadata.log"))
        self.assertTrue(os.path.exists(aside))
        run = self.run_wf("-quorvane_trim", self.requests([
            self.request(clip, os.path.join(self.home, "o.braw"), 0, 4)]), self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")])
        log = self.read_log("Wrenfold_quorvane_trim.log")
        self.assertIn(warning, log)
        self.assertIn("No record of the Sidecar moved aside : " + self.sidecar(clip), log)
        self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar"])
        with open(self.sidecar(clip)) as f:
            self.assertEqual(f.read(), SIDECAR)
        with open(os.path.join(self.home, "o.sidecar")) as f:
            self.assertEqual(f.read(), SIDECAR)
        self.assertEqual(sorted(os.listdir(elsewhere)), [".12-34", "12-1.record", "notes.record"])
        self.assertTrue(os.path.islink(self.records))
