"""-getProjectInfos on hand-written projects without a timeline: media, project items, bins."""
import os
import unittest

from getProjectInfos_support import FIXTURE_DIR, GetProjectInfosCase, Obj, load_ordered, member

EMPTY_PROJECT = os.path.join(FIXTURE_DIR, "empty_root.xml")
MEDIA_BINS = os.path.join(FIXTURE_DIR, "media_bins.xml")


class MediaAndBins(GetProjectInfosCase):
    def test_media_project_items_and_bins_match_the_goldens(self):
        project = self.project_from_xml(MEDIA_BINS)
        paths = self.run_analysis(self.options(project))
        self.assertMatchesGoldens(paths, "media_bins")

    def test_without_project_ids_items_carry_their_bin_place(self):
        project = self.project_from_xml(MEDIA_BINS)
        paths = self.run_analysis(self.options(project, fillPrProIDs=False))
        infos = load_ordered(paths["projectInfos"])
        golden = load_ordered(os.path.join(FIXTURE_DIR, "media_bins.projectInfos.json"))
        # Only the items that had an ID change: the ID gives way to the bin entry.
        expected_items = []
        for key, record in member(golden, "ProjectItemInfos"):
            fields = member(record, "PrProjXMLInfos")
            if any(k == "ID" for k, _ in fields):
                index = {"pi-a": "1", "pi-file": "2"}[key]
                replaced = []
                for k, v in fields:
                    if k == "ID":
                        replaced += [("binObjectId", "bin-root"), ("indexInBin", index)]
                    else:
                        replaced.append((k, v))
                fields = replaced
            expected_items.append((key, Obj([("PrProjXMLInfos", Obj(fields))])))
        self.assertSameDocument(member(infos, "ProjectItemInfos"), Obj(expected_items), "ProjectItemInfos")
        # Everything else is unchanged.
        for name in ("MediaInfos", "TrackItemInfos", "Sequences"):
            self.assertSameDocument(member(infos, name), member(golden, name), name)
        self.assertSameDocument(load_ordered(paths["bins"]),
                                load_ordered(os.path.join(FIXTURE_DIR, "media_bins.bins.json")), "bins")

    def test_project_with_only_an_empty_root_bin(self):
        project = self.project_from_xml(EMPTY_PROJECT)
        paths = self.run_analysis(self.options(project))
        self.assertSameDocument(load_ordered(paths["projectInfos"]),
                                Obj([("MediaInfos", Obj()), ("TrackItemInfos", Obj()), ("Sequences", Obj()),
                                     ("ProjectItemInfos", Obj())]))
        self.assertSameDocument(load_ordered(paths["bins"]), Obj([("BinsInfos", Obj([("PrProjXMLInfos", Obj([
            ("root", Obj([("objectId", "root"), ("name", "Root Bin"), ("isRootBin", True)]))]))]))]))
        self.assertSameDocument(load_ordered(paths["sequenceTree"]), Obj([("SequenceTree", [])]))


if __name__ == "__main__":
    unittest.main()
