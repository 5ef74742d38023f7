import os
import time
import zipfile

from wfe2e import WrenfoldTestCase, write_file

PANEL_ID = "com.quorvane.wrenfold.panel"


class ZipLogsContentTest(WrenfoldTestCase):
    def test_logging_on_adds_panel_logs_tasks_history_and_media_encoder_tails(self):
        home, app = self.home, self.app_folder
        temp = os.path.join(home, "AppData", "Local", "Temp")
        for name in ["CEP12-PPRO.log", "CEPHtmlEngine12-PPRO-25.0.0-WrenfoldPanel.log",
                     "CEPHtmlEngine12-PPRO-25.0.0-WrenfoldPanel-renderer.log",
                     "CEPHtmlEngine12-PPRO-25.0.0-other.panel.log", "CEP12-AEFT.log", "CEP-PPRO.log",
                     "CEP12-PPRO.LOG"]:
            write_file(os.path.join(temp, name), name.encode())
        write_file(os.path.join(home, "AppData", "Roaming", "Adobe", "Premiere Pro", "24.0", "Plugin Loading.log"),
              b"plugins")
        ame = os.path.join(home, "Documents", "Adobe", "Adobe Media Encoder")
        write_file(os.path.join(ame, "24.0", "AMEEncodingLog.txt"), b"x" * 100 + b"\n" + b"y" * 599899, age_days=29)
        write_file(os.path.join(ame, "23.0", "AMEEncodingLog.txt"), b"old", age_days=31)
        beta = os.path.join(home, "Documents", "Adobe", "Adobe Media Encoder (Beta)", "25.0",
                            "AMEEncodingErrorLog.txt")
        write_file(beta, b"\xff\xfe" + "line\n".encode("utf-16-le") * 60000)
        queue = os.path.join(app, "Queue", "Panel", "A")
        now = time.time()
        for i in range(1, 8):
            main = os.path.join(queue, "t%d_main.json" % i)
            write_file(main, b'{"status": "finished"}')
            os.utime(main, (now - 100 + i, now - 100 + i))
            write_file(os.path.join(queue, "t%d_data.json" % i), b"{}")
        os.makedirs(os.path.join(app, "Logs", "ErrorTasks", "t1"))
        write_file(os.path.join(app, "userOptions.json"), b"{}")
        same = bytes(range(200)) * 10
        write_file(os.path.join(app, "Cache", "a.bin"), same)
        write_file(os.path.join(app, "Logs", "b.log"), same)
        self.write_options("[General]\nlogging=INFO\n")

        run = self.run_wf("-zipLogs", timeout=120)
        self.assertEqual((run.code, run.out, run.err), (0, "", ""))
        folder = os.path.join(app, "Final_Zip_To_Send")
        [archive] = os.listdir(folder)
        with zipfile.ZipFile(os.path.join(folder, archive)) as z:
            names = z.namelist()
            self.assertIsNone(z.testzip())
            history = z.read("Wrenfold_TasksHistory.tsv").decode().splitlines()
            skipped = z.read("Wrenfold_SkippedFiles.txt").decode().splitlines()
            tail = z.read("Adobe Media Encoder (Beta)/25.0/AME_Beta_25.0_AMEEncodingErrorLog.txt").decode()
        root = [n for n in names if "/" not in n]
        self.assertEqual(root, ["Wrenfold_options.ini", "Wrenfold_TasksHistory.tsv",
                                "Wrenfold_SkippedFiles.txt", "userOptions.json"])
        self.assertEqual(len(history), 8)
        self.assertEqual([row.split("\t")[4] for row in history[1:]], ["t%d" % i for i in range(1, 8)])
        self.assertEqual(skipped[1:], ["Logs/b.log (2000 bytes): same bytes as Cache/a.bin"])
        self.assertTrue(tail.startswith("[Wrenfold] Only the end of "))
        self.assertTrue(tail.endswith("line\n"))
        self.assertIn("Adobe Media Encoder/24.0/AME_24.0_AMEEncodingLog.txt", names)
        self.assertFalse([n for n in names if "23.0" in n])
        self.assertIn("Premiere Pro/24.0/Plugin Loading.log", names)
        cep = sorted(n for n in names if n.startswith("Premiere Pro/CEP/") and n != "Premiere Pro/CEP/")
        self.assertEqual(cep, ["Premiere Pro/CEP/CEP12-PPRO.log",
                               "Premiere Pro/CEP/CEPHtmlEngine12-PPRO-25.0.0-WrenfoldPanel-renderer.log",
                               "Premiere Pro/CEP/CEPHtmlEngine12-PPRO-25.0.0-WrenfoldPanel.log"])
        kept = sorted(n for n in names if n.startswith("Queue/A/") and n != "Queue/A/")
        self.assertEqual(kept, sorted("Queue/A/t%d_%s.json" % (i, k) for i in [1, 3, 4, 5, 6, 7]
                                      for k in ("main", "data")))
        with open(os.path.join(app, "ZipLogsTasksSummaryCache.txt")) as f:
            self.assertEqual(len(f.read().splitlines()), 7)
