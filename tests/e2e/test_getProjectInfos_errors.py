"""-getProjectInfos: how each kind of bad input or failed write ends (exit code, standard
error, result files), and the two test modes."""
import gzip
import json
import os
import unittest

from getProjectInfos_support import GetProjectInfosCase
from wfe2e import write_json

READ_OPTIONS = "Error happened while reading Json Options : "
TINY_PROJECT = (
    '<?xml version="1.0" encoding="UTF-8" ?>\n'
    '<PremiereData Version="3">\n'
    '\t<RootProjectItem ObjectURef="x" ObjectUID="root-bin" ClassID="1" Version="1">\n'
    '\t\t<ProjectItem Version="1">\n'
    '\t\t\t<Name>Root Bin</Name>\n'
    '\t\t</ProjectItem>\n'
    '\t</RootProjectItem>\n'
    '</PremiereData>\n'
)


class GetProjectInfosErrors(GetProjectInfosCase):
    def setUp(self):
        super().setUp()
        self.project = os.path.join(self.work, "tiny.prproj")
        with gzip.open(self.project, "wb") as f:
            f.write(TINY_PROJECT.encode("utf-8"))

    @property
    def cache(self):
        return os.path.join(self.app_folder, "Cache")

    def result(self, name):
        return os.path.join(self.work, "r.%s.json" % name)

    def options(self, **changes):
        """The shared options with changes; a change to None removes the key."""
        opts = super().options(self.project, prefix="r", commandID="e2e")
        for key, value in changes.items():
            if value is None:
                del opts[key]
            else:
                opts[key] = value
        return opts

    def write_json(self, value, path=None):
        return write_json(path or os.path.join(self.work, "options.json"), value)

    @staticmethod
    def read_bytes(path):
        with open(path, "rb") as f:
            return f.read()

    def test_failure_table(self):
        corrupt = os.path.join(self.work, "corrupt.prproj")
        with open(corrupt, "wb") as f:
            f.write(b"this is not a compressed project" * 10)
        # Valid gzip of a project cut short: no compression error, but no end of the document.
        half = os.path.join(self.work, "half.prproj")
        with gzip.open(half, "wb") as f:
            f.write(TINY_PROJECT[:len(TINY_PROJECT) // 2].encode("utf-8"))
        empty = os.path.join(self.work, "empty.prproj")
        with gzip.open(empty, "wb") as f:
            pass
        # A clip whose in point (line 10) does not fit in 64 bits.
        overflow = os.path.join(self.work, "overflow.prproj")
        with gzip.open(overflow, "wb") as f:
            f.write(TINY_PROJECT.replace("</PremiereData>", (
                '\t<VideoClip ObjectID="clip" ClassID="v" Version="11">\n\t\t<Clip Version="18">\n'
                '\t\t\t<InPoint>99999999999999999999</InPoint>\n\t\t</Clip>\n\t</VideoClip>\n'
                '</PremiereData>')).encode("utf-8"))
        cases = [
            # (name, arguments after the switch or None for the options file, options, code, stderr)
            ("too few arguments", [], None, 2,
             "Impossible to call command_presetManager with less than 2 parameters"),
            ("missing options file", [os.path.join(self.work, "nothing.json")], None, 1,
             "JSON Option File Input does not exist"),
            ("bool given as a number", None, self.options(onlyUsedElements=1), 3,
             READ_OPTIONS + "Error Reading Json Option : no onlyUsedElements"),
            ("required key missing", None, self.options(fillPrProIDs=None), 3,
             READ_OPTIONS + "Error Reading Json Option : no fillPrProIDs"),
            ("number inside seqList", None, self.options(seqList=["a", 3]), 3,
             READ_OPTIONS + "Error Reading Json Option : no seqList"),
            # Cut at its NUL, the text would stand for the sequence before it.
            ("seqList entry holding a NUL", None, self.options(seqList=["a", "a\u0000x"]), 3,
             READ_OPTIONS + "Error Reading Json Option : no seqList"),
            ("seqList entry that is not UTF-8", None, self.options(seqList=["a\udc00"]), 3,
             READ_OPTIONS + "Error Reading Json Option : no seqList"),
            ("commandID holding a NUL", None, self.options(commandID="e2e\u0000x"), 3,
             READ_OPTIONS + "Error Reading Json Option : commandID may not hold a path separator"),
            ("commandID that is not UTF-8", None, self.options(commandID="e2e\udc00"), 3,
             READ_OPTIONS + "Error Reading Json Option : commandID may not hold a path separator"),
            ("path-like commandID", None, self.options(commandID="../escape"), 3,
             READ_OPTIONS + "Error Reading Json Option : commandID may not hold a path separator"),
            ("commandID with a separator", None, self.options(commandID="a\\b"), 3,
             READ_OPTIONS + "Error Reading Json Option : commandID may not hold a path separator"),
            ("commandID of another type", None, self.options(commandID=7), 3,
             READ_OPTIONS + "Error Reading Json Option : no commandID"),
            ("root not an object", None, [1, 2], 3,
             READ_OPTIONS + "Error Reading Json : Json should be an Object"),
            ("options not JSON", None, "{ not json", 3,
             READ_OPTIONS + "Error Reading Json : Error JSON Syntax"),
            ("test mode without an earlier run", ["ignored.json", "test"], None, 3,
             READ_OPTIONS + "Error Reading Json : Not Found"),
            ("corrupt project", None, self.options(projectPath=corrupt), 1,
             "PrProj File Input seems not to be a good archive file : " + corrupt),
            ("half a project", None, self.options(projectPath=half), 1,
             "PrProj XML ends before its end : " + half),
            ("empty project", None, self.options(projectPath=empty), 1,
             "PrProj XML ends before its end : " + empty),
            ("number out of range", None, self.options(projectPath=overflow), 1,
             "Number out of range in <InPoint> at line 10\n"),
            ("missing project", None, self.options(projectPath=os.path.join(self.work, "none.prproj")), 1,
             "Can not open PrProj file : " + os.path.join(self.work, "none.prproj")),
        ]
        for name, args, opts, code, err in cases:
            with self.subTest(name):
                if args is None:
                    args = [self.write_json(opts)]
                run = self.run_wf("-getProjectInfos", *args)
                self.assertEqual(run.code, code, run.err)
                self.assertEqual(run.err, err)
                self.assertFalse(os.path.exists(self.result("projectInfos")))

    def test_names_that_are_not_utf8_are_written_as_replacement_characters(self):
        latin1 = os.path.join(self.work, "latin1.prproj")
        with gzip.open(latin1, "wb") as f:
            f.write(TINY_PROJECT.encode("utf-8").replace(b"Root Bin", b"Caf\xe9 \xff Bin"))
        self.write_options("[General]\nlogging=WARN\n")
        run = self.run_wf("-getProjectInfos", self.write_json(self.options(projectPath=latin1)))
        self.assertEqual(run.code, 0, run.err)
        for name in ("projectInfos", "bins", "sequenceTree"):
            self.read_bytes(self.result(name)).decode("utf-8")  # strict: fails on a stray byte
        with open(self.result("bins"), encoding="utf-8") as f:
            self.assertIn("Caf\ufffd \ufffd Bin", json.dumps(json.load(f), ensure_ascii=False))
        self.assertRegex(self.read_log("Wrenfold_getProjectInfos.log"), r"\|WARN\|.*\|Bytes that are not UTF-8 written as U\+FFFD in \"\w+\" : "
                                       "Caf\ufffd \ufffd Bin\n")

    def test_panel_identifiers_name_the_temporary_xml(self):
        for command_id in ("{4F2A-99B1}", "job 1"):
            with self.subTest(command_id):
                run = self.run_wf("-getProjectInfos", self.write_json(self.options(commandID=command_id)))
                self.assertEqual(run.code, 0, run.err)
                self.assertTrue(os.path.isfile(os.path.join(self.cache, "prprojXMLTemp_%s.xml" % command_id)))

    def test_near_test_mode_words_are_not_test_modes(self):
        for word in ("Test", "test ", "test3"):
            with self.subTest(word):
                run = self.run_wf("-getProjectInfos", os.path.join(self.work, "nothing.json"), word)
                self.assertEqual(run.code, 1, run.err)
                self.assertEqual(run.err, "JSON Option File Input does not exist")

    def test_unwritable_bins_result_leaves_no_earlier_tree(self):
        """The first result is written, the bins fail, the tree is not written; the earlier run's
        tree does not stay beside the new first result as if it were this run's."""
        tree = self.result("sequenceTree")
        with open(tree, "w") as f:
            f.write("earlier")
        opts = self.options(binInfosResultPath=os.path.join(self.work, "missing", "r.bins.json"))
        run = self.run_wf("-getProjectInfos", self.write_json(opts))
        self.assertEqual(run.code, 2, run.err)
        self.assertEqual(run.err, "Impossible to write JSON Bin Infos File\n")
        with open(self.result("projectInfos")) as f:
            self.assertEqual(list(json.load(f)), ["MediaInfos", "TrackItemInfos", "Sequences", "ProjectItemInfos"])
        self.assertFalse(os.path.exists(tree))

    def test_unwritable_first_result(self):
        opts = self.options(projectInfosResultPath=self.work)  # a folder
        run = self.run_wf("-getProjectInfos", self.write_json(opts))
        self.assertEqual(run.code, 2, run.err)
        self.assertEqual(run.err, "Impossible to write JSON File\n")
        self.assertFalse(os.path.exists(self.result("bins")))

    def test_success_then_test_mode_reuses_the_temporary_xml(self):
        run = self.run_wf("-getProjectInfos", self.write_json(self.options()))
        self.assertEqual(run.code, 0, run.err)
        self.assertEqual(run.err, "")
        self.assertRegex(run.out, r'<<\{"progress":1\}>>\n$')
        xml = os.path.join(self.cache, "prprojXMLTemp_e2e.xml")
        self.assertTrue(os.path.isfile(xml))
        with open(self.result("bins")) as f:
            self.assertIn("root-bin", json.load(f)["BinsInfos"]["PrProjXMLInfos"])
        first = self.read_bytes(self.result("projectInfos"))

        # The project is gone: "test" analyses the XML the earlier run left in the cache.
        os.remove(self.project)
        os.remove(self.result("projectInfos"))
        self.write_json(self.options(), os.path.join(self.cache, "projectInfos_Options.json"))
        run = self.run_wf("-getProjectInfos", "anything", "test")
        self.assertEqual(run.code, 0, run.err)
        self.assertEqual(self.read_bytes(self.result("projectInfos")), first)

        # "test2" reads its own file name.
        run = self.run_wf("-getProjectInfos", "anything", "test2")
        self.assertEqual(run.code, 3, run.err)
        self.write_json(self.options(), os.path.join(self.cache, "projectInfos_Options_ForControl.json"))
        run = self.run_wf("-getProjectInfos", "anything", "test2")
        self.assertEqual(run.code, 0, run.err)

    def test_test_mode_without_the_temporary_xml_fails(self):
        # The options of an earlier run are there, its XML is not: a failure, not an empty project.
        os.makedirs(self.cache, exist_ok=True)
        self.write_json(self.options(), os.path.join(self.cache, "projectInfos_Options.json"))
        run = self.run_wf("-getProjectInfos", "anything", "test")
        self.assertEqual(run.code, 2, run.err)
        self.assertEqual(run.err, "Impossible to open Input XML Stream")
        for name in ("projectInfos", "bins", "sequenceTree"):
            self.assertFalse(os.path.exists(self.result(name)), name)

    def test_test_mode_with_an_xml_that_cannot_be_read_fails(self):
        # The first page of /proc/self/mem cannot be read: a read error, not the end of a shorter
        # project, and no result claims an analysis.
        os.makedirs(self.cache, exist_ok=True)
        self.write_json(self.options(), os.path.join(self.cache, "projectInfos_Options.json"))
        os.symlink("/proc/self/mem", os.path.join(self.cache, "prprojXMLTemp_e2e.xml"))
        run = self.run_wf("-getProjectInfos", "anything", "test")
        self.assertEqual(run.code, 1, run.err)
        self.assertEqual(run.err, "basic_filebuf::xsgetn error reading the file: Input/output error\n")
        for name in ("projectInfos", "bins", "sequenceTree"):
            self.assertFalse(os.path.exists(self.result(name)), name)

    def test_automatic_test_mode_logs_at_info_with_logging_off(self):
        self.write_options("[General]\nlogging=None\n")
        run = self.run_wf("-getProjectInfos", self.write_json(self.options(automaticTestMode=True)))
        self.assertEqual(run.code, 0, run.err)
        text = self.read_log("Wrenfold_getProjectInfos.log")
        self.assertIn("|INFO|", text)
        self.assertIn("JSON Sequence Tree Saved with success", text)
        self.assertNotIn("|DEBUG|", text)

    def test_unknown_chosen_sequence_ends_through_the_process_entry(self):
        opts = self.options(fromSeqList=True, seqList=["no-such-sequence"])
        run = self.run_wf("-getProjectInfos", self.write_json(opts))
        self.assertEqual(run.code, 1, run.err)
        self.assertEqual(run.err,
                         "ERROR - Impossible to find sequenceID in idToSequenceInfos : no-such-sequence\n")
        self.assertFalse(os.path.exists(self.result("projectInfos")))


if __name__ == "__main__":
    unittest.main()
