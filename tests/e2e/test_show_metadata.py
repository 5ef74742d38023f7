"""-show_metadata: Blackmagic RAW and RED clips described through the stand-in SDKs."""
import json
import os
import shutil

from wfe2e import WrenfoldTestCase

STANDIN = os.environ.get("WF_STANDIN_DIR", "")
BRAW_LIB = "libBlackmagicRawAPI.so"
RED_LIB = "libREDR3D-x64.so"

BRAW_METADATA_KEYS = [
    "timecode", "embeddedLutAvailable", "sidecarLutAvailable", "timecodeIsDropFrame", "gamut", "gamma",
    "iso", "exposure", "highlightRecovery", "lut", "colorTemp", "tint", "saturation", "contrast",
    "midpoint", "highlight", "shadow", "whiteLvl", "blackLvl", "useVideoBlackLvl",
]


def pairs(text):
    """The JSON text with every object as its list of (key, value) pairs, order and duplicates kept."""
    return json.loads(text, object_pairs_hook=list)


def progress_lines(count):
    lines = ['<<{"currentFileIndex": %d,"progress": %s}>>\n' % (i, format_float(i / count)) for i in range(count)]
    return "".join(lines) + '<<{"progress": 1.0}>>\n'


def format_float(value):
    # The stream's default form: six significant digits, no trailing zeros.
    text = "%.6g" % value
    return text


class ShowMetadataTestCase(WrenfoldTestCase):
    def setUp(self):
        super().setUp()
        if not os.path.isfile(os.path.join(STANDIN, RED_LIB)):
            self.skipTest("stand-in SDK libraries not built: " + STANDIN)
        extensions = os.path.join(self.data_home, "Quorvane", "CEP", "extensions")
        self.by_name = os.path.join(extensions, "WrenfoldPanel", "ProcessUtils")
        self.by_identifier = os.path.join(extensions, "com.quorvane.wrenfold.panel", "ProcessUtils")
        os.makedirs(self.by_name)
        self.media = os.path.join(self.home, "media")
        os.makedirs(self.media)
        self.output = os.path.join(self.home, "out.json")

    def install(self, *libraries, folder=None):
        for library in libraries:
            shutil.copyfile(os.path.join(STANDIN, library), os.path.join(folder or self.by_name, library))

    def braw_clip(self, name, **keys):
        return self.clip(name, "BRAW-STANDIN 1", keys)

    def red_clip(self, name, lines=""):
        path = os.path.join(self.media, name)
        with open(path, "w") as f:
            f.write("R3D-STANDIN 1\n" + lines)
        return path

    def clip(self, name, header, keys):
        path = os.path.join(self.media, name)
        with open(path, "w") as f:
            f.write(header + "\n" + "".join("%s = %s\n" % item for item in keys.items()))
        return path

    def media_list(self, paths, end="\n"):
        path = os.path.join(self.home, "list.txt")
        with open(path, "w", newline="") as f:
            f.write(end.join(paths) + end)
        return path

    def show(self, *paths, args=()):
        return self.run_wf("-show_metadata", *args, self.media_list(paths), self.output)

    def described(self):
        with open(self.output) as f:
            return pairs(f.read())

    def stream(self, clip, index):
        return dict(dict(clip)["Streams"][index])


