"""-replaceStringByAnother: a media folder replaced in real projects (compared with a per-line
replacement made here), the edge cases of the line copy, and how each bad input ends (exit code,
standard error, the project left as it was)."""
import gzip
import os
import re
import xml.etree.ElementTree as ET

from rewrite_support import RewriteCase, gzip_members

SWITCH = "-replaceStringByAnother"
BARE_AMPERSAND = re.compile(rb"&(?!(?:amp|lt|gt|quot|apos);|#[0-9]+;|#x[0-9a-fA-F]+;)")


def replaced_lines(data, search, replacement, reversed_sep):
    """The XML the command must write: every line (split at line feeds) with the search text
    replaced, then its reversed-separator variants, each line ending with a line feed."""
    search = search.encode()
    replacement = BARE_AMPERSAND.sub(b"&amp;", replacement.encode())
    pairs = [(search, replacement)] if search else []
    if search and reversed_sep:
        for a, b in ((b"/", b"\\"), (b"\\", b"/")):
            if a in search:
                pairs.append((search.replace(a, b), replacement.replace(a, b)))
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    out = []
    for line in lines:
        for old, new in pairs:
            if old in line.split(b"\0")[0]:
                line = line.replace(old, new)
        out.append(line + b"\n")
    return b"".join(out)


def media_folder(xml):
    """The folder of the first media path of the project, with slashes."""
    for found in re.finditer(rb"<FilePath>([^<{]+)</FilePath>", xml):
        path = found.group(1).decode().replace("\\", "/")
        if "/" in path:
            return path[:path.rindex("/")]
    return None


class ReplaceStringCase(RewriteCase):
    def replace(self, project_in, search, replacement, *extra, out=None):
        out = out or self.path("out.prproj")
        return self.run_wf(SWITCH, project_in, out, search, replacement, *extra), out

    def check_replaced(self, out, expected):
        members, xml = gzip_members(self.read(out))
        self.assertEqual(members, 1)
        self.assertEqual(xml, expected)
        return xml


class ReplaceStringRealProjects(ReplaceStringCase):
    def test_media_folder_replaced_in_every_real_project(self):
        replacement = "E:/New Media & Co/x"
        for project in self.shared_projects():
            xml = gzip.decompress(self.read(project))
            folder = media_folder(xml)
            if folder is None:
                continue
            for extra in ((), ("-checkReversedSep",)):
                with self.subTest(project=os.path.basename(project), extra=extra):
                    run, out = self.replace(project, folder, replacement, *extra)
                    self.assertEqual((run.code, run.err, run.out), (0, "", ""))
                    expected = replaced_lines(xml, folder, replacement, bool(extra))
                    written = self.check_replaced(out, expected)
                    ET.fromstring(written)
                    if extra:
                        self.assertNotEqual(written, xml)
                        self.assertNotIn(folder.replace("/", "\\").encode(), written)


class ReplaceStringEdges(ReplaceStringCase):
    def test_line_copy_edge_cases(self):
        cases = [
            # (name, XML, search, replacement, extra arguments, expected XML); each inside a root
            ("carriage returns kept, final line feed added", "<A>C:/old/a</A>\r\n<B>C:/old</B>\r\n</R>",
             "C:/old", "D:/new", (), "<A>D:/new/a</A>\r\n<B>D:/new</B>\r\n</R>\n"),
            ("option in another case is no option", "<A>C:\\old\\a</A>\n", "C:/old", "D:/new",
             ("-CheckReversedSep",), "<A>C:\\old\\a</A>\n"),
            ("option catches the other spelling", "<A>C:\\old\\a</A>\n<B>C:/old/b</B>\n", "C:/old", "D:/new",
             ("-checkReversedSep",), "<A>D:\\new\\a</A>\n<B>D:/new/b</B>\n"),
            ("backslash search, slash variant", "<A>C:\\old\\a</A>\n<B>C:/old/b</B>\n", "C:\\old", "D:\\new",
             ("-checkReversedSep",), "<A>D:\\new\\a</A>\n<B>D:/new/b</B>\n"),
            ("three occurrences", "<A>x-x-x</A>\n", "x", "y", (), "<A>y-y-y</A>\n"),
            ("empty replacement", "<A>C:/old/a</A>\n", "C:/old/", "", (), "<A>a</A>\n"),
            ("bare ampersand escaped, entity kept", "<A>C:/old</A>\n", "C:/old", "R&D &amp; co", (),
             "<A>R&amp;D &amp; co</A>\n"),
        ]
        for name, xml, search, replacement, extra, expected in cases:
            xml = "<R>\n" + xml + ("" if xml.endswith("</R>") else "</R>\n")
            expected = "<R>\n" + expected + ("" if expected.endswith("</R>\n") else "</R>\n")
            with self.subTest(case=name):
                run, out = self.replace(self.project(xml), search, replacement, *extra)
                self.assertEqual((run.code, run.err), (0, ""))
                self.check_replaced(out, expected.encode())
                self.assertEqual(replaced_lines(xml.encode(), search, replacement,
                                                extra == ("-checkReversedSep",)), expected.encode())


