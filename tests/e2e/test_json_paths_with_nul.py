"""A path read from a JSON file that holds a NUL ("\\u0000") names no file: cut at the NUL, as the
system reads a path, it would name another file, which the command would trim, copy, read or
write instead. Nor does one that is not UTF-8 (a raw byte, a lone surrogate escape, an overlong
form), whose bytes no result can name. Every command that takes paths from a JSON file refuses
such a path with its own text for a path it cannot use, shown as the file spelled it ("\\u0000",
"\\xff", "\\udc00"), and nothing is trimmed, copied or written for it. Each row names a file that
exists, or a folder where it could be written, by the text before the NUL or the bad bytes. A
member's name holding a NUL is no other member's name, and a line of a media list holding one
names no clip."""
import gzip
import json
import os
import shutil
import unittest
from collections import namedtuple

from getProjectInfos_support import analysis_options
from rewrite_support import gzip_members, relink, tiny_project
from test_snapshots import base_bytes, write_png
from trim_support import BRAW_CLIP, red_clip, standin_folder
from wfe2e import WrenfoldTestCase, ffmpeg, read_responses

# args: the switch and what follows; code and err: the run's exit code and standard error (err
# None: not compared); check(run): what the run left, asserted once it ended.
Case = namedtuple("Case", "args code err check")

# What follows a path in the JSON file (bytes as they stand there), and how messages show it.
Text = namedtuple("Text", "name json shown")
NUL = Text("a NUL", b"\\u0000x", "\\u0000x")  # the text the system would read is the path before it
TEXTS = [
    NUL,
    Text("a raw byte", b"\xff", "\\xff"),
    Text("a lone surrogate", b"\\udc00", "\\udc00"),
    Text("an overlong form", b"\xc0\xaf", "\\xc0\\xaf"),
]
# Stands for the text in what a row builds; write_json puts the text's bytes in its place.
MARK = "@TEXT@"


def shown(path, text=NUL):
    """The path as the messages show it."""
    return path.replace(MARK, text.shown).replace("\u0000", "\\u0000")


def write_json(path, value, text=NUL):
    with open(path, "wb") as f:
        f.write(json.dumps(value).encode().replace(MARK.encode(), text.json))
    return path


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def trim_row(key):
    """-quorvane_trim: the request fails as for a path that is not absolute; no clip is made."""
    def make(t, folder, text):
        t.install_sdks()
        request = {"input_file": t.write(folder, "A.braw", BRAW_CLIP),
                   "output_file": os.path.join(folder, "out", "A_trim.braw"), "start_time_frame": 0,
                   "end_time_frame": 24}
        request[key] += MARK
        results = os.path.join(folder, "results.json")

        def check(run):
            [entry] = load_json(results)
            # A Blackmagic RAW request names its output whatever the outcome, as the file spelled
            # it; an input that names no file is of no kind, and names none.
            t.assertEqual((entry["success"], entry["details"], entry["finalTrimmedFilepath"]),
                          (False, "Path is not absolute : " + shown(request[key], text),
                           shown(request["output_file"], text) if key == "output_file" else ""))
            t.assertFalse(os.path.exists(os.path.join(folder, "out")))
        return Case(["-quorvane_trim", write_json(os.path.join(folder, "requests.json"), [request], text), results],
                    0, None, check)
    return make


def copy_row(key):
    """-copyFiles: the file fails as for a path that is not absolute; nothing is copied."""
    def make(t, folder, text):
        out = os.path.join(folder, "out")
        os.makedirs(out)
        entry = {"input_file": t.write(folder, "a.mov", "media bytes"),
                 "mediaStructureObject": {"outFilepath": os.path.join(out, "a.mov")}, "dependencies": []}
        holder = entry if key == "input_file" else entry["mediaStructureObject"]
        holder[key] += MARK
        results = os.path.join(folder, "results.json")

        def check(run):
            [done] = load_json(results)["g"]["internalActions"]
            t.assertEqual((done["success"], done["details"]),
                          (False, "Path is not absolute : " + shown(holder[key], text)))
            t.assertEqual(os.listdir(out), [])
        command = write_json(os.path.join(folder, "copy.json"), {"g": {"internalActions": [entry]}}, text)
        return Case(["-copyFiles", command, results], 0, "", check)
    return make


