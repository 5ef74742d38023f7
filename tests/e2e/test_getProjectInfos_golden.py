"""-getProjectInfos compared byte for byte with the outputs kept in
tests/fixtures/getProjectInfos_golden/golden.json: the three result files, standard output,
standard error, the exit code and the temporary XML, for every shared real project and for small
generated ones in every framing the converter reads, and for damaged projects that must fail with
their text and no progress line. Large outputs are kept as SHA-256 hashes, with the paths of the
run's own folder replaced by "@WORK@" first.

Speed work on the reader and the converter must leave every byte as it was. After a deliberate
change of output, WF_GOLDEN_UPDATE=1 rewrites the golden file from the current build.
"""
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys
import zlib

from getProjectInfos_support import GetProjectInfosCase
from wfe2e import FIXTURES, SOURCE_DIR

GOLDEN_DIR = os.path.join(FIXTURES, "getProjectInfos_golden")
GOLDEN_FILE = os.path.join(GOLDEN_DIR, "golden.json")
UPDATE = os.environ.get("WF_GOLDEN_UPDATE") == "1"
TEXT_LIMIT = 600  # outputs up to this size are kept as text, larger ones as a hash
TOP_SEQUENCE = "00000000-000a-4000-8000-00000000000a"  # top of the generated nested tree

# Option sets: every sequence with every optional output, and the used state from one sequence.
OPTION_SETS = {
    "all": {"qvWarpAllInfos": True, "exportAudioChannelGroups": True},
    "plain": {},
}
GENERATED_OPTIONS = {
    "top": {"fromSeqList": True, "seqList": [TOP_SEQUENCE], "onlyUsedElements": True, "qvWarpAllInfos": True},
}


def gzip_bytes(data):
    """One gzip member with a fixed header, so the fixture bytes do not depend on the clock."""
    return gzip.compress(data, compresslevel=6, mtime=0)


def framings(xml):
    """The project in every framing the converter reads, by case name."""
    half = len(xml) // 2
    return {
        "gzip": gzip_bytes(xml),
        "zlib": zlib.compress(xml, 6),
        "two_members": gzip_bytes(xml[:half]) + gzip_bytes(xml[half:]),
        "trailing_garbage": gzip_bytes(xml) + b"not gzip at all\n",
    }


