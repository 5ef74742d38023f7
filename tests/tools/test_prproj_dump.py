"""Golden dumps of hand-written projects, and the real projects read with element counts that
agree with Python's own XML parser.

Set WF_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change (then review them).
"""
import gzip
import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

DUMP = os.environ.get("PRPROJ_DUMP", "")
SOURCE_DIR = os.environ.get("WF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "prproj_model")
SHARED = os.path.join(os.environ.get("WF_SHARED_FIXTURES", ""), "prproj")

# (project, extra arguments, golden file, expected exit code)
GOLDEN_CASES = [
    ("clips.xml", [], "clips.dump", 0),
    ("media.xml", [], "media.dump", 0),
    ("sources.xml", [], "sources.dump", 0),
    ("components.xml", [], "components.dump", 0),
    ("project_items.xml", [], "project_items.dump", 0),
    ("project_items.xml", ["--no-ids"], "project_items.no_ids.dump", 0),
    ("sequences.xml", [], "sequences.dump", 0),
    ("track_items.xml", [], "track_items.dump", 0),
    ("markers.xml", [], "markers.dump", 0),
    ("channels.xml", ["--channels"], "channels.dump", 0),
    ("channels.xml", [], "channels.without_channel_family.dump", 0),
    # A malformed value ends the reading; what was read before it stays as it was.
    ("error_clip_in_point.xml", [], "error_clip_in_point.dump", 2),
    ("error_reference_clip.xml", [], "error_reference_clip.dump", 2),
    ("error_pixel_aspect_ratio.xml", [], "error_pixel_aspect_ratio.dump", 2),
    ("error_frame_rect_range.xml", [], "error_frame_rect_range.dump", 2),
    ("error_channel_index.xml", ["--channels"], "error_channel_index.dump", 2),
]


def run_dump(*args):
    return subprocess.run([DUMP, *args], capture_output=True, timeout=120)


def parse_counts(text):
    """{map name: (records, filled records)} from the dump's count lines."""
    counts = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 5 and parts[0] == "count" and parts[3] == "filled":
            counts[parts[1]] = (int(parts[2]), int(parts[4]))
    return counts


@unittest.skipUnless(DUMP, "PRPROJ_DUMP is not set (run through CTest)")
class GoldenDumpTest(unittest.TestCase):
    def test_golden_dumps(self):
        update = os.environ.get("WF_UPDATE_GOLDEN") == "1"
        for project, args, golden, exit_code in GOLDEN_CASES:
            with self.subTest(project=project, args=args):
                done = run_dump(*args, os.path.join(FIXTURES, project))
                self.assertEqual(done.returncode, exit_code, done.stderr.decode(errors="replace"))
                golden_path = os.path.join(FIXTURES, golden)
                if update:
                    with open(golden_path, "wb") as out:
                        out.write(done.stdout)
                with open(golden_path, "rb") as expected:
                    self.assertEqual(done.stdout.decode(), expected.read().decode())

    def test_every_map_is_counted(self):
        done = run_dump("--counts", os.path.join(FIXTURES, "clips.xml"))
        self.assertEqual(done.returncode, 0)
        self.assertEqual(len(parse_counts(done.stdout.decode())), 27)

    def test_missing_file_is_a_usage_error(self):
        done = run_dump(os.path.join(FIXTURES, "no-such-project.xml"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"cannot open", done.stderr)


def element_counts(xml_path):
    """Distinct identifiers of the elements that the model keeps, counted by ElementTree."""
    root = ET.parse(xml_path).getroot()

    def distinct(tags, attribute):
        return len({e.get(attribute) for e in root.iter() if e.tag in tags and e.get(attribute)})

    return {
        "mediasInfos": distinct({"Media"}, "ObjectUID"),
        "masterClipsInfos": distinct({"MasterClip"}, "ObjectUID"),
        "clipProjectItemsInfos": distinct({"ClipProjectItem", "StyleProjectItem", "PresetProjectItem"}, "ObjectUID"),
        "sequencesInfos": distinct({"Sequence"}, "ObjectUID"),
        "clipTrackItemInfos": distinct({"VideoClipTrackItem", "AudioClipTrackItem"}, "ObjectID"),
    }


@unittest.skipUnless(DUMP, "PRPROJ_DUMP is not set (run through CTest)")
class RealProjectTest(unittest.TestCase):
    def test_real_projects_read_with_matching_counts(self):
        if not os.path.isdir(SHARED):
            self.skipTest("shared project fixtures are absent: " + SHARED)
        projects = sorted(name for name in os.listdir(SHARED) if name.endswith(".prproj"))
        self.assertTrue(projects)
        for name in projects:
            with self.subTest(project=name), tempfile.TemporaryDirectory() as work:
                xml_path = os.path.join(work, "project.xml")
                with gzip.open(os.path.join(SHARED, name), "rb") as packed, open(xml_path, "wb") as out:
                    out.write(packed.read())
                done = run_dump("--counts", "--channels", xml_path)
                self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace")[:2000])
                counts = parse_counts(done.stdout.decode())
                for map_name, expected in element_counts(xml_path).items():
                    records, filled = counts[map_name]
                    self.assertEqual(filled, expected, map_name)
                    self.assertEqual(records, expected, map_name + ": referenced but never read")

    def test_real_projects_keep_every_channel_label(self):
        """Both the older list form and the newer wrapped form of a channel layout give their labels."""
        if not os.path.isdir(SHARED):
            self.skipTest("shared project fixtures are absent: " + SHARED)
        projects = sorted(name for name in os.listdir(SHARED) if name.endswith(".prproj"))
        for name in projects:
            with self.subTest(project=name), tempfile.TemporaryDirectory() as work:
                xml_path = os.path.join(work, "project.xml")
                with gzip.open(os.path.join(SHARED, name), "rb") as packed, open(xml_path, "wb") as out:
                    out.write(packed.read())
                done = run_dump(xml_path)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(dumped_channel_layouts(done.stdout.decode()), channel_labels(xml_path))

    def test_real_projects_keep_the_references_elementtree_sees(self):
        """Fields read from the real projects agree with ElementTree, whatever the attribute order."""
        if not os.path.isdir(SHARED):
            self.skipTest("shared project fixtures are absent: " + SHARED)
        projects = sorted(name for name in os.listdir(SHARED) if name.endswith(".prproj"))
        for name in projects:
            with tempfile.TemporaryDirectory() as work:
                xml_path = os.path.join(work, "project.xml")
                with gzip.open(os.path.join(SHARED, name), "rb") as packed, open(xml_path, "wb") as out:
                    out.write(packed.read())
                done = run_dump(xml_path)
                self.assertEqual(done.returncode, 0)
                dumped = dumped_fields(done.stdout.decode())
                root = ET.parse(xml_path).getroot()
                for section, field, expected in REAL_PROJECT_FIELDS:
                    with self.subTest(project=name, field=field):
                        wanted = expected(root)
                        self.assertEqual({key: dumped[section][key][field] for key in wanted}, wanted)


def ref_list(refs):
    return "[" + ", ".join(refs) + "]"


def master_clip_refs(element_name):
    """{master clip: refs of its element_name lines, in order}; saved projects write Index= first."""
    def expected(root):
        return {
            clip.get("ObjectUID"): ref_list([e.get("ObjectRef") for e in clip.iter(element_name) if e.get("ObjectRef")])
            for clip in root.iter("MasterClip") if clip.get("ObjectUID")
        }
    return expected


def clip_track_item_ids(root):
    """{clip track item: the ID of its TrackItem sub-element}. Audio items also carry an <ID> of
    their own beside the ClipTrackItem element; that one is not the track item's."""
    ids = {}
    for item in root.iter():
        if item.tag in ("VideoClipTrackItem", "AudioClipTrackItem") and item.get("ObjectID"):
            found = [sub.findtext("ID") for sub in item.iter("TrackItem") if sub.findtext("ID")]
            ids[item.get("ObjectID")] = '"' + (found[-1] if found else "") + '"'
    return ids


# (dump section, field, {record: dumped value} by ElementTree)
REAL_PROJECT_FIELDS = [
    ("masterClipsInfos", "AudioComponentChain_ObjectRefs", master_clip_refs("AudioComponentChain")),
    ("masterClipsInfos", "Clip_ObjectRefs", master_clip_refs("Clip")),
    ("clipTrackItemInfos", "ID", clip_track_item_ids),
]


def dumped_fields(text):
    """{section: {record identifier: {field: value text}}} of a full dump."""
    sections, records, fields = {}, None, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            records = sections.setdefault(line[1:-1], {})
        elif records is not None and line.startswith('"'):
            fields = records.setdefault(line[1:line.rindex('"')], {})
        elif fields is not None and line.startswith("  ") and " = " in line:
            key, value = line[2:].split(" = ", 1)
            fields[key] = value
    return sections


def channel_labels(xml_path):
    """{AudioStream identifier: labels of its AudioChannelLayout elements, in order}, by ElementTree."""
    labels = {}
    for stream in ET.parse(xml_path).getroot().iter("AudioStream"):
        if stream.get("ObjectID"):
            found = labels.setdefault(stream.get("ObjectID"), [])
            for layout in stream.iter("AudioChannelLayout"):
                found += [int(v) for v in re.findall(r'"channellabel":\s*(-?\d+)', layout.text or "")]
    return labels


def dumped_channel_layouts(text):
    """{identifier: AudioChannelLayout list} of the dump's audio-stream section."""
    layouts, current, in_section = {}, None, False
    for line in text.splitlines():
        if line.startswith("["):
            in_section = line == "[audioStreamInfos]"
        elif in_section and line.startswith('"'):
            current = line[1:line.rindex('"')]
        elif in_section and line.startswith("  AudioChannelLayout = "):
            values = line.split("=", 1)[1].strip().strip("[]")
            layouts[current] = [int(v) for v in values.split(",")] if values else []
    return layouts


if __name__ == "__main__":
    unittest.main()
