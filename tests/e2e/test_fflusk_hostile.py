"""-ffluskTool on hostile inputs and requests: every request ends with a clear "Error" in its
response, the run goes on with exit code 0, no sanitizer report, nothing on disk is replaced, and
files that an input refers to are opened only when they are local regular files."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import time
import unittest

import storage
from wfe2e import BIN, WrenfoldTestCase, ffmpeg, write_json

VIDEO = ["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2"]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


class FfluskHostileTest(WrenfoldTestCase):
    @classmethod
    def setUpClass(cls):
        cls.media = cls.class_folder("wf-fflusk-hostile-")
        media = cls.path
        ffmpeg(*VIDEO, "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2", "-c:v", "libx264",
               "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", media("clip.mp4"))
        # NTSC rate: the time base numerator is 1001, so timestamps multiplied by it overflow.
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001:duration=1",
               "-c:v", "mpeg2video", "-g", "12", "-bf", "2", media("ntsc.mxf"))
        # MPEG program streams leave the presentation time of many packets unknown.
        ffmpeg(*VIDEO, "-c:v", "mpeg2video", "-g", "12", "-bf", "2", media("program.mpg"))
        with open(media("clip.mp4"), "rb") as f:
            head = f.read(3000)
        with open(media("truncated.mp4"), "wb") as f:
            f.write(head)
        open(media("empty.mp4"), "wb").close()
        os.mkdir(media("folder.mp4"))

        # A playlist whose entries name a folder, a device, a remote address and a real segment.
        ffmpeg(*VIDEO, "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-f", "hls",
               "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename",
               media("seg%d.ts"), media("list.m3u8"))
        os.mkdir(media("folder.ts"))
        os.symlink("/dev/zero", media("device.ts"))
        with open(media("refs.m3u8"), "w") as f:
            f.write("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n")
            for entry in ["folder.ts", "device.ts", "http://127.0.0.1:9/remote.ts", "seg0.ts"]:
                f.write("#EXTINF:1.0,\n%s\n" % entry)
            f.write("#EXT-X-ENDLIST\n")


    @classmethod
    def path(cls, name):
        return os.path.join(cls.media, name)

    def out(self, name):
        return os.path.join(self.home, name)

    def results(self, root):
        return [element["Result"] for element in self.run_requests(root)[1]]

    def assertErrors(self, cases):
        """cases: (request, error text or a prefix ending in '...', output left on disk)."""
        results = self.results({"trims": [request for request, _, _ in cases]})
        self.assertEqual(len(results), len(cases))
        for (request, expected, output_stays), result in zip(cases, results):
            with self.subTest(request=request):
                errors = [text for name, text in result if name == "Error"]
                self.assertTrue(errors, result)
                if expected.endswith("..."):
                    self.assertTrue(errors[-1].startswith(expected[:-3]), errors[-1])
                else:
                    self.assertEqual(errors[-1], expected)
                if "OutputFile" in request:
                    self.assertEqual(os.path.exists(request["OutputFile"]), output_stays)

    def frame(self, name, output, **keys):
        return dict(keys, action="trim", TimeMode="frame", MainStreamIndex=0,
                    InputFile=self.path(name), OutputFile=self.out(output))

    def sample(self, name, output, **keys):
        return dict(keys, action="trim", TimeMode="sample", MainStreamIndex=1,
                    InputFile=self.path(name), OutputFile=self.out(output))

    def test_unreadable_inputs(self):
        cases = []
        for name in ["truncated.mp4", "empty.mp4", "folder.mp4"]:
            opening = "avformat_open_input() on input file %s AvError: ..." % self.path(name)
            cases += [({"action": "info", "InputFile": self.path(name),
                        "EnsureMainStreamFrameNumber": 1}, opening, False),
                      (self.frame(name, "f_" + name, StartMainStreamFrameIndex=10,
                                  EndMainStreamFrameIndex=30), opening, False),
                      (self.sample(name, "s_" + name + ".m4a", StartTime=0.5, EndTime=1.0),
                       opening, False)]
        self.assertErrors(cases)

    def test_hostile_request_values(self):
        past_end = "The trim window holds no packet of the main stream %d."
        self.assertErrors([
            (self.frame("clip.mp4", "huge_index.mp4", StartMainStreamFrameIndex=2000000000,
                        EndMainStreamFrameIndex=2100000000),
             "Neither startTime nor endTime indicates to trim anything.", False),
            (self.frame("clip.mp4", "reversed.mp4", StartMainStreamFrameIndex=40,
                        EndMainStreamFrameIndex=10),
             "StartMainStreamFrameIndex >= EndMainStreamFrameIndex", False),
            (self.frame("clip.mp4", "negative.mp4", StartMainStreamGopMinPts=-100,
                        EndMainStreamGopMaxPts=-50),
             "Neither StartMainStreamGopMinPts and EndMainStreamGopMaxPts nor "
             "StartMainStreamFrameIndex and EndMainStreamFrameIndex are set.", False),
            # Past the end of the file: a file without the main stream is no trim, and no output
            # is left.
            (self.frame("ntsc.mxf", "huge_pts.mov", StartMainStreamGopMinPts=9000000000000000000,
                        EndMainStreamGopMaxPts=9100000000000000000), past_end % 0, False),
            (self.frame("ntsc.mxf", "largest_pts.mov",
                        StartMainStreamGopMinPts="9223372036854775807"), past_end % 0, False),
            (self.sample("clip.mp4", "late.m4a", StartTime=100.0, EndTime=200.0),
             past_end % 1, False),
            (self.sample("clip.mp4", "negative.m4a", StartTime=-5.0, EndTime=-1.0),
             "Neither StartTime and EndTime nor StartMainStreamSampleIndex and "
             "EndMainStreamSampleIndex are set.", False),
            (self.sample("clip.mp4", "reversed.m4a", StartTime=1.5, EndTime=0.5),
             "startTime > endTime", False),
            (self.sample("clip.mp4", "huge_sample.m4a",
                         StartMainStreamSampleIndex="9223372036854775806"),
             "StartTime was not found for StartMainStreamSampleIndex=9223372036854775806", False),
            (self.sample("clip.mp4", "reversed_sample.m4a", StartMainStreamSampleIndex=5000,
                         EndMainStreamSampleIndex=100),
             "StartMainStreamSampleIndex >= EndMainStreamSampleIndex", False),
            # Without presentation times there is no group of pictures to cut at.
            (self.frame("program.mpg", "unknown_pts.mp4", StartMainStreamFrameIndex=12,
                        EndMainStreamFrameIndex=30),
             "Frame PTS Input is not set for stream 0", False),
            (dict(self.frame("program.mpg", "x.mp4", StartMainStreamFrameIndex=12,
                             EndMainStreamFrameIndex=30), action="info"),
             "Frame PTS Input is not set for stream 0", False),
        ])

    def test_an_output_folder_that_cannot_be_made_ends_the_run_with_its_reason(self):
        with open(self.out("blocker"), "w") as f:
            f.write("a file where a folder should be")
        folder = self.out("blocker/sub")
        blocked = dict(self.frame("clip.mp4", "blocker/sub/out.mp4"), StartMainStreamFrameIndex=0,
                       EndMainStreamFrameIndex=10)
        later = {"action": "info", "InputFile": self.path("clip.mp4")}
        results = self.results({"trims": [later, blocked, later]})
        self.assertEqual(len(results), 2, "the run ends after the request whose folder failed")
        self.assertEqual(results[1], [("Error", "Failed to create output folder %s: Not a directory" % folder)])

    def test_a_request_without_output_leaves_no_folder(self):
        """Missing folders of an output are made only for a trim that gets that far, and taken
        away again when it fails; a trim that succeeds keeps them."""
        shutil.copy(self.path("clip.mp4"), self.out("in.mp4"))
        before = digest(self.out("in.mp4"))
        # Through the missing folder "new" the output is the input itself.
        into_input = dict(self.frame("clip.mp4", "new/../in.mp4"), InputFile=self.out("in.mp4"),
                          StartMainStreamFrameIndex=0, EndMainStreamFrameIndex=10)
        cases = [
            (into_input, "Output file %s is the input file." % self.out("new/../in.mp4"), "new"),
            (self.frame("empty.mp4", "a/b/out.mp4", StartMainStreamFrameIndex=0, EndMainStreamFrameIndex=10),
             "avformat_open_input() on input file %s AvError: ..." % self.path("empty.mp4"), "a"),
            (self.frame("clip.mp4", "c/out.nomuxer", StartMainStreamFrameIndex=0, EndMainStreamFrameIndex=10),
             "av_guess_format()...", "c"),
            (self.frame("ntsc.mxf", "d/e/late.mov", StartMainStreamGopMinPts=9000000000000000000,
                        EndMainStreamGopMaxPts=9100000000000000000),
             "The trim window holds no packet of the main stream 0.", "d"),
        ]
        made = self.frame("clip.mp4", "f/g/made.mp4", StartMainStreamFrameIndex=0, EndMainStreamFrameIndex=10)
        results = self.results({"trims": [request for request, _, _ in cases] + [made]})
        for (request, expected, folder), result in zip(cases, results):
            with self.subTest(folder=folder):
                errors = [text for name, text in result if name == "Error"]
                self.assertTrue(errors, result)
                if expected.endswith("..."):
                    self.assertIn(expected[:-3], errors[-1])
                else:
                    self.assertEqual(errors[-1], expected)
                self.assertFalse(os.path.exists(self.out(folder)))
        self.assertNotIn("Error", [name for name, _ in results[-1]])
        self.assertTrue(os.path.isfile(self.out("f/g/made.mp4")))
        self.assertEqual(digest(self.out("in.mp4")), before)

    def test_the_response_file_lists_a_request_only_once_it_has_ended(self):
        """Two short sample trims, then one of 1,500 s of audio: while the long one writes its
        output (still a ".wftmp-" temporary), the paced rewrites of the response file must not
        list it as done, and neither must the file that SIGTERM leaves at that moment. Every
        response without an "Error" names an output that is in place."""
        ffmpeg("-f", "lavfi", "-i", "sine=sample_rate=8000:duration=1500", "-c:a", "aac", "-b:a", "16k",
               self.out("long.m4a"))
        ffmpeg("-f", "lavfi", "-i", "sine=sample_rate=8000:duration=2", "-c:a", "aac", "-b:a", "16k",
               self.out("short.m4a"))
        folder = self.out("trimmed")
        requests = [dict(action="trim", TimeMode="sample", MainStreamIndex=0, InputFile=self.out(source),
                         OutputFile=os.path.join(folder, output), StartTime=0.2, EndTime=end)
                    for source, output, end in [("short.m4a", "s1.m4a", 1.0), ("short.m4a", "s2.m4a", 1.0),
                                                ("long.m4a", "long.m4a", 1499.0)]]
        response = self.out("resp.json")
        write_json(self.out("req.json"), {"trims": requests})

        def claimed_but_missing():
            try:
                with open(response, encoding="utf-8") as f:
                    elements = json.load(f)["TrimResponses"]
            except (OSError, ValueError):
                return []  # not written yet, or still the empty file of the start
            return [e["Request"]["OutputFile"] for e in elements
                    if "Error" not in e["Result"] and not os.path.isfile(e["Request"]["OutputFile"])]

        def long_one_running():
            return os.path.isdir(folder) and any(n.startswith(".wftmp-") and n.endswith("long.m4a")
                                                 for n in os.listdir(folder))
        proc = subprocess.Popen([BIN, "-ffluskTool", self.out("req.json"), response], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env(), cwd=self.home)
        try:
            running_since = None
            # Past the 250 ms pace several times over: the rewrites due meanwhile have come.
            while proc.poll() is None and (running_since is None or time.monotonic() - running_since < 1.5):
                if running_since is None and long_one_running():
                    running_since = time.monotonic()
                self.assertEqual(claimed_but_missing(), [])
                time.sleep(0.01)
            self.assertTrue(long_one_running(), "the long trim was over too soon")
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=60)
        self.assertEqual(proc.returncode, -signal.SIGTERM)
        self.assertEqual(claimed_but_missing(), [])
        self.assertEqual(sorted(os.listdir(folder)), ["s1.m4a", "s2.m4a"])

    def test_a_trim_ended_by_a_signal_leaves_neither_its_output_nor_the_folders_it_made(self):
        """The run's progress is held on a full pipe while its output is being written; the signal
        takes the output and the folders the run made, and only those."""
        self.end_trims_by_signals(self.out("kept"))

    def test_a_trim_ended_by_a_signal_on_fuse_storage_leaves_no_folder_it_made(self):
        """Likewise on exFAT, NTFS, sshfs and bindfs, which keep a file removed while open under a
        hidden ".fuse_hidden" name: the output still open goes whole, and the folders with it."""
        for kind in storage.FUSE_KINDS:
            with self.subTest(kind):
                self.end_trims_by_signals(storage.Storage(self, kind).join("kept"))

    def end_trims_by_signals(self, kept):
        """Ends a trim into new folders of `kept` by SIGTERM, then by SIGINT, while its output is
        open; asserts that kept is left empty."""
        os.mkdir(kept)
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                folder = os.path.join(kept, "new", "deep")
                # A sample trim prints its first line once its output is open.
                request = dict(self.sample("clip.mp4", os.path.join(folder, "o.mp4")), StartMainStreamSampleIndex=0,
                               EndMainStreamSampleIndex=48000)
                write_json(self.out("req.json"), {"trims": [request]})
                self.end_when_held(["-ffluskTool", self.out("req.json"), self.out("resp.json")],
                                   lambda: os.path.isdir(folder) and any(
                                       name.startswith(".wftmp-") for name in os.listdir(folder)), sig)
                self.assertEqual(os.listdir(kept), [])

    def test_open_ended_huge_end_keeps_the_whole_file(self):
        # Only a warning: the end lies beyond what the time base can hold.
        result = self.results({"trims": [
            self.frame("ntsc.mxf", "open_end.mov", StartMainStreamGopMinPts=0,
                       EndMainStreamGopMaxPts="9223372036854775807")]})[0]
        self.assertNotIn("Error", [name for name, _ in result])
        self.assertTrue(os.path.getsize(self.out("open_end.mov")) > 0)

    def test_formats_that_open_further_files_are_refused(self):
        """A playlist or file list would make the demuxer open further files: an output could be
        one of them, and a list that names itself grows memory without end."""
        before = digest(self.path("seg0.ts"))
        with open(self.out("self.m3u8"), "w") as f:
            f.write("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nself.m3u8\n")
        with open(self.out("list.ffconcat"), "w") as f:
            f.write("ffconcat version 1.0\nfile '%s'\nfile '%s'\n" % (self.path("clip.mp4"), self.path("clip.mp4")))
        refused = "Input file %s is refused: the %s format opens further files."
        self.assertErrors([
            ({"action": "info", "InputFile": self.path("refs.m3u8")},
             refused % (self.path("refs.m3u8"), "hls"), False),
            ({"action": "info", "InputFile": self.out("self.m3u8")},
             refused % (self.out("self.m3u8"), "hls"), False),
            (dict(self.frame("list.m3u8", "unused.ts", StartMainStreamGopMinPts=1000,
                             EndMainStreamGopMaxPts=200000), OutputFile=self.path("seg0.ts")),
             refused % (self.path("list.m3u8"), "hls"), True),
            ({"action": "info", "InputFile": self.out("list.ffconcat")},
             refused % (self.out("list.ffconcat"), "concat"), False),
        ])
        self.assertEqual(digest(self.path("seg0.ts")), before)

    def test_outputs_replace_the_target_only_after_a_successful_trim(self):
        # An existing output stays byte for byte when the trim fails.
        kept = self.out("kept.mp4")
        with open(kept, "w") as f:
            f.write("earlier output")
        # An output that is a link is replaced by the new file, never written through.
        note = self.out("note.txt")
        with open(note, "w") as f:
            f.write("a text of the user")
        os.symlink(note, self.out("linked.mp4"))
        results = self.results({"trims": [
            self.frame("clip.mp4", "kept.mp4", StartMainStreamFrameIndex=2000000000,
                       EndMainStreamFrameIndex=30),
            self.frame("clip.mp4", "linked.mp4", StartMainStreamFrameIndex=0,
                       EndMainStreamFrameIndex=20),
        ]})
        self.assertIn("Error", [name for name, _ in results[0]])
        self.assertNotIn("Error", [name for name, _ in results[1]], results[1])
        with open(kept) as f:
            self.assertEqual(f.read(), "earlier output")
        with open(note) as f:
            self.assertEqual(f.read(), "a text of the user")
        self.assertFalse(os.path.islink(self.out("linked.mp4")))
        self.assertGreater(os.path.getsize(self.out("linked.mp4")), 1000)
        self.assertEqual([n for n in os.listdir(self.home) if n.startswith(".wftmp-")], [])

    def test_an_output_that_is_the_response_file_is_refused(self):
        response = os.path.join(self.home, "resp.json")
        results = self.results({"trims": [
            self.frame("clip.mp4", "sub/../resp.json", StartMainStreamFrameIndex=0,
                       EndMainStreamFrameIndex=20),
            {"action": "none"},
        ]})
        self.assertEqual(dict(results[0])["Error"], "Output file %s is the response file." % self.out("sub/../resp.json"))
        self.assertEqual(dict(results[1])["Error"], "Unknown action: none")
        with open(response) as f:
            self.assertEqual(len(json.load(f)["TrimResponses"]), 2)

    def test_only_the_first_50000_requests_are_checked(self):
        # The tool itself runs "TrimRequests" (empty here); the check walks "trims".
        many = [{"action": "info"}] * 50000
        self.assertEqual(self.results({"TrimRequests": [], "trims": many + ["text"]}), [])
        request_file = os.path.join(self.home, "req.json")
        with open(request_file, "w") as f:
            json.dump({"TrimRequests": [], "trims": many[1:] + ["text"]}, f)
        run = self.run_wf("-ffluskTool", request_file, os.path.join(self.home, "none.json"))
        self.assertEqual((run.code, run.err, run.out), (123, "", ""))
        self.assertFalse(os.path.exists(os.path.join(self.home, "none.json")))


if __name__ == "__main__":
    unittest.main()
