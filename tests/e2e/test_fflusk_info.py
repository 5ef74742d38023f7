"""-ffluskTool "info" requests on media generated with the ffmpeg command, checked against ffprobe."""
import os
import unittest

from wfe2e import WrenfoldTestCase, ffmpeg, ffprobe

VIDEO = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"]
AUDIO = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"]
H264 = ["-c:v", "libx264", "-bf", "2", "-g", "12", "-keyint_min", "12", "-sc_threshold", "0",
        "-pix_fmt", "yuv420p"]

# How each test file is made: (file name, ffmpeg arguments between the quiet flags and the output).
MEDIA = [
    ("h264.mp4", VIDEO + AUDIO + H264 + ["-c:a", "aac", "-ac", "2"]),
    ("h264_tc.mov", VIDEO + AUDIO + H264 + ["-c:a", "aac", "-ac", "2", "-timecode", "01:00:00:00"]),
    ("mpeg2.mxf", ["-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=1"] + AUDIO +
     ["-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "5M", "-g", "12", "-bf", "2",
      "-flags", "+ilme+ildct", "-top", "1", "-c:a", "pcm_s16le", "-ac", "2", "-shortest"]),
    ("prores.mov", ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1",
                    "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"]),
    ("dnxhd.mov", ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1",
                   "-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"]),
    ("hevc.mp4", VIDEO + ["-c:v", "libx265", "-x265-params", "log-level=error:keyint=12:bframes=2",
                          "-pix_fmt", "yuv420p"]),
    # Matroska keeps no DTS for the first packets of a stream with B-frames.
    ("avb.mkv", VIDEO + ["-c:v", "libx264", "-bf", "2", "-g", "12"]),
    ("opengop.ts", VIDEO + H264 + ["-x264-params", "open-gop=1"]),
]
# Files cut from the files above: (name, source, ffmpeg arguments between the source and the
# output). A stream copy cut at an open-GOP keyframe starts with B-frames that show before it.
CUTS = [
    ("opengop_cut.mkv", "opengop.ts", ["-ss", "0.6"]),
]

# FFmpeg's codec identifiers of the codecs above (stable numbers of its codec list).
CODEC_IDS = {"none": 0, "mpeg2video": 2, "h264": 27, "hevc": 173, "prores": 147, "dnxhd": 99, "png": 61,
             "aac": 86018, "pcm_s16le": 65536}

FIELD_ORDERS = {"progressive": "Progressive", "tt": "Top field first", "tb": "Top field first",
                "bb": "Bottom field first", "bt": "Bottom field first"}

# Documented member order per stream kind; required members are those always written.
VIDEO_ORDER = ["Supported", "Type", "Index", "Metadata", "r_frame_rate", "avg_frame_rate",
               "nb_frames", "contains_dts_duplicate", "contains_discarded_frames",
               "numberOfStartingBFrames", "duration", "width", "height", "field_order",
               "bits_per_raw_sample", "pixel_format", "stream_aspect_ratio", "codec_aspect_ratio",
               "time_base", "color_range", "color_primaries", "color_space", "color_trc",
               "chroma_location", "profile", "level", "codec_id", "codec_tag", "Codec"]
VIDEO_OPTIONAL = {"contains_dts_duplicate", "contains_discarded_frames", "numberOfStartingBFrames",
                  "bits_per_raw_sample", "pixel_format", "stream_aspect_ratio",
                  "codec_aspect_ratio", "time_base"}
AUDIO_ORDER = ["Supported", "Type", "Index", "Metadata", "CalculatedDuration", "duration",
               "sample_rate", "channels", "bits_per_coded_sample", "channel_layout", "codec_id",
               "codec_tag", "Codec"]
AUDIO_OPTIONAL = {"CalculatedDuration"}
DATA_ORDER = ["Supported", "Type", "Index", "isThumbnailVideoStream", "Metadata", "codec_id",
              "codec_tag", "Codec"]
DATA_OPTIONAL = {"isThumbnailVideoStream", "Codec"}
STREAMS_AND_FORMAT = ("-show_format", "-show_streams")


