"""-copyFiles: media copies with dependencies, job-wide progress lines and per-group results."""
import fcntl
import json
import os
import subprocess
import time

from wfe2e import BIN, WrenfoldTestCase

START = '<<{"currentFileIndex": 0,"progress": 0.0}>>\n'


def line(index, progress):
    return '<<{"currentFileIndex": %d,"progress": %s}>>\n' % (index, progress)


def action(src, dst, deps=(), only_proxy=None):
    entry = {"input_file": src}
    if only_proxy is not None:
        entry["onlyProxy"] = only_proxy
    entry["mediaStructureObject"] = {"outFilepath": dst}
    entry["dependencies"] = list(deps)
    return entry


def dependency(src, dst, proxy=None):
    entry = {"input_file": src}
    if proxy is not None:
        entry["isProxy"] = proxy
    entry["mediaStructureObject"] = {"outFilepath": dst}
    return entry


def group(*actions):
    return {"internalActions": list(actions)}


def result(src, dst, deps=(), success=True, details="", only_proxy=False):
    """One action of the results, its members in the order the program writes them."""
    members = [("input_file", src), ("output_file", dst)]
    if only_proxy:
        members.append(("onlyProxy", True))
    members.append(("dependencies", [list(d) for d in deps]))
    members += [("success", success), ("details", details)]
    return members


def dep_result(src, dst, success=True, details=""):
    return [("input_file", src), ("output_file", dst), ("success", success), ("details", details)]


def load_pairs(path):
    """The results with every object as its list of members, so order and duplicates show."""
    with open(path, encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=list)


