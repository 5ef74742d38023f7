"""The sweep stays on a killed run's working folder's own file system: a file system mounted inside
it, or a folder bound there (the user's, or the output folder itself, whose bind shares the
folder's device), is left with the folders that lead to it and the run's mark, as what the system
refuses to remove is; a working folder that is a mount point itself is left whole, and one in an
output folder that is a mount point goes as any other. Each run is in a mount namespace of its own
(unshare -m), whose mounts go with it."""
import os
import subprocess
import sys
import unittest

from trim_support import BRAW_CLIP, TrimCase
from wfe2e import BIN

LEFTOVER = ".wftmp-999999-0123456789abd-o2.braw"
MARK = ".wrenfold-working-folder"
W = "./" + LEFTOVER
# The trim's output and the user's file, in the output folder whatever is mounted.
KEPT = [".", "./A_trim.braw", "./keep.txt"]

# name, the shell commands that mount (OUT: the output folder, LEFTOVER: the killed run's working
# folder in it, PHOTOS: a user's folder holding "photo"), and what the output folder holds after
# the trim besides KEPT, as find lists it inside the namespace.
CASES = [
    ("a tmpfs inside", 'mkdir "$LEFTOVER/data" && mount -t tmpfs wftest "$LEFTOVER/data" && '
     'echo photo > "$LEFTOVER/data/photo"', [W, W + "/" + MARK, W + "/data", W + "/data/photo"]),
    ("a user's folder bound inside", 'mkdir "$LEFTOVER/data" && mount --bind "$PHOTOS" "$LEFTOVER/data"',
     [W, W + "/" + MARK, W + "/data", W + "/data/photo"]),
    ("the output folder bound inside", 'mkdir "$LEFTOVER/data" && mount --bind "$OUT" "$LEFTOVER/data"',
     [W, W + "/" + MARK, W + "/data", W + "/data/A_trim.braw", W + "/data/keep.txt", W + "/data/" + LEFTOVER,
      W + "/data/" + LEFTOVER + "/" + MARK, W + "/data/" + LEFTOVER + "/data"]),
    ("a tmpfs over the working folder", 'mount -t tmpfs wftest "$LEFTOVER" && touch "$LEFTOVER/' + MARK + '" && '
     'echo partial > "$LEFTOVER/part"', [W, W + "/" + MARK, W + "/part"]),
    ("an output folder that is a mount point", 'mount -t tmpfs wftest "$OUT" && echo keep > "$OUT/keep.txt" && '
     'mkdir "$LEFTOVER" && touch "$LEFTOVER/' + MARK + '" && echo partial > "$LEFTOVER/part"', []),
]

# Mounts, then trims into the output folder and lists it, inside the namespace (find would pass
# over a folder bound inside itself).
SCRIPT = '''cd "$OUT" && {mount} || exit 90
cd "$OUT" && "$WRENFOLD" -quorvane_trim "$REQUESTS" "$RESULTS"
echo $? > "$HOME/code"
"$PYTHON" -c 'import os; print("\\n".join(sorted(["."] + [os.path.join(d, n) for d, ds, fs in os.walk(".")
    for n in ds + fs])))' > "$HOME/left"
'''


class SweepBesideMountPoints(TrimCase):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("mounting needs root")
        probe = "mkdir {0}/probe && mount -t tmpfs wftest {0}/probe".format(self.home)
        if subprocess.run(["unshare", "-m", "sh", "-c", probe], capture_output=True).returncode != 0:
            self.skipTest("mounting in a mount namespace of its own (unshare -m) is refused here")
        self.install_sdks()
        self.clip = self.write("A.braw", BRAW_CLIP)

    def trim_beside(self, name, mount):
        """A killed run's marked working folder in a fresh output folder beside the user's file
        keep.txt, mounted on by the commands; the trim into that folder; what it left there."""
        out = os.path.join(self.home, name)
        leftover = os.path.join(out, LEFTOVER)
        photos = os.path.join(self.home, name + "-photos")
        os.makedirs(os.path.join(leftover, "nested"))
        os.makedirs(photos)
        for path, text in ((os.path.join(leftover, MARK), ""), (os.path.join(leftover, "nested", "part"), "partial"),
                           (os.path.join(out, "keep.txt"), "keep"), (os.path.join(photos, "photo"), "photo")):
            with open(path, "w") as f:
                f.write(text)
        requests = self.requests([self.request(self.clip, os.path.join(out, "A_trim.braw"), 0, 24)])
        env = self.env(OUT=out, LEFTOVER=leftover, PHOTOS=photos, WRENFOLD=BIN, PYTHON=sys.executable,
                       REQUESTS=requests, RESULTS=self.results)
        run = subprocess.run(["unshare", "-m", "sh", "-c", SCRIPT.format(mount=mount)], env=env, capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr.decode("utf-8", "replace")[-3000:])
        with open(os.path.join(self.home, "code")) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assertEqual([(e["success"], e["details"]) for e in self.read_results(ordered=False)], [(True, "")])
        with open(os.path.join(photos, "photo")) as f:
            self.assertEqual(f.read(), "photo")
        with open(os.path.join(self.home, "left")) as f:
            return f.read().split("\n")[:-1]

    def test_a_trim_leaves_what_is_mounted_in_its_output_folder(self):
        for name, mount, left in CASES:
            with self.subTest(name):
                self.assertEqual(self.trim_beside(name.replace(" ", "_").replace("'", ""), mount), sorted(KEPT + left))


if __name__ == "__main__":
    unittest.main()
