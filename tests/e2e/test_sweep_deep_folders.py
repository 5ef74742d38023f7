"""A command's first write into a folder sweeps the working folder that a run killed outright left
there, however deep and wide, and however long the names of its levels, in one walk whose cost
grows with what the folder holds. What the walk cannot remove (what lies in folders more than 32
levels below it) stays with the folders that lead to it and the run's mark, for a later sweep, and
the command goes on."""
import json
import os
import unittest

from trim_support import BRAW_CLIP, TrimCase

LEFTOVER = ".wftmp-4242-0123456789abc-o.braw"
MARK = ".wrenfold-working-folder"
# name, depth of the chain of folders, length of their names, files beside it, whether the sweep
# takes it all
SHAPES = [
    ("14 deep and 20,000 wide", 14, 1, 20000, True),
    ("20 levels of 200-byte names", 20, 200, 100, True),
    ("32 levels of 255-byte names", 32, 255, 100, True),
    ("deeper than the walk goes", 40, 1, 100, False),
]


def make_chain(root, depth, length):
    """A chain of `depth` folders in root, each named with `length` bytes and holding a file of
    such a name, with a file "bottom" at its end; made level by level through descriptors, as
    the whole path may be longer than a path can be. The path of "bottom"."""
    name = "d" * length
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(depth):
        os.close(os.open("f" * length, os.O_WRONLY | os.O_CREAT, dir_fd=fd))
        os.mkdir(name, dir_fd=fd)
        below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    with os.fdopen(os.open("bottom", os.O_WRONLY | os.O_CREAT, dir_fd=fd), "w") as f:
        f.write("partial")
    os.close(fd)
    return os.path.join(root, *[name] * depth, "bottom")


def leave_working_folder(folder, depth, length, wide):
    """A killed run's marked working folder in folder, with `wide` files and a chain of `depth`
    folders (names of `length` bytes) holding a file at its bottom, whose path it gives."""
    root = os.path.join(folder, LEFTOVER)
    os.makedirs(root)
    open(os.path.join(root, MARK), "w").close()
    for i in range(wide):
        with open(os.path.join(root, "part%d" % i), "w") as f:
            f.write("partial")
    return make_chain(root, depth, length)


class SweepOfDeepFolders(TrimCase):
    def each_shape(self, write):
        """For each shape: a folder holding the leftover, written into by write(folder) (which
        checks the command's own outcome); then what the sweep left of the leftover."""
        for name, depth, length, wide, gone in SHAPES:
            with self.subTest(name):
                folder = os.path.join(self.home, "out%d-%d" % (depth, length))
                os.makedirs(folder)
                bottom = leave_working_folder(folder, depth, length, wide)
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
