import json
import re
import os
import struct
import zipfile

from crash_reports_support import crash_dump, envelope
from wfe2e import WrenfoldTestCase, write_file


MODULES = [(0x140000000, 0x1000000, "C:\\Program Files\\Adobe\\Adobe Premiere Pro 2025\\Adobe Premiere Pro.exe"),
           (0x7FF800000000, 0x200000, "C:\\Windows\\System32\\ntdll.dll")]
DAMAGED = "Minidump cut short or damaged, summary of what lies inside"
STACK = b"".join(struct.pack("<Q", v) for v in (0x140000010, 0x99, 0x7FF800000020))


class ZipLogsCrashReportsTest(WrenfoldTestCase):
    def test_crash_summaries_and_windows_reports_go_into_the_archive(self):
        home = self.home
        dump = crash_dump(MODULES, STACK)
        db = os.path.join(home, "AppData", "Local", "Temp", "Adobe", "Premiere Pro", "25.0", "SentryIO-db")
        write_file(os.path.join(db, "last_crash"), b"2026-12-01", age_days=10)
        event = {"event_id": "e1", "user": {"id": "someone"}, "tags": {"personGUID": "p-1", "os": "Windows"}}
        write_file(os.path.join(db, "completed", "a.envelope"), envelope(event, dump), age_days=1)
        write_file(os.path.join(db, "pending", "b.dmp"), dump, age_days=2)
        write_file(os.path.join(db, "pending", "c.DMP"), dump, age_days=1)
        write_file(os.path.join(db, "pending", "d.dmp"), dump, age_days=31)
        write_file(os.path.join(db, "pending", "g.dmp"), b"MDMX" + bytes(100), age_days=1)
        os.symlink(os.path.join(db, "pending", "b.dmp"), os.path.join(db, "pending", "e.dmp"))
        lower = os.path.join(home, "AppData", "Local", "Temp", "Adobe", "premiere pro 2025", "25.0", "SentryIO-db")
        write_file(os.path.join(lower, "last_crash"), b"x", age_days=1)
        write_file(os.path.join(lower, "h.dmp"), dump, age_days=1)

        archive = os.path.join(home, "AppData", "Local", "Microsoft", "Windows", "WER", "ReportArchive")
        for name in ["AppCrash_Adobe Premiere P_7a1b2c_cab_1", "appcrash_Adobe Premiere P_2", "AppCrash_Photoshop.exe_3"]:
            write_file(os.path.join(archive, name, "Report.wer"), b"Version=1\r\nEventType=APPCRASH\r\n", age_days=1)
            write_file(os.path.join(archive, name, "memory.hdmp"), b"raw dump")
        program_data = os.path.join(home, "ProgramData")
        queue = os.path.join(program_data, "Microsoft", "Windows", "WER", "ReportQueue", "AppHang_Wrenfold.exe_4")
        write_file(os.path.join(queue, "Report.wer"), b"Version=1\r\nEventType=AppHangB1\r\n", age_days=3)
        self.write_options("[General]\nlogging=INFO\n")

        run = self.run_wf("-zipLogs", timeout=120, env=self.env(ProgramData=program_data))
        self.assertEqual((run.code, run.out, run.err), (0, "", ""))
        folder = os.path.join(self.app_folder, "Final_Zip_To_Send")
        [name] = os.listdir(folder)
        with zipfile.ZipFile(os.path.join(folder, name)) as z:
            self.assertIsNone(z.testzip())
            names = z.namelist()
            files = {n: z.read(n) for n in names if not n.endswith("/")}
        crash = sorted(n for n in files if n.startswith("Adobe_CrashReports/"))
        self.assertEqual(crash, ["Adobe_CrashReports/Premiere Pro 25.0/a_event.json",
                                 "Adobe_CrashReports/Premiere Pro 25.0/a_minidump.txt",
                                 "Adobe_CrashReports/Premiere Pro 25.0/b_minidump.txt",
                                 "Adobe_CrashReports/Premiere Pro 25.0/last_crash"])
        cleaned = json.loads(files["Adobe_CrashReports/Premiere Pro 25.0/a_event.json"])
        self.assertEqual(cleaned, {"event_id": "e1", "tags": {"os": "Windows"}})
        summary = files["Adobe_CrashReports/Premiere Pro 25.0/b_minidump.txt"].decode()
        self.assertEqual(summary, files["Adobe_CrashReports/Premiere Pro 25.0/a_minidump.txt"].decode())
        self.assertIn("Crashing thread: 4242\nException code: 0xc0000005 (access violation)\n"
                      "Exception address: 0x140001234 Adobe Premiere Pro.exe+0x1234\n", summary)
        self.assertIn("  Adobe Premiere Pro.exe+0x10\n  ntdll.dll+0x20\n\nLoaded modules (2):\n", summary)
        reports = sorted(n for n in files if n.startswith("OS_CrashReports/"))
        self.assertEqual(reports, ["OS_CrashReports/AppCrash_Adobe Premiere P_7a1b2c_cab_1/Report.wer",
                                   "OS_CrashReports/AppHang_Wrenfold.exe_4/Report.wer"])
        raw = [n for n in names if n.endswith((".dmp", ".DMP", ".envelope", ".hdmp"))]
        self.assertEqual(raw, [])
        log = files["Logs/Wrenfold_zipLogs.log"].decode()
        self.assertRegex(log, r"\|WARN\|[^\n]*\| addLogZipExtras\|Impossible to export the crash and hang events : "
                              r"EvtQuery failed on the Application event log, error 50\n")
        self.assertRegex(log, r"\|WARN\|[^\n]*\| collectAdobeCrashReports\|Crash report left out, not a minidump : "
                         + re.escape(os.path.join(db, "pending", "g.dmp")) + "\n")
        self.assertNotIn("Windows_AppCrashAndHangEvents.txt", " ".join(names))

    def test_damaged_reports_are_left_out_or_summarised_with_a_warning(self):
        dump = crash_dump([(0x140000000, 0x1000000, "C:\\Adobe\\Adobe Premiere Pro.exe")],
                          struct.pack("<Q", 0x140000010))
        garbled = bytearray(dump)
        for offset in range(8, len(garbled), 7):
            garbled[offset] ^= 0xA5
        event = {"event_id": "e2"}
        cases = [
            # name, content, the files it gives in the archive, its warning
            ("cut.dmp", dump[:len(dump) // 2], ["cut_minidump.txt"], DAMAGED),
            ("garbled.dmp", bytes(garbled), ["garbled_minidump.txt"], DAMAGED),
            ("header.dmp", dump[:32], ["header_minidump.txt"], DAMAGED),
            ("empty.dmp", b"", [], "Crash report left out, not a minidump"),
            ("text.dmp", b"MDMX not a dump" * 10, [], "Crash report left out, not a minidump"),
            ("nolf.envelope", b"{}", [], "Crash report left out, no event in it"),
            ("noevent.envelope", envelope(None, dump), [], "Crash report left out, no event in it"),
            ("badjson.envelope", b"{}\n{\"type\":\"event\"\n{}\n", [], "Crash report left out, no event in it"),
            ("cutattachment.envelope", envelope(event, dump)[:-100], ["cutattachment_event.json"], None),
            ("deep.envelope", b"{}\n{\"type\":\"event\"}\n" + b"[" * 100000 + b"\n", [],
             "Crash report left out, no event in it"),
            ("huge.envelope", b'{}\n{"type":"event","length":18446744073709551615}\n{}\n', [],
             "Crash report left out, no event in it"),
        ]
        db = os.path.join(self.home, "AppData", "Local", "Temp", "Adobe", "Premiere Pro", "24.0", "SentryIO-db")
        for age, (name, content, _, _) in enumerate(cases):
            write_file(os.path.join(db, name), content, age_days=(60 + age) / 86400)
        os.mkfifo(os.path.join(db, "fifo.dmp"))
        self.write_options("[General]\nlogging=INFO\n")

        run = self.run_wf("-zipLogs", timeout=120)
        self.assertEqual((run.code, run.out, run.err), (0, "", ""))
        folder = os.path.join(self.app_folder, "Final_Zip_To_Send")
        [archive] = os.listdir(folder)
        with zipfile.ZipFile(os.path.join(folder, archive)) as z:
            names = z.namelist()
            log = z.read("Logs/Wrenfold_zipLogs.log").decode()
        prefix = "Adobe_CrashReports/Premiere Pro 24.0/"
        written = sorted(n[len(prefix):] for n in names if n.startswith(prefix) and n != prefix)
        self.assertEqual(written, sorted(entry for case in cases for entry in case[2]))
        for name, _, _, warning in cases:
            line = re.search(r"\|WARN\|[^\n]*\| collectAdobeCrashReports\|([^\n]*) : " +
                             re.escape(os.path.join(db, name)) + "\n", log)
            self.assertEqual(line.group(1) if line else None, warning, name)
