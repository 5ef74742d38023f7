"""-replaceMediaAndFixPrproj on track items of real projects: in points, gain, adjustment layer,
hold frames and keyframes, checked line by line against what the fixes may change; and the
inputs that end the run or leave an action unsuccessful."""
import gzip
import json
import os
import re
import xml.etree.ElementTree as ET

from rewrite_support import RewriteCase
from wfe2e import FIXTURES

FRAME = 254016000000 // 25  # one frame at 25 fps, in ticks
HOLD_TIME = 1234567
KEYFRAME_SHIFT = 1000


def elements_by_id(root):
    return {e.get("ObjectID") or e.get("ObjectUID"): e for e in root if e.get("ObjectID") or e.get("ObjectUID")}


def clip_track_items(root):
    """(track item element, clip element) of every clip track item that reaches its clip."""
    by_id = elements_by_id(root)
    found = []
    for item in root:
        if item.tag not in ("VideoClipTrackItem", "AudioClipTrackItem"):
            continue
        ref = item.find("ClipTrackItem/SubClip")
        sub = by_id.get(ref.get("ObjectRef")) if ref is not None else None
        clip_ref = sub.find("Clip") if sub is not None else None
        clip = by_id.get(clip_ref.get("ObjectRef")) if clip_ref is not None else None
        if clip is not None:
            found.append((item, clip))
    return found


def element_span(lines, tag, object_id):
    """First and last line index of the top-level element tag with that ObjectID."""
    begin = next(i for i, l in enumerate(lines) if l.startswith('\t<%s ObjectID="%s"' % (tag, object_id)))
    end = next(i for i in range(begin, len(lines)) if lines[i] == "\t</%s>" % tag)
    return begin, end


def expected_clip_lines(clip_lines, clip, new_in, video):
    """The lines of one clip element after "setTrackItemInfos" (and "fixHoldFrame_trackItem" for
    video clips), for clips that hold no hold line, as none of the shared projects does."""
    out = []
    has_gain = clip.find("Gain") is not None
    already_layer = clip.findtext("AdjustmentLayer") == "true"
    for line in clip_lines:
        if re.search(r"<InPoint>[^<]+</InPoint>", line):
            line = re.sub(r"<InPoint>[^<]+</InPoint>", "<InPoint>%d</InPoint>" % new_in, line)
        if video and line == "\t</VideoClip>":
            out += ["\t\t<FrameHold>4</FrameHold>", "\t\t<FrameHoldStart>%d</FrameHoldStart>" % HOLD_TIME]
        if video and line.strip() == "<AdjustmentLayer>false</AdjustmentLayer>":
            continue
        if not video and not has_gain and "<AudioChannelLayout>" in line:
            out.append("\t\t<Gain>0.5</Gain>")
        if not video and has_gain:
            line = re.sub(r"<Gain>[^<]*</Gain>", "<Gain>0.5</Gain>", line)
        out.append(line)
        if video and not already_layer and line.strip() == "</Clip>":
            out.append(line[:line.index("</Clip>")] + "<AdjustmentLayer>true</AdjustmentLayer>")
    return out


