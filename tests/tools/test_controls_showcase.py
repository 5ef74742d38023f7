"""Drives the custom controls of the settings window with the mouse under a private X server
and checks their events and, on screenshots, the grey levels of the dark theme."""
import os
import queue
import subprocess
import threading
import unittest

from xvfb import PrivateXServer, Screen

SHOWCASE = os.environ.get("CONTROLS_SHOWCASE", "controls_showcase")
SCREEN = (800, 600)
# Generous waits for a loaded two-core machine; a wait that runs out fails the test.
TIMEOUT = 120
BACKGROUND = 40


class Showcase:
    """One running showcase: its rectangles, its event lines, the mouse and the screen."""

    def __init__(self, server):
        self.env = server.env()
        self.xdotool("mousemove", "790", "590")
        self.proc = subprocess.Popen([SHOWCASE], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.stderr = []
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put), daemon=True),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr.append), daemon=True)]
        for reader in self.readers:
            reader.start()
        self.rects = {}
        while True:
            line = self.next_line()
            if line == "READY":
                break
            kind, name, *numbers = line.split()
            assert kind == "RECT", line
            self.rects[name] = tuple(int(n) for n in numbers)

    @staticmethod
    def _read(stream, put):
        for raw in stream:
            put(raw.decode("utf-8", "replace").rstrip("\n"))
        put(None)

    def next_line(self):
        try:
            line = self.lines.get(timeout=TIMEOUT)
        except queue.Empty:
            raise AssertionError("the showcase said nothing for %d s" % TIMEOUT)
        if line is None:
            raise AssertionError("the showcase ended: " + "\n".join(self.stderr))
        return line

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=TIMEOUT)

    def centre(self, name):
        x, y, w, h = self.rects[name]
        return x + w // 2, y + h // 2

    def move(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y))

    def click(self, x, y, repeat=1):
        self.move(x, y)
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", "1")

    def screen(self):
        return Screen(self.env, SCREEN[0])

    def wait_grey(self, probes, what):
        """Takes screenshots until every (x, y, grey level) of probes shows; fails with what the
        last screenshot showed when they do not within the timeout."""
        deadline = threading.Event()
        timer = threading.Timer(TIMEOUT, deadline.set)
        timer.start()
        try:
            while True:
                shot = self.screen()
                seen = [(x, y, shot.grey(x, y)) for x, y, _ in probes]
                if all(s[2] == p[2] for s, p in zip(seen, probes)):
                    return
                if deadline.is_set():
                    raise AssertionError("%s: expected %s, saw %s" % (what, probes, seen))
        finally:
            timer.cancel()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=TIMEOUT)
        for reader in self.readers:
            reader.join(timeout=TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()


def button_probes(rect, fill, border):
    x, y, w, h = rect
    return [(x + w // 2, y, border), (x + 3, y + h // 2, fill)]


def box_probes(rect, ring, inside):
    x, y, w, h = rect
    return [(x + w // 2, y, ring), (x + w // 2, y + 3, inside)]


class ShowcaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = PrivateXServer(*SCREEN)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.show = Showcase(self.server)
        self.addCleanup(self.show.stop)

    def expect_events(self, *lines):
        for line in lines:
            self.assertEqual(self.show.next_line(), line)

    def tabs(self, shot):
        """(x, width) of each tab, read along the row of the tabs' top borders."""
        x, y, w, h = self.show.rects["tabs"]
        found = []
        start = None
        for px in range(x, x + w + 1):
            level = shot.grey(px, y + 8) if px < x + w else BACKGROUND
            if level != BACKGROUND and start is None:
                start = px
            elif level == BACKGROUND and start is not None:
                found.append((start, px - start))
                start = None
        return found

    def test_rectangles_follow_the_layout(self):
        r = self.show.rects
        self.assertEqual(sorted(r), sorted(["button", "primary", "disabledButton", "box", "checkedBox",
                                            "disabledBox", "tabs"]))
        self.assertEqual((r["button"][0], r["button"][1]), (32 + 16, 32 + 16))
        self.assertEqual(r["primary"][0], r["button"][0] + r["button"][2] + 16)
        self.assertEqual(r["disabledButton"][0], r["primary"][0] + r["primary"][2] + 16)
        self.assertEqual(r["box"][2:], (15, 15))
        self.assertEqual(r["checkedBox"][0], r["box"][0] + 15 + 16)
        self.assertEqual(r["tabs"][0], 32)
        self.assertGreaterEqual(r["button"][2], 60)
        self.assertGreaterEqual(r["button"][3], 20)

    def test_buttons_at_rest_under_the_mouse_and_held(self):
        show = self.show
        show.wait_grey(button_probes(show.rects["button"], 34, 136)
                       + button_probes(show.rects["primary"], 136, 136)
                       + button_probes(show.rects["disabledButton"], 34, 74), "at rest")
        show.move(*show.centre("button"))
        show.wait_grey(button_probes(show.rects["button"], 28, 203), "button under the mouse")
        show.move(*show.centre("primary"))
        show.wait_grey(button_probes(show.rects["primary"], 203, 203)
                       + button_probes(show.rects["button"], 34, 136), "primary under the mouse")
        show.move(*show.centre("disabledButton"))
        show.wait_grey(button_probes(show.rects["disabledButton"], 34, 74), "disabled under the mouse")
        show.move(*show.centre("button"))
        show.xdotool("mousedown", "1")
        show.wait_grey(button_probes(show.rects["button"], 203, 203), "button held")
        show.xdotool("mouseup", "1")
        self.expect_events("BUTTON 3")
        show.move(*show.centre("primary"))
        show.xdotool("mousedown", "1")
        show.wait_grey(button_probes(show.rects["primary"], 250, 250), "primary held")
        show.xdotool("mouseup", "1")
        self.expect_events("BUTTON 2")

    def test_clicks_need_a_press_and_a_release_on_an_enabled_button(self):
        show = self.show
        ok = show.centre("primary")
        show.click(*show.centre("button"))
        show.click(*ok)
        self.expect_events("BUTTON 3", "BUTTON 2")
        # The disabled button gives nothing: the next event is the OK click after it.
        show.click(*show.centre("disabledButton"))
        show.click(*ok)
        self.expect_events("BUTTON 2")
        # A press on Cancel dragged off before the release.
        show.move(*show.centre("button"))
        show.xdotool("mousedown", "1")
        show.move(790, 590)
        show.xdotool("mouseup", "1")
        show.click(*ok)
        self.expect_events("BUTTON 2")
        # A press on the dialog's background released over Cancel.
        bx, by, bw, bh = show.rects["button"]
        show.move(bx + 4, by - 8)
        show.xdotool("mousedown", "1")
        show.move(*show.centre("button"))
        show.xdotool("mouseup", "1")
        show.click(*ok)
        self.expect_events("BUTTON 2")
        # A double click is two clicks.
        show.click(*show.centre("button"), repeat=2)
        self.expect_events("BUTTON 3", "BUTTON 3")

    def test_check_boxes(self):
        show = self.show
        r = show.rects
        show.wait_grey(box_probes(r["box"], 136, 34) + box_probes(r["checkedBox"], 136, 136)
                       + box_probes(r["disabledBox"], 74, 74), "boxes at rest")
        show.move(*show.centre("checkedBox"))
        show.wait_grey(box_probes(r["checkedBox"], 203, 203), "checked box under the mouse")
        show.click(*show.centre("box"))
        self.expect_events("CHECKBOX 101 1")
        show.move(790, 590)
        show.wait_grey(box_probes(r["box"], 136, 136), "box once checked")
        # The disabled box does not toggle: the next event is box 101's.
        show.click(*show.centre("disabledBox"))
        show.click(*show.centre("box"))
        self.expect_events("CHECKBOX 101 0")

    def test_tabs_select_and_report(self):
        show = self.show
        x, y, w, h = show.rects["tabs"]
        shot = show.screen()
        tabs = self.tabs(shot)
        self.assertEqual(len(tabs), 3, tabs)
        self.assertEqual(tabs[0][0], x + 8)
        base = y + h - 1

        def looks(selected):
            probes = [(x + 2, base, 136)]
            for i, (tx, tw) in enumerate(tabs):
                chosen = i == selected
                probes += [(tx + tw // 2, y + 8, 136 if chosen else 74),
                           (tx + 4, y + 12, 40 if chosen else 34),
                           (tx + 4, base, 40 if chosen else 136)]
            return probes

        show.wait_grey(looks(0), "Settings selected")
        show.click(tabs[2][0] + tabs[2][1] // 2, y + 20)
        self.expect_events("RADIO 3")
        show.move(x + w - 2, y + 2)
        show.wait_grey(looks(2), "About selected")
        # The pressed tab is chosen wherever the button is released.
        show.move(tabs[1][0] + tabs[1][1] // 2, y + 20)
        show.xdotool("mousedown", "1")
        show.move(tabs[2][0] + tabs[2][1] // 2, y + 20)
        show.xdotool("mouseup", "1")
        self.expect_events("RADIO 2")

    def test_escape_ends_it_with_exit_code_0(self):
        show = self.show
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Wrenfold controls$"], env=show.env,
                                capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout.split()[0]
        show.xdotool("windowfocus", "--sync", window)
        show.xdotool("key", "Escape")
        self.assertEqual(show.proc.wait(timeout=TIMEOUT), 0)


if __name__ == "__main__":
    unittest.main()