def fflusk_row(key):
    """-ffluskTool: the request fails as for an input FFmpeg cannot open or an output that cannot
    be written; a response path ends the run before anything is written. cJSON, which reads the
    requests, refuses a document holding a lone surrogate whole."""
    def make(t, folder, text):
        out = os.path.join(folder, "out")
        clip = os.path.join(folder, "clip.mp4")
        shutil.copy(t.clip, clip)
        request = {"action": "info", "InputFile": clip}
        if key == "OutputFile":
            request = {"action": "trim", "TimeMode": "frame", "MainStreamIndex": 0, "InputFile": clip,
                       "OutputFile": os.path.join(out, "trim.mp4") + MARK, "StartMainStreamFrameIndex": 5,
                       "EndMainStreamFrameIndex": 15}
        elif key == "InputFile":
            request["InputFile"] += MARK
        document = {"trims": [request]}
        response = os.path.join(folder, "resp.json")
        named = os.path.join(folder, "named.json")
        if key == "OutputJsonFile":
            document["OutputJsonFile"] = named + MARK

        def check(run):
            t.assertFalse(os.path.exists(out))
            t.assertFalse(os.path.exists(named))
            if text.name == "a lone surrogate":
                t.assertFalse(os.path.exists(response))
                t.assertIn("Failed to parse input JSON. Error: ", run.err)
                return
            if key == "OutputJsonFile":
                t.assertFalse(os.path.exists(response))
                t.assertIn("Failed to create output JSON file " + shown(document[key], text), run.err)
                return
            [element] = read_responses(response, ordered=False)
            error = {"InputFile": "avformat_open_input() on input file %s AvError: Invalid argument",
                     "OutputFile": "Output file %s cannot be written."}[key] % shown(request[key], text)
            t.assertEqual(element["Result"], {"Error": error})
            t.assertEqual(element["Request"][key], shown(request[key], text))
        return Case(["-ffluskTool", write_json(os.path.join(folder, "req.json"), document, text), response], 0,
                    None, check)
    return make


def fflusk_key_row(key):
    """-ffluskTool: a member whose name holds a NUL is none of the tool's keys, which cJSON would
    read it as: the tool would trim over the user's file (the value cut too), answer into it, or
    trim what the request does not ask. The request runs as it would without that member, and the
    user's files stay as they were."""
    def make(t, folder):
        clip = os.path.join(folder, "clip.mp4")
        shutil.copy(t.clip, clip)
        victim = t.write(folder, "victim.mp4", "the user's file")
        answers = t.write(folder, "victim.json", "the user's answers")
        out = os.path.join(folder, "out", "trim.mp4")
        trim = {"action": "trim", "TimeMode": "frame", "MainStreamIndex": 0, "InputFile": clip, "OutputFile": out,
                "StartMainStreamFrameIndex": 5, "EndMainStreamFrameIndex": 15}
        info = {"action": "info", "InputFile": clip}

        def named(request, replaced, value):
            """The request with the member `replaced` given as `key` and a NUL."""
            request = {name: text for name, text in request.items() if name != replaced}
            request[key + "\u0000"] = value
            return request
        # The document, and the "Error" of its one response (None: the request succeeds).
        document, error = {
            "OutputFile": ({"trims": [named(trim, "OutputFile", victim + "\u0000.new.mp4")]}, "Output file is not set."),
            "out_file": ({"trims": [named(trim, "OutputFile", victim + "\u0000.new.mp4")]}, "Output file is not set."),
            "InputFile": ({"trims": [named(trim, "InputFile", clip)]}, "Input file is not set."),
            "in_file": ({"trims": [named(trim, "InputFile", clip)]}, "Input file is not set."),
            "TimeMode": ({"trims": [named(trim, "TimeMode", "frame")]}, "initializeParameters on Trimmer base Class"),
            "Action": ({"trims": [dict(trim, action="info", **{"Action\u0000": "trim"})]}, None),
            "OutputJsonFile": ({"trims": [info], "OutputJsonFile\u0000": answers}, None),
            "TrimRequests": ({"TrimRequests\u0000": [trim], "trims": [info]}, None),
        }[key]
        response = os.path.join(folder, "resp.json")
        with open(t.clip, "rb") as f:
            media = f.read()

        def check(run):
            [element] = read_responses(response, ordered=False)
            t.assertEqual(element["Result"].get("Error"), error)
            t.assertFalse(os.path.exists(os.path.dirname(out)))
            for path, content in ((victim, b"the user's file"), (answers, b"the user's answers"), (clip, media)):
                with open(path, "rb") as f:
                    t.assertEqual(f.read(), content, path)
        return Case(["-ffluskTool", write_json(os.path.join(folder, "req.json"), document), response], 0, None,
                    check)
    return make


