"""Shared by the rewrite end-to-end tests: a work folder where the project and the actions are
written and rewritten, the gzip members of what a run wrote, and small hand-written projects with
the actions that relink them."""
import gzip
import json
import os
import xml.etree.ElementTree as ET
import zlib

from getProjectInfos_support import GetProjectInfosCase

SWITCH = "-replaceMediaAndFixPrproj"


def gzip_members(data):
    """The number of gzip members in data, and their inflated bytes."""
    members, out = 0, b""
    while data:
        inflater = zlib.decompressobj(16 + zlib.MAX_WBITS)
        out += inflater.decompress(data) + inflater.flush()
        if not inflater.eof:
            raise ValueError("truncated gzip member")
        members += 1
        data = inflater.unused_data
    return members, out


class RewriteCase(GetProjectInfosCase):
    """A work folder for the project, actions and result files of a rewrite; through
    GetProjectInfosCase, the analysis of what it wrote."""

    def path(self, name):
        return os.path.join(self.work, name)

    def write(self, name, content):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
        return path

    def write_actions(self, actions, name="actions.json"):
        return self.write(name, actions if isinstance(actions, str) else json.dumps(actions))

    def project(self, xml, name="in.prproj"):
        return self.write(name, gzip.compress(xml.encode("utf-8") if isinstance(xml, str) else xml))

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def rewrite(self, project_in, actions, out=None, results=None, extra=()):
        out = out or self.path("out.prproj")
        results = results or self.path("results.json")
        return self.run_wf(SWITCH, project_in, out, actions, results, *extra), out, results

    def rewrite_xml(self, xml, actions, out=None, in_place=False):
        """Writes the project (XML text, gzip-compressed here) and the actions, and rewrites it
        into out (default out.prproj), or over itself when in_place; returns the run, out and
        results paths."""
        project = self.project(xml)
        return self.rewrite(project, self.write_actions(actions), out=project if in_place else out)

    def check_output(self, out, expected_xml):
        members, xml = gzip_members(self.read(out))
        self.assertEqual(members, 1)
        self.assertEqual(xml, expected_xml)
        ET.fromstring(xml)


def element(name, key, value, lines):
    return "\t<%s %s=\"%s\" ClassID=\"c\" Version=\"1\">\n%s\t</%s>\n" % (
        name, key, value, "".join("\t\t%s\n" % line for line in lines), name)


def tiny_project(source_lines=(), nested=None):
    """item -> master -> clip -> media source -> media, and item-s -> a sequence whose track item
    uses a subclip of the item's master clip; with nested "merged" or "plain", that sequence also
    uses a subclip of a master clip whose clip is a sequence."""
    parts = [
        element("ClipProjectItem", "ObjectUID", "item", ['<MasterClip ObjectURef="m"/>']),
        element("MasterClip", "ObjectUID", "m", ['<Clip Index="0" ObjectRef="c"/>']),
        element("VideoClip", "ObjectID", "c", ['<Source ObjectRef="s"/>']),
        element("VideoMediaSource", "ObjectID", "s", list(source_lines) + ['<Media ObjectURef="media"/>']),
        element("Media", "ObjectUID", "media", ["<FilePath>C:\\a.mov</FilePath>"]),
    ]
    if nested:
        items = ['<ClipTrack Version="1">', '<ClipItems Version="1">', '<TrackItems Version="1">',
                 '<TrackItem Index="0" ObjectRef="ti-1"/>', '<TrackItem Index="1" ObjectRef="ti-2"/>',
                 "</TrackItems>", "</ClipItems>", "</ClipTrack>"]
        parts += [
            element("ClipProjectItem", "ObjectUID", "item-s", ['<MasterClip ObjectURef="m-s"/>']),
            element("MasterClip", "ObjectUID", "m-s", ['<Clip Index="0" ObjectRef="c-s"/>']),
            element("VideoClip", "ObjectID", "c-s", ['<Source ObjectRef="ss"/>']),
            element("VideoSequenceSource", "ObjectID", "ss", ['<Sequence ObjectURef="seq"/>']),
            element("Sequence", "ObjectUID", "seq",
                    ['<TrackGroups Version="1">', '<TrackGroup Version="1" Index="0">', '<Second ObjectRef="g"/>',
                     "</TrackGroup>", "</TrackGroups>",
                     "<BE.Sequence.IsMergedClip>%s</BE.Sequence.IsMergedClip>" % str(nested == "merged").lower()]),
            element("VideoTrackGroup", "ObjectID", "g", ['<Tracks Version="1">', '<Track Index="0" ObjectURef="t"/>',
                                                          "</Tracks>"]),
            element("VideoClipTrack", "ObjectUID", "t", items),
            element("VideoClipTrackItem", "ObjectID", "ti-1", ['<SubClip ObjectRef="sub-1"/>']),
            element("VideoClipTrackItem", "ObjectID", "ti-2", ['<SubClip ObjectRef="sub-2"/>']),
            element("SubClip", "ObjectID", "sub-1", ['<MasterClip ObjectURef="m"/>']),
            element("SubClip", "ObjectID", "sub-2", ['<MasterClip ObjectURef="m-n"/>']),
            element("MasterClip", "ObjectUID", "m-n", ['<Clip Index="0" ObjectRef="c-n"/>']),
            element("VideoClip", "ObjectID", "c-n", ['<Source ObjectRef="ss-n"/>']),
            element("VideoSequenceSource", "ObjectID", "ss-n", ['<Sequence ObjectURef="other"/>']),
        ]
    return '<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n' + "".join(parts) + \
        "</PremiereData>\n"


def relink(item, output="D:/b.mov", **extra):
    action = {"action": "replaceMediaPath", "projectItemID": item, "input_file": "C:/a.mov", "output_file": output,
              "isFileProjectItem": False}
    action.update(extra)
    return action
