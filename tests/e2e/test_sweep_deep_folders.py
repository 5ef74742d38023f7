"""A command's first write into a folder sweeps the working folder that a run killed outright left
there, however deep and wide, in one walk whose cost grows with what the folder holds. What the
walk cannot remove (what lies in folders more than 32 levels below it) stays with the folders
that lead to it and the run's mark, for a later sweep, and the command goes on."""
import json
import os
import unittest

from trim_support import BRAW_CLIP, TrimCase

LEFTOVER = ".wftmp-4242-0123456789abc-o.braw"
MARK = ".wrenfold-working-folder"
# name, depth of the chain of folders, files beside it, whether the sweep takes it all
SHAPES = [
    ("14 deep and 20,000 wide", 14, 20000, True),
    ("deeper than the walk goes", 40, 100, False),
]


def leave_working_folder(folder, depth, wide):
    """A killed run's marked working folder in folder, with `wide` files and a chain of `depth`
    folders holding a file at its bottom, whose path it gives."""
    root = os.path.join(folder, LEFTOVER)
    os.makedirs(root)
    open(os.path.join(root, MARK), "w").close()
    for i in range(wide):
        with open(os.path.join(root, "part%d" % i), "w") as f:
            f.write("partial")
    chain = os.path.join(root, *["d"] * depth)
    os.makedirs(chain)
    bottom = os.path.join(chain, "bottom")
    with open(bottom, "w") as f:
        f.write("partial")
    return bottom


class SweepOfDeepFolders(TrimCase):
    def each_shape(self, write):
        """For each shape: a folder holding the leftover, written into by write(folder) (which
        checks the command's own outcome); then what the sweep left of the leftover."""
        for name, depth, wide, gone in SHAPES:
            with self.subTest(name):
                folder = os.path.join(self.home, "out%d" % depth)
                os.makedirs(folder)
                bottom = leave_working_folder(folder, depth, wide)
                write(folder)
                root = os.path.join(folder, LEFTOVER)
                if gone:
                    self.assertFalse(os.path.exists(root))
                    continue
                self.assertEqual(sorted(os.listdir(root)), [MARK, "d"])
                with open(bottom) as f:
                    self.assertEqual(f.read(), "partial")

    def test_a_trim_sweeps_its_output_folder(self):
        self.install_sdks()
        clip = self.write("A.braw", BRAW_CLIP)

        def trim(folder):
            output = os.path.join(folder, "A_trim.braw")
            run = self.run_wf("-quorvane_trim", self.requests([self.request(clip, output, 0, 24)]), self.results)
            self.assertEqual(run.code, 0, run.err[-3000:])
            self.assertClean(run)
            self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")])
            self.assertTrue(os.path.isfile(output))
        self.each_shape(trim)

    def test_a_copy_sweeps_its_destination_folder(self):
        source = self.write("a.mov", "media bytes")

        def copy(folder):
            target = os.path.join(folder, "a.mov")
            command = os.path.join(self.home, "copy.json")
            with open(command, "w") as f:
                json.dump({"g": {"internalActions": [{"input_file": source, "mediaStructureObject": {
                    "outFilepath": target}, "dependencies": []}]}}, f)
            run = self.run_wf("-copyFiles", command, self.results)
            self.assertEqual(run.code, 0, run.err[-3000:])
            self.assertClean(run)
            [done] = self.read_results(ordered=False)["g"]["internalActions"]
            self.assertEqual((done["success"], done["details"]), (True, ""))
            with open(target) as f:
                self.assertEqual(f.read(), "media bytes")
        self.each_shape(copy)


if __name__ == "__main__":
    unittest.main()
