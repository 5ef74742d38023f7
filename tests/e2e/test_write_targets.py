"""Every command that writes refuses an output that is one of its own files (an input, another
output), under any spelling and through a hard link, and an existing output the user may not write:
with the command's documented error, and every file as it was.

One row per case: `make` builds the row's files in a folder and returns what to run and what to
expect. A row for another command is one more entry in ROWS."""
import gzip
import json
import os
import shutil
import subprocess
import sys
from collections import namedtuple

from getProjectInfos_support import analysis_options
from trim_support import BRAW_CLIP, SIDECAR, red_clip, standin_folder
from wfe2e import BIN, Run, WrenfoldTestCase, ffmpeg

# name: shown on failure; make(f) -> Expect; user: run as a user who is not root (read-only rows).
Row = namedtuple("Row", "name make user", defaults=(False,))
# args: after the switch; code and err: the documented ones (err None: not compared); out: standard
# output when given;
# changed: {path: check(bytes)} for the files the run may write (the rest must stay byte-identical).
Expect = namedtuple("Expect", "args code err out changed", defaults=(None, {}))


class Files:
    """The row's folder: files by name, and other ways to name them."""

    def __init__(self, root):
        self.root = root

    def path(self, name):
        return os.path.join(self.root, name)

    def make(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return self.path(name)

    def json(self, name, value):
        return self.make(name, json.dumps(value))

    def hard_link(self, name, link):
        os.link(self.path(name), self.path(link))
        return self.path(link)

    def spelled(self, name):
        """The same file through "./", "../" and a doubled separator."""
        os.makedirs(self.path("sub"), exist_ok=True)
        return self.root + "//sub/.././" + name

    def read_only(self, name, data):
        """A file of mode 0444 (rows that use one run as a user who is not root)."""
        path = self.make(name, data)
        os.chmod(path, 0o444)
        return path

    def in_read_only_folder(self, name, data):
        """A file the user may write in a folder of mode 0555, where it cannot be replaced or removed
        (rows that use one run as a user who is not root)."""
        folder = self.path("locked")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data.encode())
        os.chmod(folder, 0o555)
        return path


# ---- -copyFiles ----

def copy_command(f, pairs):
    """A copy command of one group per (source, destination)."""
    return f.json("copy.json", {
        "G%d" % i: {"internalActions": [
            {"input_file": src, "mediaStructureObject": {"outFilepath": dst}, "dependencies": []}]}
        for i, (src, dst) in enumerate(pairs)})


def copy_results_refused(results):
    """A results path that is a file of the run: nothing copied, nothing written, exit 0."""
    def make(f):
        media = f.make("a.mov", "media")
        command = copy_command(f, [(media, f.path("copy.mov"))])
        return Expect([command, results(f)], 0, "", "")
    return make


def copy_destination_refused(destination, details="Invalid argument"):
    """A destination that is a file of the run fails alone; the other copy is made."""
    def make(f):
        media = f.make("a.mov", "media")
        command_path = f.make("copy.json", "{}")  # rewritten in place below: links stay
        results_path = f.path("results.json")
        target = destination(f)
        copy_command(f, [(media, target), (media, f.path("copy.mov"))])

        def check_results(data):
            groups = json.loads(data)
            return ([(g["internalActions"][0]["success"], g["internalActions"][0]["details"])
                     for g in groups.values()] == [(False, details), (True, "")])
        changed = {results_path: check_results, f.path("copy.mov"): lambda data: data == b"media"}
        return Expect([command_path, results_path], 0, "", None, changed)
    return make


# ---- -show_metadata ----

def metadata_refused(output):
    """An output that is the list or a listed clip: refused before any SDK loads, result -3."""
    def make(f):
        clip = f.make("A001.braw", "camera original")
        f.make("list.txt", clip + "\n")
        return Expect([f.path("list.txt"), output(f)], 253, "", "")
    return make


# ---- -snapshotsComparison ----

