"""The settings window under a private X server: where it opens, what its Settings page shows and
saves, its keys, the About page, "Open Logs folder", the panel's start and a start without a
display. Fake dbus-send and xdg-open on PATH record what the window asks the desktop to show."""
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

from wfe2e import BIN, WrenfoldTestCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from xvfb import (PrivateXServer, Screen, START_TIMEOUT, mapped_window, stop_group, wait_until,  # noqa: E402
                  window_manager_ready, xdotool)

SCREEN = (1280, 1024)
TITLE = "^Wrenfold 3.2.5$"
BACKGROUND = 40
FAKE_TOOL = """#!/bin/sh
printf '%s\\n' "$@" >> "$0.calls"
"""


def options_text(logging, disable=False, bypass=False, reduce=False):
    flag = {True: "true", False: "false"}
    return ("[General]\nlogging = %s\ndisableAutoUpdate = %s\nbypassDiskSecurity = %s\nreduceMemoryUsage = %s\n"
            % (logging, flag[disable], flag[bypass], flag[reduce]))


class Window:
    """One running settings window and what can be found on it."""

    def __init__(self, test, *args, extra_env=None):
        self.test = test
        self.env = test.gui_env(**(extra_env or {}))
        xdotool(self.env, "mousemove", str(SCREEN[0] - 5), str(SCREEN[1] - 5))
        # A file, not a pipe: nobody reads while the window runs, and a full pipe would block it.
        self.stderr = tempfile.TemporaryFile(dir=test.home)
        test.addCleanup(self.stderr.close)
        self.proc = test.start_process([BIN, *args], env=self.env, cwd=test.home, stdout=subprocess.DEVNULL,
                                       stderr=self.stderr)
        self.id = mapped_window(self.env, TITLE, self.proc)
        self.geometry()

    def geometry(self):
        info = subprocess.run(["xwininfo", "-id", self.id], env=self.env, capture_output=True, text=True,
                              check=True).stdout
        value = {}
        for line in info.splitlines():
            key, _, number = line.strip().partition(":")
            value[key] = number.strip()
        self.x = int(value["Absolute upper-left X"])
        self.y = int(value["Absolute upper-left Y"])
        self.width = int(value["Width"])
        self.height = int(value["Height"])
        return self.x, self.y, self.width, self.height

    def shot(self):
        return Screen(self.env, SCREEN[0])

    def click(self, x, y):
        xdotool(self.env, "mousemove", "--sync", str(x), str(y))
        xdotool(self.env, "click", "1")
        xdotool(self.env, "mousemove", str(SCREEN[0] - 5), str(SCREEN[1] - 5))

    def key(self, name):
        xdotool(self.env, "windowfocus", "--sync", self.id)
        xdotool(self.env, "key", name)

    def finish(self):
        """Waits for the program to end; its exit code and standard error, which must hold no
        sanitizer report (leaks included)."""
        self.proc.wait(timeout=START_TIMEOUT)
        self.stderr.seek(0)
        err = self.stderr.read().decode("utf-8", "replace")
        for report in ("Sanitizer", "runtime error"):
            self.test.assertNotIn(report, err, err[-4000:])
        return self.proc.returncode, err

    # ---- finding controls on a screenshot ----

    def boxes(self, shot):
        """(x, y, checked) of each check box at rest, top to bottom."""
        found = []
        for y in range(self.y + 60, self.y + self.height - 60):
            for x in range(self.x + 1, self.x + self.width // 2):
                if shot.grey(x + 7, y) != 136 or shot.grey(x + 7, y - 1) != BACKGROUND:
                    continue
                if shot.grey(x, y + 7) == 136 and shot.grey(x - 1, y + 7) == BACKGROUND \
                        and shot.grey(x + 14, y + 7) == 136 and shot.grey(x + 15, y + 7) == BACKGROUND:
                    found.append((x, y, shot.grey(x + 7, y + 3) == 136))
        return found

    def runs(self, shot, y, level, minimum=40):
        """(start, end) of the runs of level at least minimum long along row y of the window."""
        runs, start = [], None
        for x in range(self.x, self.x + self.width + 1):
            inside = x < self.x + self.width and shot.grey(x, y) == level
            if inside and start is None:
                start = x
            elif not inside and start is not None:
                if x - start >= minimum:
                    runs.append((start, x))
                start = None
        return runs

    def ok_and_cancel(self, shot):
        """Centres of "OK" (primary: filled 136) and "Cancel" (34 inside 136) in the bottom bar."""
        for y in range(self.y + self.height - 8, self.y + self.height - 80, -1):
            ok = self.runs(shot, y, 136)
            cancel = self.runs(shot, y, 34)
            if ok and cancel and self.runs(shot, y - 3, 136):
                return ((ok[0][0] + ok[0][1]) // 2, y), ((cancel[-1][0] + cancel[-1][1]) // 2, y)
        return None

    def tabs(self, shot):
        """(x, width, selected) of each tab along the row of their top borders."""
        row = self.y + 8
        found, start = [], None
        for x in range(self.x, self.x + self.width + 1):
            level = shot.grey(x, row) if x < self.x + self.width else BACKGROUND
            if level != BACKGROUND and start is None:
                start = x
            elif level == BACKGROUND and start is not None:
                found.append((start, x - start, shot.grey((start + x) // 2, row) == 136))
                start = None
        return found


class SettingsWindowTest(WrenfoldTestCase):
    def setUp(self):
        super().setUp()
        # A server per case: nothing one case leaves behind (a window manager, a window) reaches
        # the next. Cleanups run last first: processes end before their server stops.
        self.server = PrivateXServer(*SCREEN)
        self.server.start()
        self.addCleanup(self.server.stop)
        self.fake_bin = os.path.join(self.home, "fakebin")
        os.makedirs(self.fake_bin)
        for tool in ("dbus-send", "xdg-open"):
            path = os.path.join(self.fake_bin, tool)
            with open(path, "w") as f:
                f.write(FAKE_TOOL)
            os.chmod(path, stat.S_IRWXU)

    def gui_env(self, **extra):
        return self.server.env(self.env(PATH=self.fake_bin + os.pathsep + os.environ.get("PATH", ""), **extra))

    def start_process(self, command, **kw):
        """Starts command in a session of its own, ended with all it started when the case ends,
        whether the case passed or not."""
        proc = subprocess.Popen(command, start_new_session=True, **kw)
        self.addCleanup(stop_group, proc)
        return proc

    def calls(self, tool):
        path = os.path.join(self.fake_bin, tool + ".calls")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    @property
    def options_path(self):
        return os.path.join(self.app_folder, "Wrenfold_options.ini")

    def read_options(self):
        with open(self.options_path, "rb") as f:
            return f.read().decode()

    def open_window(self, *args, **kw):
        return Window(self, *args, **kw)

    def settings_page(self, window, count=4):
        """The check boxes and the bottom buttons, once the page is painted."""
        def ready():
            shot = window.shot()
            boxes = window.boxes(shot)
            buttons = window.ok_and_cancel(shot)
            return (boxes, buttons) if len(boxes) == count and buttons else None
        return wait_until(ready, "the Settings page")

    def test_ok_after_ticking_the_third_box_saves_the_four_keys(self):
        self.write_options(options_text("WARN", disable=True))
        window = self.open_window()
        self.assertEqual(window.geometry(), (32, 32, 1024, window.height))
        boxes, (ok, cancel) = self.settings_page(window)
        self.assertEqual([b[2] for b in boxes], [True, True, False, False])
        tabs = window.tabs(window.shot())
        self.assertEqual([t[2] for t in tabs], [True, False, False])
        window.click(boxes[2][0] + 7, boxes[2][1] + 7)
        wait_until(lambda: window.boxes(window.shot())[2][2], "the third box ticked")
        window.click(*ok)
        self.assertEqual(window.finish()[0], 0)
        self.assertEqual(self.read_options(), options_text("INFO", disable=True, bypass=True))

    def test_ok_without_a_change_keeps_the_file_and_unticking_turns_logging_off(self):
        original = "[General]\r\nlogging=DEBUG\r\n; kept while nothing changes\r\n"
        self.write_options(original)
        before = os.stat(self.options_path)
        window = self.open_window()
        boxes, (ok, cancel) = self.settings_page(window)
        window.click(*ok)
        self.assertEqual(window.finish()[0], 0)
        self.assertEqual(self.read_options(), original)
        self.assertEqual(os.stat(self.options_path).st_mtime_ns, before.st_mtime_ns)

        window = self.open_window()
        boxes, (ok, cancel) = self.settings_page(window)
        window.click(boxes[0][0] + 7, boxes[0][1] + 7)
        wait_until(lambda: not window.boxes(window.shot())[0][2], "the debug box unticked")
        window.click(*ok)
        self.assertEqual(window.finish()[0], 0)
        self.assertEqual(self.read_options(), options_text("DESACTIVATED"))

    def test_cancel_and_escape_never_write_and_shift_escape_moves_the_window(self):
        original = options_text("WARN")
        self.write_options(original)
        window = self.open_window()
        boxes, (ok, cancel) = self.settings_page(window)
        window.click(boxes[3][0] + 7, boxes[3][1] + 7)
        wait_until(lambda: window.boxes(window.shot())[3][2], "the fourth box ticked")
        window.click(*cancel)
        self.assertEqual(window.finish()[0], 0)
        self.assertEqual(self.read_options(), original)

        window = self.open_window()
        self.settings_page(window)
        window.key("shift+Escape")
        wait_until(lambda: window.geometry()[:2] == (100, 100), "the window at (100, 100)")
        self.assertIsNone(window.proc.poll())
        window.key("Escape")
        self.assertEqual(window.finish()[0], 0)
        self.assertEqual(self.read_options(), original)

    def test_the_about_tab_shows_the_logo(self):
        window = self.open_window()
        self.settings_page(window)
        tabs = window.tabs(window.shot())
        window.click(tabs[2][0] + tabs[2][1] // 2, window.y + 20)

        def logo_shown():
            shot = window.shot()
            # The logo's blue square.
            return any(shot.rgb(x, y) == (24, 131, 215)
                       for y in range(window.y + 60, window.y + 400, 4)
                       for x in range(window.x, window.x + window.width, 4))
        wait_until(logo_shown, "the logo on the About page")
        window.key("Escape")
        self.assertEqual(window.finish()[0], 0)

    def test_the_user_guide_tab_starts_webkit_when_first_shown(self):
        window = self.open_window()
        self.settings_page(window)

        def mapped(name):
            with open("/proc/%d/maps" % window.proc.pid) as f:
                return name in f.read()
        self.assertFalse(mapped("/wrenfold-guide.so"))
        tabs = window.tabs(window.shot())
        window.click(tabs[1][0] + tabs[1][1] // 2, window.y + 20)
        wait_until(lambda: mapped("/wrenfold-guide.so") and mapped("libwebkit2gtk"), "the guide's web view")
        wait_until(lambda: [t[2] for t in window.tabs(window.shot())] == [False, True, False], "the guide's tab")
        window.key("Escape")
        self.assertEqual(window.finish()[0], 0)

    def open_logs(self, window):
        boxes, _ = self.settings_page(window)
        shot = window.shot()
        bx, by, _ = boxes[0]
        # Right of the box, past the 512-pixel spacer; the label cuts the button's fill in two.
        button = [r for r in window.runs(shot, by + 7, 34, minimum=8) if r[0] > bx + 512][0]
        window.click(button[0] + 4, by + 7)

    def message_box(self, window):
        """The toolkit leaves a box of the default caption ("Message") without a window title: it
        is the program's other visible window."""
        def other_windows():
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(window.proc.pid)],
                                 env=window.env, capture_output=True, text=True,
                                 timeout=START_TIMEOUT).stdout.split()
            return [i for i in ids if i != window.id]
        return wait_until(other_windows, "the message box")[0]

    def test_open_logs_folder_builds_the_archive_and_shows_it(self):
        self.write_options(options_text("INFO"))
        window = self.open_window()
        self.open_logs(window)
        final = os.path.join(self.app_folder, "Final_Zip_To_Send")
        calls = wait_until(lambda: self.calls("dbus-send"), "dbus-send called")
        archives = os.listdir(final)
        self.assertEqual(len(archives), 1, archives)
        self.assertIn("array:string:file://" + os.path.join(final, archives[0]), calls)
        window.key("Escape")
        self.assertEqual(window.finish()[0], 0)

    def test_open_logs_folder_with_logging_off_warns_and_shows_the_folder(self):
        self.write_options(options_text("DESACTIVATED"))
        window = self.open_window()
        self.open_logs(window)
        message = self.message_box(window)
        self.assertEqual(self.calls("dbus-send"), [])
        xdotool(window.env, "windowfocus", "--sync", message)
        xdotool(window.env, "key", "Return")
        calls = wait_until(lambda: self.calls("dbus-send"), "dbus-send called")
        final = os.path.join(self.app_folder, "Final_Zip_To_Send")
        self.assertIn("array:string:file://" + final, calls)
        self.assertEqual(os.listdir(final), [])
        window.key("Escape")
        self.assertEqual(window.finish()[0], 0)

    def test_open_logs_folder_makes_the_archive_of_zip_logs(self):
        """Both doors give the same archive: entry for entry, the skipped-files list included."""
        self.write_options(options_text("INFO"))
        same = bytes((i * 7) % 251 for i in range(2000))
        for name, data in (("Cache/a.json", same), ("Logs/b.log", same), ("Cache/c.txt", b"c"),
                           ("Presets/p.json", b"{}"), ("userOptions.json", b"{}")):
            path = os.path.join(self.app_folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        final = os.path.join(self.app_folder, "Final_Zip_To_Send")
        run = subprocess.run([BIN, "-zipLogs"], env=self.env(), cwd=self.home, capture_output=True,
                             timeout=START_TIMEOUT)
        self.assertEqual(run.returncode, 0)
        [archive] = os.listdir(final)
        from_command = os.path.join(self.home, "fromCommand.zip")
        os.rename(os.path.join(final, archive), from_command)

        window = self.open_window()
        self.open_logs(window)
        wait_until(lambda: self.calls("dbus-send"), "dbus-send called")
        window.key("Escape")
        self.assertEqual(window.finish()[0], 0)
        [archive] = os.listdir(final)

        def entries(path):
            # Each run writes its own session log: those are the runs' own, not the tree's.
            with zipfile.ZipFile(path) as z:
                self.assertIsNone(z.testzip())
                return [(i.filename, z.read(i)) for i in z.infolist()
                        if not re.fullmatch(r"Logs/Wrenfold_\w+\.log", i.filename)]
        from_window = entries(os.path.join(final, archive))
        self.assertEqual(from_window, entries(from_command))
        self.assertIn(("Wrenfold_SkippedFiles.txt",
                       b"Files not added to this zip (an identical copy is already in it, or an old log session):\n"
                       b"Logs/b.log (2000 bytes): same bytes as Cache/a.json\n"), from_window)

    def test_open_logs_folder_says_why_when_no_archive_can_be_made(self):
        self.write_options(options_text("INFO"))
        # A file where the archive folder should be.
        with open(os.path.join(self.app_folder, "Final_Zip_To_Send"), "wb") as f:
            f.write(b"not a folder")
        window = self.open_window()
        self.open_logs(window)
        message = self.message_box(window)
        xdotool(window.env, "windowfocus", "--sync", message)
        xdotool(window.env, "key", "Return")
        wait_until(lambda: window.proc.poll() is None and message not in subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(window.proc.pid)], env=window.env,
            capture_output=True, text=True, timeout=START_TIMEOUT).stdout.split(), "the message box closed")
        window.key("Escape")
        self.assertEqual(window.finish()[0], 0)
        self.assertEqual(self.calls("dbus-send") + self.calls("xdg-open"), [])
        log = self.read_log("Wrenfold_Desktop.log")
        self.assertRegex(log, r"\|ERR\|[^\n]*\| OnOpenLogsFolder\|ERROR - The logs zip could not be created : "
                              r"Impossible to zip logs : cannot create steamOut\n")

    def test_from_the_panel_it_logs_its_life_and_keeps_above(self):
        self.write_options(options_text("INFO"))
        env = self.gui_env()
        self.start_process(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window_manager_ready(env)

        def xprop(window, name):
            return subprocess.run(["xprop", "-id", window.id, name], env=env, capture_output=True, text=True,
                                  timeout=START_TIMEOUT).stdout

        for args, above in ((["-uiFromPProPanel"], True), ([], False)):
            window = self.open_window(*args)
            # Managed: the window manager has put its state on the window.
            wait_until(lambda: "Normal" in xprop(window, "WM_STATE"), "the window managed")
            if above:
                wait_until(lambda: "_NET_WM_STATE_ABOVE" in xprop(window, "_NET_WM_STATE"), "keep-above")
            else:
                self.assertNotIn("_NET_WM_STATE_ABOVE", xprop(window, "_NET_WM_STATE"))
            window.key("Escape")
            self.assertEqual(window.finish()[0], 0)
        with open(os.path.join(self.app_folder, "Logs", "Wrenfold_uiFromPProPanel.log"), encoding="utf-8",
                  errors="replace") as f:
            log = f.read()
        positions = [log.find(text) for text in
                     ("Launching GUI - From Panel : 1", "qvPopupApp - OnInit", "qvPopupApp - OnExit")]
        self.assertNotIn(-1, positions, log)
        self.assertEqual(positions, sorted(positions))

    def test_without_a_display_it_says_so_in_one_line_and_exits_0(self):
        env = self.env()
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        for args in ([], ["-uiFromPProPanel"]):
            run = subprocess.run([BIN, *args], env=env, cwd=self.home, capture_output=True, timeout=START_TIMEOUT)
            self.assertEqual(run.returncode, 0)
            self.assertEqual(len(run.stderr.decode().splitlines()), 1, run.stderr)


if __name__ == "__main__":
    unittest.main()
