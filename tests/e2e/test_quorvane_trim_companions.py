"""-quorvane_trim: a clip's companion (sidecar, RMD) that a run killed outright left aside comes back
whatever the user did meanwhile (a newer file saved, a link made back to it), in a folder of any
name."""
import os
import signal

from trim_support import BRAW_CLIP, SIDECAR, TrimCase, red_clip

NEWER = SIDECAR.replace("01:00:00:00", "01:00:00:12", 1)


class CompanionAfterAKill(TrimCase):
    def setUp(self):
        super().setUp()
        self.write_options("[General]\nlogging=INFO\n")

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