def fflusk_text_row(t, folder):
    """-ffluskTool: a text holding a NUL is no text to the tool, which cJSON would read as the text
    before it: a "TimeMode" "frame\\u0000x" would trim in frame mode, an "action" "info\\u0000x" run
    "info". Each request fails as for a value of the wrong kind, and the response's copy of it
    shows the text whole."""
    clip = os.path.join(folder, "clip.mp4")
    shutil.copy(t.clip, clip)
    out = os.path.join(folder, "out", "trim.mp4")
    requests = [
        {"action": "trim", "TimeMode": "frame\u0000x", "MainStreamIndex": 0, "InputFile": clip, "OutputFile": out,
         "StartMainStreamFrameIndex": 5, "EndMainStreamFrameIndex": 15},
        {"action": "info\u0000x", "InputFile": clip},
        {"action": "info", "InputFile": clip, "MainStreamIndex": "0\u0000"},
    ]
    response = os.path.join(folder, "resp.json")

    def check(run):
        elements = read_responses(response, ordered=False)
        t.assertEqual([element["Result"].get("Error") for element in elements],
                      ["initializeParameters on Trimmer base Class", "The request has no text \"Action\".",
                       "MainStreamIndex/(null) is not integer."])
        t.assertEqual([element["Request"] for element in elements],
                      [{key: shown(value) if isinstance(value, str) else value for key, value in request.items()}
                       for request in requests])
        t.assertFalse(os.path.exists(os.path.dirname(out)))
    return Case(["-ffluskTool", write_json(os.path.join(folder, "req.json"), {"trims": requests}), response], 0,
                None, check)


def metadata_row(t, folder):
    """-show_metadata: a line of the media list holding a NUL names no clip; cut there it would be
    the clip listed above it, answered twice under one key. It is answered under its own key, the
    NUL shown, as a clip of its kind that cannot be opened (its kind by the whole line); the other
    clips as before."""
    t.install_sdks()
    braw = t.write(folder, "A.braw", BRAW_CLIP)
    red = t.write(folder, "B_001.R3D", red_clip())
    lines = [braw, braw + "\u0000x.braw", red + "\u0000.R3D", braw + "\u0000", red]
    listing = t.write(folder, "list.txt", "\n".join(lines) + "\n")
    output = os.path.join(folder, "described.json")

    def check(run):
        with open(output, encoding="utf-8") as f:
            described = json.load(f, object_pairs_hook=list)
        t.assertEqual([key for key, _ in described], [shown(line) for line in lines])
        answers = [dict(value) for _, value in described]
        t.assertEqual([dict(answer["Result"]) for answer in answers[1:4]],
                      [{"Error": "Adding Clip failed"}, {"Error": "Error while loading Clip. Status : -1"},
                       {"Error": "Unknown format"}])
        t.assertEqual([sorted(answers[i]) for i in (0, 4)], [["Result", "Streams", "metadata"]] * 2)
        for path, content in ((braw, BRAW_CLIP), (red, red_clip())):
            with open(path, encoding="utf-8") as f:
                t.assertEqual(f.read(), content)
    return Case(["-show_metadata", listing, output], 0, "", check)


