"""-getProjectInfos on hand-written projects without a timeline: media, project items, bins."""
import json
import os
import shutil
import unittest

from getProjectInfos_support import FIXTURE_DIR, GetProjectInfosCase, Obj, load_ordered, member

EMPTY_PROJECT = os.path.join(FIXTURE_DIR, "empty_root.xml")
MEDIA_BINS = os.path.join(FIXTURE_DIR, "media_bins.xml")
SAMPLE_DIR = os.path.join(FIXTURE_DIR, "..", "sample")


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

    def test_shipped_sample_runs_with_its_own_options(self):
        # As the demo script runs it: relative paths, from the folder that holds the project.
        self.project_from_xml(os.path.join(SAMPLE_DIR, "sample.xml"), "sample.prproj")
        shutil.copy(os.path.join(SAMPLE_DIR, "sample.options.json"), self.work)
        run = self.run_wf("-getProjectInfos", "sample.options.json", cwd=self.work)
        self.assertEqual(run.code, 0, run.err)
        with open(os.path.join(self.work, "sample.projectInfos.json"), encoding="utf-8") as f:
            infos = json.load(f)
        edit = infos["Sequences"]["seq-edit"]["video"]["0"]["trackItem"]
        self.assertEqual(edit, {"0": "ti-1", "1": "ti-2"})
        self.assertEqual(infos["MediaInfos"]["C:/Clips/a&b.mov"]["PrProjXMLInfos"]["projectItemNodeIdList"],
                         ["pi-a", "pi-b", "pi-c"])
        with open(os.path.join(self.work, "sample.sequenceTree.json"), encoding="utf-8") as f:
            self.assertEqual([node["ID"] for node in json.load(f)["SequenceTree"]], ["seq-edit"])
        self.assertTrue(os.path.isfile(os.path.join(self.work, "sample.binInfos.json")))


if __name__ == "__main__":
    unittest.main()
