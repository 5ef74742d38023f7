"""-replaceMediaAndFixPrproj relinks the media of real projects: "replaceMediaPath" by item with
"removeMediaHistory", "fixSubclip" and "fixMarkers_projectItem" on the same items. The expected
XML is computed here, line by line, from what xml.etree finds in the project; the rewritten
project must parse and "-getProjectInfos" must list the new paths."""
import gzip
import json
import os
import re
import xml.etree.ElementTree as ET

from getProjectInfos_support import analysis_options
from rewrite_support import RewriteCase, gzip_members, relink, tiny_project

SHIFT = 1000
CLIP_ELEMENTS = ("VideoClip", "AudioClip", "DataClip")
MEDIA_SOURCES = ("VideoMediaSource", "AudioMediaSource", "DataMediaSource")
TOP_LEVEL = re.compile(r'^\t<(\w+) Object(?:U?ID)="([^"]*)"')
BOUNDARY_LINE = re.compile(r"<StartBoundary>.+</StartBoundary>|<EndBoundary>.+</EndBoundary>"
                           r"|<BoundariesAreHard>(true|false)</BoundariesAreHard>")
START_TIME = re.compile(r'("mStartTime":\{"ticks":)([^}]*)\}')


def refs(element, tag, attribute):
    return [e.get(attribute) for e in element.iter(tag) if e.get(attribute)]


class Project:
    """What the test needs of a project, as xml.etree sees it."""

    def __init__(self, xml):
        root = ET.fromstring(xml)
        self.by_id = {}
        for element in root:
            key = element.get("ObjectUID") or element.get("ObjectID")
            if key:
                self.by_id[key] = element

    def element(self, key, *tags):
        element = self.by_id.get(key)
        return element if element is not None and element.tag in tags else None

    def master_clips_of(self, item):
        return [self.element(r, "MasterClip") for r in refs(item, "MasterClip", "ObjectURef")]

    def plan(self):
        """Per relinked item: its ObjectUID, the Media it reaches, the media sources with soft
        boundaries and the markers of its clips. One item per Media; only items whose master clip
        reaches exactly one Media, through media sources only."""
        chosen, taken = [], set()
        for uid, item in self.by_id.items():
            if item.tag != "ClipProjectItem":
                continue
            masters = [m for m in self.master_clips_of(item) if m is not None]
            if len(masters) != 1:
                continue
            sources, markers, media_ids, only_media = [], [], set(), True
            for clip_id in refs(masters[0], "Clip", "ObjectRef"):
                clip = self.element(clip_id, *CLIP_ELEMENTS)
                if clip is None:
                    continue
                for source_id in refs(clip, "Source", "ObjectRef"):
                    source = self.element(source_id, *MEDIA_SOURCES)
                    if source is None:
                        only_media = False
                        continue
                    sources.append(source)
                    media_ids.update(refs(source, "Media", "ObjectURef"))
                for markers_id in refs(clip, "Markers", "ObjectRef"):
                    holder = self.element(markers_id, "Markers")
                    if holder is not None:
                        markers += [m for m in refs(holder, "Second", "ObjectRef") if self.element(m, "Marker")]
            if not only_media or len(media_ids) != 1:
                continue
            media_id = media_ids.pop()
            media = self.element(media_id, "Media")
            path = media.findtext("FilePath") if media is not None else None
            if media_id in taken or not path or path.startswith("{") or "/" not in path.replace("\\", "/"):
                continue
            taken.add(media_id)
            soft = [s.get("ObjectID") for s in sources if self.soft_boundaries(s)]
            chosen.append({"uid": uid, "media": media_id, "path": path, "soft": soft, "markers": markers})
        return chosen

    @staticmethod
    def soft_boundaries(source):
        start = int(source.findtext(".//StartBoundary") or -1)
        end = int(source.findtext(".//EndBoundary") or -1)
        return source.findtext(".//BoundariesAreHard") == "false" and not (start == -1 and end == -1)


def xml_path(new_path, old_value):
    text = new_path.replace("/", "\\") if "\\" in old_value else new_path.replace("\\", "/")
    return text.replace("&", "&amp;").replace(">", "&gt;").replace("<", "&lt;")


def expected_lines(lines, plan, new_paths):
    """Every line but those the rewrite changes or drops."""
    relinked = {p["media"]: new_paths[p["uid"]] for p in plan}
    freed = {s for p in plan for s in p["soft"]}
    shifted = {m for p in plan for m in p["markers"]}
    out, kind, key, decided = [], None, None, False
    for line in lines:
        top = TOP_LEVEL.match(line)
        if top:
            kind, key, decided = top.group(1), top.group(2), False
            out.append(line)
            continue
        if line.startswith("\t</"):
            kind = None
        if kind == "Media":
            values = [(tag, re.search("<%s>(.+?)</%s>" % (tag, tag), line))
                      for tag in ("FilePath", "RelativePath", "ActualMediaFilePath")]
            tag, value = next(((t, v) for t, v in values if v), (None, None))
            if value is None:
                if "<MediaFileHistory" in line:
                    continue
            elif key in relinked:
                if tag == "RelativePath":
                    continue
                old = value.group(1)
                line = line.replace("<%s>%s</%s>" % (tag, old, tag),
                                    "<%s>%s</%s>" % (tag, xml_path(relinked[key], old), tag))
        elif kind in MEDIA_SOURCES and key in freed and BOUNDARY_LINE.search(line):
            continue
        elif kind == "Marker" and key in shifted:
            line = START_TIME.sub(lambda m: m.group(1) + "%f}" % (float(m.group(2)) - SHIFT), line)
        out.append(line)
    return out


