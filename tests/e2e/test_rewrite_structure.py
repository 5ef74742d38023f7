"""-replaceMediaAndFixPrproj on real projects: audio channel groups restored with new channel
elements, sequence tracks reordered and removed (checked again through -getProjectInfos), and a
nested sequence made a merged clip, then unmerged."""
import gzip
import json
import os
import re
import xml.etree.ElementTree as ET

from getProjectInfos_support import load_ordered, member
from rewrite_support import RewriteCase

SERIALIZER_CLASS = "5c89aa7a-89a6-4483-becd-f2b1def42316"
VECTOR_CLASS = "333d203b-3a53-4195-8894-fc7523ff3dc7"


def element_id(element):
    return element.get("ObjectID") or element.get("ObjectUID")


def ref(element, path, attribute="ObjectRef"):
    found = element.find(path)
    return None if found is None else found.get(attribute)


class Project:
    """The top-level elements of a project XML by identifier."""

    def __init__(self, xml):
        self.root = ET.fromstring(xml)
        self.by_id = {element_id(e): e for e in self.root if element_id(e)}

    def get(self, identifier):
        return self.by_id.get(identifier)

    def audio_counts(self, master):
        """Channel count of each audio clip of the master clip; None when one is unknown."""
        counts = []
        for clip_ref in master.findall("./Clips/Clip"):
            clip = self.get(clip_ref.get("ObjectRef"))
            if clip is None or clip.tag != "AudioClip":
                continue
            source = self.get(ref(clip, "./Clip/Source"))
            media = self.get(ref(source, "./MediaSource/Media", "ObjectURef")) if source is not None else None
            stream = self.get(ref(media, "./AudioStream")) if media is not None else None
            layout = stream.find("./AudioChannelLayout") if stream is not None else None
            labels = json.loads(layout.text or "[]") if layout is not None else []
            if isinstance(labels, dict):  # the newer form wraps the list
                labels = labels.get("SerializerWrappedObject", [])
            if not labels:
                return None
            counts.append(len(labels))
        return counts or None

    def grouping(self, vector_id):
        groups = []
        for item in self.get(vector_id).findall("./ClipChannelVectors/ClipChannelVectorItem"):
            vector = self.get(item.get("ObjectRef"))
            channels = []
            for channel_item in vector.findall("./ClipChannels/ClipChannelItem"):
                serializer = self.get(channel_item.get("ObjectRef"))
                channels += [int(serializer.findtext("SourceClipIndex")), int(serializer.findtext("mSourceChannelIndex"))]
            groups.append({"type": int(vector.findtext("ChannelType")), "channels": channels})
        return groups


def restorable_items(project):
    """(item ObjectUID, its group vector ObjectID, the audio counts) of every clip item whose master
    clip has a channel-group vector and audio clips of known channel counts, one per vector."""
    found, vectors = [], set()
    for item in project.root.findall("ClipProjectItem"):
        master = project.get(ref(item, "./MasterClip", "ObjectURef"))
        if master is None:
            continue
        vector = ref(master, "./AudioClipChannelGroups")
        counts = project.audio_counts(master)
        if vector is None or project.get(vector) is None or counts is None or vector in vectors:
            continue
        vectors.add(vector)
        found.append((element_id(item), vector, counts))
    return found


def one_group_per_channel(counts):
    return [{"type": 0, "channels": [s, c]} for s, n in enumerate(counts) for c in range(n)]


def restored_text(groups, first):
    """The item lines and the new elements, identifiers from first on."""
    items, elements, next_id = "", "", first
    for gi, group in enumerate(groups):
        vector_id, next_id = next_id, next_id + 1
        channel_items = ""
        pairs = list(zip(group["channels"][0::2], group["channels"][1::2]))
        for j, (source, channel) in enumerate(pairs):
            serializer_id, next_id = next_id, next_id + 1
            channel_items += '\n\t\t\t<ClipChannelItem Index="%d" ObjectRef="%d"/>' % (j, serializer_id)
            elements += ('\n\t<ClipChannelSerializer ObjectID="%d" ClassID="%s" Version="1">'
                         '\n\t\t<mSourceChannelIndex>%d</mSourceChannelIndex>'
                         '\n\t\t<SourceClipIndex>%d</SourceClipIndex>'
                         '\n\t</ClipChannelSerializer>') % (serializer_id, SERIALIZER_CLASS, channel, source)
        elements += ('\n\t<ClipChannelVectorSerializer ObjectID="%d" ClassID="%s" Version="1">'
                     '\n\t\t<ClipChannels Version="1">%s\n\t\t</ClipChannels>'
                     '\n\t\t<ChannelType>%d</ChannelType>'
                     '\n\t</ClipChannelVectorSerializer>') % (vector_id, VECTOR_CLASS, channel_items, group["type"])
        items += '\n\t\t\t<ClipChannelVectorItem Index="%d" ObjectRef="%d"/>' % (gi, vector_id)
    return items, elements, next_id


