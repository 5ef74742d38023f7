"""Inputs that would destroy a file or never end: a result path that is the project or another
result, FIFOs and devices as inputs, oversized JSON and options files. Every run is bounded by
the test; files that must survive are compared byte for byte."""
import gzip
import json
import os
import resource

from getProjectInfos_support import GetProjectInfosCase
from wfe2e import write_json

READ_OPTIONS = "Error happened while reading Json Options : "
CLASH = READ_OPTIONS + "Error Reading Json Option : result path is the project or another result"
TINY_PROJECT = (
    b'<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n'
    b'\t<RootProjectItem ObjectURef="x" ObjectUID="root-bin" ClassID="1" Version="1">\n'
    b'\t\t<ProjectItem Version="1">\n\t\t\t<Name>Root Bin</Name>\n\t\t</ProjectItem>\n'
    b'\t</RootProjectItem>\n</PremiereData>\n')
BOUND = 60  # seconds: a run that blocks fails the test instead of hanging it
PEAK_LIMIT_KB = 200 * 1024


def peak_of_runs_kb():
    """The largest resident size any program run of this test process reached."""
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


class HostileFiles(GetProjectInfosCase):
    def setUp(self):
        super().setUp()
        self.project = os.path.join(self.work, "tiny.prproj")
        with gzip.open(self.project, "wb") as f:
            f.write(TINY_PROJECT)
        with open(self.project, "rb") as f:
            self.project_bytes = f.read()

    def write_options(self, opts):
        return write_json(os.path.join(self.work, "options.json"), opts)

    def test_result_paths_that_are_the_project_or_each_other_are_refused(self):
        os.symlink(self.project, os.path.join(self.work, "link.prproj"))
        os.makedirs(os.path.join(self.work, "sub"))
        w = self.work
        cases = [
            ("the project itself", {"projectInfosResultPath": self.project}),
            ("another spelling", {"binInfosResultPath": os.path.join(w, "sub", "..", "tiny.prproj")}),
            ("a link to it", {"sequenceTreeInfosResultPath": os.path.join(w, "link.prproj")}),
            ("a hard link", {"projectInfosResultPath": os.path.join(w, "hard.prproj")}),
            ("three equal results", {"projectInfosResultPath": os.path.join(w, "r.json"),
                                     "binInfosResultPath": os.path.join(w, "r.json"),
                                     "sequenceTreeInfosResultPath": os.path.join(w, "r.json")}),
            ("two spellings of one new result", {
                "projectInfosResultPath": os.path.join(w, "r.json"),
                "binInfosResultPath": os.path.join(w, ".", "sub", "..", "r.json")}),
        ]
        os.link(self.project, os.path.join(w, "hard.prproj"))
        for name, changes in cases:
            with self.subTest(name):
                options = self.write_options(self.options(self.project, **changes))
                before = sorted(os.listdir(w))
                run = self.run_wf("-getProjectInfos", options, timeout=BOUND)
                self.assertEqual((run.code, run.err), (3, CLASH))
                with open(self.project, "rb") as f:
                    self.assertEqual(f.read(), self.project_bytes)
                self.assertEqual(sorted(os.listdir(w)), before)

    def test_fifo_and_device_inputs_fail_at_once(self):
        fifo = os.path.join(self.work, "fifo")
        os.mkfifo(fifo)
        cases = [
            ("FIFO as project", [self.write_options(self.options(fifo))], 1,
             "Can not open PrProj file : " + fifo),
            ("FIFO as options", [fifo], 3, READ_OPTIONS + "Error Reading Json : Error Reading"),
            ("endless device as options", ["/dev/zero"], 3,
             READ_OPTIONS + "Error Reading Json : Error Reading"),
        ]
        for name, args, code, err in cases:
            with self.subTest(name):
                run = self.run_wf("-getProjectInfos", *args, timeout=BOUND)
                self.assertEqual((run.code, run.err), (code, err))
        self.assertLess(peak_of_runs_kb(), PEAK_LIMIT_KB)

    def test_options_over_one_gibibyte_are_unreadable(self):
        # Sparse: no disk space is used, and nothing is read.
        path = self.write_options(self.options(self.project))
        with open(path, "r+b") as f:
            f.truncate((1 << 30) + 1)
        run = self.run_wf("-getProjectInfos", path, timeout=BOUND)
        self.assertEqual((run.code, run.err), (3, READ_OPTIONS + "Error Reading Json : Error Reading"))
        self.assertLess(peak_of_runs_kb(), PEAK_LIMIT_KB)

    def test_unusable_options_ini_leaves_the_defaults(self):
        """The options INI is read at every start: a FIFO there must not block every command,
        and one of 1 GiB or more is not read."""
        ini = os.path.join(self.app_folder, "Wrenfold_options.ini")
        os.makedirs(self.app_folder, exist_ok=True)
        os.mkfifo(ini)
        run = self.run_wf("-getProjectInfos", timeout=BOUND)
        self.assertEqual(run.code, 2)
        os.remove(ini)
        with open(ini, "w") as f:
            f.write("[General]\nlogging=INFO\n")
            f.truncate(1 << 30)
        run = self.run_wf("-getProjectInfos", timeout=BOUND)
        self.assertEqual(run.code, 2)
        self.assertFalse(os.path.exists(os.path.join(self.app_folder, "Logs")),
                         "the logging level of an unreadable options file was obeyed")
        self.assertLess(peak_of_runs_kb(), PEAK_LIMIT_KB)


    def test_snapshot_inputs_that_are_not_files_fail_at_once(self):
        fifo = os.path.join(self.work, "fifo.png")
        os.mkfifo(fifo)
        request = os.path.join(self.work, "request.json")
        result = os.path.join(self.work, "result.json")
        with open(request, "w") as f:
            json.dump({"s": [{"snapshot1_filepath": fifo, "snapshot2_filepath": fifo},
                             {"snapshot1_filepath": "/dev/zero", "snapshot2_filepath": fifo}]}, f)
        run = self.run_wf("-snapshotsComparison", request, result, timeout=BOUND)
        self.assertEqual(run.code, 0, run.err)
        with open(result) as f:
            details = [r["details"] for r in json.load(f)["s"]]
        self.assertEqual(details, ["Impossible to load img1 at " + fifo, "Impossible to load img1 at /dev/zero"])
        # The request list itself as a FIFO: an empty answer, at once.
        run = self.run_wf("-snapshotsComparison", fifo, result, timeout=BOUND)
        self.assertEqual(run.code, 0, run.err)
        self.assertLess(peak_of_runs_kb(), PEAK_LIMIT_KB)

if __name__ == "__main__":
    import unittest
    unittest.main()
