"""-ffluskTool "trim" requests on media generated with the ffmpeg command, checked with ffprobe:
frame mode copies whole groups of pictures byte for byte, sample mode cuts audio to the sample,
timecodes follow the trim start."""
import array
import math
import os
import shutil
import subprocess
import unittest
import wave

from wfe2e import WrenfoldTestCase, ffmpeg, ffprobe

RATE = 48000


def video(size="320x240", rate="25", seconds=4):
    return ["-f", "lavfi", "-i", "testsrc2=size=%s:rate=%s:duration=%s" % (size, rate, seconds)]


# A 50 ms tone at every whole second: its onset shows where the audio of a trim sits in time.
BEEPS = ["-f", "lavfi", "-i",
         "aevalsrc=exprs=if(lt(mod(t\\,1)\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0):s=%d:d=4" % RATE]
# Noise correlates with itself at one lag only, so a cut can be located to the sample.
NOISE = ["-f", "lavfi", "-i",
         "anoisesrc=color=pink:sample_rate=%d:amplitude=0.5:seed=3:duration=3" % RATE]
H264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p"]

# (file name, ffmpeg arguments): the video files of the frame-mode cases, then the audio files.
MEDIA = [
    ("h264_closed.mp4", video() + BEEPS + H264 +
     ["-bf", "2", "-g", "12", "-keyint_min", "12", "-sc_threshold", "0", "-c:a", "aac", "-ac", "1"]),
    # Fixed B-frame runs: the B-frames before each keyframe are coded after it (leading frames).
    ("h264_open.mp4", video() + H264 +
     ["-x264-params", "open-gop=1:keyint=12:min-keyint=12:scenecut=0:bframes=3:b-adapt=0"]),
    ("hevc.mp4", video() + ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params",
                            "log-level=error:keyint=12:min-keyint=12:bframes=2:scenecut=0"]),
    ("mpeg2.mxf", video("720x576", seconds=3) + BEEPS +
     ["-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "5M", "-g", "12", "-bf", "2",
      "-c:a", "pcm_s16le", "-ac", "1", "-shortest"]),
    ("prores.mov", video(seconds=2) + ["-c:v", "prores_ks", "-profile:v", "0"]),
    ("tc.mov", video("160x120", seconds=3) + H264 + ["-g", "12", "-timecode", "01:00:00:00"]),
    ("tc_drop.mov", video("160x120", "30000/1001", 3) + H264 +
     ["-g", "12", "-timecode", "00:00:59;28"]),
    ("aac.m4a", NOISE + ["-c:a", "aac", "-b:a", "128k"]),
    ("mp3.mp3", NOISE + ["-c:a", "libmp3lame", "-b:a", "192k"]),
    ("ac3.mp4", NOISE + ["-c:a", "ac3", "-b:a", "192k"]),
]


def video_packets(path):
    """Video packets in file (decode) order: pts, flags and the MD5 of their data."""
    packets = ffprobe(path, "-select_streams", "v:0", "-show_packets", "-show_data_hash", "MD5",
                    "-show_entries", "packet=pts,dts,flags,data_hash")["packets"]
    return [dict(p, pts=int(p["pts"]), dts=int(p["dts"])) for p in packets]


def stream(path, selector):
    streams = ffprobe(path, "-select_streams", selector, "-show_streams")["streams"]
    return streams[0] if streams else None


