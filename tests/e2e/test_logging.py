"""The log file a run leaves behind: header, line columns, rotation, and logging left off."""
import os
import re
import unittest

from wfe2e import WrenfoldTestCase

DASHES = "-" * 68
# microseconds|LEVEL|thread id padded to 5|~cpu (padded to 2)|source unit in 15| function|message
LINE = re.compile(r"^\d+\|(TRACE|DEBUG|INFO|WARN|ERR)\|(\d+ *)\|~(\d+ ?)\|(.{15})\| \w+\|")


class LoggingTest(WrenfoldTestCase):
    def test_start_up_log_has_header_and_columns(self):
        self.write_options("[General]\nlogging=INFO\n")
        run = self.run_wf("-info")
        self.assertEqual(run.code, 0, run.err)
        text = self.read_log("Wrenfold_Desktop.log")
        self.assertNotIn("\r", text)
        lines = text.split("\n")
        self.assertEqual(lines[0], DASHES)
        self.assertRegex(lines[1], r"^Log creation DateTime : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(lines[2:6], ["Host and version : Desktop 3.2.5",
                                      "Wrenfold version 3.2.5 - BUILD 432",
                                      "Architecture : Linux",
                                      "Hardware informations : "])
        for heading in ("     - System : ", "     - OS Version : ", "     - Memory : "):
            self.assertIn(heading, lines)
        self.assertTrue(any(l.startswith("    - Drive ") for l in lines))
        closing = lines.index(DASHES, 1)
        body = [LINE.match(l) for l in lines[closing + 1:] if LINE.match(l)]
        self.assertTrue(body, "no log line after the header")
        for m in body:
            thread = m.group(2)
            self.assertTrue(len(thread) >= 5 and (len(thread) == 5 or thread.isdigit()), thread)
            self.assertRegex(m.group(3), r"^(\d |\d\d+)$")
        self.assertIn("commandLineMana", [m.group(4) for m in body])

    def test_second_start_moves_earlier_content_aside(self):
        self.write_options("[General]\nlogging=INFO\n")
        self.assertEqual(self.run_wf("-info").code, 0)
        first = self.read_log("Wrenfold_Desktop.log")
        self.assertEqual(self.run_wf("-info").code, 0)
        self.assertEqual(self.read_log("Wrenfold_Desktop_lastSession.log"), first)
        self.assertFalse(os.path.exists(self.log_path("Wrenfold_Desktop_lastSession2.log")))

    def test_logging_stays_off_without_an_exact_level_name(self):
        for value in ("info", "DESACTIVATED", "None"):
            with self.subTest(value=value):
                self.write_options("[General]\nlogging=%s\n" % value)
                run = self.run_wf("-info")
                self.assertEqual(run.code, 0, run.err)
                self.assertFalse(os.path.exists(os.path.join(self.app_folder, "Logs")))


if __name__ == "__main__":
    unittest.main()
