""""<link>/.." is the folder above where the link leads, as the system reads it, not the folder
that holds the link: every target of every command spelled that way is the file the system would
write, and is refused when that is a file of the run or one of the program's cache entries or lock
files, there or not, the cache folder made or not. Two outputs of one run that are one file are
refused with the command's clash text. A project out that is a symbolic link is written through,
and is checked where it leads; one reached through more links than the system follows (40), or a
loop of links, is refused with the system's reason. A test run of "-replaceMediaAndFixPrproj"
without an extracted XML makes nothing.

The refusal rows run through the table of test_write_targets (same Row, Expect and checks)."""
import gzip
import os

import test_write_targets as targets
from test_cache_targets import ENTRIES, role_for
from test_write_targets import (TINY_PROJECT, Expect, Row, analysis_refused, copy_destination_refused,
                                copy_results_refused, fflusk_output_refused, fflusk_response_refused,
                                metadata_refused, replace_string_refused, rewrite_refused, same_as,
                                snapshots_refused, trim_output_refused, trim_results_refused)


def cache_folder(f):
    return os.path.join(os.path.dirname(f.root), "data", "Quorvane", "Wrenfold", "Cache")


def cache_entry(name, state):
    """The entry's path in the row's home: "there" (an earlier run's file), "absent" from the
    cache folder, or in a cache folder "not made" yet."""
    def path(f):
        folder = cache_folder(f)
        if state != "not made":
            os.makedirs(folder, exist_ok=True)
        if state == "there":
            with open(os.path.join(folder, name), "wb") as out:
                out.write(b"earlier run")
        return os.path.join(folder, name)
    return path


def link_then_parent(target):
    """target(f) spelled "<row>/elsewhere/L/../<its folder's name>/<name>", with L a link to a
    folder beside the target's folder: the text alone, folded, names a file that is not there."""
    def path(f):
        real = target(f)
        folder, name = os.path.split(real)
        beside = os.path.join(os.path.dirname(folder), "beside")
        os.makedirs(beside, exist_ok=True)
        os.makedirs(f.path("elsewhere"), exist_ok=True)
        os.symlink(beside, f.path("elsewhere/L"))
        return os.path.join(f.path("elsewhere"), "L", "..", os.path.basename(folder), name)
    return path


def in_row(name):
    return lambda f: f.path(name)


STATES = ("there", "absent", "not made")

# Each kind of target: (switch and target, row maker taking the spelled path and the entry).
KINDS = [
    ("-replaceStringByAnother project out",
     lambda path, entry: replace_string_refused(path, same_as(role_for("-replaceStringByAnother", entry)))),
    ("-replaceMediaAndFixPrproj results",
     lambda path, entry: rewrite_refused(path, targets.RESULTS, same_as(role_for("-replaceMediaAndFixPrproj", entry)))),
    ("-getProjectInfos result",
     lambda path, entry: analysis_refused(lambda f, options: path(f), "JSON Bin Infos File",
                                          same_as(role_for("-getProjectInfos", entry)))),
    ("-replaceMediaAndFixPrproj project out",
     lambda path, entry: rewrite_refused(path, "Prproj File Output",
                                         same_as(role_for("-replaceMediaAndFixPrproj", entry)), results=False)),
    ("-ffluskTool response", lambda path, entry: fflusk_response_refused(path)),
    ("-ffluskTool trim output", lambda path, entry: fflusk_output_refused(path)),
    ("-copyFiles destination", lambda path, entry: copy_destination_refused(path)),
    ("-copyFiles results", lambda path, entry: copy_results_refused(path)),
    ("-quorvane_trim output", lambda path, entry: trim_output_refused(path, role_for("-quorvane_trim", entry))),
    ("-quorvane_trim results", lambda path, entry: trim_results_refused(path)),
    ("-show_metadata output", lambda path, entry: metadata_refused(path)),
    ("-snapshotsComparison output", lambda path, entry: snapshots_refused(path)),
]


