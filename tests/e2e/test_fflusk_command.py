"""-ffluskTool: arguments, the request-file check, request errors, progress lines."""
import os
import re
import unittest

from wfe2e import WrenfoldTestCase, ffmpeg, read_responses, write_json

PROGRESS_LINE = re.compile(r'^\{\{"currentFileIndex": (\d+), "progress": (\d+)\}\}$')


class FfluskCommandTest(WrenfoldTestCase):
    def write_request(self, content):
        return write_json(os.path.join(self.home, "req.json"), content)

    def response_path(self):
        return os.path.join(self.home, "resp.json")

    def read_response(self, path=None):
        return read_responses(path or self.response_path())

    def test_one_argument_exits_with_2(self):
        run = self.run_wf("-ffluskTool", self.write_request({"trims": []}))
        self.assertEqual(run.code, 2)
        self.assertEqual(run.err, "Impossible to call command_ffluskTool with less than 2 parameters")
        self.assertEqual(run.out, "")

    def test_rejected_request_files_exit_with_123_silently(self):
        cases = [
            {"TrimRequests": [{"action": "info"}]},
            {"trims": [{"action": 1}]},
            {"trims": [{"action": "info"}, 7]},
            ["not", "an", "object"],
            '{"trims": [',
        ]
        for content in cases:
            with self.subTest(request=content):
                run = self.run_wf("-ffluskTool", self.write_request(content), self.response_path())
                self.assertEqual((run.code, run.err, run.out), (123, "", ""))
                self.assertFalse(os.path.exists(self.response_path()))

    def test_request_errors_are_written_to_the_response(self):
        missing = os.path.join(self.home, "missing.mov")
        request = self.write_request({"trims": [
            {"action": "info", "InputFile": missing},
            {"action": "trim", "InputFile": missing, "OutputFile": os.path.join(self.home, "o.mov")},
            {"action": "rewind", "InputFile": missing},
        ]})
        run = self.run_wf("-ffluskTool", request, self.response_path())
        self.assertEqual(run.code, 0)
        responses = self.read_response()
        self.assertEqual([[name for name, _ in r["Result"]] for r in responses],
                         [["Error"], ["Error"], ["Error"]])
        errors = [dict(r["Result"])["Error"] for r in responses]
        self.assertEqual(errors, [
            "avformat_open_input() on input file " + missing + " AvError: No such file or directory",
            "initializeParameters on Trimmer base Class",
            "Unknown action: rewind",
        ])
        self.assertEqual(dict(responses[0]["Request"])["InputFile"], missing)
        self.assertFalse(os.path.exists(os.path.join(self.home, "o.mov")))
        # The tool's lines go to FFmpeg's log on standard error.
        self.assertIn(" AvError: ", run.err)

    def test_output_json_file_in_the_request_wins(self):
        named = os.path.join(self.home, "named.json")
        request = self.write_request({"OutputJsonFile": named, "trims": [{"action": "x"}]})
        run = self.run_wf("-ffluskTool", request, self.response_path())
        self.assertEqual(run.code, 0)
        self.assertFalse(os.path.exists(self.response_path()))
        self.assertEqual(dict(self.read_response(named)[0]["Result"])["Error"], "Unknown action: x")

    def test_progress_lines_end_at_100(self):
        media = os.path.join(self.home, "clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", media)
        requests = [{"action": "info", "InputFile": media, "EnsureMainStreamFrameNumber": 1}] * 3
        run = self.run_wf("-ffluskTool", self.write_request({"trims": requests}), self.response_path())
        self.assertEqual(run.code, 0)
        lines = run.out.splitlines()
        self.assertTrue(lines)
        parsed = []
        for line in lines:
            match = PROGRESS_LINE.match(line)
            self.assertIsNotNone(match, line)
            parsed.append((int(match.group(1)), int(match.group(2))))
        # The last request's own 100 counts as the final line; otherwise the run adds one.
        self.assertEqual(parsed[-1][1], 100)
        self.assertIn(parsed[-1][0], (2, 3))
        self.assertEqual(parsed, sorted(parsed))
        self.assertTrue(all(0 <= p <= 100 for _, p in parsed))
        self.assertEqual(len(self.read_response()), 3)


if __name__ == "__main__":
    unittest.main()