class TrackItemsOfRealProjects(RewriteCase):
    def test_track_item_fixes_change_only_their_lines(self):
        tested = 0
        for project, source in self.shared_project_texts():
            root = ET.fromstring(source)
            pairs = clip_track_items(root)
            if not pairs:
                continue
            tested += 1
            with self.subTest(project=os.path.basename(project)):
                lines = source.split("\n")
                keyframed = self.add_keyframes(lines, root, pairs)
                actions, expected = [], list(lines)
                # Replaced from the end so that the line numbers of earlier clips stay valid.
                spans = []
                for item, clip in pairs:
                    video = clip.tag == "VideoClip"
                    new_in = int(clip.findtext("Clip/InPoint")) + FRAME
                    action = {"action": "setTrackItemInfos", "itemID": item.get("ObjectID"),
                              "setInOutPoints": True, "trackItemInPoint": new_in,
                              "trackItemOutPoint": int(clip.findtext("Clip/OutPoint"))}
                    action.update({"setAdjustmentLayer": True} if video else {"audioGain": "0.5"})
                    actions.append(action)
                    if video:
                        actions.append({"action": "fixHoldFrame_trackItem", "input_file": "C:/m.mov",
                                        "itemID": item.get("ObjectID"), "newHoldFrame": HOLD_TIME})
                    spans.append((element_span(lines, clip.tag, clip.get("ObjectID")), clip, new_in, video))
                item_id, param_line, times = keyframed
                actions.append({"action": "fixKeyFrames_trackItem", "itemID": item_id, "ticksShift": KEYFRAME_SHIFT})
                # The keyframe action moves by its shift and, once, by the in-point change.
                moved = ";".join("%d,%d" % (t - (KEYFRAME_SHIFT - FRAME), i) for i, t in enumerate(times))
                expected[param_line] = "\t\t<Keyframes>%s</Keyframes>" % moved
                for (begin, end), clip, new_in, video in sorted(spans, key=lambda s: s[0], reverse=True):
                    expected[begin:end + 1] = expected_clip_lines(lines[begin:end + 1], clip, new_in, video)

                run, out, results = self.rewrite_xml("\n".join(lines), {"fix": actions})
                self.assertEqual((run.code, run.err), (0, ""))
                written = gzip.decompress(open(out, "rb").read()).decode("utf-8")
                self.assertEqual(written.split("\n"), expected)
                ET.fromstring(written)
                with open(results) as f:
                    reported = json.load(f)["fix"]
                self.assertEqual(len(reported), len(actions))
                self.assertTrue(all(r["success"] for r in reported), reported)
                keyframe_result = next(r for r in reported if r["action"] == "fixKeyFrames_trackItem")
                self.assertEqual(keyframe_result["ticksShift"], KEYFRAME_SHIFT - FRAME)
                self.assertReadable(out)
        if tested == 0:
            self.skipTest("no shared project holds clip track items")

    def add_keyframes(self, lines, root, pairs):
        """Gives a track item's effects chain a keyframed parameter: the shared projects' track
        items hold only their default effects, so the chain gets an existing component with
        parameters, and its first parameter a Keyframes line. Returns the track item's ObjectID,
        the Keyframes line's index and the times written."""
        by_id = elements_by_id(root)
        component = param = None
        for candidate in root:
            if candidate.tag not in ("VideoFilterComponent", "AudioFilterComponent", "AudioFader", "AudioMeter"):
                continue
            ref = candidate.find(".//Params/Param")
            if ref is not None and ref.get("ObjectRef") in by_id:
                component, param = candidate, by_id[ref.get("ObjectRef")]
                break
        self.assertIsNotNone(param, "no component with parameters")
        for item, clip in pairs:
            chain = by_id.get(item.find("ClipTrackItem/ComponentOwner/Components").get("ObjectRef"))
            if chain is None or clip.findtext("Clip/PlayBackwards") == "true":
                continue
            begin, end = element_span(lines, chain.tag, chain.get("ObjectID"))
            opening = next(i for i in range(begin, end) if lines[i].startswith("\t\t<ComponentChain "))
            lines[opening + 1:opening + 1] = [
                "\t\t\t<Components Version=\"1\">",
                "\t\t\t\t<Component Index=\"0\" ObjectRef=\"%s\"/>" % component.get("ObjectID"),
                "\t\t\t</Components>"]
            times = [0, 2540160000000, 5080320000000]
            begin, _ = element_span(lines, param.tag, param.get("ObjectID"))
            lines.insert(begin + 1, "\t\t<Keyframes>%s</Keyframes>" % ";".join(
                "%d,%d" % (t, i) for i, t in enumerate(times)))
            return item.get("ObjectID"), begin + 1, times
        self.fail("no track item with an effects chain")

    def assertReadable(self, project):
        opts = self.options(project, "rewritten")
        run = self.run_wf("-getProjectInfos", self.write("options.json", json.dumps(opts)))
        self.assertEqual((run.code, run.err), (0, ""))
        with open(opts["projectInfosResultPath"]) as f:
            self.assertIn("TrackItemInfos", json.load(f))


