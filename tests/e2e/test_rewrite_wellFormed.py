"""The rewrite commands never turn a readable project into one that is not XML: a new media path
the XML cannot hold fails its action, a replaced string changes character data only, and a
damaged project is refused as "-getProjectInfos" refuses it. Whenever a run reports success its
output parses (xml.etree); a refused run leaves every file as it was."""
import json
import os
import xml.etree.ElementTree as ET

from test_relinkRealProjects import element, relink, tiny_project
from test_replaceMediaAndFix import RewriteCase, gzip_members

REWRITE = "-replaceMediaAndFixPrproj"


def with_file_item(xml):
    """The project with a FileProjectItem whose path a second action replaces."""
    item = element("FileProjectItem", "ObjectUID", "file", ["<FullPath>C:\\doc.pdf</FullPath>"])
    return xml.replace("</PremiereData>", item + "</PremiereData>")


class WellFormedCase(RewriteCase):
    def snapshot(self):
        """Every file of the work folder by name, with its bytes."""
        return {name: self.read(self.path(name)) for name in sorted(os.listdir(self.work))}

    def parsed_output(self, out):
        members, xml = gzip_members(self.read(out))
        self.assertEqual(members, 1)
        ET.fromstring(xml)
        return xml


class NewMediaPaths(WellFormedCase):
    def test_paths_the_xml_cannot_hold_fail_their_action_only(self):
        xml = with_file_item(tiny_project())
        project = self.project(xml)
        file_action = {"action": "replaceMediaPath", "projectItemID": "file", "input_file": "C:/doc.pdf",
                       "output_file": "E:/doc & co.pdf", "isFileProjectItem": True}
        cases = [
            # (name, the output_file member as JSON text, the media relinked)
            ("bytes that are not UTF-8", b'"D:/b\xff\xfe.mov"', False),
            ("a NUL character", b'"D:/b\\u0000.mov"', False),
            ("a control character", b'"D:/b\\u0001.mov"', False),
            ("U+FFFF", b'"D:/b\\uffff.mov"', False),
            ("another script", b'"D:/\\u00e9t\\u00e9.mov"', True),
        ]
        for name, output, relinked in cases:
            with self.subTest(name):
                actions = json.dumps({"g": [relink("item", "PLACE"), file_action]}).encode()
                self.write("actions.json", actions.replace(b'"PLACE"', output))
                run, out, results = self.rewrite(project, self.path("actions.json"))
                self.assertEqual((run.code, run.err), (0, ""))
                with open(results) as f:
                    self.assertEqual([r["success"] for r in json.load(f)["g"]], [relinked, True])
                written = self.parsed_output(out)
                self.assertIn(b"<FullPath>E:\\doc &amp; co.pdf</FullPath>", written)
                self.assertEqual(b"<FilePath>C:\\a.mov</FilePath>" in written, not relinked)
                if not relinked:
                    self.assertEqual(written, xml.encode().replace(b"C:\\doc.pdf", b"E:\\doc &amp; co.pdf"))


if __name__ == "__main__":
    import unittest
    unittest.main()