def snapshots_refused(output):
    """An output that is the request or a snapshot is not written; exit 0 as for any write."""
    def make(f):
        first, second = f.make("a.png", b"\x89PNG first"), f.make("b.png", b"\x89PNG second")
        request = f.json("request.json", {"seq": [{"snapshot1_filepath": first, "snapshot2_filepath": second,
                                                   "snapshotTimeTicks": 1}]})
        return Expect([request, output(f)], 0, "", "")
    return make


# ---- -quorvane_trim ----

def trim_requests(f, output):
    clip = f.make("clip.mov", "not a camera clip")
    return f.json("requests.json", [{"input_file": clip, "output_file": output,
                                      "start_time_frame": 0, "end_time_frame": 1}])


def trim_results_refused(results):
    """Results over a file the run reads: nothing trimmed, nothing written, exit 0."""
    def make(f):
        requests = trim_requests(f, f.path("out.mov"))
        return Expect([requests, results(f)], 0, "", "")
    return make


def trim_clip_results_refused(results):
    """Results that cannot be written, for a request that would trim a clip: refused before any
    SDK loads, nothing trimmed, nothing written, exit 0."""
    def make(f):
        install_trim_sdks(f)
        clip = f.make("A.braw", BRAW_CLIP)
        requests = f.json("requests.json", [{"input_file": clip, "output_file": f.path("out/X.braw"),
                                             "start_time_frame": 0, "end_time_frame": 1}])
        return Expect([requests, results(f)], 0, "", "")
    return make


def trim_output_refused(output, clashes_with):
    """A trim output that is a file of the run fails its request; the results say why."""
    def make(f):
        f.make("requests.json", "[]")  # rewritten in place below: links stay
        target = output(f)
        requests = trim_requests(f, target)
        results = f.path("results.json")

        def check(data):
            entry = json.loads(data)[0]
            return (entry["success"], entry["details"]) == (
                False, "trim output is the same file as the %s : %s" % (clashes_with, target))
        return Expect([requests, results], 0, "", "", {results: check})
    return make


def install_trim_sdks(f):
    """The stand-in camera-RAW libraries in the panel folder of the row's home."""
    panel = os.path.join(os.path.dirname(f.root), "data", "Quorvane", "CEP", "extensions", "WrenfoldPanel",
                         "ProcessUtils")
    os.makedirs(panel, exist_ok=True)
    for name in ("libBlackmagicRawAPI.so", "libREDR3D-x64.so"):
        shutil.copy(os.path.join(standin_folder(), name), panel)


def trim_copy_refused(kind, requests_name, results_name, details):
    """A clip whose sidecar (kind "braw") or RMD (kind "red") copy would land on the requests or
    the results file: its request fails and the file keeps its bytes. The BRAW sidecar is checked
    before anything moves; RED names the trimmed clip itself, so its RMD copy is checked once the
    clip is trimmed, and the trimmed clip stays. An existing file there fails with the copy's own
    text first ("Output Filepath already exists", "Impossible to move RMD file to new location");
    one not written yet (the results) as refused, details(target) its text."""
    def make(f):
        install_trim_sdks(f)
        os.makedirs(f.path("out"))
        if kind == "braw":
            clip = f.make("A.braw", BRAW_CLIP)
            f.make("A.sidecar", SIDECAR)
            output, trimmed, target = f.path("out/X.braw"), None, f.path("out/X.sidecar")
        else:
            clip = f.make("C.R3D", red_clip())
            f.make("C.RMD", "rmd of the clip")
            output, trimmed, target = f.path("out/x.R3D"), f.path("out/C_0-0_001.R3D"), f.path("out/C_0-0.RMD")
        requests = f.json(requests_name, [{"input_file": clip, "output_file": output,
                                           "start_time_frame": 0, "end_time_frame": 1}])
        results = f.path(results_name)

        def check(data):
            entry = json.loads(data)[0]
            return (entry["success"], entry["details"]) == (False, details(target))
        changed = {os.path.normpath(results): check}
        if trimmed:
            changed[trimmed] = lambda data: data.startswith(b"R3D-STANDIN")
        return Expect([requests, results], 0, "", None, changed)
    return make


