"""-getProjectInfos on every real project of the shared fixtures, checked against the same facts
read with a real XML parser (ElementTree), and run twice for byte-identical results."""
import gzip
import json
import os
import re
import shutil
import unittest
import xml.etree.ElementTree as ET

from getProjectInfos_support import FIXTURE_DIR, GetProjectInfosCase

BIN_TAGS = ("RootProjectItem", "BinProjectItem", "SmartBinProjectItem")
VIDEO_AUDIO_TRACK_GROUPS = ("VideoTrackGroup", "AudioTrackGroup")


def normalise_media_path(path):
    """The path as the analysis keys it: "/" separators, "." and ".." segments resolved, the
    long-path prefix removed; an integer text stands for no path. ElementTree has already
    replaced the XML entities."""
    if re.fullmatch(r"-?[0-9]+", path) and path != "-":
        return ""
    path = path.replace("\\", "/")
    while "/./" in path:
        path = path.replace("/./", "/")
    parts = []
    for part in path.split("/"):
        if part == ".." and parts and parts[-1] not in ("", ".."):
            parts.pop()
        else:
            parts.append(part)
    return "/".join(parts).replace("//?/", "")


class Project:
    """The facts of one project XML, read through ElementTree."""

    def __init__(self, xml_text):
        root = ET.fromstring(xml_text)
        self.by_uid = {}
        self.by_id = {}
        for element in root:
            if "ObjectUID" in element.attrib:
                self.by_uid[element.attrib["ObjectUID"]] = element
            if "ObjectID" in element.attrib:
                self.by_id[element.attrib["ObjectID"]] = element

    def of_tags(self, *tags):
        return [e for e in list(self.by_uid.values()) + list(self.by_id.values()) if e.tag in tags]

    @staticmethod
    def refs(element, path, attribute="ObjectRef"):
        return [e.attrib[attribute] for e in element.iterfind(path) if attribute in e.attrib]

    def media_path(self, media):
        text = (media.findtext("FilePath") or "").strip()
        if text.startswith("{"):
            text = json.loads(text).get("mFilePath", "")
        return normalise_media_path(text)

    def reached_media_paths(self):
        """Clip project item -> master clip -> clip -> media source -> media -> path."""
        paths = set()
        for item in self.of_tags("ClipProjectItem"):
            for master_uid in self.refs(item, "MasterClip", "ObjectURef"):
                master = self.by_uid.get(master_uid)
                if master is None:
                    continue
                for clip_id in self.refs(master, ".//Clips/Clip"):
                    clip = self.by_id.get(clip_id)
                    if clip is None:
                        continue
                    for source_id in self.refs(clip, "./Clip/Source"):
                        source = self.by_id.get(source_id)
                        if source is None or not source.tag.endswith("MediaSource"):
                            continue
                        for media_uid in self.refs(source, ".//Media", "ObjectURef"):
                            media = self.by_uid.get(media_uid)
                            if media is not None and self.media_path(media):
                                paths.add(self.media_path(media))
        return paths

    def clip_items_in_bins(self):
        clip_items = {e.attrib["ObjectUID"] for e in self.of_tags("ClipProjectItem")}
        listed = set()
        for bin_element in self.of_tags("RootProjectItem", "BinProjectItem"):
            listed.update(self.refs(bin_element, ".//Items/Item", "ObjectURef"))
        return listed & clip_items

    def bins(self):
        return {e.attrib["ObjectUID"] for e in self.of_tags(*BIN_TAGS)}

    def graphic_sequences(self):
        """Sequences that an effect component names through its media dependencies."""
        found = set()
        for component in self.by_id.values():
            for sub_id in self.refs(component, ".//MediaDependencyMap/Second") + self.refs(component, ".//ChildClip"):
                sub = self.by_id.get(sub_id)
                if sub is None or sub.tag != "SubClip":
                    continue
                for clip_id in self.refs(sub, "Clip"):
                    clip = self.by_id.get(clip_id)
                    for source_id in self.refs(clip, "./Clip/Source") if clip is not None else []:
                        source = self.by_id.get(source_id)
                        if source is not None and source.tag.endswith("SequenceSource"):
                            found.update(self.refs(source, ".//Sequence", "ObjectURef"))
        return found

    def written_sequences(self):
        merged = {e.attrib["ObjectUID"] for e in self.of_tags("Sequence")
                  if (e.findtext(".//BE.Sequence.IsMergedClip") or "").strip() == "true"}
        return {e.attrib["ObjectUID"] for e in self.of_tags("Sequence")} - merged - self.graphic_sequences()

    def clip_track_items_of(self, sequence_uids):
        items = set()
        for uid in sequence_uids:
            for group_id in self.refs(self.by_uid[uid], ".//TrackGroups/TrackGroup/Second"):
                group = self.by_id.get(group_id)
                if group is None or group.tag not in VIDEO_AUDIO_TRACK_GROUPS:
                    continue
                for track_uid in self.refs(group, ".//Tracks/Track", "ObjectURef"):
                    track = self.by_uid.get(track_uid)
                    if track is not None:
                        items.update(self.refs(track, ".//ClipItems/TrackItems/TrackItem"))
        return items