def with_restored_groups(lines, vector_id, items, elements):
    """The lines with the group vector's items replaced and the new elements after it."""
    out, inside, listed = [], False, False
    opening = '\t<ClipChannelGroupVectorSerializer ObjectID="%s" ' % vector_id
    for line in lines:
        if line.startswith(opening):
            inside, listed = True, False
        elif inside and "<ClipChannelVectorItem " in line:
            continue
        elif inside and "<ClipChannelVectors " in line:
            listed = True
            line = line.replace("/>", ">") + items + "\n\t\t</ClipChannelVectors>" if "/>" in line else line + items
        elif inside and "</ClipChannelGroupVectorSerializer>" in line:
            if not listed:
                out += ['\t\t<ClipChannelVectors Version="1">' + items, "\t\t</ClipChannelVectors>"]
            line += elements
            inside = False
        out.append(line)
    return out


class StructureCase(RewriteCase):
    def rewrite_group(self, project_xml, actions, name="out.prproj"):
        """Rewrites the project with one group of actions into name; asserts success and returns
        the output's XML text and the group's results."""
        run, out, results = self.rewrite_xml(project_xml, {"g": actions}, out=self.path(name))
        self.assertEqual((run.code, run.err), (0, ""))
        with open(out, "rb") as f:
            xml = gzip.decompress(f.read()).decode("utf-8")
        with open(results) as f:
            return xml, json.load(f)["g"]


class ChannelGroupsOnRealProjects(StructureCase):
    def test_each_channel_its_own_group(self):
        tried = restored = 0
        for path, source in self.shared_project_texts():
            project = Project(source)
            items = restorable_items(project)
            if not items:
                continue
            tried += 1
            with self.subTest(project=os.path.basename(path)):
                actions = [{"action": "restoreAudioChannelGroups_projectItem", "itemID": item,
                            "groups": one_group_per_channel(counts), "sourceClipChannelCounts": counts}
                           for item, _, counts in items]
                output, results = self.rewrite_group(source, actions)
                ET.fromstring(output)
                identical = [project.grouping(vector) == one_group_per_channel(counts)
                             for _, vector, counts in items]
                self.assertEqual(results, [
                    {"action": "restoreAudioChannelGroups_projectItem", "itemID": item,
                     "clipChannelsNumber": len(one_group_per_channel(counts)), "alreadyIdentical": same,
                     "success": True} for (item, _, counts), same in zip(items, identical)])

                # Identifiers follow each other above the highest of the input, item after item
                # in the order the output gives them.
                written = Project(output)
                changed = [(vector, counts) for (_, vector, counts), same in zip(items, identical) if not same]
                restored += len(changed)
                first_ids = {vector: int(written.get(vector).find(
                    "./ClipChannelVectors/ClipChannelVectorItem").get("ObjectRef")) for vector, _ in changed}
                next_id = max(int(i) for i in re.findall(r'ObjectID="(\d+)', source)) + 1
                lines = source.split("\n")
                for vector, counts in sorted(changed, key=lambda c: first_ids[c[0]]):
                    self.assertEqual(first_ids[vector], next_id)
                    item_lines, elements, next_id = restored_text(one_group_per_channel(counts), next_id)
                    lines = with_restored_groups(lines, vector, item_lines, elements)
                self.assertEqual(output, "\n".join(lines))
                for vector, counts in changed:
                    self.assertEqual(written.grouping(vector), one_group_per_channel(counts))

                # The same actions on that output find what they ask for and change nothing.
                again, results = self.rewrite_group(output, actions, "again.prproj")
                self.assertEqual(again, output)
                self.assertTrue(all(r["alreadyIdentical"] and r["success"] for r in results))
        self.assertGreater(tried, 0)
        self.assertGreater(restored, 0)


