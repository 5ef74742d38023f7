"""-replaceMediaAndFixPrproj: the whole road on real projects (identity, production references),
progress lines, and how each kind of bad input ends (exit code, standard error, files left)."""
import gzip
import json
import os
import re

from rewrite_support import SWITCH, RewriteCase

TINY_PROJECT = (
    '<?xml version="1.0" encoding="UTF-8" ?>\n'
    '<PremiereData Version="3">\n'
    '\t<ClipProjectItem ObjectUID="item-1" ClassID="1" Version="1">\n'
    '\t\t<ProjectItem Version="1">\n'
    '\t\t\t<Name>Clip</Name>\n'
    '\t\t</ProjectItem>\n'
    '\t\t<BE.Project.ReferenceClip>%s</BE.Project.ReferenceClip>\n'
    '\t</ClipProjectItem>\n'
    '</PremiereData>\n'
)


def progress_values(stdout):
    return [float(v) for v in re.findall(r'<<\{"progress":([^}]*)\}>>\n', stdout)]



class RewriteRealProjects(RewriteCase):
    def test_identity_on_every_real_project(self):
        actions = self.write_actions({"g": []})
        for project in self.shared_projects():
            with self.subTest(project=os.path.basename(project)):
                run, out, results = self.rewrite(project, actions)
                self.assertEqual((run.code, run.err), (0, ""))
                with open(results) as f:
                    self.assertEqual(json.load(f), {"g": []})
                self.check_output(out, gzip.decompress(self.read(project)))
                values = progress_values(run.out)
                self.assertEqual(run.out.count("\n"), len(values))
                steps = [b - a for a, b in zip(values, values[1:])]
                self.assertTrue(values and values[0] >= 0.01 and all(s >= 0.0099 for s in steps), values)
                self.assertGreaterEqual(values[-1], 0.99)
                self.assertLessEqual(values[-1], 1.0)

    def test_production_references_removed_from_real_projects(self):
        actions = self.write_actions({"g": [{"action": "fixProductionRef"}], "h": []})
        for project, source in self.shared_project_texts():
            lines = source.split("\n")
            clip_items = [i for i, l in enumerate(lines) if l.startswith("\t<ClipProjectItem ")]
            masters = [i for i, l in enumerate(lines) if l.startswith("\t<MasterClip ")]
            if len(masters) < 2 or len(clip_items) < 2:
                continue
            with self.subTest(project=os.path.basename(project)):
                # Inserted from the end so that earlier positions stay valid.
                inserts = sorted([
                    (clip_items[0], ["\t\t<BE.Project.ReferenceClip>true</BE.Project.ReferenceClip>"]),
                    (clip_items[1], ["\t\t<BE.Project.ReferenceClip>false</BE.Project.ReferenceClip>"]),
                    (masters[0], ["\t\t<OriginatingProjectPath>C:\\Prod\\a.prproj</OriginatingProjectPath>",
                                  "\t\t<OriginatingProjectGuid>1111-2222</OriginatingProjectGuid>",
                                  "\t\t<OriginatingMasterClipID>3333</OriginatingMasterClipID>"]),
                    # A Guid without a path before it stays.
                    (masters[1], ["\t\t<OriginatingProjectGuid>4444</OriginatingProjectGuid>"]),
                ], reverse=True)
                for at, added in inserts:
                    lines[at + 1:at + 1] = added
                source = "\n".join(lines)
                run, out, results = self.rewrite(self.project(source), actions)
                self.assertEqual((run.code, run.err), (0, ""))
                expected = self.expected_without_references(source.split("\n"))
                self.assertLess(len(expected), len(lines) - 3)
                self.check_output(out, "\n".join(expected).encode("utf-8") + b"\n")
                with open(results) as f:
                    self.assertEqual(json.load(f), {"g": [], "h": [],
                                                    "global": [{"action": "fixProductionRef", "success": True}]})

    @staticmethod
    def expected_without_references(lines):
        """What the rewrite must keep: every line but ReferenceClip "true" lines of clip project
        items and, inside a master clip, a non-empty OriginatingProjectPath line and the non-empty
        Guid and MasterClipID lines after it (the real ones included)."""
        kept, element, path_seen = [], None, False
        for line in lines:
            if line.startswith("\t<ClipProjectItem "):
                element = "item"
            elif line.startswith("\t<MasterClip "):
                element, path_seen = "master", False
            elif line.startswith("\t<") and not line.startswith("\t</"):
                element = None
            value = lambda tag: re.search("<%s>(.*?)</%s>" % (tag, tag), line)
            if element == "item" and value("BE.Project.ReferenceClip") and \
                    value("BE.Project.ReferenceClip").group(1) == "true":
                continue
            if element == "master":
                if value("OriginatingProjectPath") and value("OriginatingProjectPath").group(1):
                    path_seen = True
                    continue
                if path_seen and any(value(t) and value(t).group(1)
                                     for t in ("OriginatingProjectGuid", "OriginatingMasterClipID")):
                    continue
            kept.append(line)
        if kept and kept[-1] == "":
            kept.pop()
        return kept