# ---- -ffluskTool ----

def fflusk_response_refused(response, reason="Output JSON file %s is the request file or an input media file."):
    """A response over the request or an input: the run ends with the tool's error line, exit 0."""
    def make(f):
        media = f.make("a.mov", "not media")
        request = f.json("request.json", {"trims": [{"action": "info", "InputFile": media}]})
        path = response(f)
        # The tool's log lines end with CR LF.
        return Expect([request, path], 0, "VERSION: fftrim 6.13.2\r\n" + reason % path + "\r\n", "")
    return make


def fflusk_output_refused(output, reason="Output file %s is the request file or an input of another request."):
    """A trim output that is the request file fails its request; the response says why."""
    def make(f):
        ffmpeg("-f", "lavfi", "-i", "testsrc=d=1:s=64x64:r=10", "-c:v", "libx264", "-g", "5", f.path("a.mp4"))
        f.make("request.json", "{}")  # rewritten in place below: links stay
        target = output(f)
        request = f.json("request.json", {"trims": [{
            "action": "trim", "InputFile": f.path("a.mp4"), "OutputFile": target, "TimeMode": "frame",
            "MainStreamIndex": 0, "StartMainStreamFrameIndex": 0, "EndMainStreamFrameIndex": 5}]})
        response = f.path("response.json")

        def check(data):
            error = json.loads(data)["TrimResponses"][0]["Result"].get("Error")
            return error == reason % target
        return Expect([request, response], 0, None, None, {response: check})
    return make


