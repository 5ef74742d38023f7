"""-copyFiles onto the storage media live on (exFAT, NTFS, sshfs, bindfs, an ext4 drive, the local
disk): a copy keeps its source's modification time wherever cp -p keeps it, whether it makes its
destination or replaces one. Video users sort and match footage by these dates."""
import json
import os
import subprocess
import unittest

import storage
from wfe2e import WrenfoldTestCase

# 2020-06-15 12:00:00 UTC: whole even seconds, which every one of these file systems stores.
DATED = 1_592_222_400


class CopyTimesOnStorage(WrenfoldTestCase):
    def dated_source(self, name, data):
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (DATED + 1000, DATED))
        return path

    def copy_onto(self, folder, source, dependency):
        """Copies the source to a new destination (with the dependency beside it) and over an
        older file; asserts that the run reports both; the three destinations."""
        new, beside, replaced = (os.path.join(folder, name) for name in ("new.mov", "new.xmp", "older.mov"))
        with open(replaced, "wb") as f:
            f.write(b"an older copy, dated today")
        command = os.path.join(self.home, "copy.json")
        with open(command, "w") as f:
            json.dump({"G": {"internalActions": [
                {"input_file": source, "mediaStructureObject": {"outFilepath": new},
                 "dependencies": [{"input_file": dependency, "mediaStructureObject": {"outFilepath": beside}}]},
                {"input_file": source, "mediaStructureObject": {"outFilepath": replaced}, "dependencies": []},
            ]}}, f)
        results = os.path.join(self.home, "copied.json")
        run = self.run_wf("-copyFiles", command, results)
        self.assertEqual((run.code, run.err), (0, ""))
        with open(results) as f:
            reported = json.load(f)["G"]["internalActions"]
        self.assertEqual([(r["success"], r["details"]) for r in reported], [(True, "")] * 2)
        return new, beside, replaced

    def test_copies_keep_the_sources_time_wherever_cp_p_does(self):
        """A new copy, its dependency and a replaced destination are dated as the source, as cp -p
        dates its copy on the same drive (exfat-fuse and bindfs dropped a modification time that
        the copy set alone, its access time left as it was)."""
        source = self.dated_source("clip.mov", os.urandom(3 << 20))
        dependency = self.dated_source("clip.xmp", b"<xmp/>")
        for kind in (*storage.FUSE_KINDS, "ext4", "local disk"):
            with self.subTest(kind):
                if kind == "local disk":
                    folder = os.path.join(self.home, "local")
                else:
                    folder = os.path.join(storage.Storage(self, kind).path, "media")
                os.makedirs(folder)
                reference = os.path.join(folder, "by-cp")
                subprocess.run(["cp", "-p", source, reference], check=True)
                kept = os.stat(reference).st_mtime_ns
                if kept // 10**9 != DATED:
                    raise unittest.SkipTest("cp -p keeps no time on %s" % kind)
                for copy in self.copy_onto(folder, source, dependency):
                    with open(copy, "rb") as f, open(source if copy.endswith(".mov") else dependency, "rb") as g:
                        self.assertEqual(f.read(), g.read(), copy)
                    self.assertEqual(os.stat(copy).st_mtime_ns, kept, copy)


if __name__ == "__main__":
    unittest.main()
