"""An ordinary user's runs on an exFAT drive that root mounted without uid=: every file there shows
as root's, mode 0777 and writable by all, and the drive refuses the user any change of a file's
mode or times. Copies, trims, rewrites and the results of each work there as on the user's own
drive; what the drive refuses to carry over is left as the drive makes it."""
import gzip
import json
import os
import unittest

import storage
from rewrite_support import relink, tiny_project
from trim_support import BRAW_CLIP, SIDECAR, TrimCase
from wfe2e import read_responses


class OrdinaryUserOnRootsDrive(TrimCase):
    def setUp(self):
        super().setUp()
        self.disk = storage.Storage(self, "exfat")
        self.user = storage.ordinary_user()

    def hand_home_to_user(self):
        """The test's home becomes the user's, all but the drive, whose files stay root's."""
        storage.hand_to_user(self.home, self.user)

    def run_as_user(self, *args):
        return storage.run_as(self, self.user, *args)

    def write_on_drive(self, name, data):
        path = self.disk.join(name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def json_of(self, path):
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def bytes_of(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_copies_trims_rewrites_and_their_results_succeed(self):
        d = self.disk.join
        source = os.path.join(self.home, "source.mov")
        with open(source, "wb") as f:
            f.write(b"media " * 1000)
        os.chmod(source, 0o640)
        self.write_on_drive("older.mov", b"an older copy")
        copy_command = os.path.join(self.home, "copy.json")
        with open(copy_command, "w") as f:
            json.dump({"G": {"internalActions": [
                {"input_file": source, "mediaStructureObject": {"outFilepath": d("new.mov")}, "dependencies": []},
                {"input_file": source, "mediaStructureObject": {"outFilepath": d("older.mov")}, "dependencies": []},
            ]}}, f)
        self.install_sdks()
        clip = self.write_on_drive("A.braw", BRAW_CLIP)
        self.write_on_drive("A.sidecar", SIDECAR)
        trim_requests = self.requests([self.request(clip, d("out/o.braw"), 0, 4)])
        project = self.write_on_drive("project.prproj", gzip.compress(tiny_project().encode("utf-8")))
        actions = os.path.join(self.home, "actions.json")
        with open(actions, "w") as f:
            json.dump({"g": [relink("item", "D:/b.mov")]}, f)
        fflusk = os.path.join(self.home, "fflusk.json")
        with open(fflusk, "w") as f:
            json.dump({"trims": [{"action": "info", "InputFile": d("missing.mov")}]}, f)
        self.hand_home_to_user()

        def copied():
            results = self.json_of(d("copied.json"))["G"]["internalActions"]
            self.assertEqual([(r["success"], r["details"]) for r in results], [(True, "")] * 2)
            for name in ("new.mov", "older.mov"):
                self.assertEqual(self.bytes_of(d(name)), self.bytes_of(source), name)

        def trimmed():
            self.assertEqual([(r["success"], r["details"]) for r in self.json_of(d("trimmed.json"))], [(True, "")])
            self.assertEqual(sorted(os.listdir(d("out"))), ["o.braw", "o.sidecar"])
            self.assertEqual(self.bytes_of(clip), BRAW_CLIP.encode())
            self.assertEqual(self.bytes_of(d("A.sidecar")), SIDECAR.encode())

        def rewritten():
            self.assertIn("D:\\b.mov", gzip.decompress(self.bytes_of(project)).decode("utf-8"))
            self.assertEqual([r["success"] for r in self.json_of(d("rewritten.json"))["g"]], [True])

        def answered():
            self.assertEqual([list(r["Result"]) for r in read_responses(d("answered.json"), ordered=False)],
                             [["Error"]])

        cases = [
            ("-copyFiles", [copy_command, d("copied.json")], copied),
            ("-quorvane_trim", [trim_requests, d("trimmed.json")], trimmed),
            ("-replaceMediaAndFixPrproj", [project, project, actions, d("rewritten.json")], rewritten),
            ("-ffluskTool", [fflusk, d("answered.json")], answered),
        ]
        for switch, args, check in cases:
            with self.subTest(switch):
                run = self.run_as_user(switch, *args)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertClean(run)
                check()
        # Nothing of the runs stays on the drive but what they wrote.
        self.assertEqual(sorted(n for n in os.listdir(self.disk.path) if n.startswith(".wftmp-")), [])


if __name__ == "__main__":
    unittest.main()
