"""A command-line start loads neither wxWidgets, libcurl nor FFmpeg; "-ffluskTool" and "-zipLogs" load their modules."""
import json
import os
import re
import shutil
import subprocess
import unittest

from getProjectInfos_support import GetProjectInfosCase
from wfe2e import BIN, Run, WrenfoldTestCase

BUILD = os.path.dirname(os.path.abspath(BIN))
INSTALLED = os.path.join(BUILD, "installed", "wrenfold")  # the program "cmake --install" puts in bin/
CORE = os.path.join(BUILD, "libwrenfold-core.so")
FFTRIM = os.path.join(BUILD, "wrenfold-fftrim.so")
OTHER_BUILD = os.environ.get("WF_OTHER_BUILD_MODULE", "")
SUPPORT = os.path.join(BUILD, "wrenfold-support.so")
GUI = os.path.join(BUILD, "wrenfold-gui.so")
FORBIDDEN = re.compile(r"/lib(gtk|gdk|wx_gtk3u|wx_baseu|webkit|av[a-z]*|curl)[^/]*\.so")
MAX_LIBRARIES = 25


def loaded_libraries(run):
    """The libraries the dynamic loader opened, from LD_DEBUG=files output on standard error. A
    library the program loads through its open descriptor is named by the real path only once it is
    loaded: at its end ("calling fini") rather than at its start."""
    named = re.findall(r"calling (?:init|fini): (/\S+)", run.err)
    return sorted(set(n for n in named if not n.startswith("/proc/self/fd/")))


