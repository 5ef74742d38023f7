"""-ffluskTool trims of small committed clips compared byte for byte with the outputs kept in
tests/fixtures/fflusk_golden/golden.json: the SHA-256 of every trimmed file, the response file
and standard error (paths of the run's folder written as "@WORK@", FFmpeg's context addresses
left out) and the exit code. Progress lines depend on timing: only their form is checked. Work on how a trim runs (threads, buffers) must leave every byte as it was. After a
deliberate change of output, WF_GOLDEN_UPDATE=1 rewrites the golden file from the current build.
"""
import hashlib
import json
import os
import re
import shutil

from wfe2e import FIXTURES, WrenfoldTestCase

GOLDEN_DIR = os.path.join(FIXTURES, "fflusk_golden")
GOLDEN_FILE = os.path.join(GOLDEN_DIR, "golden.json")
UPDATE = os.environ.get("WF_GOLDEN_UPDATE") == "1"

# (case, clip, output extension, request keys): 25 frames per second, a group of pictures every
# 12 frames with B-frames. Frame mode on stream 0 unless the keys say otherwise.
CASES = [
    ("aac audio re-encoded in the window", "av_aac.mp4", ".mp4",
     {"StartMainStreamFrameIndex": 13, "EndMainStreamFrameIndex": 37}),
    ("aac from the first frame", "av_aac.mp4", ".mp4",
     {"StartMainStreamFrameIndex": 0, "EndMainStreamFrameIndex": 20}),
    ("pcm audio in a mov", "av_pcm.mov", ".mov",
     {"StartMainStreamFrameIndex": 13, "EndMainStreamFrameIndex": 37}),
    ("video only", "video_only.mp4", ".mp4",
     {"StartMainStreamFrameIndex": 13, "EndMainStreamFrameIndex": 37}),
    # Two audio streams at 48 and 44.1 kHz beside the video.
    ("two aac streams of two rates", "two_audio.mp4", ".mp4",
     {"StartMainStreamFrameIndex": 13, "EndMainStreamFrameIndex": 37}),
    # The audio stream is the main stream; the video is dropped.
    ("sample mode on the aac stream", "av_aac.mp4", ".mp4",
     {"StartMainStreamSampleIndex": 20000, "EndMainStreamSampleIndex": 70000, "TimeMode": "sample",
      "MainStreamIndex": 1}),
]


PROGRESS = re.compile(r'\{\{"currentFileIndex": [0-9]+, "progress": [0-9]+\}\}')


def sha256(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


class FfluskGolden(WrenfoldTestCase):
    def run_case(self, index, clip, extension, keys):
        work = os.path.join(self.home, "work")
        os.makedirs(work, exist_ok=True)
        source = os.path.join(work, clip)
        shutil.copy(os.path.join(GOLDEN_DIR, clip), source)
        output = os.path.join(work, "out%d%s" % (index, extension))
        keys = dict(keys)
        mode = keys.pop("TimeMode", "frame")
        request = dict(keys, action="trim", TimeMode=mode, MainStreamIndex=keys.pop("MainStreamIndex", 0),
                       InputFile=source, OutputFile=output)
        if mode == "frame":
            request["JumpWhenGettingFramingGOP"] = 1
        request_file = os.path.join(work, "request%d.json" % index)
        response_file = os.path.join(work, "response%d.json" % index)
        with open(request_file, "w", encoding="utf-8") as f:
            json.dump({"trims": [request]}, f)
        run = self.run_wf("-ffluskTool", request_file, response_file)

        def normalised(data):
            # FFmpeg names its contexts by address in its own log lines.
            text = data.replace(work.encode(), b"@WORK@").decode("utf-8", "replace")
            return re.sub(r"@ 0x[0-9a-f]+\]", "@ ADDRESS]", text)

        def file_bytes(path):
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        response = file_bytes(response_file)
        trimmed = file_bytes(output)
        return {
            "exit": run.code,
            "progress lines": all(PROGRESS.fullmatch(line) for line in run.out.splitlines()),
            "stderr": normalised(run.err.encode()),
            "response": None if response is None else normalised(response),
            "output": None if trimmed is None else sha256(trimmed),
        }

    def test_trims_match_the_kept_outputs(self):
        actual = {}
        for index, (case, clip, extension, keys) in enumerate(CASES):
            actual[case] = self.run_case(index, clip, extension, keys)
        if UPDATE:
            with open(GOLDEN_FILE, "w", encoding="utf-8") as f:
                json.dump(actual, f, indent=1, sort_keys=True)
                f.write("\n")
            return
        with open(GOLDEN_FILE, encoding="utf-8") as f:
            golden = json.load(f)
        for case, got in actual.items():
            with self.subTest(case=case):
                self.assertIsNotNone(got["output"], got)
                for key in ("exit", "stderr", "progress lines", "response", "output"):
                    self.assertEqual(got[key], golden[case][key], "%s of %s" % (key, case))


if __name__ == "__main__":
    import unittest

    unittest.main()