def entry_rows():
    """Every entry and lock file, in every state, as the target of the three project commands;
    every other kind of target meets each state, over the entries in turn."""
    rows = []
    for kind, make in KINDS[:3]:
        rows += [Row("%s = %s (%s), link then .." % (kind, entry[0], state),
                     make(link_then_parent(cache_entry(entry[0], state)), entry))
                 for entry in ENTRIES for state in STATES]
    turn = 0
    for kind, make in KINDS[3:]:
        for state in STATES:
            entry = ENTRIES[turn % len(ENTRIES)]
            turn += 1
            rows.append(Row("%s = %s (%s), link then .." % (kind, entry[0], state),
                            make(link_then_parent(cache_entry(entry[0], state)), entry)))
    return rows


# The files of a run, spelled through a link then "..": inputs there, other outputs not yet.
RUN_FILE_ROWS = [
    Row("-replaceMediaAndFixPrproj results = project in, link then ..",
        rewrite_refused(link_then_parent(in_row("in.prproj")), targets.RESULTS, same_as("Prproj File Input"))),
    Row("-replaceMediaAndFixPrproj results = actions, link then ..",
        rewrite_refused(link_then_parent(in_row("actions.json")), targets.RESULTS, same_as("Json Actions File"))),
    Row("-replaceMediaAndFixPrproj results = project out, link then ..",
        rewrite_refused(link_then_parent(in_row("out.prproj")), targets.RESULTS, same_as("Prproj File Output"))),
    Row("-replaceMediaAndFixPrproj project out = actions, link then ..",
        rewrite_refused(link_then_parent(in_row("actions.json")), "Prproj File Output", same_as("Json Actions File"),
                        results=False)),
    Row("-getProjectInfos result = another result, link then ..",
        targets.analysis_row(lambda f, options: link_then_parent(in_row("a.json"))(f), "JSON Bin Infos File",
                             lambda target: (3, targets.READ_OPTIONS + "Error Reading Json Option : result path "
                                             "is the project or another result"))),
    Row("-getProjectInfos result = options file, link then ..",
        analysis_refused(lambda f, options: link_then_parent(in_row("options.json"))(f), "JSON Sequence Tree File",
                         same_as("JSON Option File"))),
    Row("-ffluskTool response = request, link then ..", fflusk_response_refused(link_then_parent(in_row("request.json")))),
    Row("-ffluskTool trim output = request, link then ..",
        fflusk_output_refused(link_then_parent(in_row("request.json")))),
    Row("-ffluskTool trim output = response, link then ..",
        fflusk_output_refused(link_then_parent(in_row("response.json")), "Output file %s is the response file.")),
    Row("-copyFiles destination = results, link then ..",
        copy_destination_refused(link_then_parent(in_row("results.json")))),
    Row("-copyFiles results = command file, link then ..", copy_results_refused(link_then_parent(in_row("copy.json")))),
    Row("-quorvane_trim output = results, link then ..",
        trim_output_refused(link_then_parent(in_row("results.json")), "results file")),
    Row("-quorvane_trim results = requests, link then ..",
        trim_results_refused(link_then_parent(in_row("requests.json")))),
    Row("-show_metadata output = media list, link then ..", metadata_refused(link_then_parent(in_row("list.txt")))),
]


def two_outputs_one_file(f):
    """The issue's run: M leads to real/sub, so "M/../o.prproj" is the project out real/o.prproj."""
    project = f.make("p.prproj", TINY_PROJECT)
    actions = f.json("a.json", {"g": [{"action": "fixProductionRef"}]})
    os.makedirs(f.path("real/sub"))
    os.symlink(f.path("real/sub"), f.path("M"))
    results = f.path("M/../o.prproj")
    return Expect([project, f.path("real/o.prproj"), actions, results], 1,
                  "Json Results File is the same file as the Prproj File Output : " + results, "")


def linked_out(leads_to, role):
    """A project out that is a link to a file of the run or a cache entry: refused, naming the
    file it leads to."""
    def make(f):
        project = f.make("in.prproj", TINY_PROJECT)
        actions = f.json("actions.json", {"g": [{"action": "fixProductionRef"}]})
        target = leads_to(f)
        os.symlink(target, f.path("link.prproj"))
        args = [project, f.path("link.prproj"), actions, f.path("results.json")]
        if role == targets.RESULTS:
            return Expect(args, 1, "Json Results File is the same file as the Prproj File Output : " + args[3], "")
        return Expect(args, 1, "Prproj File Output is the same file as the %s : %s" % (role, target), "")
    return make