class SharedProjects(GetProjectInfosCase):
    def analyse(self, project, prefix, **changes):
        paths = self.run_analysis(self.options(project, prefix, **changes))
        documents = {}
        for name, path in paths.items():
            with open(path, encoding="utf-8") as f:
                documents[name] = json.load(f)
        return paths, documents

    def test_results_hold_what_the_project_holds(self):
        for path in self.shared_projects():
            name = os.path.basename(path)
            with self.subTest(project=name):
                with gzip.open(path, "rb") as f:
                    facts = Project(f.read())
                _, docs = self.analyse(path, "shared_" + re.sub(r"[^A-Za-z0-9_]", "_", name))
                infos = docs["projectInfos"]
                self.assertEqual(list(infos), ["MediaInfos", "TrackItemInfos", "Sequences", "ProjectItemInfos"])
                self.assertLessEqual(facts.reached_media_paths(), set(infos["MediaInfos"]), "MediaInfos")
                self.assertLessEqual(facts.clip_items_in_bins(), set(infos["ProjectItemInfos"]),
                                     "ProjectItemInfos")
                self.assertEqual(set(docs["bins"]["BinsInfos"]["PrProjXMLInfos"]), facts.bins(), "BinsInfos")
                sequences = facts.written_sequences()
                self.assertEqual(set(infos["Sequences"]), sequences, "Sequences")
                self.assertEqual(set(infos["TrackItemInfos"]), facts.clip_track_items_of(sequences),
                                 "TrackItemInfos")

    def test_two_runs_give_byte_identical_files(self):
        projects = list(self.shared_projects_or_none())
        for xml in ("media_bins.xml", "timeline.xml"):
            projects.append(self.project_from_xml(os.path.join(FIXTURE_DIR, xml), xml + ".prproj"))
        for path in projects:
            name = re.sub(r"[^A-Za-z0-9_]", "_", os.path.basename(path))
            with self.subTest(project=name):
                first, _ = self.analyse(path, "first_" + name, fromSeqList=False, qvWarpAllInfos=True)
                second, _ = self.analyse(path, "second_" + name, fromSeqList=False, qvWarpAllInfos=True)
                for document in first:
                    with open(first[document], "rb") as a, open(second[document], "rb") as b:
                        self.assertEqual(a.read(), b.read(), document)

    def shared_projects_or_none(self):
        folder = os.path.join(os.environ.get("WF_SHARED_FIXTURES", ""), "prproj")
        if not os.path.isdir(folder):
            return []
        return self.shared_projects()


if __name__ == "__main__":
    unittest.main()
