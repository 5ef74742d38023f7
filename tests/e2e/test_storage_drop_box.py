"""An ordinary user's copies and trims where it may write but not read, on the local disk and on
bindfs: into a folder of root's with mode 1733 (a drop box), and from a file of root's that the
user reads only as "other" (mode 0044, which the copy keeps, so that the user cannot open it
again). The flush before the results then opens neither the folder nor the copy: each is
flushed another way, and the copies and trims are made and reported as anywhere else."""
import json
import os
import unittest

import storage
from trim_support import BRAW_CLIP, SIDECAR, TrimCase


class DropBox(TrimCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("a folder of root's needs root")
        self.user = storage.ordinary_user()
        self.install_sdks()

    def prepare(self, place):
        """On the local disk or a bindfs drive (place joins names there): a drop box of root's, a
        file of root's the user reads as "other", and a folder of the user's; their paths."""
        drop, others, mine = place("drop"), place("others.mov"), place("mine")
        os.makedirs(drop)
        os.chmod(drop, 0o1733)
        with open(others, "w") as f:
            f.write("read as other")
        os.chmod(others, 0o044)
        os.makedirs(mine)
        os.chown(mine, *self.user)
        return drop, others, mine

    def test_copies_and_trims_where_the_user_may_write_but_not_read(self):
        source = os.path.join(self.home, "source.mov")
        with open(source, "w") as f:
            f.write("media " * 1000)
        clip = self.write("A.braw", BRAW_CLIP)
        self.write("A.sidecar", SIDECAR)
        storage.hand_to_user(self.home, self.user)
        # Root's from here on: the drive, the drop boxes and the files read as "other".
        places = {"local": lambda *names: os.path.join(self.home, "local", *names)}
        os.makedirs(places["local"]())
        places["bindfs"] = storage.Storage(self, "bindfs").join
        prepared = {drive: self.prepare(place) for drive, place in places.items()}
        for drive, (drop, others, mine) in prepared.items():
            with self.subTest(drive=drive, job="copies"):
                command = os.path.join(self.home, drive + "-copy.json")
                with open(command, "w") as f:
                    json.dump({"G": {"internalActions": [
                        {"input_file": source, "mediaStructureObject": {"outFilepath": os.path.join(drop, "new.mov")},
                         "dependencies": []},
                        {"input_file": others, "mediaStructureObject": {"outFilepath": os.path.join(mine, "o.mov")},
                         "dependencies": []},
                    ]}}, f)
                os.chown(command, *self.user)
                copied = os.path.join(self.home, drive + "-copied.json")
                run = storage.run_as(self, self.user, "-copyFiles", command, copied)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertClean(run)
                with open(copied) as f:
                    results = json.load(f)["G"]["internalActions"]
                self.assertEqual([(r["success"], r["details"]) for r in results], [(True, "")] * 2)
                for copy, original in ((os.path.join(drop, "new.mov"), source), (os.path.join(mine, "o.mov"), others)):
                    with open(copy) as f, open(original) as g:
                        self.assertEqual(f.read(), g.read(), copy)
                self.assertEqual(os.stat(os.path.join(mine, "o.mov")).st_mode & 0o777, 0o044)
            with self.subTest(drive=drive, job="trim"):
                requests = self.requests([self.request(clip, os.path.join(drop, "o.braw"), 0, 4)])
                os.chown(requests, *self.user)
                trimmed = os.path.join(self.home, drive + "-trimmed.json")
                run = storage.run_as(self, self.user, "-quorvane_trim", requests, trimmed)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertClean(run)
                self.assertEqual(self.results_in(trimmed), [(True, "")])
                self.assertEqual(sorted(n for n in os.listdir(drop) if n != "new.mov"), ["o.braw", "o.sidecar"])


if __name__ == "__main__":
    unittest.main()
