"""Nested sequences that loop or nest too deep end "-getProjectInfos" on the guard message, with
exit code 1 and no result file, never on a signal."""
import gzip
import json
import os
import unittest

from getProjectInfos_support import analysis_options
from wfe2e import WrenfoldTestCase, write_json

GUARD = "ERROR SEQUENCE USED RECURSIVITY"


def seq_id(i):
    return "seq-%06d" % i


def project_xml(count, nests, malformed=()):
    """A project of `count` sequences, each with one project item whose clip uses it. nests maps
    a sequence index to the index (or a list of indexes) of the sequences its video track items
    place; each item covers the placed sequence's whole length, so every level is used. The clips
    of the sequences in `malformed` have their out point before their in point. A placement given
    as (index, in point, out point) shows that part of the placed sequence through a clip of its
    own."""
    parts = ['<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n']
    items = "".join('\t\t\t\t<Item Index="%d" ObjectURef="cpi-%06d"/>\n' % (i, i) for i in range(count))
    parts.append(
        '\t<RootProjectItem ObjectUID="root" ClassID="r" Version="1">\n'
        '\t\t<ProjectItem Version="1">\n\t\t\t<Name>Root</Name>\n\t\t</ProjectItem>\n'
        '\t\t<ProjectItemContainer Version="1">\n\t\t\t<Items Version="1">\n%s'
        '\t\t\t</Items>\n\t\t</ProjectItemContainer>\n\t</RootProjectItem>\n' % items)
    for i in range(count):
        n = "%06d" % i
        in_point, out_point = (200000000000, 100000000000) if i in malformed else (0, 254016000000)
        parts.append(
            '\t<ClipProjectItem ObjectUID="cpi-{n}" ClassID="c" Version="1">\n'
            '\t\t<ProjectItem Version="1">\n\t\t\t<Name>Nest {n}</Name>\n\t\t</ProjectItem>\n'
            '\t\t<MasterClip ObjectURef="mc-{n}"/>\n\t</ClipProjectItem>\n'
            '\t<MasterClip ObjectUID="mc-{n}" ClassID="m" Version="11">\n\t\t<Name>Nest {n}</Name>\n'
            '\t\t<Clips Version="1">\n\t\t\t<Clip Index="0" ObjectRef="clip-{n}"/>\n\t\t</Clips>\n'
            '\t</MasterClip>\n'
            '\t<VideoClip ObjectID="clip-{n}" ClassID="v" Version="11">\n\t\t<Clip Version="18">\n'
            '\t\t\t<Source ObjectRef="src-{n}"/>\n\t\t\t<InPoint>{i}</InPoint>\n'
            '\t\t\t<OutPoint>{o}</OutPoint>\n\t\t</Clip>\n\t</VideoClip>\n'
            '\t<VideoSequenceSource ObjectID="src-{n}" ClassID="s" Version="2">\n'
            '\t\t<Sequence ObjectURef="seq-{n}"/>\n\t\t<OriginalDuration>254016000000</OriginalDuration>\n'
            '\t</VideoSequenceSource>\n'
            '\t<Sequence ObjectUID="seq-{n}" ClassID="q" Version="10">\n\t\t<Name>Sequence {n}</Name>\n'
            '\t\t<TrackGroups Version="1">\n\t\t\t<TrackGroup Version="1" Index="0">\n'
            '\t\t\t\t<Second ObjectRef="vtg-{n}"/>\n\t\t\t</TrackGroup>\n\t\t</TrackGroups>\n'
            '\t</Sequence>\n'
            '\t<VideoTrackGroup ObjectID="vtg-{n}" ClassID="g" Version="2">\n\t\t<TrackGroup Version="1">\n'
            '\t\t\t<FrameRate>10584000000</FrameRate>\n\t\t\t<FrameRect>0,0,1920,1080</FrameRect>\n'
            '\t\t\t<Tracks Version="1">\n\t\t\t\t<Track Index="0" ObjectURef="vt-{n}"/>\n'
            '\t\t\t</Tracks>\n\t\t</TrackGroup>\n\t</VideoTrackGroup>\n'.format(n=n, i=in_point, o=out_point))
        clip_items = ""
        placed_list = nests.get(i, [])
        if not isinstance(placed_list, list):
            placed_list = [placed_list]
        if placed_list:
            refs = "".join('\t\t\t\t\t<TrackItem Index="%d" ObjectRef="cti-%s-%d"/>\n' % (k, n, k)
                           for k in range(len(placed_list)))
            clip_items = ('\t\t\t<ClipItems Version="1">\n\t\t\t\t<TrackItems Version="1">\n'
                          '%s\t\t\t\t</TrackItems>\n\t\t\t</ClipItems>\n') % refs
        for k, placement in enumerate(placed_list):
            shown = placement[1:] if isinstance(placement, tuple) else None
            placed = "%06d" % (placement[0] if shown else placement)
            clip = "clip-%s" % placed
            if shown:
                clip = "clip-%s-%d" % (n, k)
                parts.append(
                    '\t<VideoClip ObjectID="{c}" ClassID="v" Version="11">\n\t\t<Clip Version="18">\n'
                    '\t\t\t<Source ObjectRef="src-{p}"/>\n\t\t\t<InPoint>{i}</InPoint>\n'
                    '\t\t\t<OutPoint>{o}</OutPoint>\n\t\t</Clip>\n\t</VideoClip>\n'.format(
                        c=clip, p=placed, i=shown[0], o=shown[1]))
            parts.append(
                '\t<VideoClipTrackItem ObjectID="cti-{n}-{k}" ClassID="t" Version="8">\n'
                '\t\t<ClipTrackItem Version="8">\n\t\t\t<TrackItem Version="4">\n'
                '\t\t\t\t<Start>0</Start>\n\t\t\t\t<End>254016000000</End>\n'
                '\t\t\t\t<ID>item-{n}-{k}</ID>\n\t\t\t</TrackItem>\n'
                '\t\t\t<SubClip ObjectRef="sub-{n}-{k}"/>\n\t\t</ClipTrackItem>\n\t</VideoClipTrackItem>\n'
                '\t<SubClip ObjectID="sub-{n}-{k}" ClassID="u" Version="5">\n\t\t<Name>Nest {p}</Name>\n'
                '\t\t<Clip ObjectRef="{c}"/>\n\t\t<MasterClip ObjectURef="mc-{p}"/>\n'
                '\t</SubClip>\n'.format(n=n, p=placed, k=k, c=clip))
        parts.append(
            '\t<VideoClipTrack ObjectUID="vt-{n}" ClassID="k" Version="1">\n\t\t<ClipTrack Version="1">\n'
            '{items}\t\t</ClipTrack>\n\t</VideoClipTrack>\n'.format(n=n, items=clip_items))
    parts.append("</PremiereData>\n")
    return "".join(parts)


