"""The rewrite commands never turn a readable project into one that is not XML: a new media path
the XML cannot hold fails its action, a replaced string changes character data only, and a
damaged project is refused as "-getProjectInfos" refuses it. Whenever a run reports success its
output parses (xml.etree); a refused run leaves every file as it was."""
import gzip
import json
import os
import xml.etree.ElementTree as ET

from rewrite_support import RewriteCase, element, gzip_members, relink, tiny_project

REWRITE = "-replaceMediaAndFixPrproj"
REPLACE = "-replaceStringByAnother"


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
        file_action = relink("file", "E:/doc & co.pdf", input_file="C:/doc.pdf", isFileProjectItem=True)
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


MEDIA_PROJECT = (
    '<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n'
    '\t<Media ObjectUID="m" ClassID="c" Version="1">\n\t\t<!-- Version / a comment -->\n'
    '\t\t<FilePath>D:/Tom &amp; Jerry/a.mov</FilePath>\n\t\t<Title>Version 1 &gt; 0</Title>\n'
    '\t</Media>\n</PremiereData>\n')


def markup_of(root):
    return [(e.tag, e.attrib) for e in root.iter()]


class ReplacedStrings(WellFormedCase):
    def test_replacements_change_character_data_only(self):
        project = self.project(MEDIA_PROJECT)
        markup = markup_of(ET.fromstring(MEDIA_PROJECT))
        cases = [
            # (name, arguments after the two projects, FilePath and Title afterwards, or None: refused)
            ("'>' doubled", [">", ">>"], ("D:/Tom & Jerry/a.mov", "Version 1 >> 0")),
            ("a tag name made a CDATA end", ["Version", "]]>"], ("D:/Tom & Jerry/a.mov", "]]> 1 > 0")),
            ("the declared encoding", ['encoding="UTF-8"', 'encoding="UTF-16"'], None),
            ("attributes added", ['="', ' x="'], None),
            ("separators reversed, closing tags too", ["/", "\\", "-checkReversedSep"],
             ("D:\\Tom & Jerry\\a.mov", "Version 1 > 0")),
            ("a folder with an ampersand", ["D:/Tom & Jerry", "E:/<Tom> & Jerry"],
             ("E:/<Tom> & Jerry/a.mov", "Version 1 > 0")),
            ("a replacement referring to NUL", ["Tom", "&#0;"], "refused"),
            ("a replacement that is not UTF-8", ["Tom", "T\udcffm"], "refused"),
            ("a search text holding U+FFFF", ["Tom\uffff", "T"], "refused"),
        ]
        for name, args, texts in cases:
            with self.subTest(name):
                out = self.path("out.prproj")
                if os.path.exists(out):
                    os.remove(out)
                before = self.snapshot()
                run = self.run_wf(REPLACE, project, out, *args)
                if texts == "refused":
                    self.assertEqual((run.code, run.err), (1, "Impossible to replaceStringByAnother"))
                    self.assertEqual(self.snapshot(), before)
                    continue
                self.assertEqual((run.code, run.err), (0, ""))
                root = ET.fromstring(self.parsed_output(out))
                self.assertEqual(markup_of(root), markup)
                if texts is None:
                    self.assertEqual(gzip_members(self.read(out))[1], MEDIA_PROJECT.encode())
                else:
                    self.assertEqual((root.findtext("./Media/FilePath"), root.findtext("./Media/Title")), texts)