ROWS = [
    Row("-copyFiles results = command file", copy_results_refused(lambda f: f.path("copy.json"))),
    Row("-copyFiles results = command file, hard link",
        copy_results_refused(lambda f: f.hard_link("copy.json", "link.json"))),
    Row("-copyFiles results = command file, second spelling",
        copy_results_refused(lambda f: f.spelled("copy.json"))),
    Row("-copyFiles results = a copied file", copy_results_refused(lambda f: f.path("a.mov"))),
    Row("-copyFiles results read-only",
        copy_results_refused(lambda f: f.read_only("results.json", "[]")), user=True),
    Row("-copyFiles results in a read-only folder",
        copy_results_refused(lambda f: f.in_read_only_folder("results.json", "[]")), user=True),
    Row("-copyFiles destination = command file", copy_destination_refused(lambda f: f.path("copy.json"))),
    Row("-copyFiles destination = command file, hard link",
        copy_destination_refused(lambda f: f.hard_link("copy.json", "link.json"))),
    Row("-copyFiles destination = results file", copy_destination_refused(lambda f: f.path("results.json"))),
    Row("-copyFiles destination = results file, second spelling",
        copy_destination_refused(lambda f: f.spelled("results.json"))),
    Row("-copyFiles destination read-only",
        copy_destination_refused(lambda f: f.read_only("old.mov", "old"), "Permission denied"), user=True),
    Row("-show_metadata output = media list", metadata_refused(lambda f: f.path("list.txt"))),
    Row("-show_metadata output = media list, hard link", metadata_refused(lambda f: f.hard_link("list.txt", "l.txt"))),
    Row("-show_metadata output = media list, second spelling", metadata_refused(lambda f: f.spelled("list.txt"))),
    Row("-show_metadata output = a listed clip", metadata_refused(lambda f: f.path("A001.braw"))),
    Row("-show_metadata output = a listed clip, hard link",
        metadata_refused(lambda f: f.hard_link("A001.braw", "B.braw"))),
    Row("-show_metadata output read-only", metadata_refused(lambda f: f.read_only("out.json", "{}")), user=True),
    Row("-show_metadata output in a read-only folder",
        metadata_refused(lambda f: f.in_read_only_folder("out.json", "{}")), user=True),
    Row("-snapshotsComparison output = request", snapshots_refused(lambda f: f.path("request.json"))),
    Row("-snapshotsComparison output = request, hard link",
        snapshots_refused(lambda f: f.hard_link("request.json", "r.json"))),
    Row("-snapshotsComparison output = request, second spelling",
        snapshots_refused(lambda f: f.spelled("request.json"))),
    Row("-snapshotsComparison output = a PNG", snapshots_refused(lambda f: f.path("b.png"))),
    Row("-snapshotsComparison output = a PNG, hard link", snapshots_refused(lambda f: f.hard_link("a.png", "c.png"))),
    Row("-snapshotsComparison output read-only", snapshots_refused(lambda f: f.read_only("out.json", "{}")),
        user=True),
    Row("-snapshotsComparison output in a read-only folder",
        snapshots_refused(lambda f: f.in_read_only_folder("out.json", "{}")), user=True),
    Row("-quorvane_trim results = requests", trim_results_refused(lambda f: f.path("requests.json"))),
    Row("-quorvane_trim results = requests, hard link",
        trim_results_refused(lambda f: f.hard_link("requests.json", "r.json"))),
    Row("-quorvane_trim results = requests, second spelling",
        trim_results_refused(lambda f: f.spelled("requests.json"))),
    Row("-quorvane_trim results = a clip to trim", trim_results_refused(lambda f: f.path("clip.mov"))),
    Row("-quorvane_trim results read-only", trim_results_refused(lambda f: f.read_only("results.json", "[]")),
        user=True),
    Row("-quorvane_trim results in a read-only folder",
        trim_clip_results_refused(lambda f: f.in_read_only_folder("results.json", "[]")), user=True),
    Row("-quorvane_trim output = requests", trim_output_refused(lambda f: f.path("requests.json"), "trim requests")),
    Row("-quorvane_trim output = requests, hard link",
        trim_output_refused(lambda f: f.hard_link("requests.json", "r.json"), "trim requests")),
    Row("-quorvane_trim output = results", trim_output_refused(lambda f: f.path("results.json"), "results file")),
    Row("-quorvane_trim output = the clip, second spelling",
        trim_output_refused(lambda f: f.spelled("clip.mov"), "trimmed clip")),
    Row("-quorvane_trim sidecar copy = requests (exists: that rule first)",
        trim_copy_refused("braw", "out/X.sidecar", "results.json", lambda t: "Output Filepath already exists")),
    Row("-quorvane_trim sidecar copy = results, not written yet",
        trim_copy_refused("braw", "requests.json", "out/X.sidecar",
                          lambda t: "sidecar copy is the same file as the results file : " + t)),
    Row("-quorvane_trim sidecar copy = results, second spelling",
        trim_copy_refused("braw", "requests.json", "out//../out/./X.sidecar",
                          lambda t: "sidecar copy is the same file as the results file : " + t)),
    Row("-quorvane_trim RMD copy = requests (exists: that rule first)",
        trim_copy_refused("red", "out/C_0-0.RMD", "results.json",
                          lambda t: "Impossible to move RMD file to new location")),
    Row("-quorvane_trim RMD copy = results, not written yet",
        trim_copy_refused("red", "requests.json", "out/C_0-0.RMD",
                          lambda t: "RMD copy is the same file as the results file : " + t)),
    Row("-ffluskTool response = request", fflusk_response_refused(lambda f: f.path("request.json"))),
    Row("-ffluskTool response = request, hard link",
        fflusk_response_refused(lambda f: f.hard_link("request.json", "r.json"))),
    Row("-ffluskTool response = request, second spelling",
        fflusk_response_refused(lambda f: f.spelled("request.json"))),
    Row("-ffluskTool response = an input", fflusk_response_refused(lambda f: f.path("a.mov"))),
    Row("-ffluskTool response read-only",
        fflusk_response_refused(lambda f: f.read_only("response.json", "{}"), "Failed to create output JSON file %s"),
        user=True),
    Row("-ffluskTool response in a read-only folder",
        fflusk_response_refused(lambda f: f.in_read_only_folder("response.json", "{}"),
                                "Failed to create output JSON file %s"), user=True),
    Row("-ffluskTool output = request", fflusk_output_refused(lambda f: f.path("request.json"))),
    Row("-ffluskTool output = request, hard link",
        fflusk_output_refused(lambda f: f.hard_link("request.json", "r.json"))),
]