def top_elements(lines):
    """(start, end) line positions of every top-level element, by identifier."""
    positions, start = {}, None
    for i, line in enumerate(lines):
        m = re.match(r'\t<(\w+) Object(?:U)?ID="([^"]+)"', line)
        if m and not line.endswith("/>"):
            start, name, identifier = i, m.group(1), m.group(2)
        elif start is not None and line == "\t</%s>" % name:
            positions[identifier] = (start, i)
            start = None
    return positions


def listed_tracks(lines, span):
    return [i for i in range(*span) if re.match(r'\t\t\t\t<Track Index="\d+" ObjectURef="', lines[i])]


def sequence_with_tracks(project, lines, positions):
    """A sequence with a video group of two tracks or more and an audio group with a track."""
    for sequence in project.root.findall("Sequence"):
        groups = [project.get(second.get("ObjectRef")) for second in sequence.findall("./TrackGroups/TrackGroup/Second")]
        video = [g for g in groups if g is not None and g.tag == "VideoTrackGroup"]
        audio = [g for g in groups if g is not None and g.tag == "AudioTrackGroup"]
        if len(video) == 1 and len(audio) == 1:
            v, a = (listed_tracks(lines, positions[element_id(g)]) for g in (video[0], audio[0]))
            if len(v) >= 2 and a:
                return element_id(sequence), element_id(video[0]), element_id(audio[0])
    return None


def renumbered(lines, span, new_position):
    for i in range(*span):
        m = re.match(r"^(\t*<Index>)(\d+)(</Index>)$", lines[i])
        if m:
            lines[i] = m.group(1) + str(new_position) + m.group(3)


def track_uid(line):
    return re.search(r'ObjectURef="([^"]+)"', line).group(1)


class TracksOnRealProjects(StructureCase):
    def track_items(self, project_path, prefix, sequence):
        paths = self.run_analysis(self.options(project_path, prefix=prefix))
        document = member(load_ordered(paths["projectInfos"]), "Sequences", sequence)
        return [[dict(t)["trackItem"] for _, t in member(document, kind)] for kind in ("video", "audio")]

    def test_reverse_video_and_remove_first_audio(self):
        tried = 0
        for path, source in self.shared_project_texts():
            lines = source.split("\n")
            positions = top_elements(lines)
            found = sequence_with_tracks(Project(source), lines, positions)
            if not found:
                continue
            tried += 1
            sequence, video_group, audio_group = found
            with self.subTest(project=os.path.basename(path)):
                video_lines = listed_tracks(lines, positions[video_group])
                audio_lines = listed_tracks(lines, positions[audio_group])
                count = len(video_lines)
                actions = [
                    {"action": "setSeqTrackOrder", "sequenceID": sequence,
                     "videoTrack_fromOldIndexToNew": list(range(count - 1, -1, -1))},
                    {"action": "removeSequenceTrack", "sequenceID": sequence, "audioTrackIndices": [0]},
                ]
                output, results = self.rewrite_group(source, actions)
                self.assertEqual([r["success"] for r in results], [True, True])

                expected = list(lines)
                video = [lines[i] for i in video_lines]
                for position, line_at in enumerate(video_lines):
                    moved = video[count - 1 - position]
                    expected[line_at] = re.sub(r'Index="\d+"', 'Index="%d"' % position, moved)
                    renumbered(expected, positions[track_uid(moved)], position)
                for position, line_at in enumerate(audio_lines[1:]):
                    renumbered(expected, positions[track_uid(lines[line_at])], position)
                    expected[line_at] = re.sub(r'Index="\d+"', 'Index="%d"' % position, lines[line_at])
                del expected[audio_lines[0]]
                self.assertEqual(output, "\n".join(expected))

                # The analysis sees the new order.
                before = self.track_items(os.path.join(self.work, "in.prproj"), "before", sequence)
                after = self.track_items(os.path.join(self.work, "out.prproj"), "after", sequence)
                self.assertEqual(after, [before[0][::-1], before[1][1:]])

                # Bad orders leave the sequence alone.
                bad = [list(range(count - 1)), [-1] + list(range(1, count)), [0] * count,
                       list(range(count - 1)) + [count]]
                output, results = self.rewrite_group(source, [
                    {"action": "setSeqTrackOrder", "sequenceID": sequence, "videoTrack_fromOldIndexToNew": order}
                    for order in bad])
                self.assertEqual(output, source)
                self.assertEqual([r["success"] for r in results], [False] * len(bad))
        self.assertGreater(tried, 0)


def set_between(line, start, end, text):
    head, rest = line.split(start, 1)
    return head + start + text + end + rest.split(end, 1)[1]


