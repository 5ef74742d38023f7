"""A private X server for the GUI tests: Xvfb picks a free display itself (-displayfd), so
tests running side by side never share one.

    with PrivateXServer() as x:
        subprocess.run(cmd, env=x.env())
"""
import os
import select
import signal
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# LeakSanitizer reports of the toolkit libraries (GTK, GLib, fontconfig, ...), never of ours.
LSAN_SUPPRESSIONS = os.path.join(HERE, "lsan_gui.supp")
# Generous: a loaded two-core machine may take long to start a server.
START_TIMEOUT = 120
# A sanitized program starting the toolkit and a web engine on a loaded machine: far longer.
MAP_TIMEOUT = 300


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
        # LeakSanitizer on toolkit programs: the suppressions name only third-party libraries, and
        # a short allocation stack keeps them to allocations those libraries make themselves (a
        # leak of ours, reached through their event loop, still has our frames on top). Thread-
        # local storage is not scanned: the web engine's threads hold dynamic TLS ranges that the
        # tracer reads as garbage and crashes on at exit.
        add_options(env, "LSAN_OPTIONS", suppressions=LSAN_SUPPRESSIONS, use_tls="0")
        add_options(env, "ASAN_OPTIONS", malloc_context_size="8")
        return env


def add_options(env, variable, **options):
    """Adds each name=value to the sanitizer options in env[variable] unless the name is set there."""
    text = env.get(variable, "")
    present = {item.partition("=")[0] for item in text.split(":") if item}
    added = ["%s=%s" % (name, value) for name, value in options.items() if name not in present]
    env[variable] = ":".join(([text] if text else []) + added)


# ---- driving and photographing windows on the server ----

def xdotool(env, *args, timeout=START_TIMEOUT):
    """Runs xdotool on the server of env; its standard output."""
    return subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True, text=True,
                          timeout=timeout).stdout


class Screen:
    """One screenshot of the whole screen."""

    def __init__(self, env, width):
        self.raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=env,
                                  capture_output=True, check=True, timeout=START_TIMEOUT).stdout
        self.width = width

    def rgb(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.raw[i:i + 3])

    def grey(self, x, y):
        """The grey level at (x, y); -1 when red, green and blue differ."""
        r, g, b = self.rgb(x, y)
        return r if r == g == b else -1


def wait_until(check, what, timeout=START_TIMEOUT):
    """Calls check() until it returns a true value, which it returns; fails with what and the last
    value when that takes longer than timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("%s: still %r after %d s" % (what, value, timeout))
        time.sleep(0.1)


def stop_group(proc):
    """Ends proc and every process it started in its session (it must have been started with
    start_new_session=True): web engine helpers included, whether proc has ended or not."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    proc.wait()


def mapped_window(env, name, proc=None, timeout=MAP_TIMEOUT):
    """The id of the first window whose name matches the regular expression name once it is
    mapped (viewable) on the server of env. Fails at once when proc ends first."""
    def find():
        if proc is not None and proc.poll() is not None:
            raise AssertionError("the process ended with %d before a window %r mapped" % (proc.returncode, name))
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env, capture_output=True,
                             text=True, timeout=START_TIMEOUT)
        return run.stdout.split()
    return wait_until(find, "a mapped window named %r" % name, timeout)[0]


def window_manager_ready(env, timeout=START_TIMEOUT):
    """Waits until a window manager on the server of env announces itself on the root window."""
    def announced():
        run = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True,
                             timeout=START_TIMEOUT)
        return "window id" in run.stdout
    wait_until(announced, "the window manager", timeout)