def damaged(xml):
    """Projects that must fail, by case name."""
    whole = gzip_bytes(xml)
    return {
        "truncated_gzip": whole[: len(whole) // 2],
        "corrupt_gzip": whole[:200] + bytes(b ^ 0x5A for b in whole[200:400]) + whole[400:],
        "xml_cut_short": gzip_bytes(xml[: len(xml) // 2]),
        "not_compressed": xml,
        "empty_file": b"",
    }


def sha256(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def kept(data):
    """Small outputs as text (readable in a diff), large ones as a hash."""
    if data is None:
        return None
    if len(data) <= TEXT_LIMIT:
        return data.decode("utf-8", "replace")
    return sha256(data)


class GetProjectInfosGolden(GetProjectInfosCase):
    @classmethod
    def setUpClass(cls):
        cls.actual = {}
        cls.golden = {}
        if not UPDATE:
            with open(GOLDEN_FILE, encoding="utf-8") as f:
                cls.golden = json.load(f)

    @classmethod
    def tearDownClass(cls):
        if UPDATE:
            merged = dict(cls.golden)
            if os.path.exists(GOLDEN_FILE):
                with open(GOLDEN_FILE, encoding="utf-8") as f:
                    merged = json.load(f)
            merged.update(cls.actual)
            with open(GOLDEN_FILE, "w", encoding="utf-8") as f:
                json.dump(dict(sorted(merged.items())), f, indent=1, sort_keys=True)
                f.write("\n")

    def outputs(self, project_bytes, name, changes):
        """Runs the command on the project bytes; returns what it gave, normalised."""
        project = os.path.join(self.work, name + ".prproj")
        with open(project, "wb") as f:
            f.write(project_bytes)
        opts = self.options(project, prefix=name, **changes)
        options_path = os.path.join(self.work, name + ".options.json")
        with open(options_path, "w", encoding="utf-8") as f:
            json.dump(opts, f)
        run = self.run_wf("-getProjectInfos", options_path)
        work = self.work.encode()

        def read(path):
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read().replace(work, b"@WORK@")

        xml = read(os.path.join(self.app_folder, "Cache", "prprojXMLTemp_" + opts["commandID"] + ".xml"))
        got = {
            "exit": run.code,
            "stdout": kept(run.out.encode().replace(work, b"@WORK@")),
            "stderr": kept(run.err.encode().replace(work, b"@WORK@")),
            "projectInfos": kept(read(opts["projectInfosResultPath"])),
            "bins": kept(read(opts["binInfosResultPath"])),
            "sequenceTree": kept(read(opts["sequenceTreeInfosResultPath"])),
            "xml": None if xml is None else sha256(xml),
        }
        return got, run

    def check(self, case, project_bytes, changes):
        # A name of its own per case, the same in every run (it shows in the results).
        name = "g" + hashlib.sha1(case.encode()).hexdigest()[:10]
        got, run = self.outputs(project_bytes, name, changes)
        self.actual[case] = got
        if UPDATE:
            return got, run
        with self.subTest(case=case):
            self.assertIn(case, self.golden, "no golden outputs kept for this case")
            expected = self.golden[case]
            for key in ("exit", "stderr", "stdout", "projectInfos", "bins", "sequenceTree", "xml"):
                self.assertEqual(got[key], expected[key], "%s of %s" % (key, case))
        return got, run

    def committed_xml(self, fixture):
        with gzip.open(os.path.join(GOLDEN_DIR, fixture + ".prproj"), "rb") as f:
            return f.read()

    def test_shared_projects(self):
        for project in self.shared_projects():
            with open(project, "rb") as f:
                data = f.read()
            for option_name, changes in OPTION_SETS.items():
                self.check("shared/%s/%s" % (os.path.basename(project), option_name), data, changes)

    def test_generated_projects_in_every_framing(self):
        for fixture in ("generated_small", "generated_flat"):
            xml = self.committed_xml(fixture)
            for framing, data in framings(xml).items():
                self.check("generated/%s/%s/all" % (fixture, framing), data, OPTION_SETS["all"])
            for option_name, changes in GENERATED_OPTIONS.items():
                self.check("generated/%s/gzip/%s" % (fixture, option_name), gzip_bytes(xml), changes)

    def test_damaged_projects_fail_without_progress(self):
        for case, data in damaged(self.committed_xml("generated_flat")).items():
            got, run = self.check("damaged/" + case, data, {})
            with self.subTest(case=case):
                self.assertEqual(run.code, 1, run.err)
                self.assertTrue(run.err, "a failed conversion says why")
                self.assertNotIn("progress", run.out)
                self.assertIsNone(got["projectInfos"])

    def test_reading_beside_the_inflate_matches_reading_the_file(self):
        """A project large enough that the reading starts long before the inflate ends gives the
        same progress lines and results as the "test" mode, which reads the finished XML."""
        project = os.path.join(self.work, "mid.prproj")
        generator = os.path.join(SOURCE_DIR, "bench", "make_big_project.py")
        subprocess.run([sys.executable, generator, project, "--media", "150", "--sequences", "16"],
                       check=True, capture_output=True)
        opts = self.options(project, prefix="mid", qvWarpAllInfos=True)
        options_path = os.path.join(self.work, "mid.options.json")
        with open(options_path, "w", encoding="utf-8") as f:
            json.dump(opts, f)
        streamed = self.run_wf("-getProjectInfos", options_path)
        self.assertEqual(streamed.code, 0, streamed.err)
        first = {}
        for name in ("projectInfosResultPath", "binInfosResultPath", "sequenceTreeInfosResultPath"):
            with open(opts[name], "rb") as f:
                first[name] = f.read()
            os.remove(opts[name])
        shutil.copy(options_path, os.path.join(self.app_folder, "Cache", "projectInfos_Options.json"))
        from_file = self.run_wf("-getProjectInfos", options_path, "test")
        self.assertEqual(from_file.code, 0, from_file.err)
        self.assertGreater(streamed.out.count("progress"), 50)
        self.assertEqual(streamed.out, from_file.out)
        self.assertEqual(streamed.err, from_file.err)
        for name, data in first.items():
            with open(opts[name], "rb") as f:
                self.assertTrue(f.read() == data, name)

    def test_missing_project_fails_without_progress(self):
        project = os.path.join(self.work, "absent.prproj")
        opts = self.options(project, prefix="absent")
        options_path = os.path.join(self.work, "absent.options.json")
        with open(options_path, "w", encoding="utf-8") as f:
            json.dump(opts, f)
        run = self.run_wf("-getProjectInfos", options_path)
        self.assertEqual(run.code, 1)
        self.assertEqual(run.err, "Can not open PrProj file : " + project)
        self.assertEqual(run.out, "")


if __name__ == "__main__":
    import unittest

    unittest.main()
