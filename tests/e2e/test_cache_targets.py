"""The cache entries of the three project commands and their lock files are the program's own:
no command takes one as a target, under any spelling, while another run may be working through
it. Each is refused with the command's own clash text, and every file stays as it was. A project
out that is a symbolic link is checked where it leads (test_link_parent_targets writes through
one).

The rows run through the table of test_write_targets (same Row, Expect and checks)."""
import os

import test_write_targets as targets
from test_write_targets import (Row, analysis_refused, cache_file, copy_destination_refused,
                                copy_results_refused, fflusk_response_refused, metadata_refused,
                                replace_string_refused, rewrite_refused, same_as, snapshots_refused,
                                trim_output_refused, trim_results_refused)

# (name in the cache folder, command it belongs to, role of the entry in that command's run,
# whether the rows' run of that command works through it itself)
ENTRIES = [
    ("replaceMediaAndFixPrproj_xmlExtractedFile", "-replaceMediaAndFixPrproj", "Temp XML", True),
    ("replaceMediaAndFixPrproj_xmlCorrected", "-replaceMediaAndFixPrproj", "Corrected XML", True),
    ("replaceStringByAnother_xmlExtractedFile", "-replaceStringByAnother", "Temp XML", True),
    ("replaceStringByAnother_xmlCorrected", "-replaceStringByAnother", "Corrected XML", True),
    # Another job's XML: the rows' own analysis job is "rows".
    ("prprojXMLTemp_panel job.xml", "-getProjectInfos", "Temp XML", False),
]
ENTRIES += [(name + ".lock", command, role + " lock", own) for name, command, role, own in ENTRIES]


def role_for(command, entry):
    """The role a refusal by `command` names for a cache entry: the run's own role for the
    entries it works through, else the entry's role and the command it belongs to."""
    name, owner, role, own = entry
    return role if command == owner and own else "%s of %s" % (role, owner)


def in_cache(name):
    return lambda f: cache_file(f, name)


def entry_rows():
    """Each entry of each project command as the target of each of the three."""
    rows = []
    for entry in ENTRIES:
        name = entry[0]
        rows += [
            Row("-replaceStringByAnother project out = " + name,
                replace_string_refused(in_cache(name), same_as(role_for("-replaceStringByAnother", entry)))),
            Row("-replaceMediaAndFixPrproj results = " + name,
                rewrite_refused(in_cache(name), targets.RESULTS, same_as(role_for("-replaceMediaAndFixPrproj", entry)))),
            Row("-getProjectInfos result = " + name,
                analysis_refused(lambda f, options, name=name: cache_file(f, name), "JSON Bin Infos File",
                                 same_as(role_for("-getProjectInfos", entry)))),
        ]
    return rows


# ---- other spellings of an entry ----

def cache_folder_link(name):
    """The entry through a link to the cache folder."""
    def path(f):
        entry = cache_file(f, name)
        os.symlink(os.path.dirname(entry), f.path("cache"))
        return os.path.join(f.path("cache"), name)
    return path


def linked_to(name, hard):
    """A file of the row's folder that is the entry: a hard link, or a symbolic link to it."""
    def path(f):
        entry = cache_file(f, name)
        (os.link if hard else os.symlink)(entry, f.path("entry"))
        return f.path("entry")
    return path


def spelled_in_cache(name):
    def path(f):
        entry = cache_file(f, name)
        return os.path.dirname(entry) + "//../Cache/./" + name
    return path


def not_made_yet(name):
    """The entry's path in a cache folder that no run has made yet."""
    def path(f):
        return os.path.join(os.path.dirname(f.root), "data", "Quorvane", "Wrenfold", "Cache", name)
    return path


ANALYSIS_XML = "prprojXMLTemp_panel job.xml"
OTHER_ROWS = [
    Row("-replaceStringByAnother project out = corrected XML of the other rewrite, through a linked folder",
        replace_string_refused(cache_folder_link("replaceMediaAndFixPrproj_xmlCorrected"),
                               same_as("Corrected XML of -replaceMediaAndFixPrproj"))),
    Row("-replaceStringByAnother project out = analysis XML, symbolic link",
        replace_string_refused(linked_to(ANALYSIS_XML, hard=False),
                               lambda t: same_as("Temp XML of -getProjectInfos")(os.path.realpath(t)))),
    Row("-replaceMediaAndFixPrproj project out = analysis XML, hard link",
        rewrite_refused(linked_to(ANALYSIS_XML, hard=True), "Prproj File Output",
                        same_as("Temp XML of -getProjectInfos"), results=False)),
    Row("-replaceMediaAndFixPrproj project out = lock of the other rewrite, second spelling",
        rewrite_refused(spelled_in_cache("replaceStringByAnother_xmlCorrected.lock"), "Prproj File Output",
                        same_as("Corrected XML lock of -replaceStringByAnother"), results=False)),
    Row("-getProjectInfos result = corrected XML of a rewrite, symbolic link",
        analysis_refused(lambda f, options: linked_to("replaceStringByAnother_xmlCorrected", hard=False)(f),
                         "JSON File", same_as("Corrected XML of -replaceStringByAnother"))),
    Row("-copyFiles results = corrected XML of a rewrite",
        copy_results_refused(in_cache("replaceMediaAndFixPrproj_xmlCorrected"))),
    Row("-copyFiles results = an entry of a cache folder not made yet",
        copy_results_refused(not_made_yet("replaceStringByAnother_xmlCorrected"))),
    Row("-copyFiles destination = analysis XML, symbolic link",
        copy_destination_refused(linked_to(ANALYSIS_XML, hard=False))),
    Row("-copyFiles destination = lock file of a rewrite",
        copy_destination_refused(in_cache("replaceMediaAndFixPrproj_xmlExtractedFile.lock"))),
    Row("-show_metadata output = lock file, second spelling",
        metadata_refused(spelled_in_cache("replaceStringByAnother_xmlCorrected.lock"))),
    Row("-snapshotsComparison output = analysis XML, hard link",
        snapshots_refused(linked_to(ANALYSIS_XML, hard=True))),
    Row("-quorvane_trim results = extracted XML of a rewrite",
        trim_results_refused(in_cache("replaceStringByAnother_xmlExtractedFile"))),
    Row("-quorvane_trim output = lock file of a rewrite",
        trim_output_refused(in_cache("replaceMediaAndFixPrproj_xmlCorrected.lock"),
                            "Corrected XML lock of -replaceMediaAndFixPrproj")),
    Row("-ffluskTool response = lock file of the analysis XML",
        fflusk_response_refused(in_cache(ANALYSIS_XML + ".lock"))),
]


class CacheTargetsTest(targets.WriteTargetsTest):
    rows = entry_rows() + OTHER_ROWS


if __name__ == "__main__":
    import unittest
    unittest.main()