ANALYSIS_RESULTS = ("projectInfosResultPath", "binInfosResultPath", "sequenceTreeInfosResultPath")


def analysis_row(key, code, err):
    """-getProjectInfos: refused as a project it cannot open or a result it cannot write; no
    result file is written, there or at the path cut at the NUL. A refused result path leaves the
    earlier answers at the results' paths as they were."""
    def make(t, folder, text):
        project = os.path.join(folder, "p.prproj")
        with open(project, "wb") as f:
            f.write(gzip.compress(tiny_project().encode()))
        results = [os.path.join(folder, name + ".json") for name in ANALYSIS_RESULTS]
        options = analysis_options(project, results, "nul_" + key)
        options[key] += MARK
        earlier = [] if key == "projectPath" else [t.write(folder, path, "earlier answer") for path in results]

        def check(run):
            t.assertEqual(sorted(os.listdir(folder)), sorted(["options.json", "p.prproj"] +
                                                             [os.path.basename(path) for path in earlier]))
            for path in earlier:
                with open(path) as f:
                    t.assertEqual(f.read(), "earlier answer")
        return Case(["-getProjectInfos", write_json(os.path.join(folder, "options.json"), options, text)], code,
                    err % shown(options[key], text) if "%s" in err else err, check)
    return make


def rewrite_row(key):
    """-replaceMediaAndFixPrproj: the action fails ("success": false) and changes nothing, also
    when the path cut at the NUL is the project's media."""
    def make(t, folder, text):
        project = os.path.join(folder, "in.prproj")
        xml = tiny_project()
        with open(project, "wb") as f:
            f.write(gzip.compress(xml.encode()))
        action = relink("item", "D:/b.mov")
        action[key] += MARK
        out, results = os.path.join(folder, "out.prproj"), os.path.join(folder, "results.json")

        def check(run):
            t.assertEqual([r["success"] for r in load_json(results)["g"]], [False])
            with open(out, "rb") as f:
                t.assertEqual(gzip_members(f.read())[1], xml.encode())
        actions = write_json(os.path.join(folder, "actions.json"), {"g": [action]}, text)
        return Case(["-replaceMediaAndFixPrproj", project, out, actions, results], 0, "", check)
    return make


def snapshots_row(key):
    """-snapshotsComparison: the pair is answered as pictures that cannot be loaded."""
    def make(t, folder, text):
        first, second = os.path.join(folder, "a.png"), os.path.join(folder, "b.png")
        for path in (first, second):
            write_png(path, 4, 4, base_bytes())
        pair = {"snapshot1_filepath": first, "snapshot2_filepath": second, "snapshotTimeTicks": 7}
        pair[key] += MARK
        output = os.path.join(folder, "out.json")

        def check(run):
            which = "img1" if key == "snapshot1_filepath" else "img2"
            t.assertEqual(load_json(output), {"seq": [dict(
                pair, snapshot1_filepath=shown(pair["snapshot1_filepath"], text),
                snapshot2_filepath=shown(pair["snapshot2_filepath"], text), snapshotTheSame=False,
                details="Impossible to load %s at %s" % (which, shown(pair[key], text)))]})
        request = write_json(os.path.join(folder, "pairs.json"), {"seq": [pair]}, text)
        return Case(["-snapshotsComparison", request, output], 0, "", check)
    return make