class FfluskInfoTest(WrenfoldTestCase):
    @classmethod
    def setUpClass(cls):
        cls.media = cls.class_folder("wf-fflusk-media-")
        for name, args in MEDIA:
            ffmpeg(*args, os.path.join(cls.media, name))
        for name, source, args in CUTS:
            ffmpeg(*args, "-i", os.path.join(cls.media, source), "-c", "copy", os.path.join(cls.media, name))
        cover = os.path.join(cls.media, "cover.png")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x64:rate=1", "-frames:v", "1", cover)
        ffmpeg(*AUDIO, "-i", cover, "-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v", "png",
               "-disposition:v:0", "attached_pic", os.path.join(cls.media, "cover.m4a"))
        with open(os.path.join(cls.media, "notes.mov"), "w") as f:
            f.write("these are notes, not media\n" * 20)

    def path(self, name):
        return os.path.join(self.media, name)

    def info(self, name, count_frames=False):
        request = {"action": "info", "InputFile": self.path(name)}
        if count_frames:
            request["EnsureMainStreamFrameNumber"] = 1
        _, responses = self.run_requests([request])
        self.assertEqual(len(responses), 1)
        return responses[0]

    def assertMemberOrder(self, stream, order, optional):
        names = [name for name, _ in stream]
        self.assertEqual(names, [n for n in order if n in names], names)
        self.assertTrue(set(order) - optional <= set(names), set(order) - optional - set(names))

    def check_against_ffprobe(self, name, count_frames=False):
        element = self.info(name, count_frames)
        self.assertEqual(element["Result"], [], element["Result"])
        probe = ffprobe(self.path(name), *STREAMS_AND_FORMAT)
        self.assertEqual(element["FormatName"], probe["format"]["format_name"])
        streams = element["Streams"]
        self.assertEqual(len(streams), len(probe["streams"]))
        for pairs, expected in zip(streams, probe["streams"]):
            stream = dict(pairs)
            with self.subTest(file=name, stream=stream["Index"]):
                self.assertEqual(stream["Index"], expected["index"])
                self.assertEqual(stream["codec_id"], CODEC_IDS[expected.get("codec_name", "none")])
                if not expected["codec_tag_string"].startswith("["):
                    self.assertEqual(stream["codec_tag"], expected["codec_tag_string"])
                picture = expected["codec_type"] == "video" and \
                    not expected["disposition"]["attached_pic"]
                if picture:
                    self.assertMemberOrder(pairs, VIDEO_ORDER, VIDEO_OPTIONAL)
                    self.assertEqual(stream["Type"], "Video")
                    self.assertEqual((stream["width"], stream["height"]),
                                     (expected["width"], expected["height"]))
                    self.assertEqual(stream["pixel_format"], expected["pix_fmt"])
                    self.assertEqual(stream["field_order"],
                                     FIELD_ORDERS.get(expected.get("field_order"), "Unknown"))
                    for rate in ("r_frame_rate", "avg_frame_rate"):
                        rational = dict(stream[rate])
                        self.assertEqual("%d/%d" % (rational["num"], rational["den"]), expected[rate])
                elif expected["codec_type"] == "audio":
                    self.assertMemberOrder(pairs, AUDIO_ORDER, AUDIO_OPTIONAL)
                    self.assertEqual((stream["Type"], stream["Supported"]), ("Audio", 1))
                    self.assertEqual(stream["sample_rate"], int(expected["sample_rate"]))
                    self.assertEqual(stream["channels"], expected["channels"])
                    if "channel_layout" in expected:
                        self.assertEqual(stream["channel_layout"], expected["channel_layout"])
                else:
                    self.assertMemberOrder(pairs, DATA_ORDER, DATA_OPTIONAL)
                    self.assertEqual((stream["Type"], stream["Supported"]), ("Data", 0))
        return element

    def test_each_media_agrees_with_ffprobe(self):
        for name in ["h264.mp4", "h264_tc.mov", "mpeg2.mxf", "prores.mov", "dnxhd.mov", "hevc.mp4",
                     "cover.m4a"]:
            with self.subTest(file=name):
                self.check_against_ffprobe(name)

    def test_counted_frames_equal_the_packets_ffprobe_counts(self):
        for name in ["h264.mp4", "h264_tc.mov", "mpeg2.mxf", "hevc.mp4"]:
            with self.subTest(file=name):
                element = self.check_against_ffprobe(name, count_frames=True)
                probe = ffprobe(self.path(name), *STREAMS_AND_FORMAT, "-count_packets", "-select_streams", "v:0")
                video = dict(element["Streams"][probe["streams"][0]["index"]])
                self.assertEqual(video["nb_frames"], int(probe["streams"][0]["nb_read_packets"]))

    def test_frame_count_scan_flags_dts_duplicates_and_leading_b_frames(self):
        # (file, "contains_dts_duplicate", "numberOfStartingBFrames"); None: member left out.
        cases = [("h264.mp4", None, None),
                 ("avb.mkv", 1, None),
                 ("opengop_cut.mkv", 1, 2),
                 ("mpeg2.mxf", None, None)]
        for name, duplicate, starting in cases:
            with self.subTest(file=name):
                element = self.info(name, count_frames=True)
                self.assertEqual(element["Result"], [], element["Result"])
                video = [dict(s) for s in element["Streams"] if dict(s)["Type"] == "Video"][0]
                self.assertEqual(video.get("contains_dts_duplicate"), duplicate)
                self.assertEqual(video.get("numberOfStartingBFrames"), starting)
                probe = ffprobe(self.path(name), *STREAMS_AND_FORMAT, "-count_packets", "-select_streams", "v:0")
                self.assertEqual(video["nb_frames"], int(probe["streams"][0]["nb_read_packets"]))

    def test_timecode_track_and_cover_art_are_data_streams(self):
        element = self.info("h264_tc.mov")
        kinds = [dict(s)["Type"] for s in element["Streams"]]
        self.assertEqual(sorted(kinds), ["Audio", "Data", "Video"])
        self.assertEqual(dict(element["Metadata"]).get("timecode"), None)
        data = [dict(s) for s in element["Streams"] if dict(s)["Type"] == "Data"][0]
        self.assertEqual(dict(data["Metadata"])["timecode"], "01:00:00:00")
        self.assertEqual(data["codec_tag"], "tmcd")
        self.assertNotIn("Codec", data)  # codec id 0: no codec member

        cover = [dict(s) for s in self.info("cover.m4a")["Streams"]]
        self.assertEqual(cover[1]["isThumbnailVideoStream"], True)
        self.assertEqual(cover[1]["Codec"], "PNG (Portable Network Graphics) image")

    def test_professional_codecs_report_their_encoder_settings(self):
        expected = {"prores.mov": (640, 360, "yuv422p10le", "apch"),
                    "dnxhd.mov": (640, 360, "yuv422p", "AVdh")}
        for name, (width, height, pixel_format, tag) in expected.items():
            with self.subTest(file=name):
                video = dict(self.info(name)["Streams"][0])
                self.assertEqual((video["width"], video["height"], video["pixel_format"],
                                  video["codec_tag"]), (width, height, pixel_format, tag))

    def test_unreadable_inputs_fail_only_their_request(self):
        missing = self.path("missing.mov")
        _, responses = self.run_requests([
            {"action": "info", "InputFile": missing},
            {"action": "info", "InputFile": self.path("notes.mov")},
            {"action": "info", "InputFile": self.media},
            {"action": "info", "InputFile": self.path("h264.mp4")},
        ])
        errors = [dict(r["Result"]).get("Error") for r in responses]
        self.assertEqual(errors[0], "avformat_open_input() on input file " + missing +
                         " AvError: No such file or directory")
        self.assertTrue(errors[1].startswith("avformat_open_input() on input file " +
                                             self.path("notes.mov") + " AvError: "), errors[1])
        self.assertTrue(errors[2].startswith("avformat_open_input() on input file " +
                                             self.media + " AvError: "), errors[2])
        self.assertIsNone(errors[3])
        self.assertIn("Streams", responses[3])
        self.assertNotIn("Streams", responses[0])


if __name__ == "__main__":
    unittest.main()