class ShowMetadataTest(ShowMetadataTestCase):
    def test_fifos_as_clip_sidecar_or_rmd_fail_at_once(self):
        self.install(BRAW_LIB, RED_LIB)
        fifo_braw = os.path.join(self.media, "F.braw")
        os.mkfifo(fifo_braw)
        braw = self.braw_clip("G.braw", frame_count="10")
        os.mkfifo(os.path.join(self.media, "G.sidecar"))
        fifo_red = os.path.join(self.media, "H.R3D")
        os.mkfifo(fifo_red)
        red = self.red_clip("K.R3D", "frame_count = 4\n")
        os.mkfifo(os.path.join(self.media, "K.RMD"))
        run = self.run_wf("-show_metadata", self.media_list([fifo_braw, braw, fifo_red, red]), self.output,
                          timeout=60)
        self.assertEqual((run.code, run.err), (0, ""))
        clips = dict(self.described())
        self.assertEqual([clips[path] for path in (fifo_braw, braw, fifo_red, red)],
                         [[("Result", [("Error", "Adding Clip failed")])]] * 2
                         + [[("Result", [("Error", "Error while loading Clip. Status : -1")])]] * 2)

    def test_mixed_list_in_list_order(self):
        self.install(BRAW_LIB, RED_LIB)
        braw = self.braw_clip("A001.braw", frame_rate="23.976", frame_count="10", audio="2,48000,24,96000")
        red = self.red_clip("B001.R3D", "frame_count = 48\naudio_channels = 2\naudio_samples = 9600\n"
                            "meta.framerate_numerator = 24000\nmeta.framerate_denominator = 1001\n"
                            "meta.samplerate = 48000\nmeta.sample_size = 24\n")
        nev = self.red_clip("C001.nev", "kind = 3\n")
        text = os.path.join(self.media, "notes.txt")
        huge = self.red_clip("D001.r3d", "meta.framerate_numerator = 99999999999\n"
                             "meta.framerate_denominator = 1001\n")
        path = os.path.join(self.home, "list.txt")
        with open(path, "w", newline="") as f:
            f.write("\r\n".join([braw, "", red, nev, text, huge]) + "\r\n")
        run = self.run_wf("-show_metadata", path, self.output)
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(run.out, progress_lines(5))
        self.assertEqual(progress_lines(5).splitlines()[1], '<<{"currentFileIndex": 1,"progress": 0.2}>>')

        document = self.described()
        self.assertEqual([key for key, _ in document], [braw, red, nev, text, huge])
        clips = dict(document)

        braw_clip = clips[braw]
        self.assertEqual([key for key, _ in braw_clip], ["Result", "metadata", "Streams"])
        self.assertEqual(dict(braw_clip)["Result"], [("MainStreamIndex", 0)])
        metadata = dict(braw_clip)["metadata"]
        self.assertEqual([key for key, _ in metadata], BRAW_METADATA_KEYS)
        self.assertTrue(all(isinstance(value, str) for _, value in metadata))
        self.assertEqual(dict(metadata)["exposure"], "0.000000")
        video = dict(braw_clip)["Streams"][0]
        self.assertEqual([key for key, _ in video][:6],
                         ["Type", "Index", "Codec", "codec_id", "codec_tag", "Supported"])
        video = dict(video)
        self.assertEqual((video["codec_id"], video["Supported"], video["nb_frames"]), (-1, 1, 10))
        self.assertEqual(video["frameRateFloat"], 23.97599983215332)  # the float, widened
        self.assertEqual(video["r_frame_rate"], [("num", 24000), ("den", 1001)])
        audio = self.stream(braw_clip, 1)
        self.assertEqual((audio["Type"], audio["Index"], audio["channels"], audio["duration"],
                          audio["sample_rate"], audio["bits_per_coded_sample"]),
                         ("Audio", 1, 2, 96000, 48000, 24))

        red_clip = clips[red]
        self.assertEqual([key for key, _ in dict(red_clip)["metadata"]],
                         ["timecode", "framerate_numerator", "framerate_denominator", "samplerate", "sample_size",
                          "videoTrackCount", "timecodeFrameRate", "audioBlocksMaxSize"])
        video = dict(red_clip)["Streams"][0]
        self.assertEqual([key for key, _ in video][:6],
                         ["Type", "Index", "Codec", "codec_tag", "codec_id", "Supported"])
        self.assertEqual(dict(video)["r_frame_rate"], [("num", 24000), ("den", 1001)])
        audio = self.stream(red_clip, 1)
        self.assertEqual((audio["Codec"], audio["sample_rate"], audio["bits_per_coded_sample"]), ("R3D", 48000, 24))

        nev_clip = clips[nev]
        self.assertEqual(len(dict(nev_clip)["Streams"]), 1)
        self.assertEqual((self.stream(nev_clip, 0)["Codec"], self.stream(nev_clip, 0)["Supported"]), ("NEV", 0))
        self.assertEqual(clips[text], [("Result", [("Error", "Unknown format")])])
        self.assertNotIn("r_frame_rate", self.stream(clips[huge], 0))

    def test_braw_frame_rates(self):
        self.install(BRAW_LIB)
        rates = {"25": [("num", 25), ("den", 1)], "23.976": [("num", 24000), ("den", 1001)],
                 "29.97": [("num", 30000), ("den", 1001)], "59.94": [("num", 60000), ("den", 1001)],
                 "12.5": None}
        paths = [self.braw_clip("rate%d.braw" % i, frame_rate=rate, audio="2,48000,24,0")
                 for i, rate in enumerate(rates)]
        still = self.braw_clip("still.braw", frame_rate="0")
        run = self.show(*paths, still)
        self.assertEqual(run.code, 0, run.err)
        clips = dict(self.described())
        # The manager does not open a clip without a frame rate.
        self.assertEqual(clips[still], [("Result", [("Error", "Adding Clip failed")])])
        for path, expected in zip(paths, rates.values()):
            with self.subTest(path=path):
                video = self.stream(clips[path], 0)
                self.assertEqual(video.get("r_frame_rate"), expected)
                self.assertEqual(len(dict(clips[path])["Streams"]), 1)  # no audio samples

    def test_braw_clip_whose_first_frame_cannot_be_read(self):
        self.install(BRAW_LIB)
        broken = self.clip("broken.braw", "BRAW-STANDIN 1", {"fail.Job.ReadFrame": "0x80004005"})
        good = self.braw_clip("good.braw")
        run = self.show(broken, good)
        self.assertEqual(run.code, 0, run.err)
        document = self.described()
        self.assertEqual(document[0][1], [("Result", [("Error", "Impossible to get Source Settings Init Data")])])
        self.assertEqual([key for key, _ in document[1][1]], ["Result", "metadata", "Streams"])

    def test_red_kinds_and_paths_as_listed(self):
        self.install(RED_LIB)
        ne = self.red_clip("ne.R3D", "kind = 4\naudio_samples = 10\n")
        unknown = self.red_clip("other.r3d", "kind = 9\n")
        run = self.show(ne, ne, unknown, os.path.join(self.media, "missing.r3d"))
        self.assertEqual(run.code, 0, run.err)
        document = self.described()
        self.assertEqual([key for key, _ in document][:2], [ne, ne])  # a path listed twice, twice
        clip = document[0][1]
        self.assertEqual((self.stream(clip, 0)["codec_tag"], self.stream(clip, 1)["codec_tag"]), ("r3d ne", "r3d_ne"))
        self.assertEqual(self.stream(clip, 0)["Supported"], 0)
        self.assertEqual(self.stream(document[2][1], 0)["Codec"], "R3D Unknown")
        self.assertEqual(document[3][1], [("Result", [("Error", "Error while loading Clip. Status : 2")])])

    def test_library_in_the_folder_by_identifier(self):
        os.makedirs(self.by_identifier)
        self.install(RED_LIB, folder=self.by_identifier)
        run = self.show(self.red_clip("a.r3d"))
        self.assertEqual(run.code, 0, run.err)

    def test_empty_list_loads_nothing(self):
        for lines in ([], ["", "", ""]):
            with self.subTest(lines=lines):
                run = self.run_wf("-show_metadata", self.media_list(lines, "\r\n"), self.output)
                self.assertEqual((run.code, run.out, run.err), (0, '<<{"progress": 1.0}>>\n', ""))
                self.assertEqual(self.described(), [])

    def test_log_level_form(self):
        self.install(RED_LIB)
        run = self.show(self.red_clip("a.r3d"), args=("-logLevel", "3"))
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(run.out, progress_lines(1))

    def test_library_prints_while_loading_stay_off_standard_output(self):
        self.install(RED_LIB)
        clip = self.red_clip("a.r3d")
        run = self.run_wf("-show_metadata", self.media_list([clip]), self.output, env=self.env(R3D_STANDIN_BANNER="1"))
        self.assertEqual(run.code, 0, run.err)
        # The load is silenced; a clip opened after the first progress line may still print.
        self.assertEqual(run.out.splitlines()[0], '<<{"currentFileIndex": 0,"progress": 0}>>')
        self.assertNotIn("table asked", run.out)


