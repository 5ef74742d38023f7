"""-getProjectInfos on a hand-written timeline project.

Main (chosen through "seqList") holds a clip with its linked audio, the nested sequence behind a
cross dissolve (Main uses frames 24 to 72 of it, widened to 20 by the dissolve's head), a
multicam clip on angle 1, a transformed clip with a mask, a remix clip on the soloed audio
track, a clip on a track that the solo mutes and a soloed track muted by its Mute parameter.
Unused is placed nowhere."""
import os
import unittest

from getProjectInfos_support import FIXTURE_DIR, GetProjectInfosCase, Obj, load_ordered, member

TIMELINE = os.path.join(FIXTURE_DIR, "timeline.xml")
FRAME = 10584000000  # one frame at 24 frames per second, in ticks

TRANSFORM_KEYS = ("position", "scaleHeight", "scaleWidth", "uniformScale", "rotation", "anchorPoint",
                  "opacity", "blendMode")
SEQUENCE_TRANSFORM_KEYS = ("fieldType", "pixelAspectRatio", "width", "height", "colorSpace")


def is_transform_key(key):
    return key in TRANSFORM_KEYS or key.startswith("volume") or key.endswith("HasKeyframes")


class Timeline(GetProjectInfosCase):
    def run_timeline(self, prefix, **changes):
        project = self.project_from_xml(TIMELINE, prefix + ".prproj")
        opts = self.options(project, prefix, fromSeqList=True, seqList=["seq-main"], qvWarpAllInfos=True)
        opts.update(changes)
        return self.run_analysis(opts)

    def test_chosen_sequence_matches_the_goldens(self):
        self.assertMatchesGoldens(self.run_timeline("chosen"), "timeline")

    def test_goldens_hold_the_facts_the_timeline_was_built_for(self):
        # Guards the golden itself against a careless regeneration.
        golden = load_ordered(os.path.join(FIXTURE_DIR, "timeline.projectInfos.json"))
        items = member(golden, "TrackItemInfos")
        info = lambda key: dict(member(items, key, "PrProjXMLInfos"))
        self.assertEqual(info("ti-n1")["usedInTimelineParts"], [[20 * FRAME, -1]])
        self.assertNotIn("isUsed", info("ti-n2"))
        self.assertEqual(info("ti-m1")["usedInTimelineParts"], [[-1, 48 * FRAME]])
        self.assertNotIn("isUsed", info("ti-m0"))
        self.assertNotIn("isUsed", info("ti-a3"))
        self.assertEqual(info("ti-v1")["filteredLinkedTrackItems"], ["ti-a1"])
        self.assertEqual(info("ti-a1")["filteredLinkedTrackItems"], ["ti-v1"])
        self.assertEqual((info("ti-a2")["trackIndex"], info("ti-a2")["trackItemIndex"]), ("0", "1"))
        self.assertEqual(info("ti-v4")["blendMode"], "Soft Light")
        self.assertEqual([k for k, _ in member(golden, "Sequences")],
                         ["seq-main", "seq-mc", "seq-nested", "seq-remix"])

    def test_without_transform_infos_the_transform_members_are_left_out(self):
        paths = self.run_timeline("plain", qvWarpAllInfos=False)
        golden = load_ordered(os.path.join(FIXTURE_DIR, "timeline.projectInfos.json"))
        expected = Obj()
        for name, records in golden:
            kept = Obj()
            for key, record in records:
                if name == "TrackItemInfos":
                    fields = Obj((k, v) for k, v in member(record, "PrProjXMLInfos") if not is_transform_key(k))
                    record = Obj([("PrProjXMLInfos", fields)])
                elif name == "Sequences":
                    fields = Obj((k, v) for k, v in member(record, "PrProjXMLInfos")
                                 if k not in SEQUENCE_TRANSFORM_KEYS)
                    record = Obj([("PrProjXMLInfos", fields)] + [(k, v) for k, v in record if k != "PrProjXMLInfos"])
                kept.append((key, record))
            expected.append((name, kept))
        self.assertSameDocument(load_ordered(paths["projectInfos"]), expected, "projectInfos")

    def test_every_sequence_as_a_starting_point(self):
        paths = self.run_timeline("all", fromSeqList=False, seqList=[])
        infos = load_ordered(paths["projectInfos"])
        # The remix sequence is no starting point but is reached from Main.
        self.assertEqual([k for k, _ in member(infos, "Sequences")],
                         ["seq-main", "seq-mc", "seq-nested", "seq-remix", "seq-unused"])
        used = {}
        for key, record in member(infos, "TrackItemInfos"):
            fields = dict(member(record, "PrProjXMLInfos"))
            used[key] = fields.get("isUsed", False)
            # Whole sequences use whole items: the nested part (20 frames, open end) merges away.
            self.assertNotIn("usedInTimelineParts", fields, key)
        self.assertEqual(sorted(k for k, v in used.items() if not v), ["ti-a3"])
        self.assertIn("ti-u1", used)
        # The tree does not depend on the used state.
        self.assertSameDocument(load_ordered(paths["sequenceTree"]),
                                load_ordered(os.path.join(FIXTURE_DIR, "timeline.sequenceTree.json")))


if __name__ == "__main__":
    unittest.main()
