import os
import unittest

from wfe2e import WrenfoldTestCase


class CommandFileTest(WrenfoldTestCase):
    @property
    def command_file(self):
        # The panel writes it beside the cache folder, its name glued to "Cache".
        return os.path.join(self.app_folder, "CacheWrenfold_CmdFile.txt")

    def write_command_file(self, data):
        os.makedirs(self.app_folder, exist_ok=True)
        with open(self.command_file, "wb") as f:
            f.write(data)

    def test_runs_the_arguments_of_the_file_and_deletes_it(self):
        self.write_options("[General]\nlogging=INFO\n")
        # Windows line ends, the path split over two lines, a trailing comma.
        self.write_command_file(b"-getDriveInfos,/dev/\r\nshm,\r\n")
        run = self.run_wf("-readCmdFile", "dropped")
        self.assertEqual(run.code, 0, run.err)
        self.assertRegex(run.out, r'^<<\{"type":"RAMDISK","fileSystem":"tmpfs",.*\}>>\n$')
        self.assertFalse(os.path.exists(self.command_file))
        desktop = self.read_log("Wrenfold_Desktop.log")
        # The command file is read by the dispatcher: its lines carry the dispatcher's name.
        self.assertRegex(desktop, r"\| processFromCommandLine\|There Should be only one line in argsCmdFile ! "
                                  r"Line Number : 2\n")
        self.assertIn("| processFromCommandLine|Got 3 arguments in ArgsCmdFile : \n-getDriveInfos\n/dev/shm\n",
                      desktop)

    def test_a_file_that_is_not_utf8_or_holds_a_nul_runs_nothing(self):
        """Split there, the arguments would end at the byte and the command would run on another
        path ("/dev/shm" for the NUL's row): the file is refused whole and stays."""
        self.write_options("[General]\nlogging=INFO\n")
        out = os.path.join(self.home, "out")
        cases = [
            ("not UTF-8", b"-getDriveInfos," + out.encode() + b"\xff.json", "The readCmdFile is not valid UTF-8 : "),
            ("a NUL", b"-getDriveInfos,/dev/shm\x00/elsewhere", "The readCmdFile holds a NUL : "),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                self.write_command_file(data)
                run = self.run_wf("-readCmdFile")
                self.assertEqual((run.code, run.out, run.err), (255, "", ""))
                self.assertTrue(os.path.exists(self.command_file))
                desktop = self.read_log("Wrenfold_Desktop.log")
                self.assertIn("| processFromCommandLine|" + reason + self.command_file + "\n", desktop)
                self.assertIn("| processFromCommandLine|Impossible to open the readCmdFile stream\n", desktop)

    def test_nothing_to_run(self):
        cases = [
            ("missing file", None, ""),
            ("empty file", b"", ""),
            ("file naming itself", b"-readCmdFile", "Command Line not found !"),
            ("unknown switch", b"-nope,a", "Command Line not found !"),
        ]
        for name, data, err in cases:
            with self.subTest(name):
                if data is not None:
                    self.write_command_file(data)
                run = self.run_wf("-readCmdFile")
                self.assertEqual((run.code, run.out, run.err), (255, "", err))
                self.assertFalse(os.path.exists(self.command_file))

    def test_a_link_is_neither_run_nor_removed(self):
        target = os.path.join(self.home, "elsewhere.txt")
        with open(target, "w") as f:
            f.write("-info")
        os.makedirs(self.app_folder, exist_ok=True)
        os.symlink(target, self.command_file)
        run = self.run_wf("-readCmdFile")
        self.assertEqual((run.code, run.out, run.err), (255, "", ""))
        self.assertTrue(os.path.islink(self.command_file))

    def test_without_a_home_nothing_is_opened(self):
        env = self.env(HOME=os.path.join(self.home, "missing"), XDG_DATA_HOME="")
        run = self.run_wf("-readCmdFile", env=env)
        self.assertEqual(run.code, 255)
        self.assertEqual(run.out, "")


if __name__ == "__main__":
    unittest.main()