class ShowMetadataFailureTest(ShowMetadataTestCase):
    def assertFailed(self, run, code, err):
        self.assertEqual((run.code, run.err, run.out), (code, err, ""))
        self.assertFalse(os.path.exists(self.output))

    def test_sdk_that_cannot_load(self):
        braw = self.braw_clip("a.braw")
        red = self.red_clip("b.r3d")
        self.assertFailed(self.show(braw), 254, "Impossible to init BMD ! Code Err : 1")
        self.assertFailed(self.show(red), 254, "Impossible to init R3D ! Code Err : 1")

        self.install(BRAW_LIB)
        with open(os.path.join(self.by_name, BRAW_LIB), "ab") as f:
            f.write(b"\0")  # another release of the library
        self.assertFailed(self.show(braw), 254, "Impossible to init BMD ! Code Err : 1")

        shutil.copyfile(os.path.join(STANDIN, BRAW_LIB), os.path.join(self.by_name, RED_LIB))
        self.assertFailed(self.show(red), 254, "Impossible to init R3D ! Code Err : 3")

    def test_list_and_arguments(self):
        self.assertFailed(self.run_wf("-show_metadata", os.path.join(self.home, "missing.txt"), self.output), 255,
                          "Impossible to open Txt Input")
        many = self.media_list(["/m/%d.txt" % i for i in range(10002)])
        self.assertFailed(self.run_wf("-show_metadata", many, self.output), 255, "Too much filepaths in Txt Input")
        self.assertFailed(self.run_wf("-show_metadata", "list"), 2,
                          "Impossible to call command_getInfos with less than 3 parameters")
        self.assertFailed(self.run_wf("-show_metadata", "-logLevel", "2", "list"), 2,
                          "Impossible to call command_getInfos with less than 5 parameters  when logLevel inside")
        run = self.run_wf("-show_metadata", "-logLevel", "abc", "list", self.output)
        self.assertEqual(run.code, 1)

    def test_output_not_written(self):
        self.install(RED_LIB)
        clip = self.red_clip("a.r3d")
        self.output = os.path.join(self.home, "missing", "out.json")
        run = self.show(clip)
        self.assertEqual((run.code, run.out), (253, progress_lines(1)))
        # The output never replaces the media list.
        media_list = self.media_list([clip])
        run = self.run_wf("-show_metadata", media_list, media_list)
        self.assertEqual(run.code, 253)
        with open(media_list) as f:
            self.assertEqual(f.read(), clip + "\n")