class RewriteFailures(RewriteCase):
    def test_failure_table(self):
        good = self.write_actions({"g": []}, "good.json")
        key_error = self.write_actions(
            '{"a": [], "b": [], "clips": [{"action": "unMergeClips", "itemID": "1"}, {"action": "unMergeClips"}]}',
            "key.json")
        tiny = TINY_PROJECT % "true"
        truncated = gzip.compress(tiny.encode("utf-8") * 50)[:-40]
        corrected = os.path.join(self.app_folder, "Cache", "replaceMediaAndFixPrproj_xmlCorrected")
        cases = [
            # (name, project bytes or None, arguments after the project, code, stderr, results written)
            ("four arguments", tiny, lambda p: [p, p, good], 2,
             "Impossible to call command_replaceMediaAndFixPrproj with less than 5 parameters", False),
            ("missing project", None, lambda p: [p, p, good, self.path("r.json")], 1,
             "Prproj File Input does not exist", False),
            ("capital Test is no test mode", None, lambda p: [p, p, good, self.path("r.json"), "Test"], 1,
             "Prproj File Input does not exist", False),
            ("truncated gzip", truncated, lambda p: [p, p, good, self.path("r.json")], 1,
             "PrProj File Input seems not to be a good archive file : " + self.path("in.prproj"), False),
            ("actions missing", tiny, lambda p: [p, p, self.path("none.json"), self.path("r.json")], 1,
             "Error Reading Json : Not Found", False),
            ("root array", tiny, lambda p: [p, p, self.write_actions("[]", "arr.json"), self.path("r.json")], 1,
             "Error Reading Json : Json should be an Array", False),
            ("group not an array", tiny,
             lambda p: [p, p, self.write_actions({"a": [], "b": {}}, "obj.json"), self.path("r.json")], 1,
             "Error Reading Json : Element in Object is not Array", False),
            ("key error", tiny, lambda p: [p, p, key_error, self.path("r.json")], 1,
             "Error Reading Json : At main action clips Object at index 2 and key : itemID : "
             "Key not found in Object", False),
            ("nothing to do", tiny, lambda p: [p, p, self.write_actions({}, "empty.json"), self.path("r.json")],
             0, "", False),
            ("test mode without an earlier XML", tiny,
             lambda p: [p, p, good, self.path("r.json"), "test"], 1, "Impossible to open in XML Stream", False),
            ("results path is the project", tiny, lambda p: [p, p, good, p], 1,
             "Json Results File is the same file as the Prproj File Input : " + self.path("in.prproj"), False),
            ("results path is the actions", tiny, lambda p: [p, self.path("o.prproj"), good, good], 1,
             "Json Results File is the same file as the Json Actions File : " + good, False),
            ("project out is the actions", tiny, lambda p: [p, good, good, self.path("r.json")], 1,
             "Prproj File Output is the same file as the Json Actions File : " + good, False),
            # The results follow the project out: none is left reporting every action as done.
            ("project out in a missing folder", tiny,
             lambda p: [p, self.path("no/such/out.prproj"), good, self.path("r.json")], 1,
             "Error when convertingXML to Prproj - Impossible to open the out stream", False),
            ("project out is a folder", tiny, lambda p: [p, self.work, good, self.path("r.json")], 1,
             "Error when convertingXML to Prproj - Impossible to open the out stream", False),
            ("project out cannot take the compressed bytes", tiny,
             lambda p: [p, "/dev/full", good, self.path("r.json")], 1,
             "Error when convertingXML to Prproj - Impossible to write the out stream", False),
        ]
        for name, content, args, code, err, results_written in cases:
            with self.subTest(case=name):
                project = self.path("in.prproj")
                for leftover in (project, self.path("r.json")):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                if content is not None:
                    self.write("in.prproj", content if isinstance(content, bytes) else gzip.compress(content.encode()))
                before = self.read(project) if content is not None else None
                good_before = self.read(good)
                run = self.run_wf(SWITCH, *args(project))
                self.assertEqual((run.code, run.err), (code, err))
                self.assertEqual(os.path.exists(self.path("r.json")), results_written)
                if before is not None:
                    self.assertEqual(self.read(project), before)
                self.assertEqual(self.read(good), good_before)
                self.assertFalse(os.path.exists(self.path("o.prproj")))
                self.assertEqual([f for f in os.listdir(self.work) if f.endswith(".tmp")], [])

        # A non-empty folder where the corrected XML goes: exit 2, nothing on standard error.
        os.remove(corrected)
        os.makedirs(os.path.join(corrected, "inside"))
        project = self.project(tiny)
        run = self.run_wf(SWITCH, project, project, good, self.path("r.json"))
        self.assertEqual((run.code, run.err), (2, ""))
        self.assertFalse(os.path.exists(self.path("r.json")))
        self.assertEqual(gzip.decompress(self.read(project)).decode(), tiny)

    def test_nothing_to_do_leaves_no_earlier_results(self):
        """An empty actions object: exit 0 and no results file, also where an earlier run left
        one, which would otherwise stand as this run's answer."""
        project = self.project(TINY_PROJECT % "true")
        results = self.write("r.json", '{"g": [{"action": "replaceMediaPath", "success": true}]}')
        run = self.run_wf(SWITCH, project, self.path("o.prproj"), self.write_actions({}, "empty.json"), results)
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertFalse(os.path.exists(results))
        self.assertFalse(os.path.exists(self.path("o.prproj")))

    def test_project_in_at_a_temporary_path_is_refused_before_it_is_removed(self):
        good = self.write_actions({"g": []})
        cache = os.path.join(self.app_folder, "Cache")
        os.makedirs(cache)
        project = os.path.join(cache, "replaceMediaAndFixPrproj_xmlExtractedFile")
        with open(project, "wb") as f:
            f.write(gzip.compress((TINY_PROJECT % "true").encode()))
        before = self.read(project)
        run = self.run_wf(SWITCH, project, self.path("o.prproj"), good, self.path("r.json"))
        self.assertEqual((run.code, run.err), (1, "Temp XML is the same file as the Prproj File Input : " + project))
        self.assertEqual(self.read(project), before)
        self.assertFalse(os.path.exists(self.path("r.json")))

    def test_bad_reference_clip_value_ends_with_the_reader_exception(self):
        good = self.write_actions({"g": [{"action": "fixProductionRef"}]})
        project = self.project(TINY_PROJECT % "maybe")
        before = self.read(project)
        run = self.run_wf(SWITCH, project, project, good, self.path("r.json"))
        self.assertEqual(run.code, 1)
        self.assertIn("maybe", run.err)
        self.assertTrue(run.err.endswith("\n"))
        self.assertEqual(self.read(project), before)
        self.assertFalse(os.path.exists(self.path("r.json")))
        # The reading pass ended it: no value past the first half.
        self.assertLessEqual(max(progress_values(run.out) or [0]), 0.5)

    def test_test_mode_reuses_the_extracted_xml(self):
        good = self.write_actions({"g": [{"action": "fixProductionRef"}]})
        project = self.project(TINY_PROJECT % "true")
        run, out, _ = self.rewrite(project, good)
        self.assertEqual(run.code, 0)
        os.remove(project)
        run, out, results = self.rewrite(project, good, out=self.path("again.prproj"), extra=("test",))
        self.assertEqual((run.code, run.err), (0, ""))
        self.check_output(out, (TINY_PROJECT % "true").replace(
            "\t\t<BE.Project.ReferenceClip>true</BE.Project.ReferenceClip>\n", "").encode())
        cache = os.path.join(self.app_folder, "Cache")
        self.assertEqual(sorted(os.listdir(cache)),
                         ["replaceMediaAndFixPrproj_xmlCorrected", "replaceMediaAndFixPrproj_xmlCorrected.lock",
                          "replaceMediaAndFixPrproj_xmlExtractedFile", "replaceMediaAndFixPrproj_xmlExtractedFile.lock"])

    def test_rewrite_in_place_replaces_the_project_once_complete(self):
        good = self.write_actions({"g": [{"action": "fixProductionRef"}, {"action": "removeMediaHistory"}]})
        project = self.project(TINY_PROJECT % "false")
        run = self.run_wf(SWITCH, project, project, good, self.path("r.json"))
        self.assertEqual((run.code, run.err), (0, ""))
        self.check_output(project, (TINY_PROJECT % "false").encode())
        with open(self.path("r.json")) as f:
            self.assertEqual(json.load(f), {"g": [], "global": [
                {"action": "fixProductionRef", "success": False},
                {"action": "removeMediaHistory", "success": False}]})