class TrackFixesFixture(RewriteCase):
    """One hand-written project through every row of the keyframe, hold-frame and track-item
    fixes; the rewritten XML and the results are golden files."""

    def test_golden_output_and_results(self):
        folder = os.path.join(FIXTURES, "rewrite")
        with open(os.path.join(folder, "track_fixes.xml"), encoding="utf-8") as f:
            source = f.read()
        with open(os.path.join(folder, "track_fixes.actions.json"), encoding="utf-8") as f:
            actions = json.load(f)
        run, out, results = self.rewrite_xml(source, actions)
        self.assertEqual((run.code, run.err), (0, ""))
        with open(os.path.join(folder, "track_fixes.expected.xml"), encoding="utf-8") as f:
            self.assertEqual(gzip.decompress(open(out, "rb").read()).decode("utf-8"), f.read())
        with open(os.path.join(folder, "track_fixes.results.json"), encoding="utf-8") as f:
            expected = json.load(f)
        with open(results, encoding="utf-8") as f:
            self.assertEqual(json.load(f), expected)


TINY = """<?xml version="1.0" encoding="UTF-8" ?>
<PremiereData Version="3">
\t<VideoClipTrackItem ObjectID="ti" ClassID="x" Version="1">
\t\t<ClipTrackItem Version="6">
\t\t\t<ComponentOwner Version="1">
\t\t\t\t<Components ObjectRef="tc"/>
\t\t\t</ComponentOwner>
\t\t\t<SubClip ObjectRef="sc"/>
\t\t</ClipTrackItem>
\t</VideoClipTrackItem>
\t<SubClip ObjectID="sc" ClassID="x" Version="1">
\t\t<Clip ObjectRef="clip"/>
\t</SubClip>
\t<%(clipTag)s ObjectID="clip" ClassID="x" Version="1">
\t\t<Clip Version="18">
\t\t\t<InPoint>1000</InPoint>
\t\t\t<OutPoint>5000</OutPoint>
\t\t</Clip>
%(clipLines)s\t</%(clipTag)s>
\t<VideoComponentChain ObjectID="tc" ClassID="x" Version="1">
\t\t<ComponentChain Version="3">
\t\t\t<Components Version="1">
\t\t\t\t<Component Index="0" ObjectRef="c1"/>
\t\t\t</Components>
\t\t</ComponentChain>
\t</VideoComponentChain>
\t<VideoFilterComponent ObjectID="c1" ClassID="x" Version="1">
\t\t<Component Version="7">
\t\t\t<Params Version="1">
\t\t\t\t<Param Index="0" ObjectRef="p1"/>
\t\t\t</Params>
\t\t\t<SubComponents Version="1">
\t\t\t\t<SubComponent Index="0" ObjectRef="c2"/>
\t\t\t</SubComponents>
\t\t</Component>
\t</VideoFilterComponent>
\t<VideoFilterComponent ObjectID="c2" ClassID="x" Version="1">
%(subLines)s\t</VideoFilterComponent>
\t<VideoFilterComponent ObjectID="c3" ClassID="x" Version="1">
\t</VideoFilterComponent>
\t<VideoComponentParam ObjectID="p1" ClassID="x" Version="1">
\t\t<Keyframes>%(keyframes)s</Keyframes>
\t</VideoComponentParam>
</PremiereData>
"""


def tiny(clip_tag="VideoClip", clip_lines="", sub_lines="", keyframes="1000,1;2000,2"):
    return TINY % {"clipTag": clip_tag, "clipLines": clip_lines, "subLines": sub_lines, "keyframes": keyframes}