class DamagedProjects(WellFormedCase):
    def run_all(self, project):
        """The three commands on the project: (exit code, standard error) of each."""
        options = self.write("options.json", json.dumps(self.options(project)))
        actions = self.write_actions({"g": [relink("item")]})
        before = self.snapshot()
        runs = [self.run_wf("-getProjectInfos", options),
                self.run_wf(REWRITE, project, self.path("out.prproj"), actions, self.path("results.json")),
                self.run_wf(REPLACE, project, self.path("out.prproj"), "C:", "D:")]
        return [(run.code, run.err) for run in runs], before

    def replace_log(self):
        return self.read_log("Wrenfold_replaceStringByAnother.log")

    def test_projects_the_reader_refuses_are_refused_by_every_command(self):
        """Each command names the fault: on standard error, and for "-replaceStringByAnother",
        whose standard error keeps its own text, in its log."""
        self.write_options("[General]\nlogging=ERR\n")
        xml = tiny_project().encode()
        cases = [
            # (name, project bytes, message before the path)
            ("truncated archive", gzip.compress(xml)[:-30], "PrProj File Input seems not to be a good archive file : "),
            ("unclosed root", gzip.compress(xml.replace(b"</PremiereData>\n", b"")),
             "PrProj XML ends before its end : "),
            ("XML cut short", gzip.compress(xml[:len(xml) // 2]), "PrProj XML ends before its end : "),
            ("data after the root", gzip.compress(xml + b"<Extra/>\n"), "PrProj XML is not well-formed at line 19 : "),
            ("a NUL byte", gzip.compress(xml.replace(b"C:\\a.mov", b"C:\\a\0.mov")),
             "PrProj XML holds a NUL byte at line 16 : "),
            ("a second gzip member", gzip.compress(xml) + gzip.compress(xml),
             "PrProj XML declaration is not valid at line 19 : "),
            ("an inner element left open as the root closes",
             gzip.compress(xml.replace(b"\t</Media>\n</PremiereData>", b"</PremiereData>")),
             "PrProj XML is not well-formed at line 17 : "),
            ("a version that is not a number", gzip.compress(xml.replace(b'version="1.0"', b'version="1.ncodin0"')),
             "PrProj XML declaration is not valid at line 1 : "),
            ("a declaration not on the first line", gzip.compress(b"\n" + xml),
             "PrProj XML declaration is not valid at line 2 : "),
            ("a UTF-16 label on UTF-8 bytes", gzip.compress(xml.replace(b'"UTF-8"', b'"UTF-16"')),
             "PrProj XML declaration is not valid at line 1 : "),
            ("a tag name that is not UTF-8", gzip.compress(xml.replace(b"<FilePath>", b"<File\xffPath>")),
             "PrProj XML is not well-formed at line 16 : "),
            ("a quote mutated", gzip.compress(xml.replace(b'ObjectID="c"', b'ObjectID="c\'')),
             "PrProj XML is not well-formed at line 9 : "),
            ("a closing tag mutated", gzip.compress(xml.replace(b"</VideoClip>", b"</VideoClap>")),
             "PrProj XML is not well-formed at line 11 : "),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                project = self.write("in.prproj", content)
                results, before = self.run_all(project)
                error = message + project
                self.assertEqual(results, [(1, error), (1, error), (1, "Impossible to convert PrProj to XML")])
                self.assertIn(error + "\n", self.replace_log())
                self.assertEqual(self.snapshot(), before)

    def test_text_that_is_not_utf8_is_read_and_kept_as_it_was(self):
        """Older projects hold names that are not UTF-8: the reader takes them (as U+FFFD), and
        the rewrite copies their lines unchanged."""
        xml = tiny_project().encode().replace(b'"c" ClassID="c" Version="1">\n',
                                              b'"c" ClassID="c" Version="1">\n\t\t<Name>Caf\xe9</Name>\n')
        project = self.project(xml)
        results, _ = self.run_all(project)
        self.assertEqual(results, [(0, ""), (0, ""), (0, "")])
        self.assertEqual(gzip_members(self.read(self.path("out.prproj")))[1], xml.replace(b"C:", b"D:"))

    def test_single_byte_mutations_agree_with_an_xml_parser(self):
        """One byte of the project changed at a time, to a byte that matters to markup: the
        rewrite succeeds exactly when xml.etree reads the project, and its output then parses."""
        xml = MEDIA_PROJECT.encode()
        values = b'<>/="\'&!?-] x'
        for n, at in enumerate(range(0, len(xml), 7)):
            mutated = xml[:at] + values[n % len(values):][:1] + xml[at + 1:]
            if mutated == xml:
                continue
            with self.subTest(at=at, byte=mutated[at:at + 1]):
                try:
                    ET.fromstring(mutated)
                    readable = True
                except ET.ParseError:
                    readable = False
                project = self.project(mutated)
                out = self.path("out.prproj")
                if os.path.exists(out):
                    os.remove(out)
                before = self.snapshot()
                run = self.run_wf(REPLACE, project, out, "Jerry", "Tom")
                self.assertEqual(run.code == 0, readable, run.err)
                if readable:
                    self.parsed_output(out)
                else:
                    self.assertEqual(self.snapshot(), before)


if __name__ == "__main__":
    import unittest
    unittest.main()