def decoded_samples(path):
    """The first audio stream decoded to mono 16-bit samples, as players present it."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1",
                          "-f", "s16le", "-"], check=True, capture_output=True).stdout
    samples = array.array("h")
    samples.frombytes(out)
    return samples


def correlation(source, output, lag, at=4096, count=4096):
    a = output[at:at + count]
    b = source[lag + at:lag + at + count]
    energy = math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))
    return sum(x * y for x, y in zip(a, b)) / energy if energy else 0.0


class FfluskTrimTest(WrenfoldTestCase):
    @classmethod
    def setUpClass(cls):
        cls.media = cls.class_folder("wf-fflusk-trim-")
        for name, args in MEDIA:
            ffmpeg(*args, os.path.join(cls.media, name))
        # A 16-bit ramp: every sample of the first 65536 differs from the others.
        with wave.open(os.path.join(cls.media, "ramp.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(array.array("h", ((i % 65536) - 32768 for i in range(RATE))).tobytes())

    def path(self, name):
        return os.path.join(self.media, name)

    def out(self, name):
        return os.path.join(self.home, name)

    def results(self, requests):
        return [element["Result"] for element in self.run_requests(requests, ordered=False)[1]]

    def run_one(self, request):
        return self.results([request])[0]

    # Frame mode -------------------------------------------------------------------------------

    def frame_request(self, name, **keys):
        return dict(keys, TimeMode="frame", MainStreamIndex=0, InputFile=self.path(name))

    def expected_packets(self, source, start_pts, end_pts):
        """What a stream copy of the kept groups of pictures holds: from the keyframe at
        start_pts on, in file order, without the frames shown before it, up to the first packet
        shown at or after end_pts."""
        first = next(i for i, p in enumerate(source) if p["pts"] == start_pts)
        self.assertIn("K", source[first]["flags"])
        kept = []
        for packet in source[first:]:
            if packet["pts"] < start_pts:
                continue
            if end_pts > 0 and packet["pts"] >= end_pts:
                break
            kept.append(packet["data_hash"])
        return kept

    def check_frame_trims(self, name, start, end, extension):
        source = video_packets(self.path(name))
        display = sorted(p["pts"] for p in source)
        info = self.run_one(dict(self.frame_request(name, action="info"),
                                 StartMainStreamFrameIndex=start, EndMainStreamFrameIndex=end))
        start_pts, end_pts = info["StartMainStreamGopMinPts"], info["EndMainStreamGopMaxPts"]
        # A keyframe at or before the requested start; the requested end is covered.
        self.assertLessEqual(start_pts, display[start])
        self.assertIn("K", next(p for p in source if p["pts"] == start_pts)["flags"])
        self.assertGreater(end_pts, display[end])
        self.assertEqual(display[info["StartMainStreamGopMinFrameIndex"]], start_pts)
        self.assertLessEqual(info["StartMainStreamGopMinFrameIndex"], start)
        self.assertGreaterEqual(info["EndMainStreamGopMaxFrameIndex"], end)

        outputs = {"indices": {"StartMainStreamFrameIndex": start, "EndMainStreamFrameIndex": end},
                   "indices_jumping": {"StartMainStreamFrameIndex": start,
                                       "EndMainStreamFrameIndex": end,
                                       "JumpWhenGettingFramingGOP": 1},
                   "gop_pts": {"StartMainStreamGopMinPts": start_pts,
                               "EndMainStreamGopMaxPts": end_pts}}
        requests = [dict(self.frame_request(name, action="trim"), OutputFile=self.out(o + extension),
                         **keys) for o, keys in outputs.items()]
        results = self.results(requests)
        expected = self.expected_packets(source, start_pts, end_pts)
        for (output, _), result in zip(outputs.items(), results):
            with self.subTest(file=name, request=output):
                self.assertNotIn("Error", result)
                packets = video_packets(self.out(output + extension))
                self.assertEqual([p["data_hash"] for p in packets], expected)
                self.assertIn("K", packets[0]["flags"])
                self.assertEqual(len(packets), info["EndMainStreamGopMaxFrameIndex"] -
                                 info["StartMainStreamGopMinFrameIndex"] + 1)
                self.assertTrue(all(p["dts"] <= p["pts"] for p in packets))
                dts = [p["dts"] for p in packets]
                self.assertEqual(dts, sorted(set(dts)))
        return info

    def test_frame_mode_copies_the_kept_groups_of_pictures_byte_for_byte(self):
        cases = [("h264_closed.mp4", 30, 60, ".mp4"),
                 ("h264_closed.mp4", 5, 40, ".mov"),
                 ("h264_open.mp4", 30, 62, ".mp4"),
                 ("hevc.mp4", 31, 70, ".mp4"),
                 ("mpeg2.mxf", 20, 50, ".mov"),
                 ("prores.mov", 5, 20, ".mov")]
        for name, start, end, extension in cases:
            with self.subTest(file=name, output=extension):
                self.check_frame_trims(name, start, end, extension)

    def test_open_gop_start_among_leading_frames_goes_back_one_group(self):
        source = video_packets(self.path("h264_open.mp4"))
        keys = [p["pts"] for p in source if "K" in p["flags"]]
        display = sorted(p["pts"] for p in source)
        # Frame 23 is shown before keyframe 24 but decoded after it.
        info = self.run_one(dict(self.frame_request("h264_open.mp4", action="info"),
                                 StartMainStreamFrameIndex=23, EndMainStreamFrameIndex=40))
        self.assertEqual(info["StartMainStreamGopMinPts"], keys[1])
        self.assertEqual(info["StartMainStreamGopMinFrameIndex"], display.index(keys[1]))

    def test_audio_of_a_frame_trim_stays_in_sync_with_the_video(self):
        for name, extension in [("h264_closed.mp4", ".mp4"), ("mpeg2.mxf", ".mov")]:
            with self.subTest(file=name):
                output = self.out("sync_" + name + extension)
                info = self.run_one(dict(self.frame_request(name, action="info"),
                                         StartMainStreamFrameIndex=30, EndMainStreamFrameIndex=60))
                result = self.run_one(dict(self.frame_request(name, action="trim"),
                                           OutputFile=output, StartMainStreamFrameIndex=30,
                                           EndMainStreamFrameIndex=60))
                self.assertNotIn("Error", result)
                num, den = map(int, stream(self.path(name), "v:0")["time_base"].split("/"))
                start_seconds = info["StartMainStreamGopMinPts"] * num / den
                samples = decoded_samples(output)
                onset = next(i for i, s in enumerate(samples) if abs(s) > 3000)
                audio, picture = stream(output, "a:0"), stream(output, "v:0")
                shown = float(audio["start_time"]) + onset / RATE - float(picture["start_time"])
                # The first tone after the start, at a whole second of the input.
                self.assertAlmostEqual(shown, math.ceil(start_seconds) - start_seconds,
                                       delta=1024 / RATE)

    def test_timecode_moves_with_the_trim_start(self):
        for name, expected in [("tc.mov", "01:00:00:24"), ("tc_drop.mov", "00:01:00;24")]:
            with self.subTest(file=name):
                output = self.out("tc_" + name)
                result = self.run_one(dict(self.frame_request(name, action="trim"),
                                           OutputFile=output, StartMainStreamFrameIndex=24,
                                           EndMainStreamFrameIndex=48))
                self.assertNotIn("Error", result)
                self.assertEqual(stream(output, "v:0")["tags"]["timecode"], expected)
                self.assertEqual(stream(output, "d:0")["tags"]["timecode"], expected)

    def test_manual_dts_offset_follows_the_output_time_base(self):
        # MXF counts in frames (1/25), MOV much finer: an unscaled offset would put decoding
        # times after presentation times and the muxer would refuse the packets.
        output = self.out("manual.mov")
        result = self.run_one(dict(self.frame_request("mpeg2.mxf", action="trim"),
                                   OutputFile=output, StartMainStreamFrameIndex=24,
                                   EndMainStreamFrameIndex=50, DtsManualWithOffset=-2))
        self.assertNotIn("Error", result)
        packets = video_packets(output)
        step = packets[1]["dts"] - packets[0]["dts"]
        self.assertGreater(step, 1)
        self.assertTrue(all(b["dts"] - a["dts"] == step for a, b in zip(packets, packets[1:])))
        self.assertTrue(all(p["dts"] <= p["pts"] for p in packets))

    def test_frame_mode_refusals(self):
        cases = [
            ({"StartMainStreamGopMinPts": 0, "EndMainStreamGopMaxPts": 0},
             "Neither startTime nor endTime indicates to trim anything."),
            ({}, "Neither StartMainStreamGopMinPts and EndMainStreamGopMaxPts nor "
                 "StartMainStreamFrameIndex and EndMainStreamFrameIndex are set."),
            ({"StartMainStreamFrameIndex": 40, "EndMainStreamFrameIndex": 20},
             "StartMainStreamFrameIndex >= EndMainStreamFrameIndex"),
            ({"StartMainStreamGopMinPts": 5120, "StartMainStreamFrameIndex": 3},
             "StartMainStreamFrameIndex or EndMainStreamFrameIndex can only be set when "
             "StartMainStreamGopMinPts and EndMainStreamGopMaxPts are not set."),
            ({"RemoveAudioStream": 1},
             "Neither StartMainStreamFrameIndex nor EndMainStreamFrameIndex is set to trim "
             "anything."),
            ({"MainStreamIndex": 1, "StartMainStreamFrameIndex": 3},
             "MainStreamIndex 1 is index of a non video stream."),
            ({"MainStreamIndex": 7, "StartMainStreamFrameIndex": 3},
             "MainStreamIndex 7 is out of stream range 2."),
        ]
        requests = [dict(self.frame_request("h264_closed.mp4", action="trim"),
                         OutputFile=self.out("refused%d.mp4" % i), **keys)
                    for i, (keys, _) in enumerate(cases)]
        for i, (result, (_, error)) in enumerate(zip(self.results(requests), cases)):
            with self.subTest(error=error):
                self.assertEqual(result["Error"], error)
                self.assertFalse(os.path.exists(self.out("refused%d.mp4" % i)))

    def test_trim_never_writes_over_its_input(self):
        copy = self.out("same.mp4")
        shutil.copy(self.path("h264_closed.mp4"), copy)
        before = open(copy, "rb").read()
        result = self.run_one(dict(self.frame_request("h264_closed.mp4", action="trim"),
                                   InputFile=copy, OutputFile=copy, StartMainStreamFrameIndex=30,
                                   EndMainStreamFrameIndex=60))
        self.assertIn("Error", result)
        self.assertEqual(open(copy, "rb").read(), before)

    # Sample mode ------------------------------------------------------------------------------

    def sample_request(self, name, **keys):
        return dict(keys, TimeMode="sample", MainStreamIndex=0, InputFile=self.path(name))

    def test_pcm_sample_trim_is_the_exact_source_slice(self):
        first, last = 12345, 40000
        info = self.run_one(dict(self.sample_request("ramp.wav", action="info"),
                                 StartMainStreamSampleIndex=first, EndMainStreamSampleIndex=last))
        self.assertAlmostEqual(info["StartTime"], first / RATE, places=9)
        self.assertAlmostEqual(info["EndTime"], (last + 1) / RATE, places=9)
        outputs = {"by_index.wav": {"StartMainStreamSampleIndex": first,
                                    "EndMainStreamSampleIndex": last},
                   "by_time.wav": {"StartTime": info["StartTime"], "EndTime": info["EndTime"]}}
        results = self.results([dict(self.sample_request("ramp.wav", action="trim"),
                                          OutputFile=self.out(o), **keys)
                                     for o, keys in outputs.items()])
        with wave.open(self.path("ramp.wav")) as w:
            source = w.readframes(w.getnframes())
        for output, result in zip(outputs, results):
            with self.subTest(output=output):
                self.assertNotIn("Error", result)
                with wave.open(self.out(output)) as w:
                    self.assertEqual(w.readframes(w.getnframes()),
                                     source[2 * first:2 * (last + 1)])

    def test_compressed_audio_is_cut_to_the_sample(self):
        start, end = 0.5, 2.0
        cases = [("aac.m4a", 1024), ("mp3.mp3", 1152), ("ac3.mp4", 1536)]
        results = self.results([dict(self.sample_request(name, action="trim"),
                                          OutputFile=self.out("cut_" + name), StartTime=start,
                                          EndTime=end) for name, _ in cases])
        for (name, frame_size), result in zip(cases, results):
            with self.subTest(file=name):
                self.assertNotIn("Error", result)
                source = decoded_samples(self.path(name))
                output = decoded_samples(self.out("cut_" + name))
                self.assertAlmostEqual(len(output), (end - start) * RATE, delta=frame_size)
                # Decoded samples begin at the stream's start time (codec delay).
                first_shown = float(stream(self.path(name), "a:0")["start_time"])
                expected = round((start - first_shown) * RATE)
                lag = max(range(expected - 40, expected + 41),
                          key=lambda l: correlation(source, output, l))
                self.assertGreater(correlation(source, output, lag), 0.9)
                self.assertLessEqual(abs(lag - expected), 1)

    def test_sample_mode_refusals_and_dropped_video(self):
        result = self.run_one(dict(self.sample_request("h264_closed.mp4", action="trim"),
                                   MainStreamIndex=1, OutputFile=self.out("audio_only.m4a"),
                                   StartTime=1.0, EndTime=2.0))
        self.assertNotIn("Error", result)
        self.assertEqual(result["Warning"], "Input file contains video stream 0 which is not "
                                            "supported in the given mode. The stream will be "
                                            "dropped.")
        self.assertIsNone(stream(self.out("audio_only.m4a"), "v"))
        cases = [({"StartTime": 3.0, "EndTime": 2.0}, "startTime > endTime"),
                 ({"StartTime": 0.0, "EndTime": 0.0},
                  "Neither startTime nor endTime indicates to trim anything."),
                 ({"StartMainStreamSampleIndex": 0},
                  "Neither StartMainStreamSampleIndex nor EndMainStreamSampleIndex is set to "
                  "trim anything."),
                 ({"StartTime": 1.0, "EndMainStreamSampleIndex": 5},
                  "StartMainStreamSampleIndex or EndMainStreamSampleIndex can only be set when "
                  "StartTime and EndTime are not set."),
                 ({"StartMainStreamSampleIndex": 10 * RATE},
                  "StartTime was not found for StartMainStreamSampleIndex=%d" % (10 * RATE))]
        results = self.results([dict(self.sample_request("ramp.wav", action="trim"),
                                          OutputFile=self.out("r%d.wav" % i), **keys)
                                     for i, (keys, _) in enumerate(cases)])
        for result, (_, error) in zip(results, cases):
            with self.subTest(error=error):
                self.assertEqual(result["Error"], error)


if __name__ == "__main__":
    unittest.main()