class TrackItemFailures(RewriteCase):
    def test_failures_leave_the_project(self):
        in_points = {"setInOutPoints": True, "trackItemInPoint": 1500, "trackItemOutPoint": 5000}
        cases = [
            # (name, project XML, actions, exit code, standard error, results)
            ("keyframe time not a number", tiny(keyframes="1000,1;abc,2"),
             [{"action": "fixKeyFrames_trackItem", "itemID": "ti", "ticksShift": 5}], 1,
             "First element in keyframe is not number for keyframe ID p1\n", None),
            ("FrameHold not an integer", tiny(clip_lines="\t\t<FrameHold>x</FrameHold>\n"),
             [{"action": "fixHoldFrame_trackItem", "input_file": "C:/m.mov", "itemID": "ti", "newHoldFrame": 5}],
             1, None, None),
            ("sub-components of a sub-component",
             tiny(sub_lines="\t\t<SubComponents Version=\"1\">\n\t\t\t<SubComponent Index=\"0\" ObjectRef=\"c3\"/>\n"
                            "\t\t</SubComponents>\n"),
             [dict(action="setTrackItemInfos", itemID="ti", **in_points)], 1,
             "We don't support SubComponents of filter subComponent\n", None),
            ("gain that would carry markup",
             tiny("AudioClip", "\t\t<AudioChannelLayout>[]</AudioChannelLayout>\n"),
             [dict(action="setTrackItemInfos", itemID="ti", audioGain="1</Gain>", **in_points)], 0, "",
             [{"action": "setTrackItemInfos", "itemID": "ti", "setInOutPoints": True, "trackItemInPoint": 1500,
               "trackItemOutPoint": 5000, "setAdjustmentLayer": False, "audioGain": "1</Gain>",
               "success": False}]),
            # A text holding a NUL never acts as the text before it ("ti", "setTrackItemInfos",
            # "0.5"), nor one that is not UTF-8 as any: the action is refused and reported with
            # the text as the file spelled it, or it names no action.
            ("item holding a NUL", tiny(), [dict(action="setTrackItemInfos", itemID="ti\u0000other", **in_points)],
             0, "", [{"action": "setTrackItemInfos", "itemID": "ti\\u0000other", "setInOutPoints": True,
                      "trackItemInPoint": 1500, "trackItemOutPoint": 5000, "setAdjustmentLayer": False,
                      "success": False}]),
            ("item with a lone surrogate", tiny(), [dict(action="setTrackItemInfos", itemID="ti\udc00", **in_points)],
             0, "", [{"action": "setTrackItemInfos", "itemID": "ti\\udc00", "setInOutPoints": True,
                      "trackItemInPoint": 1500, "trackItemOutPoint": 5000, "setAdjustmentLayer": False,
                      "success": False}]),
            ("action holding a NUL", tiny(), [dict(action="setTrackItemInfos\u0000x", itemID="ti", **in_points)],
             0, "", []),
            ("gain holding a NUL", tiny("AudioClip", "\t\t<AudioChannelLayout>[]</AudioChannelLayout>\n"),
             [dict(action="setTrackItemInfos", itemID="ti", audioGain="0.5\u0000</Gain>", **in_points)], 0, "",
             [{"action": "setTrackItemInfos", "itemID": "ti", "setInOutPoints": True, "trackItemInPoint": 1500,
               "trackItemOutPoint": 5000, "setAdjustmentLayer": False, "audioGain": "0.5\\u0000</Gain>",
               "success": False}]),
        ]
        for name, xml, actions, code, err, results in cases:
            with self.subTest(case=name):
                if os.path.exists(self.path("results.json")):
                    os.remove(self.path("results.json"))
                run, project, results_path = self.rewrite_xml(xml, {"g": actions}, in_place=True)
                self.assertEqual(run.code, code)
                if err is not None:
                    self.assertEqual(run.err, err)
                self.assertEqual(gzip.decompress(open(project, "rb").read()).decode("utf-8"), xml)
                if results is None:
                    self.assertFalse(os.path.exists(results_path))
                else:
                    with open(results_path) as f:
                        self.assertEqual(json.load(f), {"g": results})