class CommandLineLibrariesTest(GetProjectInfosCase):
    def assertLean(self, run, what):
        libraries = loaded_libraries(run)
        self.assertTrue(libraries, what + ": no LD_DEBUG output")
        self.assertEqual([l for l in libraries if FORBIDDEN.search(l)], [], what)
        # The sanitizer runtimes come on top of what a release build loads.
        sanitizers = [l for l in libraries if re.search(r"/lib(asan|ubsan)\.so", l)]
        self.assertLessEqual(len(libraries) - len(sanitizers), MAX_LIBRARIES, "\n".join(libraries))

    def test_information_and_analysis_load_no_gui_or_ffmpeg(self):
        run = self.run_wf("-info", env=self.env(LD_DEBUG="files"))
        self.assertEqual(run.code, 0)
        self.assertLean(run, "-info")
        project = self.shared_projects()[0]
        opts = self.options(project)
        path = os.path.join(self.work, "options.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(opts, f)
        run = self.run_wf("-getProjectInfos", path, env=self.env(LD_DEBUG="files"))
        self.assertEqual(run.code, 0, run.err[-2000:])
        self.assertLean(run, "-getProjectInfos " + os.path.basename(project))

    def test_libraries_of_some_commands_are_loaded_by_those_only(self):
        # ICU, libpng, ISA-L and zlib are opened by absolute path when a command first needs them.
        from test_snapshots import write_png
        on_demand = re.compile(r"^/\S*/lib(icuuc|png16|isal|z)\.so\.\d+$")
        picture = os.path.join(self.work, "picture.png")
        write_png(picture, 2, 2, bytes(range(12)))
        request = os.path.join(self.work, "request.json")
        with open(request, "w") as f:
            json.dump({"seq": [{"snapshot1_filepath": picture, "snapshot2_filepath": picture}]}, f)
        options = os.path.join(self.work, "options.json")
        with open(options, "w", encoding="utf-8") as f:
            json.dump(self.options(self.shared_projects()[0]), f)
        # name, arguments, the libraries loaded, whether ICU may be (text that is not ASCII needs it)
        cases = [
            ("-info", ["-info"], set(), False),
            ("-getDriveInfos", ["-getDriveInfos", "/"], set(), False),
            ("-getProjectInfos", ["-getProjectInfos", options], {"isal"}, True),
            ("-snapshotsComparison", ["-snapshotsComparison", request, os.path.join(self.work, "out.json")],
             {"png16", "z"}, True),
        ]
        for name, args, expected, icu_allowed in cases:
            with self.subTest(name):
                run = self.run_wf(*args, env=self.env(LD_DEBUG="files"))
                self.assertEqual(run.code, 0, run.err[-2000:])
                loaded = {on_demand.match(l).group(1) for l in loaded_libraries(run) if on_demand.match(l)}
                self.assertEqual(loaded - ({"icuuc"} if icu_allowed else set()), expected)

    def test_support_archive_loads_its_module_and_no_gui(self):
        run = self.run_wf("-zipLogs", env=self.env(LD_DEBUG="files"), timeout=60)
        self.assertEqual(run.code, 0, run.err[-2000:])
        libraries = loaded_libraries(run)
        self.assertIn(SUPPORT, libraries)
        self.assertTrue([l for l in libraries if "/libwx_baseu" in l], libraries)
        self.assertEqual([l for l in libraries if re.search(r"/lib(gtk|gdk|wx_gtk3u|webkit)", l)], [])

    def run_empty_trim(self, ld_debug):
        """"-ffluskTool" on a request with no trim, the loader's LD_DEBUG report on standard error."""
        request = os.path.join(self.work, "request.json")
        with open(request, "w") as f:
            f.write('{"trims": []}')
        run = self.run_wf("-ffluskTool", request, os.path.join(self.work, "response.json"),
                          env=self.env(LD_DEBUG=ld_debug))
        self.assertEqual(run.code, 0, run.err[-2000:])
        return run

    def test_trimming_tool_loads_ffmpeg_from_its_module(self):
        run = self.run_empty_trim("files")
        libraries = loaded_libraries(run)
        self.assertIn(FFTRIM, libraries)
        self.assertTrue([l for l in libraries if "/libavformat.so" in l], libraries)

    def test_libraries_are_never_looked_up_in_the_working_folder(self):
        # An empty entry in a library search path stands for the working folder: a library
        # planted there would be loaded in place of the system's.
        run = self.run_empty_trim("libs")
        tried = re.findall(r"trying file=(\S+)", run.err)
        self.assertTrue([t for t in tried if "/libavformat.so" in t], run.err[-2000:])
        self.assertEqual([t for t in tried if not t.startswith("/")], [])


# objdump -t: address, flags, section, size, name (demangled).
SYMBOL_LINE = re.compile(r"^[0-9a-f]+ (.{7}) (\S+)\t[0-9a-f]+\s+(?:\.hidden\s+)?(.+)$")
# Writable data of the compiler, the sanitizers and header-only libraries, not of the program.
NOT_OURS = re.compile(r"^(\.|_|DW\.ref\.|completed\.|(guard variable for )?(std|rapidjson|__gnu_cxx|wx)\b)")


def own_state(binary):
    """The writable data objects a binary defines for the program's own code: its process-wide
    state, each named as the compiler names it (a function's static variable included)."""
    out = subprocess.run(["objdump", "-t", "-C", binary], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        match = SYMBOL_LINE.match(line)
        if match and "O" in match.group(1) and match.group(2) in (".bss", ".data", ".tbss", ".tdata") \
                and not NOT_OURS.match(match.group(3)):
            names.add(match.group(3))
    return names


class ProcessStateTest(unittest.TestCase):
    def test_no_module_holds_its_own_copy_of_state_the_program_or_core_library_holds(self):
        # A library linked into two binaries keeps one copy of its variables in each: the
        # program's and a module's would silently differ (the files an archive left out, say).
        binaries = [BIN, CORE, FFTRIM, SUPPORT, GUI]
        state = {binary: own_state(binary) for binary in binaries}
        self.assertIn("getWrenfoldDebugOptions()::options", state[CORE])
        for module in (FFTRIM, SUPPORT, GUI):
            others = set().union(*(state[b] for b in binaries if b != module))
            self.assertEqual(sorted(state[module] & others), [], os.path.basename(module))


class ModuleLayoutTest(WrenfoldTestCase):
    """The program copied elsewhere with its libraries, with or without a usable module."""

    def layout(self, program_folder, module=FFTRIM, module_folder=None, binary=BIN):
        os.makedirs(program_folder, exist_ok=True)
        module_folder = module_folder or program_folder
        os.makedirs(module_folder, exist_ok=True)
        program = os.path.join(program_folder, "wrenfold")
        shutil.copy2(binary, program)
        shutil.copy2(CORE, module_folder)
        if module:
            shutil.copy2(module, os.path.join(module_folder, "wrenfold-fftrim.so"))
        return program

    def fflusk(self, program):
        request = os.path.join(self.home, "request.json")
        with open(request, "w") as f:
            f.write('{"trims": [{"action": "info"}]}')
        response = os.path.join(self.home, "response.json")
        run = self.run_program(program, "-ffluskTool", request, response)
        return run, response

    def run_program(self, program, *args):
        return Run(subprocess.run([program, *args], capture_output=True, env=self.env(), cwd=self.home))

    def test_copied_beside_its_libraries_runs_the_module(self):
        run, response = self.fflusk(self.layout(os.path.join(self.home, "copy")))
        self.assertEqual(run.code, 0, run.err)
        self.assertTrue(os.path.exists(response))

    def test_installed_layout_finds_lib_wrenfold(self):
        prefix = os.path.join(self.home, "prefix")
        program = self.layout(
            os.path.join(prefix, "bin"), module_folder=os.path.join(prefix, "lib", "wrenfold"), binary=INSTALLED
        )
        run, response = self.fflusk(program)
        self.assertEqual(run.code, 0, run.err)
        self.assertTrue(os.path.exists(response))

    def test_each_program_looks_for_its_libraries_in_its_own_folder_only(self):
        # The loader tries every folder of the path for every library at every start, and an
        # empty entry names whatever folder the program was started in.
        for binary, folder in ((BIN, "$ORIGIN"), (INSTALLED, "$ORIGIN/../lib/wrenfold")):
            with self.subTest(binary):
                dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
                paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
                self.assertEqual(paths, [folder])

    def test_missing_or_foreign_module_is_one_line_and_exit_1(self):
        if not OTHER_BUILD:
            self.skipTest("WF_OTHER_BUILD_MODULE is not set")
        cases = [
            ("missing", None, " : No such file or directory\n"),
            ("other build", OTHER_BUILD, " : module of another build (0.0.1 build 1 0000000000000000, expected "),
        ]
        for name, module, reason in cases:
            with self.subTest(name):
                folder = os.path.join(self.home, name.replace(" ", "_"))
                self.write_options("[General]\nlogging=ERR\n")
                run, response = self.fflusk(self.layout(folder, module=module))
                expected = "Impossible to load " + os.path.join(folder, "wrenfold-fftrim.so") + reason
                self.assertEqual(run.code, 1)
                self.assertTrue(run.err.startswith(expected), run.err)
                self.assertEqual(run.err.count("\n"), 1, run.err)
                self.assertEqual(run.out, "")
                self.assertFalse(os.path.exists(response))
                self.assertIn(expected.rstrip("\n"), self.read_log("Wrenfold_ffluskTool.log"))

    def test_support_archive_without_its_module_is_one_line_and_exit_0(self):
        folder = os.path.join(self.home, "copy")
        run = self.run_program(self.layout(folder, module=None), "-zipLogs")
        expected = "Impossible to load " + os.path.join(folder, "wrenfold-support.so") + " : No such file or directory\n"
        self.assertEqual((run.code, run.out, run.err), (0, "", expected))

    def test_lines_logged_inside_the_module_reach_the_programs_log(self):
        self.write_options("[General]\nlogging=INFO\n")
        run, _ = self.fflusk(self.layout(os.path.join(self.home, "copy")))
        self.assertEqual(run.code, 0, run.err)
        log = self.read_log("Wrenfold_ffluskTool.log")
        self.assertIn("|INFO|", log)
        self.assertIn("| command_ffluskTool|Calling FFluskTool with : ", log)


if __name__ == "__main__":
    unittest.main()