OUTPUT_ROWS = [
    Row("-replaceMediaAndFixPrproj results = project out through M/..", two_outputs_one_file),
    Row("-replaceMediaAndFixPrproj project out = link to the actions",
        linked_out(in_row("actions.json"), "Json Actions File")),
    Row("-replaceMediaAndFixPrproj project out = link to the results, not written yet",
        linked_out(in_row("results.json"), targets.RESULTS)),
    Row("-replaceMediaAndFixPrproj project out = link to an absent corrected XML",
        linked_out(cache_entry("replaceMediaAndFixPrproj_xmlCorrected", "absent"), "Corrected XML")),
    Row("-replaceMediaAndFixPrproj project out = link to an analysis XML lock, cache folder not made",
        linked_out(cache_entry("prprojXMLTemp_x.xml.lock", "not made"), "Temp XML lock of -getProjectInfos")),
]


def links(f, pairs):
    """Makes each (name, what it holds) link in the row's folder; the path of the first."""
    for name, leads_to in pairs:
        os.symlink(leads_to, f.path(name))
    return f.path(pairs[0][0])


def chain(count):
    """A chain of count links, l1 to l<count>, ending at out.prproj."""
    return lambda f: links(f, [("l%d" % i, "l%d" % (i + 1) if i < count else "out.prproj")
                               for i in range(1, count + 1)])


def through_a_folder_link(count, end):
    """Links e1 to e<count>, each reached through the folder link "here" (to "."), the last
    leading to end: the path "here/e1", on which the system counts two links a file link."""
    def make(f):
        os.symlink(".", f.path("here"))
        links(f, [("e%d" % i, "here/e%d" % (i + 1) if i < count else end) for i in range(1, count + 1)])
        return f.path("here/e1")
    return make


def too_many_links(command, make_links):
    """A project out the system reaches through more links than it follows, or never: refused
    with its reason, nothing written, the links as they were."""
    def make(f):
        project = f.make("in.prproj", TINY_PROJECT)
        out = make_links(f)
        err = "Cannot open %s : Too many levels of symbolic links" % out
        if command == "-replaceStringByAnother":
            return Expect([project, out, "C:/old", "D:/new"], 1, err, "")
        actions = f.json("actions.json", {"g": [{"action": "fixProductionRef"}]})
        return Expect([project, out, actions, f.path("results.json")], 1, err, "")
    return make


LOOPS = [("a chain of 41 links", chain(41)), ("a chain of 45 links", chain(45)),
         ("a loop of two links", lambda f: links(f, [("a.prproj", "b.prproj"), ("b.prproj", "a.prproj")])),
         ("a link to itself", lambda f: links(f, [("self.prproj", "self.prproj")])),
         ("25 links each through a folder link", through_a_folder_link(25, "out.prproj")),
         ("20 links each through a folder link, and one more", through_a_folder_link(20, "here/out.prproj"))]
OUTPUT_ROWS += [Row("%s project out = %s" % (command, name), too_many_links(command, make_links))
                for command in ("-replaceMediaAndFixPrproj", "-replaceStringByAnother") for name, make_links in LOOPS]


def project_name(path):
    """The name of the one clip of a project written by a row."""
    xml = gzip.decompress(open(path, "rb").read()).decode()
    return xml.split("<Name>")[1].split("</Name>")[0]


