"""Writing commands on an exFAT drive whose targets have long names of characters wider than a
byte: exFAT refuses a name cut inside a character, so the names the program makes from them
(temporary files, working folders) must keep whole characters."""
import gzip
import json
import os
import unittest

import storage
from test_snapshots import write_png
from trim_support import BRAW_CLIP, SIDECAR, TrimCase, red_clip
from wfe2e import FIXTURES, ffmpeg

# Names whose byte 160 falls inside a character: 3-byte, 2-byte and 4-byte ones.
CJK = "東京の夜景" * 12  # 60 characters, 180 bytes
ACCENTS = "a" + "é" * 85  # 171 bytes
EMOJI = "ab" + "🎬" * 45  # 182 bytes


class ExfatNames(TrimCase):
    def setUp(self):
        super().setUp()
        self.disk = storage.Storage(self, "exfat")
        self.write_options("[General]\nlogging=INFO\n")

    def assertNothingLeft(self, folder):
        self.assertEqual([n for n in os.listdir(folder) if n.startswith(".wftmp-")], [])

    def assertLogsAreUtf8(self):
        logs = os.path.join(self.app_folder, "Logs")
        for name in os.listdir(logs):
            with self.subTest(log=name):
                self.read_log(name)  # a line cut inside a character fails here

    def project(self):
        path = os.path.join(self.home, "sample.prproj")
        with open(os.path.join(FIXTURES, "sample", "sample.xml"), "rb") as f:
            xml = f.read()
        with open(path, "wb") as f:
            f.write(gzip.compress(xml))
        return path, xml

    def test_a_trim_and_a_rewrite_to_names_of_60_cjk_characters_succeed(self):
        self.install_sdks()
        braw = self.write("A001.braw", BRAW_CLIP)
        self.write("A001.sidecar", SIDECAR)
        red = self.write("A001_C002_0101XY_001.R3D", red_clip())
        self.write("A001_C002_0101XY.RMD", "rmd of the clip")
        braw_out = self.disk.join(CJK + ".braw")
        red_out = self.disk.join("red", CJK + ".R3D")
        self.results = self.disk.join(CJK + ".json")
        run = self.run_wf("-quorvane_trim", self.requests([self.request(braw, braw_out, 24, 48),
                                                           self.request(red, red_out, 10, 20)]), self.results)
        self.assertEqual(run.code, 0, run.err[-3000:])
        red_found = self.disk.join("red", "A001_C002_0101XY_10-19_001.R3D")
        self.assertEqual([(e["success"], e["details"], e["finalTrimmedFilepath"]) for e in self.read_results(False)],
                         [(True, "", braw_out), (True, "", red_found)])
        self.assertEqual(sorted(os.listdir(self.disk.path)),
                         sorted([CJK + ".braw", CJK + ".sidecar", CJK + ".json", "red"]))
        self.assertEqual(sorted(os.listdir(self.disk.join("red"))), self.new_files(os.path.basename(red_found)))

        project, xml = self.project()
        actions = os.path.join(self.home, "actions.json")
        with open(actions, "w") as f:
            json.dump({"g": []}, f)
        out, results = self.disk.join(CJK + ".prproj"), self.disk.join(CJK + ".results.json")
        run = self.run_wf("-replaceMediaAndFixPrproj", project, out, actions, results)
        self.assertEqual((run.code, run.err), (0, ""))
        with open(out, "rb") as f:
            self.assertEqual(gzip.decompress(f.read()), xml)
        with open(results) as f:
            self.assertEqual(json.load(f), {"g": []})
        self.assertNothingLeft(self.disk.path)
        self.assertLogsAreUtf8()

    # Each command writes its outputs into a folder of its own on the drive, under one of the
    # names; (run, the files it must have written).
    def analysis(self, folder, name):
        project, _ = self.project()
        results = [os.path.join(folder, name + "." + kind + ".json") for kind in ("infos", "bins", "tree")]
        options = os.path.join(self.home, "options.json")
        with open(os.path.join(FIXTURES, "sample", "sample.options.json")) as f:
            values = json.load(f)
        values.update(projectPath=project, projectInfosResultPath=results[0], binInfosResultPath=results[1],
                      sequenceTreeInfosResultPath=results[2])
        with open(options, "w") as f:
            json.dump(values, f)
        return self.run_wf("-getProjectInfos", options), results

    def string_replacement(self, folder, name):
        project, _ = self.project()
        out = os.path.join(folder, name + ".prproj")
        return self.run_wf("-replaceStringByAnother", project, out, "C:/old", "D:/new"), [out]

    def fflusk(self, folder, name):
        clip = os.path.join(self.home, "clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", "-g", "5", clip)
        out, responses = os.path.join(folder, name + ".mp4"), os.path.join(folder, name + ".json")
        requests = os.path.join(self.home, "trims.json")
        with open(requests, "w") as f:
            json.dump({"trims": [{"action": "trim", "InputFile": clip, "OutputFile": out, "TimeMode": "frame",
                                  "MainStreamIndex": 0, "StartMainStreamFrameIndex": 5,
                                  "EndMainStreamFrameIndex": 15}]}, f)
        run = self.run_wf("-ffluskTool", requests, responses)
        with open(responses, encoding="utf-8") as f:
            self.assertNotIn("Error", json.load(f)["TrimResponses"][0]["Result"])
        return run, [out, responses]

    def metadata(self, folder, name):
        self.install_sdks()
        listing = os.path.join(self.home, "list.txt")
        with open(listing, "w") as f:
            f.write(self.write("A001_C002_0101XY_001.R3D", red_clip()) + "\n")
        out = os.path.join(folder, name + ".json")
        return self.run_wf("-show_metadata", listing, out), [out]

    def copy(self, folder, name):
        source = self.write("clip.mov", "media bytes")
        out, results = os.path.join(folder, name + ".mov"), os.path.join(folder, name + ".json")
        command = os.path.join(self.home, "copy.json")
        with open(command, "w") as f:
            json.dump({"G": {"internalActions": [{"input_file": source, "mediaStructureObject": {"outFilepath": out},
                                                  "dependencies": []}]}}, f)
        run = self.run_wf("-copyFiles", command, results)
        with open(results, encoding="utf-8") as f:
            self.assertTrue(json.load(f)["G"]["internalActions"][0]["success"])
        return run, [out, results]

    def snapshots(self, folder, name):
        png = os.path.join(self.home, "a.png")
        write_png(png, 2, 2, bytes(range(12)))
        request = os.path.join(self.home, "snapshots.json")
        with open(request, "w") as f:
            json.dump({"s": [{"snapshot1_filepath": png, "snapshot2_filepath": png, "snapshotTimeTicks": 0}]}, f)
        out = os.path.join(folder, name + ".json")
        return self.run_wf("-snapshotsComparison", request, out), [out]

    def test_every_writing_command_writes_to_such_names(self):
        cases = [
            ("-getProjectInfos", self.analysis, CJK),
            ("-replaceStringByAnother", self.string_replacement, ACCENTS),
            ("-ffluskTool", self.fflusk, EMOJI),
            ("-show_metadata", self.metadata, ACCENTS),
            ("-copyFiles", self.copy, EMOJI),
            ("-snapshotsComparison", self.snapshots, CJK),
        ]
        for command, run_command, name in cases:
            with self.subTest(command):
                folder = self.disk.join(command.lstrip("-"))
                os.makedirs(folder)
                run, written = run_command(folder, name)
                self.assertEqual(run.code, 0, run.err[-3000:])
                self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(p) for p in written))
        self.assertLogsAreUtf8()


if __name__ == "__main__":
    unittest.main()