class CopyFilesTest(WrenfoldTestCase):
    def setUp(self):
        super().setUp()
        self.src = os.path.join(self.home, "src")
        self.dst = os.path.join(self.home, "dst")
        os.makedirs(self.src)
        os.makedirs(self.dst)
        self.cmd = os.path.join(self.home, "copy.json")
        self.res = os.path.join(self.home, "results.json")

    def make(self, name, size):
        path = os.path.join(self.src, name)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        return path

    def s(self, name):
        return os.path.join(self.src, name)

    def d(self, name):
        return os.path.join(self.dst, name)

    def write_command(self, command):
        with open(self.cmd, "w", encoding="utf-8") as f:
            f.write(command if isinstance(command, str) else json.dumps(command))

    def copy(self, command, **kwargs):
        self.write_command(command)
        return self.run_wf("-copyFiles", self.cmd, self.res, **kwargs)

    def assertSameBytes(self, first, second):
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_two_groups_with_dependencies_proxies_and_failures(self):
        a, p = self.make("a", 100), self.make("p", 100)
        run = self.copy({
            "G1": group(action(a, self.d("a"), [dependency(p, self.d("p"), proxy=True)])),
            "G2": group(action(self.s("missing"), self.d("m")),
                        action(a, self.d("x"), [dependency(p, self.d("y"))], only_proxy=True)),
        })
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(run.out, START + line(0, 50) + line(0, 100))
        self.assertEqual(sorted(os.listdir(self.dst)), ["a", "p"])
        self.assertSameBytes(a, self.d("a"))
        self.assertSameBytes(p, self.d("p"))
        self.assertEqual(load_pairs(self.res), [
            ("G1", [("internalActions", [result(a, self.d("a"), [dep_result(p, self.d("p"))])])]),
            ("G2", [("internalActions", [
                result(self.s("missing"), self.d("m"), success=False, details="Input File not found"),
                result(a, self.d("x"), [dep_result(p, self.d("y"))], only_proxy=True),
            ])]),
        ])

    def test_results_hold_each_finished_group_while_the_job_goes_on(self):
        # Standard output is a pipe that the test fills up to the start line and the first
        # group's line: the program then waits on its first line of the second group, after
        # it has written the results of the first one.
        a, b = self.make("a", 100), self.make("b", 100)
        self.write_command({"G1": group(action(a, self.d("a"))), "G2": group(action(b, self.d("b")))})
        first_output = (START + line(0, 50)).encode()
        read_end, write_end = os.pipe()
        try:
            fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
            filler = b"-" * (fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ) - len(first_output))
            os.write(write_end, filler)
            proc = subprocess.Popen([BIN, "-copyFiles", self.cmd, self.res], stdout=write_end,
                                    stderr=subprocess.DEVNULL, env=self.env(), cwd=self.home)
        finally:
            os.close(write_end)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(self.res) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual([name for name, _ in load_pairs(self.res)], ["G1"])
            self.assertIsNone(proc.poll())
        finally:
            with os.fdopen(read_end, "rb") as out:
                output = out.read()
            proc.wait(60)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(output, filler + first_output + line(1, 100).encode())
        self.assertEqual([name for name, _ in load_pairs(self.res)], ["G1", "G2"])

    def test_failed_copies_and_duplicate_groups(self):
        a, p, q = self.make("a", 10), self.make("p", 20), self.make("q", 30)
        no_folder = os.path.join(self.dst, "none", "a")
        d_group = group(action(a, self.d("d")))
        self.write_command(
            '{"main fails": %s, "dependency fails": %s, "D": %s, "D": %s}' % (
                json.dumps(group(action(a, no_folder, [dependency(p, self.d("p1")), dependency(q, self.d("q1"))]))),
                json.dumps(group(action(a, self.d("a2"), [dependency(p, "rel/p"), dependency(q, self.d("q2"))]))),
                json.dumps(d_group), json.dumps(d_group)))
        run = self.run_wf("-copyFiles", self.cmd, self.res)
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(sorted(os.listdir(self.dst)), ["a2", "d", "q2"])
        d_result = [("internalActions", [result(a, self.d("d"))])]
        self.assertEqual(load_pairs(self.res), [
            ("main fails", [("internalActions", [result(
                a, no_folder, [dep_result(p, self.d("p1"), False), dep_result(q, self.d("q1"), False)],
                False, "some dependencies have failed to copy")])]),
            ("dependency fails", [("internalActions", [result(
                a, self.d("a2"),
                [dep_result(p, "rel/p", False, "Path is not absolute : rel/p"), dep_result(q, self.d("q2"))],
                False, "some dependencies have failed to copy")])]),
            ("D", d_result),
            ("D", d_result),
        ])
        # 140 bytes in all; the first group adds only its main file (10), its dependencies
        # are never tried; a failed copy adds its source (p, 20) without a line.
        self.assertEqual(run.out, START + "".join(line(i, "%g" % (done * 100 / 140)) for i, done in [
            (1, 10 + 10), (1, 40 + 30), (2, 70 + 10), (3, 80 + 10)]))

    def test_new_and_replaced_copies_keep_bytes_modes_and_times(self):
        # More files than the program looks at one by one in a folder, so that most new
        # destinations are known missing from its listing; some of them, and one beside the
        # listed folder, already exist and are replaced.
        modes = [0o644, 0o600, 0o755, 0o444, 0o640, 0o700]
        other = os.path.join(self.home, "other")
        os.makedirs(other)
        pairs = []
        for i in range(40):
            src = self.make("f%02d" % i, 1 + 997 * i)
            os.chmod(src, modes[i % len(modes)])
            os.utime(src, ns=(1_500_000_000_123_456_789, 1_600_000_000_000_000_000 + 7_654_321 * i))
            dst = os.path.join(other if i == 39 else self.dst, "f%02d" % i)
            if i % 7 == 3:
                with open(dst, "wb") as f:
                    f.write(b"an older copy that is longer than some of the new ones" * 20)
                os.chmod(dst, 0o666)
            pairs.append((src, dst))
        run = self.copy({"G": group(*[action(src, dst) for src, dst in pairs])})
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(load_pairs(self.res), [("G", [("internalActions", [result(s, d) for s, d in pairs])])])
        for src, dst in pairs:
            with self.subTest(dst):
                self.assertSameBytes(src, dst)
                a, b = os.stat(src), os.lstat(dst)
                self.assertEqual((oct(b.st_mode), b.st_mtime_ns, b.st_nlink),
                                 (oct(a.st_mode), a.st_mtime_ns, 1))
        self.assertEqual(sorted(os.listdir(self.dst)), ["f%02d" % i for i in range(39)])
        self.assertEqual(os.listdir(other), ["f39"])

    def test_unsafe_copies_fail_alone_and_touch_nothing(self):
        a = self.make("a", 100)
        other = os.path.join(self.home, "other")
        with open(other, "wb") as f:
            f.write(b"other file")
        os.symlink(other, self.d("link"))
        fifo = self.s("fifo")
        os.mkfifo(fifo)
        work = os.path.join(self.home, "work")
        os.makedirs(work)
        cases = [
            ("same file", a, a, False, "Invalid argument"),
            ("link at the destination", a, self.d("link"), True, ""),
            ("FIFO source", fifo, self.d("fifo"), False, "Invalid argument"),
            ("device source", "/dev/zero", self.d("zero"), False, "Invalid argument"),
            ("relative destination", a, "a-copy", False, "Path is not absolute : a-copy"),
            ("Windows destination", a, "D:\\Media\\a.mov", False, "Path is not absolute : D:\\Media\\a.mov"),
            ("missing destination folder", a, self.d("none/a"), False, "No such file or directory"),
            ("folder destination", a, self.dst, False, "Is a directory"),
        ]
        before = open(a, "rb").read()
        run = self.copy({name: group(action(src, dst)) for name, src, dst, _, _ in cases}, cwd=work, timeout=60)
        self.assertEqual((run.code, run.err), (0, ""))
        results = load_pairs(self.res)
        for (name, src, dst, success, details), (key, value) in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(key, name)
                self.assertEqual(value, [("internalActions", [result(src, dst, success=success, details=details)])])
        self.assertEqual(len(results), len(cases))
        self.assertEqual(open(a, "rb").read(), before)
        self.assertEqual(open(other, "rb").read(), b"other file")
        self.assertFalse(os.path.islink(self.d("link")))
        self.assertSameBytes(a, self.d("link"))
        self.assertEqual(os.listdir(work), [])
        self.assertEqual(sorted(os.listdir(self.dst)), ["link"])

    def test_a_copy_still_written_from_another_pid_namespace_is_never_removed(self):
        # Both copies replace an existing destination, so each writes a named temporary beside it,
        # whose name carries its process id. The first copy is held up by its full progress pipe
        # once its first 8 MiB are written; the second, into the same folder, runs meanwhile. One
        # of the two runs in a PID namespace of its own, as in a container, where the other's
        # process id means nothing.
        if os.geteuid() != 0:
            self.skipTest("a PID namespace of its own needs root")
        namespace = ["unshare", "--pid", "--fork", "--mount-proc"]
        if subprocess.run(namespace + ["true"], capture_output=True).returncode != 0:
            self.skipTest("unshare --pid is refused here")
        big, small = self.make("big", 24 * 1024 * 1024), self.make("small", 1000)
        for name, first_inside in (("second copy in a namespace", False), ("first copy in a namespace", True)):
            with self.subTest(name):
                commands = []
                for source in (big, small):
                    with open(self.d(os.path.basename(source)), "wb") as f:
                        f.write(b"an earlier copy")
                    command = os.path.join(self.home, "copy-%s.json" % os.path.basename(source))
                    with open(command, "w", encoding="utf-8") as f:
                        json.dump({"G": group(action(source, self.d(os.path.basename(source))))}, f)
                    commands.append((command, command[:-len(".json")] + "-results.json"))
                read_end, write_end = os.pipe()
                try:
                    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
                    filler = b"-" * (fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ) - len(START))
                    os.write(write_end, filler)
                    first = subprocess.Popen((namespace if first_inside else []) + [BIN, "-copyFiles", *commands[0]],
                                             stdout=write_end, stderr=subprocess.PIPE, env=self.env(), cwd=self.home)
                finally:
                    os.close(write_end)
                try:
                    deadline = time.monotonic() + 60
                    temporaries = []
                    while not temporaries and time.monotonic() < deadline and first.poll() is None:
                        temporaries = [n for n in os.listdir(self.dst) if n.startswith(".wftmp-")]
                        time.sleep(0.01)
                    self.assertEqual(len(temporaries), 1)
                    second = subprocess.run((namespace if not first_inside else []) + [BIN, "-copyFiles", *commands[1]],
                                            capture_output=True, env=self.env(), cwd=self.home, timeout=120)
                    self.assertEqual((second.returncode, second.stderr), (0, b""))
                    self.assertIsNone(first.poll())
                    self.assertIn(temporaries[0], os.listdir(self.dst))
                finally:
                    with os.fdopen(read_end, "rb") as out:
                        out.read()
                    _, err = first.communicate(timeout=120)
                self.assertEqual((first.returncode, err), (0, b""))
                for (_, results), source in zip(commands, (big, small)):
                    self.assertEqual(load_pairs(results), [
                        ("G", [("internalActions", [result(source, self.d(os.path.basename(source)))])])])
                    self.assertSameBytes(source, self.d(os.path.basename(source)))
                self.assertEqual(sorted(os.listdir(self.dst)), ["big", "small"])

    def test_unreadable_copy_command_ends_the_run(self):
        cases = [
            (None, "Error Reading Json : Not Found"),
            ("[1, 2]", "Error Reading Json : Json should be an Object"),
            ('{"G": {"internalActions": [{"input_file": "/a", "mediaStructureObject": {"outFilepath": "/b"}}]}}',
             "Error Reading Json : Object at key : dependencies and Array Index : 0Key not found in Object"),
        ]
        for text, message in cases:
            with self.subTest(message):
                if os.path.exists(self.cmd):
                    os.remove(self.cmd)
                if text is not None:
                    self.write_command(text)
                run = self.run_wf("-copyFiles", self.cmd, self.res)
                self.assertEqual((run.code, run.out, run.err), (255, "", message))
                self.assertFalse(os.path.exists(self.res))

    def test_arguments_and_empty_command(self):
        run = self.run_wf("-copyFiles", self.cmd)
        self.assertEqual((run.code, run.out, run.err),
                         (2, "", "Impossible to call command_copyFiles with less than 3 parameters"))
        run = self.copy("{}")
        self.assertEqual((run.code, run.out, run.err), (0, START, ""))
        self.assertEqual(load_pairs(self.res), [])

    def test_each_level_stops_at_100000_entries(self):
        self.write_options("[General]\nlogging=ERR\n")
        count = 100001
        dep = '{"input_file":"","mediaStructureObject":{"outFilepath":""}}'
        act = '{"input_file":"","onlyProxy":true,"mediaStructureObject":{"outFilepath":""},"dependencies":[%s]}'
        first = '"g0":{"internalActions":[%s]}' % ",".join([act % ",".join([dep] * count)] + [act % ""] * (count - 1))
        others = ",".join('"g%d":{"internalActions":[]}' % i for i in range(1, count))
        run = self.copy("{" + first + "," + others + "}")
        self.assertEqual((run.code, run.out, run.err), (0, START, ""))
        with open(self.res, encoding="utf-8") as f:
            results = json.load(f)
        self.assertEqual(len(results), 100000)
        self.assertEqual(list(results)[-1], "g99999")
        actions = results["g0"]["internalActions"]
        self.assertEqual(len(actions), 100000)
        self.assertEqual(len(actions[0]["dependencies"]), 100000)
        log = self.read_log("Wrenfold_copyFiles.log")
        self.assertEqual(log.count("|ERR|"), 3)
        for message in ("Process Stopped because reached max Copy Dependencies !",
                        "Process Stopped because reached max Array Copy Command !",
                        "Process Stopped because reached max Copy Command !"):
            self.assertIn(message, log)