def write_options(project, results, path, seq_list=None):
    """Writes the options of a run on project into path: every sequence walked unless seq_list
    names some, the three result files at results; returns path."""
    return write_json(path, analysis_options(project, results, "guards", onlyUsedElements=True,
                                             fromSeqList=seq_list is not None, seqList=seq_list or []))


class GetProjectInfosGuardsTest(WrenfoldTestCase):
    def run_project(self, count, nests, seq_list=None, malformed=()):
        project = os.path.join(self.home, "nested.prproj")
        with gzip.open(project, "wt", encoding="utf-8") as f:
            f.write(project_xml(count, nests, malformed))
        results = [os.path.join(self.home, name) for name in ("infos.json", "bins.json", "tree.json")]
        options = write_options(project, results, os.path.join(self.home, "options.json"), seq_list)
        return self.run_wf("-getProjectInfos", options), results

    def assert_guard(self, run, results):
        self.assertEqual(run.code, 1, run.err)
        self.assertEqual(run.err, GUARD + "\n")
        for path in results:
            self.assertFalse(os.path.exists(path), path)

    def test_nesting_loops_end_on_the_guard(self):
        cases = {
            "sequence placing itself": (1, {0: 0}, None),
            "two sequences placing each other": (2, {0: 1, 1: 0}, None),
            "loop below a chosen sequence": (3, {0: 1, 1: 2, 2: 1}, [seq_id(0)]),
        }
        for name, (count, nests, seq_list) in cases.items():
            with self.subTest(name):
                run, results = self.run_project(count, nests, seq_list)
                self.assert_guard(run, results)

    def test_loop_outside_the_chosen_sequences_ends_the_sequence_tree(self):
        # Sequence 0 is chosen and nests nothing, so the used-state walk never meets the loop
        # 2 -> 3 -> 2 below sequence 1; the sequence tree, which lists every sequence, does.
        run, results = self.run_project(4, {1: 2, 2: 3, 3: 2}, [seq_id(0)])
        self.assertEqual(run.code, 1, run.err)
        self.assertEqual(run.err, "recursiveSequenceTree recursive level too high!\n")
        infos_path, bins_path, tree_path = results
        with open(infos_path, encoding="utf-8") as f:
            self.assertEqual(list(json.load(f)["Sequences"]), [seq_id(0)])
        self.assertTrue(os.path.isfile(bins_path))
        self.assertFalse(os.path.exists(tree_path))

    def test_nesting_10001_deep_ends_on_the_guard(self):
        count = 10002
        run, results = self.run_project(count, {i: i + 1 for i in range(count - 1)})
        self.assert_guard(run, results)


    def test_shared_nesting_past_a_million_tree_nodes_ends_on_the_guard(self):
        # 21 levels of two sequences, each placing both of the next level: 42 sequences whose
        # tree would hold four million nodes (it took 2.8 GB). Nothing is written. No sequence is
        # chosen, so the used-state walk stays short; the tree lists every sequence.
        count = 42
        nests = {i: [2 * (i // 2 + 1), 2 * (i // 2 + 1) + 1] for i in range(count - 2)}
        run, results = self.run_project(count, nests, [])
        self.assertEqual(run.code, 1, run.err)
        self.assertEqual(run.err, "recursiveSequenceTree too many nodes!\n")
        for path in results:
            self.assertFalse(os.path.exists(path), path)

    def test_shared_nesting_walked_from_every_sequence_ends_on_the_tree_guard(self):
        # 40 levels of two sequences, each placing both of the next level, every sequence walked:
        # the used-state walk from the top meets the last level 2^40 ways and visits it once per
        # window, so the run reaches the sequence tree, which stops on its node guard.
        count = 80
        nests = {i: [2 * (i // 2 + 1), 2 * (i // 2 + 1) + 1] for i in range(count - 2)}
        run, results = self.run_project(count, nests)
        self.assertEqual(run.code, 1, run.err)
        self.assertEqual(run.err, "recursiveSequenceTree too many nodes!\n")
        for path in results:
            self.assertFalse(os.path.exists(path), path)

    def test_malformed_window_above_a_nesting_lattice_ends_the_walk(self):
        # 30 levels, each placing the next twice; the clip that places level 1 shows its out
        # point before its in point. The part this gives every item below merges with no other,
        # so each of the 2^30 paths to the last level would add it once more: the walk stops.
        count = 31
        run, results = self.run_project(count, {i: [i + 1, i + 1] for i in range(count - 1)}, [seq_id(0)], {1})
        self.assertEqual(run.code, 1, run.err)
        self.assertEqual(run.err, "ERROR TRACK ITEM USED PARTS OVERFLOW\n")
        for path in results:
            self.assertFalse(os.path.exists(path), path)

    def test_lattice_of_halves_ends_on_the_work_guard(self):
        # Every level shows both halves of the next one, every sequence walked: level n is used
        # through 2^n distinct windows, each a walk of its own, so the walk stops on its work
        # guard. Nothing is written.
        count = 40
        half = 127008000000
        nests = {i: [(i + 1, 0, half), (i + 1, half, 2 * half)] for i in range(count - 1)}
        run, results = self.run_project(count, nests)
        self.assertEqual(run.code, 1, run.err)
        self.assertEqual(run.err, "ERROR SEQUENCE USED TOO MUCH WORK\n")
        for path in results:
            self.assertFalse(os.path.exists(path), path)


if __name__ == "__main__":
    unittest.main()