class ReplaceStringLogging(ReplaceStringCase):
    XML = ('<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n'
           '\t<Media Path="C:/old/m"><!-- C:/old --><FilePath>C:\\old\\a.mov</FilePath></Media>\n'
           '\t<Title>' + 'C:/old/x &amp; C:/old&lt;y ' * 3000 + '</Title>\n</PremiereData>\n')

    def test_the_same_copy_whatever_the_log_level(self):
        """Without INFO lines the copy is made in the inflate's own pass over the XML; with them,
        after it, so that the log shows its steps in their order: the same project either way."""
        expected = self.XML.replace("C:/old", "D:/R&amp;D").replace('Path="D:/R&amp;D', 'Path="C:/old')
        expected = expected.replace("<!-- D:/R&amp;D -->", "<!-- C:/old -->").replace("C:\\old", "D:\\R&amp;D")
        project = self.project(self.XML)
        for level in ("ERR", "INFO"):
            with self.subTest(level=level):
                self.write_options("[General]\nlogging=%s\n" % level)
                run, out = self.replace(project, "C:/old", "D:/R&D", "-checkReversedSep")
                self.assertEqual((run.code, run.err), (0, ""))
                self.check_replaced(out, expected.encode())
        wanted = ["Converting PrProj to XML", "Replacing String inside XML", "Opening XML ..",
                  "Occurrences left as they were inside markup : 2", "Converting XML to Prproj"]
        steps = [line.split("|")[-1] for line in self.read_log("Wrenfold_replaceStringByAnother.log").splitlines()]
        self.assertEqual([step for step in steps if step in wanted], wanted)


class ReplaceStringFailures(ReplaceStringCase):
    XML = '<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n\t<A>C:/old/a</A>\n</PremiereData>\n'

    def test_failure_table(self):
        cache = os.path.join(self.app_folder, "Cache")
        truncated = gzip.compress(self.XML.encode() * 50)[:-40]
        cases = [
            # (name, project bytes, arguments after the switch, exit code, standard error)
            ("four arguments", None, lambda p: [p, p, "C:/old"], 2,
             "Impossible to call command_replaceStringByAnother with less than 5 parameters"),
            ("missing project", None, lambda p: [self.path("none.prproj"), p, "a", "b"], 1,
             "Prproj File Input does not exist"),
            ("truncated project", truncated, lambda p: [p, p, "a", "b"], 1, "Impossible to convert PrProj to XML"),
            ("mismatched end tag", gzip.compress(b"<R><A>C:/old</B></R>\n"), lambda p: [p, p, "C:/old", "D:/new"], 1,
             "Impossible to convert PrProj to XML"),
            ("project out in a missing folder", None, lambda p: [p, self.path("no/such/out.prproj"), "a", "b"], 1,
             "Error when convertingXML to Prproj - Impossible to open the out stream"),
            ("replacement referring to NUL", None, lambda p: [p, p, "C:/old", "D:/&#0;"], 1,
             "Impossible to replaceStringByAnother"),
            ("search text that is not UTF-8", None, lambda p: [p, p, "C:/caf\udce9", "D:/new"], 1,
             "Impossible to replaceStringByAnother"),
            ("replacement holding a line feed", None, lambda p: [p, p, "C:/old", "D:/a\nb", "-checkReversedSep"], 1,
             "Impossible to replaceStringByAnother"),
            ("replacement holding a control character", None, lambda p: [p, p, "C:/old", "D:/a\x01"], 1,
             "Impossible to replaceStringByAnother"),
        ]
        for name, content, args, code, err in cases:
            with self.subTest(case=name):
                project = self.write("in.prproj", content or gzip.compress(self.XML.encode()))
                before = self.read(project)
                run = self.run_wf(SWITCH, *args(project))
                self.assertEqual((run.code, run.err), (code, err))
                self.assertEqual(self.read(project), before)
                self.assertEqual(sorted(os.listdir(self.work)), ["in.prproj"])
                if err == "Impossible to convert PrProj to XML":  # no half-made copy of a damaged project
                    self.assertNotIn("replaceStringByAnother_xmlCorrected", os.listdir(cache))

        # A non-empty folder where the corrected XML goes: exit 2, nothing on standard error.
        corrected = os.path.join(cache, "replaceStringByAnother_xmlCorrected")
        if os.path.exists(corrected):
            os.remove(corrected)
        os.makedirs(os.path.join(corrected, "inside"), exist_ok=True)
        project = self.project(self.XML)
        before = self.read(project)
        run = self.run_wf(SWITCH, project, project, "C:/old", "D:/new")
        self.assertEqual((run.code, run.err), (2, ""))
        self.assertEqual(self.read(project), before)

    def test_project_at_a_temporary_path_is_refused_and_kept(self):
        cache = os.path.join(self.app_folder, "Cache")
        os.makedirs(cache)
        for name, role in (("replaceStringByAnother_xmlExtractedFile", "Temp XML"),
                           ("replaceStringByAnother_xmlCorrected", "Corrected XML")):
            with self.subTest(name=name):
                project = os.path.join(cache, name)
                with open(project, "wb") as f:
                    f.write(gzip.compress(self.XML.encode()))
                before = self.read(project)
                run = self.run_wf(SWITCH, project, self.path("o.prproj"), "C:/old", "D:/new")
                self.assertEqual((run.code, run.err), (1, role + " is the same file as the Prproj File Input : " +
                                                       project))
                self.assertEqual(self.read(project), before)
                os.remove(project)

    def test_in_place_replacement_leaves_the_temporary_files(self):
        project = self.project(self.XML)
        run, _ = self.replace(project, "C:/old", "D:/new", out=project)
        self.assertEqual((run.code, run.err), (0, ""))
        self.check_replaced(project, self.XML.replace("C:/old", "D:/new").encode())
        self.assertEqual(sorted(os.listdir(os.path.join(self.app_folder, "Cache"))),
                         ["replaceStringByAnother_xmlCorrected", "replaceStringByAnother_xmlCorrected.lock",
                          "replaceStringByAnother_xmlExtractedFile", "replaceStringByAnother_xmlExtractedFile.lock"])
