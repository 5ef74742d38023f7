"""A private X server for the GUI tests: Xvfb picks a free display itself (-displayfd), so
tests running side by side never share one.

    with PrivateXServer() as x:
        subprocess.run(cmd, env=x.env())
"""
import os
import select
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# LeakSanitizer reports of the toolkit libraries (GTK, GLib, fontconfig, ...), never of ours.
LSAN_SUPPRESSIONS = os.path.join(HERE, "lsan_gui.supp")
# Generous: a loaded two-core machine may take long to start a server.
START_TIMEOUT = 120


class PrivateXServer:
    def __init__(self, width=1280, height=1024):
        self.size = "%dx%dx24" % (width, height)
        self.proc = None
        self.display = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size, "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + START_TIMEOUT
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise RuntimeError("Xvfb did not start")
                ready, _, _ = select.select([read_end], [], [], left)
                if ready:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        raise RuntimeError("Xvfb closed its display pipe without a number")
                    number += chunk
            self.display = ":" + number.decode().strip()
        except BaseException:
            self.stop()
            raise
        finally:
            if write_end is not None:
                os.close(write_end)
            os.close(read_end)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def env(self, base=None):
        """base (default: this process's environment) with DISPLAY set to the server and the
        toolkit kept quiet and to itself."""
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        env["GDK_BACKEND"] = "x11"
        env["NO_AT_BRIDGE"] = "1"
        env.setdefault("GDK_SCALE", "1")
        lsan = env.get("LSAN_OPTIONS", "")
        if "suppressions=" not in lsan:
            env["LSAN_OPTIONS"] = (lsan + ":" if lsan else "") + "suppressions=" + LSAN_SUPPRESSIONS
        return env