# ---- the project commands: their cache files count as their own ----

TINY_PROJECT = gzip.compress(
    b'<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n'
    b'\t<ClipProjectItem ObjectUID="item-1" ClassID="1" Version="1">\n'
    b'\t\t<ProjectItem Version="1">\n\t\t\t<Name>C:/old/a.mov</Name>\n\t\t</ProjectItem>\n'
    b'\t\t<BE.Project.ReferenceClip>true</BE.Project.ReferenceClip>\n'
    b'\t</ClipProjectItem>\n</PremiereData>\n')
READ_OPTIONS = "Error happened while reading Json Options : "


def cache_file(f, name):
    """A file an earlier run left in the cache folder of the row's home."""
    cache = os.path.join(os.path.dirname(f.root), "data", "Quorvane", "Wrenfold", "Cache")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, name)
    with open(path, "wb") as out:
        out.write(b"earlier run")
    return path


def cache_spelled(f, name):
    path = cache_file(f, name)
    return os.path.dirname(path) + "//../Cache/./" + name


def cache_linked(f, name):
    os.link(cache_file(f, name), f.path("linked"))
    return f.path("linked")


def rewrite_refused(output, role, other, results=True):
    """-replaceMediaAndFixPrproj with output(f) as its results (or its project out): refused.
    other(f, target) is the role the refusal names and the path it shows, or a reason."""
    def make(f):
        project = f.make("in.prproj", TINY_PROJECT)
        actions = f.json("actions.json", {"g": [{"action": "fixProductionRef"}]})
        target = output(f)
        args = [project, f.path("out.prproj"), actions, target] if results else [
            project, target, actions, f.path("results.json")]
        return Expect(args, 1, role + other(target), "")
    return make


def replace_string_refused(output, other):
    """-replaceStringByAnother with output(f) as its project out: refused."""
    def make(f):
        project = f.make("in.prproj", TINY_PROJECT)
        target = output(f)
        return Expect([project, target, "C:/old", "D:/new"], 1, "Prproj File Output" + other(target), "")
    return make


ANALYSIS_KEYS = {"JSON File": "projectInfosResultPath", "JSON Bin Infos File": "binInfosResultPath",
                 "JSON Sequence Tree File": "sequenceTreeInfosResultPath"}


def analysis_row(results, role, expect):
    """-getProjectInfos whose `role` result is results(f, options); expect(target) -> (code, err)."""
    def make(f):
        project = f.make("in.prproj", TINY_PROJECT)
        options = f.make("options.json", "{}")  # written again below, in place: links stay
        target = results(f, options)
        paths = [f.path(name) for name in ("a.json", "b.json", "c.json")]
        f.json("options.json", analysis_options(project, paths, "rows", **{ANALYSIS_KEYS[role]: target}))
        return Expect([options], *expect(target), "")
    return make


def analysis_refused(results, role, other):
    """A result that is a file of the run: refused as an options error, exit code 3."""
    return analysis_row(results, role, lambda target: (3, READ_OPTIONS + role + other(target)))


def analysis_unwritable(role, unwritable=lambda f: f.read_only("old.json", "{}")):
    """A result the user may not write: refused before any work with the failure of writing it."""
    return analysis_row(lambda f, options: unwritable(f), role,
                        lambda target: (2, "Impossible to write " + role + "\n"))


def same_as(role):
    return lambda target: " is the same file as the " + role + " : " + target