def nested_sequence_item(project):
    """A clip item whose master clip plays a sequence with clip track items: (item, master clip,
    sequence) identifiers."""
    for item in project.root.findall("ClipProjectItem"):
        master = project.get(ref(item, "./MasterClip", "ObjectURef"))
        if master is None:
            continue
        for clip_ref in master.findall("./Clips/Clip"):
            clip = project.get(clip_ref.get("ObjectRef"))
            source = project.get(ref(clip, "./Clip/Source")) if clip is not None else None
            if source is None or not source.tag.endswith("SequenceSource"):
                continue
            sequence = project.get(ref(source, "./SequenceSource/Sequence", "ObjectURef"))
            if sequence is not None and component_masters(project, sequence):
                return element_id(item), element_id(master), element_id(sequence)
    return None


def component_masters(project, sequence):
    """The master clips of the subclips that the sequence's clip track items play, by subclip."""
    found = {}
    for second in sequence.findall("./TrackGroups/TrackGroup/Second"):
        group = project.get(second.get("ObjectRef"))
        for track_ref in group.findall("./TrackGroup/Tracks/Track") if group is not None else []:
            track = project.get(track_ref.get("ObjectURef"))
            for item_ref in track.findall(".//TrackItems/TrackItem") if track is not None else []:
                item = project.get(item_ref.get("ObjectRef"))
                if item is None or not item.tag.endswith("ClipTrackItem"):
                    continue
                subclip = project.get(ref(item, "./ClipTrackItem/SubClip"))
                if subclip is not None and project.get(ref(subclip, "./MasterClip", "ObjectURef")) is not None:
                    found[element_id(subclip)] = ref(subclip, "./MasterClip", "ObjectURef")
    return found


class UnMergeOnRealProjects(StructureCase):
    def test_a_nested_sequence_made_a_merged_clip(self):
        tried = 0
        for path, source in self.shared_project_texts():
            project = Project(source)
            found = nested_sequence_item(project)
            if not found:
                continue
            tried += 1
            item, merged_master, sequence = found
            components = component_masters(project, project.get(sequence))
            names = {master: "Original %d &amp; co" % i for i, master in enumerate(sorted(set(components.values())))}
            with self.subTest(project=os.path.basename(path)):
                lines = source.split("\n")
                positions = top_elements(lines)
                # The sequence becomes a merged clip, its components get their original names.
                inserts = [(positions[sequence][0], "\t\t<BE.Sequence.IsMergedClip>true</BE.Sequence.IsMergedClip>")]
                inserts += [(positions[master][0], "\t\t<MZ.MergeClipUtils.ComponentMasterClipOriginalName>%s"
                             "</MZ.MergeClipUtils.ComponentMasterClipOriginalName>" % name)
                            for master, name in names.items()]
                for at, line in sorted(inserts, reverse=True):
                    lines.insert(at + 1, line)
                merged = "\n".join(lines)
                positions = top_elements(lines)

                renamed = dict(names)
                for subclip in project.root.findall("SubClip"):
                    master = ref(subclip, "./MasterClip", "ObjectURef")
                    if master in names:
                        renamed[element_id(subclip)] = names[master]
                expected = []
                owner = {}
                for identifier, (start, end) in positions.items():
                    for i in range(start, end + 1):
                        owner[i] = identifier
                for i, line in enumerate(lines):
                    element = owner.get(i)
                    if element == sequence and i != positions[sequence][0] and any(
                            t in line for t in ("<BE.Sequence.IsMergedClip>true</BE.Sequence.IsMergedClip>",
                                                "<MZ.MergedClip.AudioTimecodeBaseTrackNumber>", "<MZ.ZeroPoint>")):
                        continue
                    if element in renamed and re.search(r"<Name>.+</Name>", line) and \
                            (element in names or i != positions[element][0]):
                        line = set_between(line, "<Name>", "</Name>", renamed[element])
                    elif element in set(names) | {merged_master} and "<Name>" not in line and \
                            "<VideoComponentChain ObjectRef=" in line:
                        continue
                    expected.append(line)

                output, results = self.rewrite_group(merged, [{"action": "unMergeClips", "itemID": item}])
                self.assertEqual(results, [{"action": "unMergeClip", "itemID": item, "success": True}])
                self.assertEqual(output, "\n".join(expected))
                self.assertLess(len(expected), len(lines))
        self.assertGreater(tried, 0)
