"""braw_probe against the stand-in Blackmagic RAW library: library search, version test, manager
lifecycle and the trim callbacks, as the media jobs will use them."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

PROBE = os.environ.get("BRAW_PROBE", "braw_probe")
STANDIN_DIR = os.environ.get("BRAW_STANDIN_DIR", "")
LIBRARY = "libBlackmagicRawAPI.so"
PANEL_ID = "com.quorvane.wrenfold.panel"
EXPECTED_SIZE = int(os.environ.get("WF_BRAW_SDK_SIZE", "2605552"))

NOT_FOUND = ("Blackmagic RAW library hasn't been found - Please Reinstall our Software from our website")
BAD_VERSION = ("Blackmagic RAW library has not the good version  - Please Reinstall our Software from our website")
NO_PATH = "This path does not exist - No need to try to create IBlackmagicRawFactory with it"


def clip_text(**values):
    lines = ["BRAW-STANDIN 1"] + ["%s = %s" % (k, v) for k, v in values.items()]
    return "\n".join(lines) + "\n"


def read_settings(path):
    settings = {}
    with open(path) as f:
        for line in f.read().splitlines()[1:]:
            key, _, value = line.partition("=")
            settings[key.strip()] = value.strip()
    return settings


class BrawProbeTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="wf-braw-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.data = os.path.join(self.home, "data")
        app = os.path.join(self.data, "Quorvane", "Wrenfold")
        os.makedirs(app)
        with open(os.path.join(app, "Wrenfold_options.ini"), "w") as f:
            f.write("[General]\nlogging=INFO\n")
        self.log_path = os.path.join(app, "Logs", "Wrenfold_brawProbe.log")
        extensions = os.path.join(self.data, "Quorvane", "CEP", "extensions")
        self.by_id = os.path.join(extensions, PANEL_ID, "ProcessUtils")
        self.by_name = os.path.join(extensions, "WrenfoldPanel", "ProcessUtils")

    def install(self, folder, variant=".", extra_bytes=0, conf=None):
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, LIBRARY)
        shutil.copyfile(os.path.join(STANDIN_DIR, variant, LIBRARY), target)
        if extra_bytes:
            with open(target, "ab") as f:
                f.write(b"\0" * extra_bytes)
        if conf is not None:
            with open(os.path.join(folder, "braw-standin.conf"), "w") as f:
                f.write(conf)
        return target

    def probe(self, *args):
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data)
        proc = subprocess.run([PROBE, *args], capture_output=True, timeout=120, env=env, cwd=self.home)
        lines = [json.loads(line) for line in proc.stdout.decode().splitlines() if line.strip()]
        self.assertTrue(lines, proc.stderr.decode())
        return proc.returncode, lines

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def assert_in_order(self, text, parts):
        position = 0
        for part in parts:
            found = text.find(part, position)
            self.assertNotEqual(found, -1, "missing or out of order: %r" % part)
            position = found + len(part)

    def assert_clean(self, lines):
        stats = lines[-1]["standin"]
        self.assertIsNotNone(stats)
        self.assertEqual(stats, {"liveObjects": 0, "liveResources": 0, "liveJobs": 0, "liveWorkers": 0, "violations": 0})

    def test_library_in_panel_folder_by_name(self):
        self.assertEqual(os.path.getsize(self.install(self.by_name)), EXPECTED_SIZE)
        code, lines = self.probe("init")
        self.assertEqual(code, 0)
        self.assertEqual(lines[0], {"init": 0, "error": ""})
        folder = self.by_name + "/"
        self.assert_in_order(self.log(), [
            NO_PATH, NO_PATH, "Manualyy Loaded DLL success !",
            "Succeeded in creating IBlackmagicRawFactory with this path " + folder,
            "Dll Filesize : %d" % EXPECTED_SIZE,
            "Initializing Pipeline", "-- New Pipeline : CPU", "- Pipeline Infos : \n",
            "    - Instruction set : AVX2\n", "Replacing old pipeline with new one created",
            "Thread : \n    - Count : ", "    - Current Pipeline : CPU\n",
            "Releasing Global Manager", "Releasing BMD Libs Win", "BMD Libs Released"])
        self.assertEqual(self.log().count(NO_PATH), 2)
        self.assert_clean(lines)

    def test_library_in_panel_folder_by_identifier(self):
        self.install(self.by_id)
        code, lines = self.probe("init")
        self.assertEqual(code, 0)
        self.assertEqual(self.log().count(NO_PATH), 1)
        self.assertIn("Succeeded in creating IBlackmagicRawFactory with this path " + self.by_id + "/", self.log())
        self.assert_clean(lines)

    def test_no_library(self):
        code, lines = self.probe("init")
        self.assertEqual(code, 1)
        self.assertEqual(lines[0], {"init": 1, "error": NOT_FOUND})
        self.assertEqual(lines[-1], {"standin": None})
        self.assert_in_order(self.log(), [NO_PATH, NO_PATH, NO_PATH, "qvBRAW_Manager init - Instance BMInit was false",
                                          "Releasing Global Manager", "No need to release BMD Lib, it is null",
                                          "BMD Libs Released"])

    def test_library_one_byte_too_large_fails_the_version_test(self):
        self.install(self.by_name, extra_bytes=1)
        code, lines = self.probe("init")
        self.assertEqual(code, 1)
        self.assertEqual(lines[0]["error"], BAD_VERSION)
        self.assertIn("Dll Filesize : %d" % (EXPECTED_SIZE + 1), self.log())
        self.assertIn("qvBRAW_Manager init - BlackmagicRawAPI seems to be an old version.", self.log())
        self.assert_clean(lines)

    def test_library_others_can_change_is_refused(self):
        for case in ("folder", "file"):
            with self.subTest(case=case):
                target = self.install(self.by_name)
                os.chmod(self.by_name if case == "folder" else target, 0o777)
                code, lines = self.probe("init")
                self.assertEqual(code, 1)
                self.assertEqual(lines[0]["error"], NOT_FOUND)
                refused = "Impossible to load " + os.path.join(self.by_name, LIBRARY) + " : writable by everyone: "
                self.assert_in_order(self.log(), [refused, "Manualyy Loaded DLL Failed !",
                                                  "Failed to create IBlackmagicRawFactory with this path "])
                os.chmod(self.by_name, 0o755)
                os.chmod(target, 0o755)

    @unittest.skipUnless(os.geteuid() == 0, "giving a file to another user needs root")
    def test_library_of_another_user_is_refused(self):
        os.chown(self.install(self.by_name), 65534, 65534)
        code, lines = self.probe("init")
        self.assertEqual(code, 1)
        self.assertIn("neither us nor root", self.log())

    def test_cpu_is_chosen_after_other_pipelines(self):
        self.install(self.by_name, conf="pipelines = cuda,cpub\n")
        code, lines = self.probe("init")
        self.assertEqual(code, 0)
        self.assert_in_order(self.log(), ["-- New Pipeline : CUDA", "-- New Pipeline : CPU",
                                          "    - Pipeline Name : CPU", "    - CUDA : 1\n",
                                          "    - Current Pipeline : CPU\n"])
        self.assert_clean(lines)

    def test_library_without_entry_point_moves_to_next_folder(self):
        self.install(self.by_id, variant="noentry")
        self.install(self.by_name)
        code, lines = self.probe("init")
        self.assertEqual(code, 0)
        self.assert_in_order(self.log(), ["Manualyy Loaded DLL success !",
                                          "Failed to create IBlackmagicRawFactory with this path " + self.by_id,
                                          "Manualyy Loaded DLL success !",
                                          "Succeeded in creating IBlackmagicRawFactory with this path " + self.by_name])
        self.assert_clean(lines)

    def test_null_factory_keeps_its_entry_point_for_later_folders(self):
        self.install(self.by_id, variant="nullfactory")
        self.install(self.by_name)
        code, lines = self.probe("init")
        self.assertEqual(code, 1)
        self.assertEqual(lines[0]["error"], NOT_FOUND)
        log = self.log()
        self.assertEqual(log.count("Manualyy Loaded DLL success !"), 1)
        self.assert_in_order(log, ["Failed to create IBlackmagicRawFactory with this path " + self.by_id,
                                   "Failed to create IBlackmagicRawFactory with this path " + self.by_name])

    def test_trim_second_second_of_a_clip(self):
        self.install(self.by_name)
        clip = os.path.join(self.home, "A001.braw")
        with open(clip, "w") as f:
            f.write(clip_text(frame_rate=24, frame_count=48, start_timecode="01:00:00:00"))
        out = os.path.join(self.home, "A001_trim.braw")
        code, lines = self.probe("trim", clip, out, "24", "24")
        self.assertEqual(code, 0)
        trim = lines[1]
        self.assertEqual(trim["trim"], 0)
        self.assertEqual(trim["mainThreadCalls"], 0)
        self.assertEqual(trim["progress"][-1], 100)
        self.assertEqual(trim["progress"], sorted(trim["progress"]))
        settings = read_settings(out)
        self.assertEqual(settings["frame_count"], "24")
        self.assertEqual(settings["start_timecode"], "01:00:01:00")
        self.assertEqual(settings["source_first"], "24")
        self.assertIn("Callback TrimComplete called", self.log())
        self.assert_clean(lines)

    def test_trim_whose_user_data_cannot_be_read_fails_and_releases_its_job(self):
        self.install(self.by_name)
        clip = os.path.join(self.home, "A002.braw")
        with open(clip, "w") as f:
            f.write(clip_text(frame_count=48) + "fail.Job.GetUserData = E_FAIL\n")
        code, lines = self.probe("trim", clip, os.path.join(self.home, "out.braw"), "0", "10")
        self.assertEqual(code, 0)
        self.assertEqual(lines[1]["trim"], 1)
        self.assertEqual(lines[1]["progress"], [])
        self.assert_clean(lines)

    def test_trim_past_the_end_is_refused_by_the_sdk(self):
        self.install(self.by_name)
        clip = os.path.join(self.home, "A003.braw")
        with open(clip, "w") as f:
            f.write(clip_text(frame_count=48))
        for first, count in (("40", "9"), ("0", "0")):
            with self.subTest(first=first, count=count):
                code, lines = self.probe("trim", clip, os.path.join(self.home, "never.braw"), first, count)
                self.assertEqual(lines[1]["trim"], 0x80000003 - (1 << 32))
                self.assertFalse(os.path.exists(os.path.join(self.home, "never.braw")))
                self.assert_clean(lines)

    def write_clip(self, name, **values):
        path = os.path.join(self.home, name)
        extra = values.pop("extra", "")
        with open(path, "w") as f:
            f.write(clip_text(**values) + extra)
        return path

    def test_clips_are_registered_found_again_and_reloaded(self):
        self.install(self.by_name)
        clip = self.write_clip("A010.braw", width=6144, height=3456, frame_rate=23.976, frame_count=100,
                               start_timecode="01:00:00:00", resolutions="6144x3456:full 3072x1728:half")
        same_file = self.home + "//A010.braw"
        code, lines = self.probe("clips", clip, clip, same_file)
        self.assertEqual(code, 0)
        first, again, other_spelling = lines[1:4]
        self.assertEqual(first["add"], 0)
        self.assertEqual(first["id"], 0)
        self.assertEqual((first["width"], first["height"], first["frameCount"]), (6144, 3456, 100))
        self.assertAlmostEqual(first["frameRate"], 23.976, places=3)
        self.assertEqual(first["resolutions"], ["6144x3456:full", "3072x1728:half"])
        self.assertEqual((first["immersive"], first["fov"]), (False, 180))
        self.assertEqual((again["add"], again["id"]), (0, 0))
        self.assertEqual((other_spelling["add"], other_spelling["id"]), (0, 1))
        self.assert_in_order(self.log(), ["Clip has not been found : need to add it", "Resolutions found : 2",
                                          "New Clip from " + clip + " initialized with ID #0",
                                          "Number of clips in memory : 1", "Closing Clip",
                                          "Clip has been found. ID : 0",
                                          "Clip has been closed and need to be reloaded",
                                          "New Clip from " + same_file + " initialized with ID #1"])
        self.assert_clean(lines)

    def test_a_failed_clip_gives_its_identifier_to_the_next(self):
        self.install(self.by_name)
        zero = self.write_clip("zero.braw", frame_rate=0)
        nan = self.write_clip("nan.braw", frame_rate="nan")
        good = self.write_clip("good.braw")
        code, lines = self.probe("clips", zero, nan, good)
        self.assertEqual([(l["add"], l["id"]) for l in lines[1:4]], [(1, 0), (1, 0), (0, 0)])
        self.assertNotIn("width", lines[1])
        self.assert_in_order(self.log(), ["Error while Opening and Initializing Clip : FrameRate has a weird value : 0.000000",
                                          "Opening clip did not work !",
                                          "FrameRate has a weird value : nan"])
        self.assert_clean(lines)

    def test_size_falls_back_to_the_full_resolution(self):
        self.install(self.by_name)
        clip = self.write_clip("w.braw", width=100, height=50, resolutions="6144x3456:full 3072x1728:half",
                               extra="fail.Clip.GetWidth = E_FAIL\n")
        code, lines = self.probe("clips", clip)
        self.assertEqual((lines[1]["width"], lines[1]["height"]), (6144, 3456))
        self.assert_in_order(self.log(), ["|ERR|", "Impossible to get Width !Unspecified error",
                                          "|WARN|", "Getting Width or Height failed, so we get them using Resolution with Scale Full !"])
        self.assert_clean(lines)

    def test_resolution_checks(self):
        self.install(self.by_name)
        rows = [
            ("two_full.braw", {"resolutions": "6144x3456:full 4096x2160:full"},
             "Scale from Resolution does not return the same Resolution ! SecurityRes : 6144x3456"),
            ("none.braw", {"resolutions": ""}, "Resolutions found : 0"),
            ("recorded.braw", {"resolutions": "6144x3456:full", "recorded_resolutions": "6144x3432:full"},
             "      - recordedRes is different ! 6144x3456"),
        ]
        for name, values, line in rows:
            with self.subTest(name=name):
                code, lines = self.probe("clips", self.write_clip(name, **values))
                self.assertIn(line, self.log())
                self.assert_clean(lines)

    def test_immersive_field_of_view(self):
        self.install(self.by_name)
        for fov, expected in ((179999, 179), (300000, 255)):
            with self.subTest(fov=fov):
                clip = self.write_clip("imm%d.braw" % fov, immersive=1, fov_millideg=fov)
                code, lines = self.probe("clips", clip)
                self.assertEqual((lines[1]["immersive"], lines[1]["fov"]), (True, expected))
                self.assertIn("Clip is Immersive Video", self.log())
                self.assert_clean(lines)

    def test_clip_level_settings(self):
        self.install(self.by_name)
        clip = self.write_clip("S001.braw", width=6144, height=3456, frame_rate=23.976,
                               start_timecode="01:00:00:00", resolutions="6144x3456:full 3072x1728:half",
                               extra="clip.gamt = Rec.709\nclip.gama = Blackmagic Design Video\n"
                                     "clip.tsat = 1.5\nclip.lutm = Embedded\nclip.emln = Look\n")
        code, lines = self.probe("clips", clip)
        line = lines[1]
        self.assertEqual(line["result"], "")
        settings = line["settings"]
        camera = settings["cameraMetadata"]
        self.assertEqual((camera["colorScience"], camera["gamut"], camera["gamma"], camera["lut"]),
                         (5, "Rec.709", "Blackmagic Design Video", "Embedded"))
        self.assertEqual(camera["saturation"], 1.5)
        self.assertEqual(camera["midpoint"], 0.4099999964237213)
        self.assertEqual((settings["timecode"], settings["timecodeFrames"]), ("01:00:00:00", 86400))
        self.assertEqual((settings["embeddedLutAvailable"], settings["sidecarLutAvailable"]), (1, 0))
        presets = settings["gammaControlsPerPreset"]
        self.assertEqual(len(presets), 2)
        self.assertEqual(sorted(presets[0]), ["0", "1", "2", "3"])
        self.assert_clean(lines)

    def test_clip_level_settings_failures(self):
        self.install(self.by_name)
        gammas17 = "|".join("Gamma %d" % i for i in range(17))
        rows = [
            ("cs3", "clip.csgn.list = 3|4|5\n", "BM Color Science List Size error", None),
            ("g17", "clip.gama.list = %s\nclip.gama = Gamma 3\n" % gammas17, "", None),
            ("g18", "clip.gama.list = %s|Gamma 17\n" % gammas17, "BM Gamma List Size error",
             "Gamma list length is superior to the max length allowed. Length : 18"),
            ("contrast", "clip.tcon.range = 0..2\n", "BM Constrast Range different than usual : [0.000000 - 2.000000", None),
            ("vbl", "clip.tvbl.readonly = 1\n",
             "Video BlackLvl is Read Only for this clip - We didn't know it could happen and that would need to be handled !", None),
            ("hlry", "clip.hlry.readonly = 1\n", "", None),
            ("gamut_vt", "clip.gamt.vt = 6\n", "Impossible to get Gamut from BM", None),
        ]
        for name, extra, result, log_line in rows:
            with self.subTest(name=name):
                code, lines = self.probe("clips", self.write_clip(name + ".braw", extra=extra))
                self.assertEqual(lines[1]["result"], result)
                self.assertEqual(lines[1]["settings"] is None, result != "")
                if log_line:
                    self.assertIn(log_line, self.log())
                if name == "hlry":
                    self.assertEqual(lines[1]["settings"]["highlightRecoveryIsReadOnly"], 1)
                    self.assertEqual(lines[1]["settings"]["cameraMetadata"]["highlightRecovery"], 1)
                self.assert_clean(lines)

    def test_long_gamma_name_is_cut_at_a_character(self):
        self.install(self.by_name)
        name = "g" * 63 + "\u00e9" + "12345"
        clip = self.write_clip("long.braw", extra="clip.gama = %s\n" % name)
        code, lines = self.probe("clips", clip)
        self.assertEqual(lines[1]["settings"]["cameraMetadata"]["gamma"], "g" * 63)
        self.assert_clean(lines)

    def test_failed_tone_curve_leaves_one_preset_invalid(self):
        self.install(self.by_name, conf="fail.ToneCurve.GetToneCurve@Blackmagic Design Video = E_FAIL x1\n")
        code, lines = self.probe("clips", self.write_clip("tc.braw"))
        presets = lines[1]["settings"]["gammaControlsPerPreset"]
        self.assertEqual(sorted(presets[0]), ["0", "2", "3"])
        self.assertEqual(sorted(presets[1]), ["0", "1", "2", "3"])
        self.assert_clean(lines)

    def frames(self, *args):
        code, lines = self.probe("frames", *args)
        self.assertEqual(code, 0)
        self.assert_clean(lines)
        return lines[1:-1]

    def test_frames_in_the_sdk_layout_go_straight_into_the_final_image(self):
        self.install(self.by_name)
        clip = self.write_clip("f.braw", extra="width = 64\nheight = 32\nframe_count = 8\n")
        frames = self.frames(clip, "0", "6", "BGRA_8_LOW")
        self.assertEqual([f["frame"] for f in frames], list(range(6)))
        for f in frames:
            self.assertEqual((f["sync"], f["errorKind"], f["error"]), (0, 0, ""))
            self.assertEqual(f["hash"], f["rawHash"])
        self.assertEqual(len({f["hash"] for f in frames}), 6)
        self.assertEqual(self.log().count("Final Buffer has been filled by BMD directly !"), 6)
        # One request re-armed frame after frame gives the same images.
        self.assertEqual([f["hash"] for f in self.frames(clip, "0", "6", "BGRA_8_LOW", "--reuse")],
                         [f["hash"] for f in frames])
        self.assertEqual(self.log().count("New m_bitStream Buff"), 1)

    def test_frames_converted_to_argb_shift_the_sdk_bytes_behind_an_alpha(self):
        self.install(self.by_name)
        clip = self.write_clip("f.braw", extra="width = 64\nheight = 32\nframe_count = 8\n")
        out = os.path.join(self.home, "out")
        os.makedirs(out)
        frames = self.frames(clip, "0", "6", "ARGB_8_UP", "--out", out)
        for f in frames:
            with open(os.path.join(out, "final_%d.bin" % f["frame"]), "rb") as final, \
                    open(os.path.join(out, "raw_%d.bin" % f["frame"]), "rb") as raw:
                final_bytes, raw_bytes = final.read(), raw.read()
            self.assertEqual(len(final_bytes), 64 * 32 * 4)
            self.assertEqual(final_bytes, b"\xff" + raw_bytes[:-1])
        self.assertEqual(self.log().count("Final Buffer to Copy ! PXAL: 12 RB:256 W:64 PX: ARGB_8_UP"), 6)
        self.assertEqual([f["hash"] for f in self.frames(clip, "0", "6", "ARGB_8_UP", "--reuse")],
                         [f["hash"] for f in frames])

    def test_frame_read_still_running_after_failed_flushes_is_cancelled_at_release(self):
        self.install(self.by_name, conf="fail.Codec.FlushJobs = 0x80004005 x2\nhold.read = flush\n")
        clip = self.write_clip("f.braw", extra="width = 64\nheight = 32\n")
        frames = self.frames(clip, "0", "1", "BGRA_8_LOW")
        self.assertEqual(frames[0]["sync"], 1)
        self.assertIsNone(frames[0]["hash"])
        self.assert_in_order(self.log(), ["Impossible to Flush Jobs ! Unspecified error",
                                          "Request not finished after FlushJobs!", "Releasing Global Manager",
                                          "Cancelled Request !", "BMD Libs Released"])

    def test_frame_errors_and_unknown_formats(self):
        self.install(self.by_name, conf="null.Job.ReadFrame = 1\n")
        clip = self.write_clip("f.braw", extra="width = 64\nheight = 32\n")
        frames = self.frames(clip, "2", "1", "ARGB_8_UP")
        self.assertEqual(frames[0]["errorKind"], 6)
        self.assertEqual(frames[0]["error"], "(6) ReadComplete called with error code - Unspecified error")
        self.assertIsNone(frames[0]["rawHash"])
        code, lines = self.probe("frames", clip, "0", "1", "ARGB_16_LOW")
        self.assertEqual(lines[1]["setup"], "Unknown BM Pixel format")
        self.assert_clean(lines)

    FIRST_FRAME_ERROR = "Error happened ! Impossible to call initClipSourceSettingsInitData !"
    FIRST_FRAME_CLIP = ("frame_rate = 24\nstart_timecode = 01:00:00:00\nframe.fiso = 1600\n"
                        "frame.fiso.list = 200|400|800|1600|3200|6400\nframe.wbkv = 4300\nframe.wbtn = -12\n"
                        "frame.wbtn.readonly = 1\nframe.expo = 0.5\n")

    def test_first_frame_completes_the_clip_settings(self):
        self.install(self.by_name)
        clip = self.write_clip("ff.braw", extra=self.FIRST_FRAME_CLIP)
        code, lines = self.probe("clips", "--first-frame", clip, clip)
        for line in lines[1:3]:
            self.assertEqual(line["result"], "")
            settings = line["settings"]
            self.assertEqual(settings["isoList"], [200, 400, 800, 1600, 3200, 6400])
            self.assertEqual(settings["tintIsReadOnly"], 1)
            self.assertEqual(settings["timecode"], "01:00:00:00")
            self.assertEqual(settings["timecodeFrames"], 86400)
            camera = settings["cameraMetadata"]
            self.assertEqual((camera["iso"], camera["colorTemp"], camera["tint"], camera["exposure"]),
                             (1600, 4300, -12, 0.5))
            self.assertEqual((camera["gamma"], camera["colorScience"]), ("Blackmagic Design Film", 5))
        self.assertEqual(lines[1]["settings"], lines[2]["settings"])
        log = self.log()
        self.assertEqual(log.count("Processing the first frame to get Infos"), 2)
        self.assert_in_order(log, ["Processing the first frame to get Infos", "Submitting Job", "ReadComplete  dt ",
                                   "Removed Queue, sizes 1,0", "Processing First Frame done",
                                   "Initializing ClipSourceSettingsInitData done !"])
        submit = [l for l in log.splitlines() if "Submitting Job" in l][0]
        read = [l for l in log.splitlines() if "ReadComplete  dt " in l][0]
        self.assertNotEqual(submit.split("|")[2], read.split("|")[2])  # the read ends on an SDK thread
        self.assert_clean(lines)

    def test_first_frame_failures(self):
        rows = [
            ("isos30", "frame.fiso.list = %s\n" % "|".join(str(100 * i) for i in range(1, 31)), "", None),
            ("isos31", "frame.fiso.list = %s\n" % "|".join(str(100 * i) for i in range(1, 32)),
             self.FIRST_FRAME_ERROR, "(2) getFrameInfosFromBM BM ISO List Size error"),
            ("temp", "frame.wbkv.range = 2500..10000\n", self.FIRST_FRAME_ERROR,
             "(2) getFrameInfosFromBM BM ColorTemp Range different than usual : [2500 - 10000\n"),
            ("expo", "frame.expo.readonly = 1\n", self.FIRST_FRAME_ERROR,
             "(2) getFrameInfosFromBM Exposure is Read Only for this clip - We didn't know it could happen and "
             "that would need to be handled !"),
            ("size", "fail.ClipEx.GetBitStreamSizeBytes@0 = 0x80004005\n", self.FIRST_FRAME_ERROR,
             "(1) Frame seems to be corrupted\n"),
            ("param", "fail.ClipEx.GetBitStreamSizeBytes@0 = 0x80070057\n", self.FIRST_FRAME_ERROR,
             "(1) Frame seems to be corrupted - The parameter is incorrect.\n"),
            ("noframe", "null.Job.ReadFrame = 1\n", self.FIRST_FRAME_ERROR,
             "(6) ReadComplete called with error code - "),
        ]
        self.install(self.by_name)
        for name, extra, result, line in rows:
            with self.subTest(name=name):
                clip = self.write_clip(name + ".braw", extra=extra)
                code, lines = self.probe("clips", "--first-frame", clip)
                self.assertEqual(lines[1]["result"], result)
                # A clip whose first frame failed keeps no record: the next call reads again.
                self.assertEqual(lines[1]["settings"] is None, result != "")
                if line:
                    self.assertIn(line, self.log())
                self.assert_clean(lines)


if __name__ == "__main__":
    unittest.main()