class LinkParentTargetsTest(targets.WriteTargetsTest):
    rows = entry_rows() + RUN_FILE_ROWS + OUTPUT_ROWS

    def test_a_linked_project_out_is_written_through(self):
        """Link to the project in (rewritten in place), to another file, to nothing (relative),
        and chains of as many links as the system follows (40), one of them counted over folder
        links too: the file the link leads to gets the project, the link stays, no temporary
        file is left beside either."""
        work = os.path.join(self.home, "work")
        os.makedirs(os.path.join(work, "real"))
        for i in range(2, 41):
            os.symlink("l%d" % (i + 1) if i < 40 else "real/other.prproj", os.path.join(work, "l%d" % i))
        # link.prproj, then "here" (to ".") and e1 19 times, then "here" once more: 40 links.
        os.symlink(".", os.path.join(work, "here"))
        for i in range(1, 20):
            os.symlink("here/e%d" % (i + 1) if i < 19 else "here/real/other.prproj", os.path.join(work, "e%d" % i))
        cases = [("in.prproj", "in.prproj"), ("real/other.prproj", "real/other.prproj"),
                 ("real/new.prproj", "real/new.prproj"), ("chain.prproj", "real/other.prproj"),
                 ("l2", "real/other.prproj"),  # link.prproj, then l2 to l40
                 ("here/e1", "real/other.prproj")]
        for command in ("-replaceStringByAnother", "-replaceMediaAndFixPrproj"):
            for leads_to, written in cases:
                with self.subTest(command=command, leads_to=leads_to):
                    project = os.path.join(work, "in.prproj")
                    with open(project, "wb") as out:
                        out.write(TINY_PROJECT)
                    with open(os.path.join(work, "real", "other.prproj"), "w") as out:
                        out.write("another project")
                    for name in ("real/new.prproj", "link.prproj", "chain.prproj"):
                        if os.path.lexists(os.path.join(work, name)):
                            os.remove(os.path.join(work, name))
                    os.symlink("real/other.prproj", os.path.join(work, "chain.prproj"))
                    os.symlink(leads_to, os.path.join(work, "link.prproj"))
                    link = os.path.join(work, "link.prproj")
                    if command == "-replaceStringByAnother":
                        run = self.run_wf(command, project, link, "C:/old", "D:/new")
                        name = "D:/new/a.mov"
                    else:
                        actions = os.path.join(work, "actions.json")
                        with open(actions, "w") as out:
                            out.write('{"g": [{"action": "fixProductionRef"}]}')
                        run = self.run_wf(command, project, link, actions, os.path.join(work, "results.json"))
                        name = "C:/old/a.mov"
                    self.assertEqual((run.code, run.err), (0, ""))
                    self.assertEqual(os.readlink(link), leads_to)
                    self.assertEqual(project_name(os.path.join(work, written)), name)
                    for folder, _, names in os.walk(work):
                        self.assertEqual([n for n in names if n.startswith(".wftmp-")], [], folder)

    def test_a_refused_link_chain_is_logged_as_a_failed_step(self):
        self.write_options("[General]\nlogging=ERR\n")
        project = os.path.join(self.home, "in.prproj")
        with open(project, "wb") as out:
            out.write(TINY_PROJECT)
        link = os.path.join(self.home, "self.prproj")
        os.symlink("self.prproj", link)
        run = self.run_wf("-replaceStringByAnother", project, link, "C:/old", "D:/new")
        reason = "Cannot open %s : Too many levels of symbolic links" % link
        self.assertEqual((run.code, run.err), (1, reason))
        lines = self.read_log("Wrenfold_replaceStringByAnother.log").splitlines()
        self.assertEqual([line.split("|")[-1] for line in lines if "|ERR|" in line], ["Returning Error " + reason])

    def test_a_test_run_without_extracted_xml_makes_nothing(self):
        """The earlier corrected XML, there or not, stays as it was; only the lock files the runs
        take turns on are in the cache."""
        project = os.path.join(self.home, "in.prproj")
        with open(project, "wb") as out:
            out.write(TINY_PROJECT)
        actions = os.path.join(self.home, "actions.json")
        with open(actions, "w") as out:
            out.write('{"g": [{"action": "fixProductionRef"}]}')
        cache = os.path.join(self.app_folder, "Cache")
        corrected = os.path.join(cache, "replaceMediaAndFixPrproj_xmlCorrected")
        for earlier in (None, b"earlier corrected"):
            with self.subTest(earlier=earlier):
                if earlier is not None:
                    os.makedirs(cache, exist_ok=True)
                    with open(corrected, "wb") as out:
                        out.write(earlier)
                out = os.path.join(self.home, "out.prproj")
                results = os.path.join(self.home, "results.json")
                run = self.run_wf("-replaceMediaAndFixPrproj", project, out, actions, results, "test")
                self.assertEqual((run.code, run.err), (1, "Impossible to open in XML Stream"))
                left = sorted(n for n in os.listdir(cache) if not n.endswith(".lock"))
                self.assertEqual(left, [] if earlier is None else ["replaceMediaAndFixPrproj_xmlCorrected"])
                if earlier is not None:
                    self.assertEqual(open(corrected, "rb").read(), earlier)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(results))


if __name__ == "__main__":
    import unittest
    unittest.main()
