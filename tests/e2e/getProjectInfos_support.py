"""Shared by the -getProjectInfos end-to-end tests: build a project from a hand-written XML,
write the options file, run the command and compare result documents member by member."""
import gzip
import json
import os

from wfe2e import FIXTURES, WrenfoldTestCase, write_json

FIXTURE_DIR = os.path.join(FIXTURES, "getProjectInfos")
RESULT_NAMES = ("projectInfos", "bins", "sequenceTree")


class Obj(list):
    """A JSON object as its list of (key, value) pairs, so member order and repeated keys stay
    visible; a distinct type, so an empty object is not an empty array."""


def load_ordered(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=Obj)


def is_object(value):
    return isinstance(value, Obj)


def analysis_options(project, results, command_id, **changes):
    """The options of a "-getProjectInfos" run on project: every sequence and every element, the
    result files at results (project infos, bins, sequence tree); changes replace members."""
    options = {
        "projectPath": project,
        "projectInfosResultPath": results[0],
        "binInfosResultPath": results[1],
        "sequenceTreeInfosResultPath": results[2],
        "onlyUsedElements": False,
        "fromSeqList": False,
        "seqList": [],
        "nestedSeqEntirelyUsed": False,
        "multicamEntirelyUsed": False,
        "multicamOnlyUsedAngle": True,
        "getNestedSequencesInfos": True,
        "discardMutedTracks": True,
        "discardDisabledTimelineClips": True,
        "commandID": command_id,
        "fillPrProIDs": True,
    }
    options.update(changes)
    return options


class GetProjectInfosCase(WrenfoldTestCase):
    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.home, "work")
        os.makedirs(self.work)

    def project_from_xml(self, xml_path, name="project.prproj"):
        """The gzip form of a committed plain-XML project, as the editor saves it."""
        project = os.path.join(self.work, name)
        with open(xml_path, "rb") as src, gzip.open(project, "wb") as dst:
            dst.write(src.read())
        return project

    def options(self, project, prefix="result", **changes):
        results = [os.path.join(self.work, "%s.%s.json" % (prefix, name)) for name in RESULT_NAMES]
        return analysis_options(project, results, "e2e_" + prefix, **changes)

    def run_analysis(self, opts):
        """Runs the command; asserts success and returns the three result paths by name."""
        path = write_json(os.path.join(self.work, opts["commandID"] + ".options.json"), opts)
        run = self.run_wf("-getProjectInfos", path)
        self.assertEqual(run.code, 0, "exit code; stderr: " + run.err)
        return {
            "projectInfos": opts["projectInfosResultPath"],
            "bins": opts["binInfosResultPath"],
            "sequenceTree": opts["sequenceTreeInfosResultPath"],
        }

    def assertSameDocument(self, actual, expected, where="$"):
        """Member by member: the same keys in the same order, the same values and kinds
        (a JSON integer is not a float, true is not 1)."""
        if is_object(expected):
            self.assertTrue(is_object(actual), "%s: expected an object, got %r" % (where, actual))
            self.assertEqual([k for k, _ in actual], [k for k, _ in expected], "%s: members" % where)
            for (key, a), (_, e) in zip(actual, expected):
                self.assertSameDocument(a, e, "%s.%s" % (where, key))
        elif isinstance(expected, list):
            self.assertIsInstance(actual, list, where)
            self.assertEqual(len(actual), len(expected), "%s: length of %r" % (where, actual))
            for i, (a, e) in enumerate(zip(actual, expected)):
                self.assertSameDocument(a, e, "%s[%d]" % (where, i))
        else:
            self.assertIs(type(actual), type(expected), "%s: %r against %r" % (where, actual, expected))
            self.assertEqual(actual, expected, where)

    def assertMatchesGoldens(self, paths, golden_prefix):
        for name in RESULT_NAMES:
            golden = os.path.join(FIXTURE_DIR, "%s.%s.json" % (golden_prefix, name))
            with self.subTest(document=name):
                self.assertSameDocument(load_ordered(paths[name]), load_ordered(golden), name)


def member(document, *keys):
    """The value under a path of keys in an ordered document."""
    value = document
    for key in keys:
        matches = [v for k, v in value if k == key]
        if not matches:
            raise KeyError("/".join(keys))
        value = matches[0]
    return value