def cannot_write(target):
    return " cannot be written : " + target + " : Permission denied"


CORRECTED = "replaceMediaAndFixPrproj_xmlCorrected"
EXTRACTED = "replaceMediaAndFixPrproj_xmlExtractedFile"
RESULTS = "Json Results File"
PROJECT_ROWS = [
    Row("-replaceMediaAndFixPrproj results = project in",
        rewrite_refused(lambda f: f.path("in.prproj"), RESULTS, same_as("Prproj File Input"))),
    Row("-replaceMediaAndFixPrproj results = project in, hard link",
        rewrite_refused(lambda f: f.hard_link("in.prproj", "l.prproj"), RESULTS, same_as("Prproj File Input"))),
    Row("-replaceMediaAndFixPrproj results = project in, second spelling",
        rewrite_refused(lambda f: f.spelled("in.prproj"), RESULTS, same_as("Prproj File Input"))),
    Row("-replaceMediaAndFixPrproj results = actions, hard link",
        rewrite_refused(lambda f: f.hard_link("actions.json", "l.json"), RESULTS, same_as("Json Actions File"))),
    Row("-replaceMediaAndFixPrproj results = corrected XML",
        rewrite_refused(lambda f: cache_file(f, CORRECTED), RESULTS, same_as("Corrected XML"))),
    Row("-replaceMediaAndFixPrproj results = corrected XML, hard link",
        rewrite_refused(lambda f: cache_linked(f, CORRECTED), RESULTS, same_as("Corrected XML"))),
    Row("-replaceMediaAndFixPrproj results = extracted XML, second spelling",
        rewrite_refused(lambda f: cache_spelled(f, EXTRACTED), RESULTS, same_as("Temp XML"))),
    Row("-replaceMediaAndFixPrproj results = lock file of the corrected XML",
        rewrite_refused(lambda f: cache_file(f, CORRECTED + ".lock"), RESULTS, same_as("Corrected XML lock"))),
    Row("-replaceMediaAndFixPrproj project out = extracted XML",
        rewrite_refused(lambda f: cache_file(f, EXTRACTED), "Prproj File Output", same_as("Temp XML"),
                        results=False)),
    Row("-replaceMediaAndFixPrproj read-only project rewritten in place",
        rewrite_refused(lambda f: f.read_only("in.prproj", TINY_PROJECT), "Prproj File Output", cannot_write,
                        results=False), user=True),
    Row("-replaceMediaAndFixPrproj results read-only",
        rewrite_refused(lambda f: f.read_only("results.json", "{}"), RESULTS, cannot_write), user=True),
    Row("-replaceMediaAndFixPrproj results in a read-only folder",
        rewrite_refused(lambda f: f.in_read_only_folder("results.json", "{}"), RESULTS, cannot_write), user=True),
    Row("-replaceStringByAnother project out = extracted XML",
        replace_string_refused(lambda f: cache_file(f, "replaceStringByAnother_xmlExtractedFile"),
                               same_as("Temp XML"))),
    Row("-replaceStringByAnother project out = corrected XML, hard link",
        replace_string_refused(lambda f: cache_linked(f, "replaceStringByAnother_xmlCorrected"),
                               same_as("Corrected XML"))),
    Row("-replaceStringByAnother project out = corrected XML, second spelling",
        replace_string_refused(lambda f: cache_spelled(f, "replaceStringByAnother_xmlCorrected"),
                               same_as("Corrected XML"))),
    Row("-replaceStringByAnother read-only project rewritten in place",
        replace_string_refused(lambda f: f.read_only("in.prproj", TINY_PROJECT), cannot_write), user=True),
    Row("-getProjectInfos result = options file",
        analysis_refused(lambda f, options: options, "JSON File", same_as("JSON Option File"))),
    Row("-getProjectInfos result = options file, hard link",
        analysis_refused(lambda f, options: f.hard_link("options.json", "l.json"), "JSON Bin Infos File",
                         same_as("JSON Option File"))),
    Row("-getProjectInfos result = options file, second spelling",
        analysis_refused(lambda f, options: f.spelled("options.json"), "JSON Sequence Tree File",
                         same_as("JSON Option File"))),
    Row("-getProjectInfos result = temporary XML",
        analysis_refused(lambda f, options: cache_file(f, "prprojXMLTemp_rows.xml"), "JSON Sequence Tree File",
                         same_as("Temp XML"))),
]
PROJECT_ROWS += [Row("-getProjectInfos read-only " + role, analysis_unwritable(role), user=True)
                 for role in ANALYSIS_KEYS]
