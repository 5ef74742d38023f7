import json
import os
import re
import subprocess
import unittest

from wfe2e import WrenfoldTestCase

DRIVE = r'\{"type":"[^"]*","fileSystem":"[^"]*","availableSpace":\d+,"totalSpace":\d+\}'


class InfoTest(WrenfoldTestCase):
    def test_info_prints_version_and_drives_on_one_line(self):
        for args in (["-info"], ["-info", "ignored", "extra"]):
            with self.subTest(args=args):
                run = self.run_wf(*args)
                self.assertEqual(run.code, 0)
                self.assertEqual(run.err, "")
                pattern = r'\{"version":"3\.2\.5","drivesInfos":\{("[^"]+":%s(,"[^"]+":%s)*)?\}\}\n' % (DRIVE, DRIVE)
                self.assertRegex(run.out, "^" + pattern + "$")
                drives = json.loads(run.out)["drivesInfos"]
                self.assertIn("/", drives)
                self.assertGreater(drives["/"]["totalSpace"], 0)

    @staticmethod
    def stat_f(path):
        """(block size, total blocks, free blocks) as the stat tool reports the volume."""
        out = subprocess.run(["stat", "-f", "-c", "%S %b %f", path], capture_output=True, check=True).stdout
        return tuple(int(v) for v in out.split())

    def test_get_drive_infos_answers_framed_record(self):
        before = self.stat_f("/dev/shm")
        run = self.run_wf("-getDriveInfos", "/dev/shm")
        after = self.stat_f("/dev/shm")
        self.assertEqual(run.code, 0)
        self.assertEqual(run.err, "")
        match = re.fullmatch(r'<<\{"type":"RAMDISK","fileSystem":"tmpfs","availableSpace":(\d+),"totalSpace":(\d+)\}>>\n',
                             run.out)
        self.assertIsNotNone(match, run.out)
        available, total = int(match.group(1)), int(match.group(2))
        self.assertEqual(total, before[0] * before[1])
        # /dev/shm is shared with the rest of the machine: its free count may move during the run.
        low, high = sorted((before[0] * before[2], after[0] * after[2]))
        self.assertTrue(low <= available <= high, (low, available, high))

    def test_get_drive_infos_without_path(self):
        run = self.run_wf("-getDriveInfos")
        self.assertEqual(run.code, 2)
        self.assertEqual(run.out, "")
        self.assertEqual(run.err, "Impossible to call command_getDriveInfos with less than 2 parameters")


class DispatchTest(WrenfoldTestCase):
    def test_unknown_switches(self):
        for switch in ("-nope", "-Info", "-readcmdfile", "info", ""):
            with self.subTest(switch=switch):
                run = self.run_wf(switch)
                self.assertEqual(run.code, 255)
                self.assertEqual(run.err, "Command Line not found !")
                self.assertEqual(run.out, "")

    def test_commands_still_to_come_check_their_arguments(self):
        # Commands whose subsystem is not built yet; built ones have their own tests.
        cases = [
            (["-replaceStringByAnother", "a", "b", "c"], 2,
             "Impossible to call command_replaceStringByAnother with less than 5 parameters"),
            (["-quorvane_trim", "in.json"], 2, "Impossible to call command_trimR3D with less than 2 parameters"),
            (["-quorvane_trim", "-logLevel", "2", "in.json"], 2,
             "Impossible to call command_trimR3D with less than 4 parameters  when logLevel inside"),
            (["-quorvane_trim", "-logLevel", "2", "in.json", "out.json"], 255, "Error Reading Json : Not Found"),
            (["-zipLogs"], 0, ""),
        ]
        for args, code, err in cases:
            with self.subTest(args=args):
                run = self.run_wf(*args)
                self.assertEqual((run.code, run.err), (code, err))

    def test_exception_from_a_handler_ends_with_exit_code_1(self):
        self.write_options("[General]\nlogging=INFO\n")
        run = self.run_wf("-quorvane_trim", "-logLevel", "abc", "a", "b")
        self.assertEqual(run.code, 1)
        # The text of the std::invalid_argument that std::stoi throws, then a line feed.
        self.assertEqual(run.err, "stoi\n")
        self.assertIn("End of program - returning resultCode : 1", self.read_log("Wrenfold_quorvane_trim.log"))

    def test_logging_follows_the_command(self):
        self.write_options("[General]\nlogging=INFO\n")
        run = self.run_wf("-info")
        self.assertEqual(run.code, 0)
        desktop = self.read_log("Wrenfold_Desktop.log")
        self.assertIn("Application called with 1 arguments : \n", desktop)
        self.assertIn("-info", desktop)
        info = self.read_log("Wrenfold_info.log")
        self.assertIn("Get General Infos called", info)
        self.assertIn("Returning : " + run.out.strip(), info)
        self.assertIn("End of program - returning resultCode : 0", info)
        self.assertNotIn("End of program", desktop)

    def test_arguments_reach_the_program_as_utf8(self):
        self.write_options("[General]\nlogging=INFO\n")
        folder = os.path.join(self.home, "d\u00e9j\u00e0 vu")
        os.makedirs(folder)
        run = self.run_wf("-getDriveInfos", folder)
        self.assertEqual(run.code, 0)
        self.assertIn("Application called with 2 arguments : \n-getDriveInfos\n" + folder,
                      self.read_log("Wrenfold_Desktop.log"))

    def test_logging_off_writes_no_log(self):
        self.write_options("[General]\nlogging=DESACTIVATED\n")
        self.assertEqual(self.run_wf("-info").code, 0)
        self.assertFalse(os.path.exists(self.log_path("Wrenfold_info.log")))
        self.assertFalse(os.path.exists(self.log_path("Wrenfold_Desktop.log")))


if __name__ == "__main__":
    unittest.main()
