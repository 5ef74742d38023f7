"""Two rewrites that overlap in time (a second panel window, a script) share the fixed names of
the cache folder: the later run must wait for the earlier one, and neither may ever write the
other's project. A larger project is rewritten in place while a small one starts a random
moment later; every output must be exactly its own project's rewrite, or its run must have
failed with the waiting error, never exit 0 with the wrong content."""
import gzip
import os
import random
import subprocess
import threading
import time

from rewrite_support import gzip_members
from wfe2e import BIN, WrenfoldTestCase

REPEATS = 20
GAVE_UP = "Gave up waiting after "


def project_xml(name, clips):
    """A project of `clips` clips whose names, media paths and identifiers carry `name`."""
    items = "".join(
        '\t<ClipProjectItem ObjectUID="%s-%d" ClassID="1" Version="1">\n'
        '\t\t<ProjectItem Version="1">\n'
        '\t\t\t<Name>%s %d</Name>\n'
        '\t\t\t<FilePath>C:/old/%s/%d.mov</FilePath>\n'
        '\t\t</ProjectItem>\n'
        '\t\t<BE.Project.ReferenceClip>true</BE.Project.ReferenceClip>\n'
        '\t</ClipProjectItem>\n' % (name, i, name, i, name, i) for i in range(clips))
    return ('<?xml version="1.0" encoding="UTF-8" ?>\n<PremiereData Version="3">\n%s</PremiereData>\n'
            % items).encode()


class OverlappingRewrites(WrenfoldTestCase):
    COMMANDS = {
        "-replaceMediaAndFixPrproj": lambda work: [os.path.join(work, "actions.json")],
        "-replaceStringByAnother": lambda work: ["C:/old", "D:/new"],
    }

    def setUp(self):
        super().setUp()
        # Large enough that the small run mostly starts while the large one still works.
        self.large = project_xml("large", 3000)
        self.small = project_xml("small", 40)

    def lane(self, switch):
        """A home and a work folder of one command's runs, with both projects and the actions."""
        work = os.path.join(self.home, switch.strip("-"))
        data_home = os.path.join(work, "data")
        os.makedirs(data_home)
        with open(os.path.join(work, "actions.json"), "w") as f:
            f.write('{"g": [{"action": "fixProductionRef"}]}')
        env = self.env(XDG_DATA_HOME=data_home, ASAN_OPTIONS="detect_leaks=0")
        return work, env

    def start(self, switch, work, env, project_in, project_out, results):
        extra = self.COMMANDS[switch](work)
        if switch == "-replaceMediaAndFixPrproj":
            extra = extra + [results]
        return subprocess.Popen([BIN, switch, project_in, project_out, *extra], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def write_project(self, path, xml):
        with open(path, "wb") as f:
            f.write(gzip.compress(xml, 1))

    def rewritten(self, path):
        with open(path, "rb") as f:
            return gzip_members(f.read())[1]

    def expected(self, switch, work, env, xml):
        """The rewrite of one project by a run alone."""
        project = os.path.join(work, "alone.prproj")
        self.write_project(project, xml)
        proc = self.start(switch, work, env, project, project, os.path.join(work, "alone.json"))
        _, err = proc.communicate()
        if (proc.returncode, err) != (0, b""):
            raise AssertionError("%s alone: %d %r" % (switch, proc.returncode, err))
        return self.rewritten(project)

    def run_lane(self, switch, failures):
        work, env = self.lane(switch)
        large_out = self.expected(switch, work, env, self.large)
        small_out = self.expected(switch, work, env, self.small)
        rng = random.Random(switch)
        large = os.path.join(work, "large.prproj")
        small = os.path.join(work, "small.prproj")
        small_target = os.path.join(work, "small_out.prproj")
        for repeat in range(REPEATS):
            self.write_project(large, self.large)
            self.write_project(small, self.small)
            if os.path.exists(small_target):
                os.remove(small_target)
            first = self.start(switch, work, env, large, large, os.path.join(work, "large.json"))
            time.sleep(rng.uniform(0.05, 0.35))
            second = self.start(switch, work, env, small, small_target, os.path.join(work, "small.json"))
            for name, proc, path, expected in (("large", first, large, large_out),
                                               ("small", second, small_target, small_out)):
                _, err = proc.communicate()
                err = err.decode("utf-8", "replace")
                if proc.returncode == 0:
                    if err or self.rewritten(path) != expected:
                        failures.append("%s %d: the %s run exited 0 with %r and another output" %
                                        (switch, repeat, name, err))
                elif proc.returncode != 1 or not err.startswith(GAVE_UP):
                    failures.append("%s %d: the %s run failed (%d) with %r" %
                                    (switch, repeat, name, proc.returncode, err))

    def checked_lane(self, switch, failures):
        try:
            self.run_lane(switch, failures)
        except Exception as e:  # a thread's exception would not fail the test
            failures.append("%s: %r" % (switch, e))

    def test_overlapping_runs_never_swap_projects(self):
        failures = []
        lanes = [threading.Thread(target=self.checked_lane, args=(switch, failures)) for switch in self.COMMANDS]
        for lane in lanes:
            lane.start()
        for lane in lanes:
            lane.join()
        self.assertEqual(failures, [])