# Rows whose path is followed by each of TEXTS: make(t, folder, text).
PATH_ROWS = [
    ("-quorvane_trim input_file", trim_row("input_file")),
    ("-quorvane_trim output_file", trim_row("output_file")),
    ("-copyFiles input_file", copy_row("input_file")),
    ("-copyFiles outFilepath", copy_row("outFilepath")),
    ("-ffluskTool InputFile", fflusk_row("InputFile")),
    ("-ffluskTool OutputFile", fflusk_row("OutputFile")),
    ("-ffluskTool OutputJsonFile", fflusk_row("OutputJsonFile")),
    ("-getProjectInfos projectPath", analysis_row("projectPath", 1, "Can not open PrProj file : %s")),
    ("-getProjectInfos projectInfosResultPath",
     analysis_row("projectInfosResultPath", 2, "Impossible to write JSON File\n")),
    ("-getProjectInfos binInfosResultPath",
     analysis_row("binInfosResultPath", 2, "Impossible to write JSON Bin Infos File\n")),
    ("-getProjectInfos sequenceTreeInfosResultPath",
     analysis_row("sequenceTreeInfosResultPath", 2, "Impossible to write JSON Sequence Tree File\n")),
    ("-replaceMediaAndFixPrproj input_file", rewrite_row("input_file")),
    ("-replaceMediaAndFixPrproj output_file", rewrite_row("output_file")),
    ("-snapshotsComparison snapshot1_filepath", snapshots_row("snapshot1_filepath")),
    ("-snapshotsComparison snapshot2_filepath", snapshots_row("snapshot2_filepath")),
]

# Rows of names and list lines holding a NUL: make(t, folder).
NUL_ROWS = [
    ("-ffluskTool member OutputFile\\u0000", fflusk_key_row("OutputFile")),
    ("-ffluskTool member out_file\\u0000", fflusk_key_row("out_file")),
    ("-ffluskTool member InputFile\\u0000", fflusk_key_row("InputFile")),
    ("-ffluskTool member in_file\\u0000", fflusk_key_row("in_file")),
    ("-ffluskTool member TimeMode\\u0000", fflusk_key_row("TimeMode")),
    ("-ffluskTool member Action\\u0000", fflusk_key_row("Action")),
    ("-ffluskTool member OutputJsonFile\\u0000", fflusk_key_row("OutputJsonFile")),
    ("-ffluskTool member TrimRequests\\u0000", fflusk_key_row("TrimRequests")),
    ("-ffluskTool texts holding a NUL", fflusk_text_row),
    ("-show_metadata media list line", metadata_row),
]


class JsonPathsWithNul(WrenfoldTestCase):
    @classmethod
    def setUpClass(cls):
        cls.clip = os.path.join(cls.class_folder("wf-nul-"), "clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-g", "5",
               "-pix_fmt", "yuv420p", cls.clip)

    def install_sdks(self):
        panel = os.path.join(self.data_home, "Quorvane", "CEP", "extensions", "WrenfoldPanel", "ProcessUtils")
        os.makedirs(panel, exist_ok=True)
        for name in ("libBlackmagicRawAPI.so", "libREDR3D-x64.so"):
            shutil.copy(os.path.join(standin_folder(), name), panel)

    @staticmethod
    def write(folder, name, text):
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def check_case(self, case):
        run = self.run_wf(*case.args)
        self.assertEqual(run.code, case.code, run.err[-3000:])
        if case.err is not None:
            self.assertEqual(run.err, case.err)
        for report in ("runtime error", "Sanitizer"):
            self.assertNotIn(report, run.err)
        case.check(run)

    def test_every_command_refuses_a_path_holding_a_nul_or_bytes_that_are_not_utf8(self):
        for text_number, text in enumerate(TEXTS):
            for number, (name, make) in enumerate(PATH_ROWS):
                with self.subTest(name, text=text.name):
                    folder = os.path.join(self.home, "text%d-row%d" % (text_number, number))
                    os.makedirs(folder)
                    self.check_case(make(self, folder, text))

    def test_names_and_list_lines_holding_a_nul_are_their_own(self):
        for number, (name, make) in enumerate(NUL_ROWS):
            with self.subTest(name):
                folder = os.path.join(self.home, "row%d" % number)
                os.makedirs(folder)
                self.check_case(make(self, folder))


if __name__ == "__main__":
    unittest.main()