class RelinkRealProjects(RewriteCase):
    def test_relink_with_history_subclips_and_markers(self):
        seen_soft = seen_markers = 0
        for project in self.shared_projects():
            source = gzip.decompress(self.read(project))
            plan = Project(source).plan()
            if not plan:
                continue
            with self.subTest(project=os.path.basename(project)):
                new_paths = {p["uid"]: "E:/Relinked & Co/%d/clip %d.mov" % (i, i) for i, p in enumerate(plan)}
                actions = []
                for p in plan:
                    actions.append(relink(p["uid"], new_paths[p["uid"]], input_file=p["path"]))
                    if p["soft"]:
                        actions.append({"action": "fixSubclip", "projectItemID": p["uid"], "input_file": p["path"]})
                    if p["markers"]:
                        actions.append({"action": "fixMarkers_projectItem", "itemID": p["uid"],
                                        "input_file": p["path"], "ticksShift": SHIFT})
                actions.append({"action": "removeMediaHistory"})
                seen_soft += sum(1 for p in plan if p["soft"])
                seen_markers += sum(1 for p in plan if p["markers"])

                run, out, results = self.rewrite(project, self.write_actions({"relink": actions}))
                self.assertEqual((run.code, run.err), (0, ""))
                members, written = gzip_members(self.read(out))
                self.assertEqual(members, 1)
                lines = source.decode("utf-8").split("\n")
                self.assertEqual(written.decode("utf-8").split("\n"), expected_lines(lines, plan, new_paths))
                ET.fromstring(written)

                with open(results) as f:
                    reported = json.load(f)
                self.assertEqual([r["success"] for r in reported["relink"]], [True] * (len(actions) - 1))
                for r in reported["relink"]:
                    for key in ("input_file", "output_file"):
                        if key in r:
                            self.assertNotIn("/", r[key])
                self.assertEqual(reported["global"], [{"action": "removeMediaHistory",
                                                       "success": b"<MediaFileHistory" in source}])

                paths = self.analysed_media_paths(out)
                kept = {m.findtext("FilePath").replace("\\", "/") for k, m in Project(source).by_id.items()
                        if m.tag == "Media" and m.findtext("FilePath") and k not in {p["media"] for p in plan}}
                for p in plan:
                    self.assertIn(new_paths[p["uid"]], paths)
                    old = p["path"].replace("\\", "/")
                    if old not in kept:
                        self.assertNotIn(old, paths)
        self.assertGreater(seen_soft, 0)
        self.assertGreater(seen_markers, 0)

    def analysed_media_paths(self, project):
        """The media paths "-getProjectInfos" lists for the project."""
        results = [self.path(name) for name in ("infos.json", "bins.json", "tree.json")]
        options = analysis_options(project, results, "relinked")
        run = self.run_wf("-getProjectInfos", self.write("options.json", json.dumps(options)))
        self.assertEqual((run.code, run.err), (0, ""))
        with open(self.path("infos.json"), encoding="utf-8") as f:
            return set(json.load(f)["MediaInfos"])


class RelinkFailures(RewriteCase):
    def test_runs_that_end_or_refuse(self):
        soft = ["<StartBoundary>1</StartBoundary>", "<EndBoundary>2</EndBoundary>"]
        cases = [
            # (name, XML, actions, exit code, standard error)
            ("sequence inside a merged clip", tiny_project(nested="merged"), [relink("item-s")], 1,
             "ERROR - Sequence kind inside Merged Clip\n"),
            ("boundary flag maybe", tiny_project(soft + ["<BoundariesAreHard>maybe</BoundariesAreHard>"]),
             [{"action": "fixSubclip", "projectItemID": "item", "input_file": "C:/a.mov"}], 1, None),
        ]
        for name, xml, actions, code, err in cases:
            with self.subTest(case=name):
                if os.path.exists(self.path("r.json")):
                    os.remove(self.path("r.json"))
                project = self.project(xml)
                before = self.read(project)
                run = self.run_wf("-replaceMediaAndFixPrproj", project, project,
                                  self.write_actions({"g": actions}), self.path("r.json"))
                self.assertEqual(run.code, code)
                if err is not None:
                    self.assertEqual(run.err, err)
                else:
                    self.assertIn("maybe", run.err)
                self.assertEqual(self.read(project), before)
                self.assertFalse(os.path.exists(self.path("r.json")))

    def test_nested_sequence_warns_and_bad_paths_are_refused(self):
        self.write_options("[General]\nlogging=WARN\n")
        project = self.project(tiny_project(nested="plain"))
        actions = self.write_actions({"g": [relink("item-s"), relink("item", "D:/b\u0001.mov")]})
        run, out, results = self.rewrite(project, actions)
        self.assertEqual((run.code, run.err), (0, ""))
        with open(results) as f:
            self.assertEqual([r["success"] for r in json.load(f)["g"]], [True, False])
        # The relink through the sequence wrote the new path once; the refused one wrote nothing.
        self.assertEqual(gzip_members(self.read(out))[1].count(b"<FilePath>D:\\b.mov</FilePath>"), 1)
        with open(os.path.join(self.app_folder, "Logs", "Wrenfold_replaceMediaAndFixPrproj.log"),
                  encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertIn("Sequence kind inside Sequence seq skipped : ss-n", log)
        self.assertIn("output_file holds a control character", log)