PROJECT_ROWS += [Row("-getProjectInfos in a read-only folder " + role,
                     analysis_unwritable(role, lambda f: f.in_read_only_folder("old.json", "{}")), user=True)
                 for role in ANALYSIS_KEYS]
ROWS += PROJECT_ROWS


def snapshot(root):
    """Every file under root with its bytes; a symbolic link with where it leads."""
    files = {}
    for folder, subfolders, names in os.walk(root):
        for name in names + [s for s in subfolders if os.path.islink(os.path.join(folder, s))]:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                files[path] = ("link", os.readlink(path))
                continue
            with open(path, "rb") as f:
                files[path] = f.read()
    return files


# Runs a command as an unprivileged user, for the rows about files root may write anyway.
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


class WriteTargetsTest(WrenfoldTestCase):
    _nobody_runs = None
    rows = ROWS

    @classmethod
    def nobody_can_run(cls):
        """Whether another user can start the program from where it was built (a checkout
        under a private folder cannot)."""
        if cls._nobody_runs is None:
            cls._nobody_runs = False
            if shutil.which("setpriv") is not None:
                probe = subprocess.run([*AS_NOBODY, BIN, "-getDriveInfos", "/"], capture_output=True, timeout=600,
                                       cwd="/", env={"HOME": "/nonexistent", "PATH": os.environ.get("PATH", "")})
                cls._nobody_runs = probe.returncode == 0
            if not cls._nobody_runs:
                print("write targets: the read-only rows are left out: another user cannot run " + BIN,
                      file=sys.stderr)
        return cls._nobody_runs

    def run_as_nobody(self, *args):
        command = [*AS_NOBODY, BIN, *args]
        return Run(subprocess.run(command, capture_output=True, timeout=600, env=self.env(), cwd=self.home))

    def test_every_row(self):
        for row in self.rows:
            with self.subTest(row.name):
                root = os.path.join(self.home, "row")
                shutil.rmtree(root, ignore_errors=True)
                os.makedirs(root)
                # A fresh application-data folder, whose files count too (the cache files).
                shutil.rmtree(self.data_home, ignore_errors=True)
                self.write_options("")
                f = Files(root)
                expect = row.make(f)
                before = snapshot(self.home)
                run = self.run_row_made(row, f, expect)
                if run is None:
                    continue
                self.assertEqual(run.code, expect.code, run.err[-2000:])
                if expect.err is not None:
                    self.assertEqual(run.err, expect.err)
                if expect.out is not None:
                    self.assertEqual(run.out, expect.out)
                after = snapshot(self.home)
                for path, check in expect.changed.items():
                    self.assertIn(path, after)
                    self.assertTrue(check(after.pop(path)), path)
                    before.pop(path, None)
                self.assertEqual(after, before)

    def run_row_made(self, row, f, expect):
        switch = row.name.split()[0]
        if not row.user or os.geteuid() != 0:
            return self.run_wf(switch, *expect.args)
        if not self.nobody_can_run():
            return None  # root may write any file: nothing to show without another user
        for folder, _, names in os.walk(self.home):
            os.lchown(folder, 65534, 65534)
            for name in names:
                os.lchown(os.path.join(folder, name), 65534, 65534)
        return self.run_as_nobody(switch, *expect.args)
