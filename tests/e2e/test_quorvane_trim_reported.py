"""-quorvane_trim: a request's files are kept exactly when its result is in the results file,
nothing of the user's is put back over, and nothing of a killed run stays."""
import ctypes
import os
import platform
import shutil
import signal
import subprocess
import threading
import unittest

from trim_support import BRAW_CLIP, SIDECAR, TrimCase, program_pid, red_clip
from wfe2e import BIN, full_pipe, wait_until

libc = ctypes.CDLL(None, use_errno=True)
SYS_tgkill = 234  # x86_64: a signal to one thread of a process


class TrimReported(TrimCase):
    def test_a_quick_result_is_written_while_the_next_trim_runs(self):
        """A quick request's result reaches the results file while a long one runs after it, also
        when the results were written just before (by a request that failed at once); a run ended
        then keeps the quick request's clip and companion, reported, whatever the signal."""
        self.install_sdks()
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        mov = self.write("clip.mov", "not a clip")
        opened = os.path.join(self.home, "opened")
        gate = os.path.join(self.home, "gate")
        red = self.write("C_001.R3D", red_clip("signal_file.open = %s\ngate_file.open = %s\n" % (opened, gate)))
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                quick = os.path.join(self.home, sig.name, "quick", "q.braw")
                long_folder = os.path.join(self.home, sig.name, "long")
                if os.path.exists(opened):
                    os.remove(opened)
                proc, results = self.start_trim(sig.name, [self.request(mov, mov + ".out", 0, 4),
                                                           self.request(braw, quick, 0, 4),
                                                           self.request(red, os.path.join(long_folder, "l.R3D"), 0, 4)])
                # The long trim is held at its start until the gate opens, which it never does here.
                done = [(False, "Unknown format"), (True, "")]
                self.assertTrue(wait_until(lambda: os.path.exists(opened) and self.results_in(results) == done, proc),
                                "the quick result never came while the long trim ran")
                proc.send_signal(sig)
                proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(self.results_in(results), done)
                self.assertEqual(sorted(os.listdir(os.path.dirname(quick))), ["q.braw", "q.sidecar"])
                if sig == signal.SIGTERM:
                    self.assertEqual(os.listdir(long_folder) if os.path.exists(long_folder) else [], [])
                self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar", "C_001.R3D", "clip.mov"])

    def test_results_that_cannot_be_written_leave_nothing_in_the_retrys_way(self):
        """Results in a missing folder, or on a full drive: the run still ends with 0, but the
        trimmed files are taken back (one ERR line each), so that the same request then succeeds."""
        self.write_options("[General]\nlogging=INFO\n")
        self.install_sdks()
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        red = self.write("C_001.R3D", red_clip())
        self.write("C.RMD", "rmd")
        cases = [("a missing folder", os.path.join(self.home, "missing", "results.json")),
                 ("a full drive", "/dev/full")]
        for name, unwritable in cases:
            with self.subTest(name):
                folder = os.path.join(self.home, name.replace(" ", "-"))
                requests = self.requests([self.request(braw, os.path.join(folder, "o.braw"), 0, 4),
                                          self.request(red, os.path.join(folder, "o.R3D"), 0, 4)])
                run = self.run_wf("-quorvane_trim", requests, unwritable)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertEqual(os.listdir(folder) if os.path.exists(folder) else [], [])
                log = self.read_log("Wrenfold_quorvane_trim.log")
                self.assertEqual(log.count("Trimmed files taken back, no results file reports them : "), 2)
                run = self.run_wf("-quorvane_trim", requests, self.results)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertEqual(self.results_in(self.results), [(True, ""), (True, "")])
                self.assertEqual(sorted(os.listdir(folder)), ["C_0-3.RMD", "C_0-3_001.R3D", "o.braw", "o.sidecar"])
        self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar", "C.RMD", "C_001.R3D"])

    def test_trims_taken_back_leave_no_folder_the_run_made_even_a_shared_one(self):
        """Four trims into new/d<K>/deeper/ with results in a missing folder: each is taken back,
        and so is every folder the run made, new/ included, which the first trim made and the later
        ones still used when the first was taken back. The folder that was there before stays."""
        self.install_sdks()
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        kept = os.path.join(self.home, "kept")
        os.makedirs(kept)
        requests = self.requests([self.request(braw, os.path.join(kept, "new", "d%d" % k, "deeper", "o.braw"), 0, 4)
                                  for k in range(4)])
        run = self.run_wf("-quorvane_trim", requests, os.path.join(self.home, "missing", "results.json"))
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual(os.listdir(kept), [])
        self.assertEqual(sorted(os.listdir(self.media)), ["A.braw", "A.sidecar"])

    def mount_small_drive(self, folder, size):
        """A tmpfs of size bytes at folder, unmounted after the test; skips where none can be mounted."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small drive needs root")
        os.makedirs(folder)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", folder]).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", folder])

    def test_a_red_trim_that_fills_the_drive_leaves_nothing_and_its_retry_succeeds(self):
        """The drive fills during the trim: the SDK reports "Error Writing to Output", and its
        partial clip goes with the working folder instead of lying under the clip's final name;
        the same request succeeds once there is room."""
        self.install_sdks()
        red = self.write("C_001.R3D", red_clip().replace("frame_bytes = 4", "frame_bytes = 16384").replace(
            "payload\n", "payload\n" + "x" * (16384 * 48 - 4 * 48)))
        self.write("C.RMD", "rmd")
        drive = os.path.join(self.home, "drive")
        self.mount_small_drive(drive, 128 * 1024)
        requests = self.requests([self.request(red, os.path.join(drive, "o.R3D"), 0, 20)])
        run = self.run_wf("-quorvane_trim", requests, self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual(self.results_in(self.results), [(False, "Error Writing to Output")])
        self.assertEqual(os.listdir(drive), [])
        subprocess.run(["mount", "-o", "remount,size=4m", drive], check=True)
        run = self.run_wf("-quorvane_trim", requests, self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual(self.results_in(self.results), [(True, "")])
        self.assertEqual(sorted(os.listdir(drive)), ["C_0-19.RMD", "C_0-19_001.R3D"])
        self.assertEqual(sorted(os.listdir(self.media)), ["C.RMD", "C_001.R3D"])

    def test_a_taken_name_reports_no_trimmed_file(self):
        """The same RED trim twice into one folder: the second finds the clip's name taken, fails
        with the file in the way, and reports no trimmed file of its own; the log names the
        output folder where the trim's files would go."""
        self.write_options("[General]\nlogging=INFO\n")
        self.install_sdks()
        red = self.write("C_001.R3D", red_clip())
        folder = os.path.join(self.home, "out")
        requests = self.requests([self.request(red, os.path.join(folder, "o.R3D"), 0, 4)])
        clip = os.path.join(folder, "C_0-3_001.R3D")
        for expected in [(True, "", clip), (False, "Error Starting Trim : Trimmed File already exists : " + clip, "")]:
            run = self.run_wf("-quorvane_trim", requests, self.results)
            self.assertEqual(run.code, 0, run.err[-3000:])
            self.assertEqual([(e["success"], e["details"], e["finalTrimmedFilepath"])
                              for e in self.read_results(False)], [expected])
            self.assertEqual(os.listdir(folder), ["C_0-3_001.R3D"])
            log = self.read_log("Wrenfold_quorvane_trim.log")
            self.assertIn("Checking Final Folder : " + folder + "\n", log)
            self.assertIn("    - Found file in R3D Trimmed folder : " + clip + "\n", log)

    def test_a_red_clip_that_cannot_be_told_reports_no_file(self):
        """The trim writes a second "_001.R3D" file: the request fails, nothing is placed, and no
        trimmed file is reported (neither candidate exists); the clip's RMD is back."""
        self.install_sdks()
        red = self.write("C_001.R3D", red_clip("extra_files.trim = other_001.R3D\n"))
        self.write("C.RMD", "rmd")
        folder = os.path.join(self.home, "out")
        run = self.run_wf("-quorvane_trim", self.requests([self.request(red, os.path.join(folder, "o.R3D"), 0, 4)]),
                          self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual([(e["success"], e["details"], e["finalTrimmedFilepath"]) for e in self.read_results(False)],
                         [(False, "Many filepaths found finishing by _001.R3D !", "")])
        self.assertEqual(os.listdir(folder) if os.path.exists(folder) else [], [])
        self.assertEqual(sorted(os.listdir(self.media)), ["C.RMD", "C_001.R3D"])

    def test_a_companion_saved_during_a_trim_is_never_put_back_over(self):
        """While a trim has the clip's sidecar or RMD aside, the editor saves a new one: the newer
        file stays at the name, the earlier one is kept beside it (a WARN line names it), at the
        trim's end and when a signal ends the run; the next trim of the clip works."""
        self.write_options("[General]\nlogging=INFO\n")
        self.install_sdks()
        braw = self.write("A.braw", BRAW_CLIP)
        red = self.write("C_001.R3D", red_clip())
        kinds = [("BRAW", braw, "A.sidecar", "A_tempRenamed.sidecar", "A_earlier.sidecar", "o.braw", "o.sidecar"),
                 ("RED", red, "C.RMD", "C_tempRmd.RMD", "C_earlier.RMD", "o.R3D", "C_0-3.RMD")]
        for name, clip, companion, aside, earlier, output, copy in kinds:
            for sig in (None, signal.SIGTERM):
                with self.subTest(kind=name, signal=sig and sig.name):
                    self.write(companion, "the earlier settings")
                    folder = os.path.join(self.home, "%s-%s" % (name, sig and sig.name))
                    read_end, write_end = full_pipe()
                    proc = subprocess.Popen([BIN, "-quorvane_trim", self.requests([self.request(
                        clip, os.path.join(folder, output), 0, 4)]), self.results], stdout=write_end,
                        stderr=subprocess.DEVNULL, env=self.env(), cwd=self.home)
                    os.close(write_end)
                    # Held at its first progress line, the companion aside and the clip open (the
                    # working folder is made after that): a sidecar saved before the SDK opens the
                    # clip would be attached to it.
                    self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.media, aside)) and
                                               self.working_folders(folder), proc))
                    self.write(companion, "the newer settings")
                    # Ended there, or let go on by reading its lines to the end.
                    reader = threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(read_end, 65536), b"")])
                    if sig:
                        proc.send_signal(sig)
                    reader.start()
                    proc.wait(timeout=60)
                    reader.join(timeout=60)
                    self.assertEqual(proc.returncode, -sig if sig else 0)
                    with open(os.path.join(self.media, companion)) as f:
                        self.assertEqual(f.read(), "the newer settings")
                    with open(os.path.join(self.media, earlier)) as f:
                        self.assertEqual(f.read(), "the earlier settings")
                    self.assertNotIn(aside, os.listdir(self.media))
                    self.assertEqual(self.records_left(), [])
                    if sig:
                        self.assertFalse(os.path.exists(folder))
                    else:
                        self.assertEqual(self.results_in(self.results), [(True, "")])
                        with open(os.path.join(folder, copy)) as f:
                            self.assertEqual(f.read(), "the earlier settings")
                        self.assertIn("kept as %s : a newer file took its name %s" % (
                            os.path.join(self.media, earlier), os.path.join(self.media, companion)),
                            self.read_log("Wrenfold_quorvane_trim.log"))
                    os.close(read_end)
                    os.remove(os.path.join(self.media, earlier))
                    # The next trim of the clip works, with the newer settings.
                    again = os.path.join(folder + "-again", output)
                    run = self.run_wf("-quorvane_trim", self.requests([self.request(clip, again, 0, 4)]), self.results)
                    self.assertEqual(run.code, 0, run.err[-3000:])
                    self.assertEqual(self.results_in(self.results), [(True, "")])
                    with open(os.path.join(os.path.dirname(again), copy)) as f:
                        self.assertEqual(f.read(), "the newer settings")

    def reported_exactly_when_kept(self, results, folder, made, *later):
        """After a run ended by a signal while the second request's files were placed: the second
        request is reported done exactly when its files are there (then the output folder is
        emptied for the next try). True when it was not reported yet, which the signal caught."""
        reported = self.results_in(results)
        left = sorted(os.listdir(folder)) if os.path.exists(folder) else []
        self.assertEqual(reported, ([(False, "Unknown format"), (True, "")] + list(later))[:len(reported)])
        self.assertEqual(left, made if len(reported) > 1 else [], reported)
        if left:
            shutil.rmtree(folder)
        return len(reported) == 1

    def start_traced(self, name, items, held, delay_us):
        """Starts a run under strace, whose removals of the file at held each take delay_us longer;
        the tracer, the run's own process id and its results path."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        tracer, results = self.start_trim(
            name, items, ["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=unlink,unlinkat",
                          "-P", held, "-e", "inject=unlink,unlinkat:delay_exit=%d" % delay_us],
            self.env(ASAN_OPTIONS="detect_leaks=0"))
        return tracer, program_pid(tracer), results

    def test_no_result_is_committed_once_a_signals_clean_up_began(self):
        """SIGTERM while a placed clip's result waits for the pacer, with the clean-up's removal of
        that clip held for two seconds (strace), long past the moment the pacer is due: the
        results never report a clip the clean-up took back, and the retry succeeds. The signal
        has to come before the pacer writes; a run where it came after (the result written, the
        clip kept) proves nothing of the race, and is tried again."""
        self.install_sdks()
        mov = self.write("clip.mov", "not a clip")
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        red = self.write("C_001.R3D", red_clip())
        self.write("C.RMD", "rmd")
        opened = os.path.join(self.home, "opened")
        held = self.write("D_001.R3D", red_clip("signal_file.open = %s\ngate_file.open = %s\n" % (
            opened, os.path.join(self.home, "never"))))
        kinds = [("BRAW", braw, "o.braw", ["o.braw", "o.sidecar"]),
                 ("RED", red, "o.R3D", ["C_0-3.RMD", "C_0-3_001.R3D"])]
        for kind, clip, output, made in kinds:
            with self.subTest(kind):
                folder = os.path.join(self.home, kind)
                items = [self.request(mov, mov + ".out", 0, 4), self.request(clip, os.path.join(folder, output), 0, 4),
                         self.request(held, os.path.join(self.home, "held", "h.R3D"), 0, 4)]
                caught = False
                for _ in range(5):
                    if os.path.exists(opened):
                        os.remove(opened)
                    tracer, pid, results = self.start_traced(kind, items, os.path.join(folder, made[-1]), 2000000)
                    self.assertTrue(wait_until(lambda: os.path.exists(opened), tracer), "the held trim never began")
                    os.kill(pid, signal.SIGTERM)
                    tracer.communicate(timeout=60)
                    self.assertEqual(tracer.returncode, -signal.SIGTERM)
                    if self.reported_exactly_when_kept(results, folder, made):
                        caught = True
                        break
                self.assertTrue(caught, "the pacer wrote before every signal")
                run = self.run_wf("-quorvane_trim", self.requests(items[:2]), self.results)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertEqual(self.results_in(self.results), [(False, "Unknown format"), (True, "")])
                self.assertEqual(sorted(os.listdir(folder)), made)
        self.assertEqual(sorted(os.listdir(self.media)),
                         ["A.braw", "A.sidecar", "C.RMD", "C_001.R3D", "D_001.R3D", "clip.mov"])

    def test_a_placement_under_way_when_another_thread_takes_the_signal_is_settled(self):
        """SIGTERM to a thread other than the main one while the main thread is held (strace) just
        before the rename that places the trimmed clip, and the clean-up held at its first removal
        in the working folder until that rename comes: the clip never lands, no results are
        written, nothing of the run stays, and the retry succeeds."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        if platform.machine() != "x86_64":
            self.skipTest("signals one thread through the x86_64 system call number")
        self.install_sdks()
        kinds = [("BRAW", self.write("A.braw", BRAW_CLIP), "o.braw", ["o.braw"]),
                 ("RED", self.write("C_001.R3D", red_clip()), "o.R3D", ["C_0-3_001.R3D"])]
        for kind, clip, output, made in kinds:
            with self.subTest(kind):
                folder = os.path.join(self.home, kind)
                os.makedirs(folder)
                items = [self.request(clip, os.path.join(folder, output), 0, 4)]
                tracer, results = self.start_trim(
                    kind, items, ["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null",
                                  "-e", "trace=renameat2,unlinkat", "-e", "inject=renameat2:delay_enter=2000000:when=1",
                                  "-e", "inject=unlinkat:delay_exit=4000000:when=1"],
                    self.env(ASAN_OPTIONS="detect_leaks=0"))
                pid = program_pid(tracer)

                def held_at_the_placement():
                    try:
                        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
                            return f.read().split()[0] == "316"  # renameat2, the run's first
                    except (OSError, IndexError):
                        return False
                self.assertTrue(wait_until(held_at_the_placement, tracer), "the placement never came")
                other = next(int(t) for t in os.listdir("/proc/%d/task" % pid) if int(t) != pid)
                self.assertEqual(libc.syscall(SYS_tgkill, pid, other, signal.SIGTERM), 0)
                tracer.communicate(timeout=60)
                self.assertEqual(tracer.returncode, -signal.SIGTERM)
                self.assertFalse(os.path.exists(results))
                self.assertEqual(os.listdir(folder), [])
                run = self.run_wf("-quorvane_trim", self.requests(items), self.results)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertEqual(self.results_in(self.results), [(True, "")])
                self.assertEqual(sorted(os.listdir(folder)), made)

    def test_a_refused_duplicate_leaves_the_first_requests_files_to_it(self):
        """The same RED range asked twice in one run: the second is refused for the name the first
        took, and the first's files stay its own. Results that cannot be written take them back,
        and so does a signal that comes before the pacer reported them; the retry then succeeds."""
        self.write_options("[General]\nlogging=INFO\n")
        self.install_sdks()
        mov = self.write("clip.mov", "not a clip")
        red = self.write("C_001.R3D", red_clip())
        self.write("C.RMD", "rmd")
        opened = os.path.join(self.home, "opened")
        held = self.write("D_001.R3D", red_clip("signal_file.open = %s\ngate_file.open = %s\n" % (
            opened, os.path.join(self.home, "never"))))
        folder = os.path.join(self.home, "out")
        clip = os.path.join(folder, "C_0-3_001.R3D")
        items = [self.request(mov, mov + ".out", 0, 4), self.request(red, os.path.join(folder, "r1.R3D"), 0, 4),
                 self.request(red, os.path.join(folder, "r2.R3D"), 0, 4)]
        taken = (False, "Error Starting Trim : Trimmed File already exists : " + clip)
        with self.subTest("results that cannot be written"):
            run = self.run_wf("-quorvane_trim", self.requests(items), "/dev/full")
            self.assertEqual(run.code, 0, run.err[-3000:])
            self.assertEqual(os.listdir(folder) if os.path.exists(folder) else [], [])
            # The second request is refused while the first's files are there; when the pacer's
            # failed write took them back before it came, it places its own, taken back in turn.
            log = self.read_log("Wrenfold_quorvane_trim.log")
            refused = "Impossible to move trimmed file into place" in log
            self.assertEqual(log.count("Trimmed files taken back, no results file reports them : "), 1 if refused else 2)
        with self.subTest("a signal before the pacer wrote"):
            caught = False
            for _ in range(5):
                if os.path.exists(opened):
                    os.remove(opened)
                proc, results = self.start_trim("signalled", items + [
                    self.request(held, os.path.join(self.home, "held", "h.R3D"), 0, 4)])
                self.assertTrue(wait_until(lambda: os.path.exists(opened), proc), "the held trim never began")
                proc.send_signal(signal.SIGTERM)
                proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, -signal.SIGTERM)
                if self.reported_exactly_when_kept(results, folder, ["C_0-3.RMD", "C_0-3_001.R3D"], taken):
                    caught = True
                    break
            self.assertTrue(caught, "the pacer wrote before every signal")
        run = self.run_wf("-quorvane_trim", self.requests(items), self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        self.assertEqual(self.results_in(self.results), [(False, "Unknown format"), (True, ""), taken])
        self.assertEqual(sorted(os.listdir(folder)), ["C_0-3.RMD", "C_0-3_001.R3D"])

    def test_a_killed_runs_working_folder_goes_with_the_next_run_into_its_folder(self):
        """A run killed outright in the middle of a trim leaves its working folder; the next run
        with a request into that folder removes it, also when that request fails at once."""
        self.install_sdks()
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        folder = os.path.join(self.home, "out")
        os.makedirs(folder)
        with open(os.path.join(folder, "taken.braw"), "w") as f:
            f.write("the user's")
        cases = [("the output name taken", self.request(braw, os.path.join(folder, "taken.braw"), 0, 4),
                  "Output Filepath already exists"),
                 ("frames out of the clip", self.request(braw, os.path.join(folder, "x.braw"), 0, 400),
                  "Input frame numbers are not good !  - Total frames : 48 - InFrame : 0 - outFrame : 400")]
        for name, request, details in cases:
            with self.subTest(name):
                self.end_when_held(["-quorvane_trim", self.requests([self.request(
                    braw, os.path.join(folder, "o.braw"), 0, 48)]), self.results],
                    lambda: self.working_folders(folder), signal.SIGKILL)
                self.assertEqual(len(self.working_folders(folder)), 1)
                run = self.run_wf("-quorvane_trim", self.requests([request]), self.results)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertEqual(self.results_in(self.results), [(False, details)])
                self.assertEqual(os.listdir(folder), ["taken.braw"])

    def test_a_file_saved_under_the_aside_name_while_the_move_is_recorded_is_kept(self):
        """The editor saves a file under the companion's aside name while the run writes the record
        of the move (the record's rename held three seconds by strace): the move aside replaces
        nothing, the request fails as for a taken aside name, and both files stay as they were."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        self.install_sdks()
        kinds = [("BRAW", self.write("A.braw", BRAW_CLIP), "A.sidecar", "A_tempRenamed.sidecar", "o.braw",
                  "Impossible to move Sidecar File to temp destination"),
                 ("RED", self.write("C_001.R3D", red_clip()), "C.RMD", "C_tempRmd.RMD", "o.R3D",
                  "Impossible to move RMD File to temp destination")]
        for kind, clip, companion, aside, output, details in kinds:
            with self.subTest(kind):
                self.write(companion, SIDECAR)
                folder = os.path.join(self.home, kind)
                tracer, results = self.start_trim(
                    kind, [self.request(clip, os.path.join(folder, output), 0, 4)],
                    ["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=renameat2",
                     "-e", "inject=renameat2:delay_exit=3000000:when=1"], self.env(ASAN_OPTIONS="detect_leaks=0"))
                self.assertTrue(wait_until(lambda: self.record_texts("wrenfold moved aside 3"), tracer),
                                "the move was never recorded")
                self.write(aside, "saved meanwhile")
                _, err = tracer.communicate(timeout=60)
                self.assertEqual(tracer.returncode, 0, err[-3000:])
                self.assertEqual(self.results_in(results), [(False, details)])
                with open(os.path.join(self.media, companion)) as f:
                    self.assertEqual(f.read(), SIDECAR)
                with open(os.path.join(self.media, aside)) as f:
                    self.assertEqual(f.read(), "saved meanwhile")
                self.assertEqual(self.records_left(), [])
                self.assertFalse(os.path.exists(folder))
                os.remove(os.path.join(self.media, aside))

    def test_a_results_path_naming_a_companion_leaves_it_as_it_was(self):
        """Results named as a clip's sidecar or RMD, or as its aside name (three requests of one RED
        clip), are refused before anything moves: the companion keeps its text, nothing is trimmed
        and no results are written."""
        self.write_options("[General]\nlogging=INFO\n")
        self.install_sdks()
        braw = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        red = self.write("C_001.R3D", red_clip())
        self.write("C.RMD", "rmd")
        red_d = self.write("D_001.R3D", red_clip())
        self.write("D.RMD", "rmd of D")
        out = os.path.join(self.home, "out")
        cases = [("a sidecar", [self.request(braw, os.path.join(out, "o.braw"), 0, 4)], "A.sidecar"),
                 ("an RMD", [self.request(red, os.path.join(out, "o.R3D"), 0, 4)], "C.RMD"),
                 ("an aside name", [self.request(red_d, os.path.join(out, "%d" % n, "o.R3D"), 0, 4)
                                    for n in range(3)], "D_tempRmd.RMD")]
        def texts():
            found = {}
            for name in os.listdir(self.media):
                with open(os.path.join(self.media, name)) as f:
                    found[name] = f.read()
            return found
        before = texts()
        for name, items, results in cases:
            with self.subTest(name):
                run = self.run_wf("-quorvane_trim", self.requests(items), os.path.join(self.media, results))
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertEqual(texts(), before)
                self.assertFalse(os.path.exists(out))
                self.assertIn("results file is the same file as the ", self.read_log("Wrenfold_quorvane_trim.log"))
                self.assertEqual(self.records_left(), [])


if __name__ == "__main__":
    unittest.main()
