"""Damaged shared libraries (a half-finished copy or update, one built for another machine) are
refused before the system loader maps them, which would die of SIGBUS on a page past the end of
the file: a module's command says "Impossible to load <path> : <reason>" and exits with its own
code, and the camera-RAW commands fail their SDK's start with theirs."""
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from test_show_metadata import BRAW_LIB, RED_LIB, STANDIN, ShowMetadataTestCase
from wfe2e import BIN, Run, WrenfoldTestCase, write_json

BUILD = os.path.dirname(os.path.abspath(BIN))

# ELF header and program header of a 64-bit little-endian file, as far as the damages need them.
EHDR = struct.Struct("<16sHHIQQQIHHHHHH")
PHDR = struct.Struct("<IIQQQQQQ")
PT_LOAD = 1
EM_X86_64 = 62
EM_AARCH64 = 183
# Starts of the program while the module is replaced; before the module was loaded from the file
# it checked, one start in eight died of SIGBUS here, one in fifty elsewhere.
SWAP_STARTS = 150
# Renames copy0 and copy1 of argv[1] in turn over the module argv[2], through a hard link, until killed.
RENAMER = """
import os, sys
folder, module = sys.argv[1:]
link = os.path.join(folder, "next")
if os.path.lexists(link):
    os.remove(link)
while True:
    for i in (0, 1):
        os.link(os.path.join(folder, "copy%d" % i), link)
        os.rename(link, os.path.join(folder, module))
"""


def damaged_copies(path):
    """(name, bytes, reason pattern) for copies of the library at path, each damaged in its own way."""
    with open(path, "rb") as f:
        whole = f.read()
    ident, _, machine, _, _, phoff, _, _, _, _, phnum, _, _, _ = EHDR.unpack_from(whole)
    assert ident[:4] == b"\x7fELF" and ident[4] == 2 and ident[5] == 1, path + " is not 64-bit little-endian ELF"
    loaded = [phoff + i * PHDR.size for i in range(phnum) if PHDR.unpack_from(whole, phoff + i * PHDR.size)[0] == PT_LOAD]
    last = PHDR.unpack_from(whole, loaded[-1])
    last_end = last[2] + last[5]
    # Every cut falls inside the bytes the loaded segments name, which may be a small part of the
    # file (a release build's padded stand-in holds them in its first 180 KB of 2.6 MB): taken
    # from the program headers, each cut leaves a segment short whatever the build.
    middles = [PHDR.unpack_from(whole, at) for at in loaded]
    middles = [(i, offset + size // 2) for i, (_, _, offset, _, _, size, _, _) in enumerate(middles) if size > 1]

    def cut(size):
        assert size < last_end, "a cut at %d leaves every segment of %s whole" % (size, path)
        pattern = "incomplete file: %d bytes, " % size
        short = "program headers need" if size < phoff + phnum * PHDR.size else "segment \\d+ needs"
        return whole[:size], pattern + short + " \\d+ bytes from byte \\d+"

    copies = [
        ("the ELF header only", *cut(EHDR.size)),
        ("its headers only", *cut(phoff + phnum * PHDR.size)),
        ("cut at half its segments' bytes", *cut(last_end // 2)),
        ("cut one byte before its last segment ends", *cut(last_end - 1)),
    ]
    copies += [("cut in the middle of loaded segment %d" % i, *cut(at)) for i, at in middles]
    copies += [("cut at %d bytes" % size, *cut(size)) for size in (4096, 100000) if size < last_end]
    # The same size as the good file, its last segment said to reach 4096 bytes past its end.
    longer = bytearray(whole)
    fields = list(last)
    fields[5] = len(whole) - fields[2] + 4096
    fields[6] = max(fields[6], fields[5])
    PHDR.pack_into(longer, loaded[-1], *fields)
    copies.append(("its last segment past the end", bytes(longer),
                   "incomplete file: %d bytes, segment %d needs \\d+ bytes from byte \\d+"
                   % (len(whole), (loaded[-1] - phoff) // PHDR.size)))
    this_machine = "\\(this program: 2, 1, %d\\)" % machine
    other_class = bytearray(whole)
    other_class[4] = 1
    copies.append(("32-bit", bytes(other_class),
                   "built for another machine: ELF class 1, byte order 1, machine %d %s" % (machine, this_machine)))
    other = EM_AARCH64 if machine != EM_AARCH64 else EM_X86_64
    other_machine = bytearray(whole)
    struct.pack_into("<H", other_machine, 18, other)
    copies.append(("for another machine", bytes(other_machine),
                   "built for another machine: ELF class 2, byte order 1, machine %d %s" % (other, this_machine)))
    return copies


class DamagedModuleTest(WrenfoldTestCase):
    """The program copied into a folder of its own with its core library, each module damaged there."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="wf-damaged-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.program = os.path.join(cls.folder, "wrenfold")
        shutil.copy2(BIN, cls.program)
        shutil.copy2(os.path.join(BUILD, "libwrenfold-core.so"), cls.folder)

    def run_program(self, *args):
        env = self.env()
        # Should a damaged settings window load after all, it must not wait for a click.
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        return Run(subprocess.run([self.program, *args], capture_output=True, env=env, cwd=self.home, timeout=120))

    def test_each_module_damaged_is_one_line_and_the_commands_exit_code(self):
        request = write_json(os.path.join(self.home, "request.json"), {"trims": [{"action": "info"}]})
        response = os.path.join(self.home, "response.json")
        # module, arguments, exit code, log file
        commands = [
            ("wrenfold-fftrim.so", ["-ffluskTool", request, response], 1, "Wrenfold_ffluskTool.log"),
            ("wrenfold-support.so", ["-zipLogs"], 0, "Wrenfold_zipLogs.log"),
            ("wrenfold-gui.so", ["-uiFromPProPanel"], 0, "Wrenfold_uiFromPProPanel.log"),
        ]
        self.write_options("[General]\nlogging=ERR\n")
        archives = os.path.join(self.app_folder, "Final_Zip_To_Send")
        for module, args, code, log in commands:
            module_path = os.path.join(self.folder, module)
            for name, data, reason in damaged_copies(os.path.join(BUILD, module)):
                with self.subTest(module=module, args=args[:1], damage=name):
                    with open(module_path, "wb") as f:
                        f.write(data)
                    run = self.run_program(*args)
                    self.assertEqual((run.code, run.out), (code, ""), run.err[-3000:])
                    line = re.escape("Impossible to load %s : " % module_path) + reason
                    self.assertRegex(run.err, "^" + line + "\n$")
                    self.assertRegex(self.read_log(log), "\\|ERR\\|.*\\|" + line + "\n")
                    self.assertFalse(os.path.exists(response))
                    self.assertFalse(os.path.isdir(archives) and os.listdir(archives))
            os.remove(module_path)

    def test_a_module_replaced_while_it_loads_is_one_copy_or_the_other_never_a_crash(self):
        # A good and a cut copy are renamed in turn over the module while the program starts: each
        # start must load the good one or refuse the cut one, whichever it checked.
        module = "wrenfold-fftrim.so"
        module_path = os.path.join(self.folder, module)
        self.addCleanup(lambda: os.path.exists(module_path) and os.remove(module_path))
        copies = []
        for name, data, _ in damaged_copies(os.path.join(BUILD, module)):
            if name == "cut at half its segments' bytes":
                with open(os.path.join(BUILD, module), "rb") as f:
                    copies = [f.read(), data]
        for i, data in enumerate(copies):
            with open(os.path.join(self.folder, "copy%d" % i), "wb") as f:
                f.write(data)
        shutil.copy2(os.path.join(self.folder, "copy0"), module_path)
        renamer = subprocess.Popen([sys.executable, "-c", RENAMER, self.folder, module])
        self.addCleanup(renamer.wait)
        self.addCleanup(renamer.kill)
        request = write_json(os.path.join(self.home, "request.json"), {"trims": []})
        refused = re.escape("Impossible to load %s : incomplete file: " % module_path)
        outcomes = {"loaded": 0, "refused": 0}
        with concurrent.futures.ThreadPoolExecutor(2) as starts:
            runs = starts.map(lambda i: self.run_program("-ffluskTool", request, os.path.join(self.home, "r%d" % i)),
                              range(SWAP_STARTS))
            for run in runs:
                self.assertGreaterEqual(run.code, 0, "ended by signal %d: %s" % (-run.code, run.err[-2000:]))
                if run.code == 0:
                    outcomes["loaded"] += 1
                    continue
                self.assertRegex(run.err, "^" + refused + "[^\n]*\n$")
                self.assertEqual(run.code, 1)
                outcomes["refused"] += 1
        if not (outcomes["loaded"] and outcomes["refused"]):
            print("skipped: the copies were not swapped while the program started:", outcomes)
            self.skipTest("no race made: %s" % outcomes)


class DamagedSdkLibraryTest(ShowMetadataTestCase):
    def test_each_sdk_library_damaged_fails_its_start(self):
        self.write_options("[General]\nlogging=ERR\n")
        # library, a clip that needs it, the command's text
        sdks = [
            (BRAW_LIB, self.braw_clip("a.braw"), "Impossible to init BMD ! Code Err : 1"),
            (RED_LIB, self.red_clip("b.r3d"), "Impossible to init R3D ! Code Err : 2"),
        ]
        for library, clip, text in sdks:
            library_path = os.path.join(self.by_name, library)
            for name, data, reason in damaged_copies(os.path.join(STANDIN, library)):
                with self.subTest(library=library, damage=name):
                    with open(library_path, "wb") as f:
                        f.write(data)
                    os.chmod(library_path, 0o755)
                    run = self.show(clip)
                    self.assertEqual((run.code, run.err, run.out), (254, text, ""))
                    self.assertFalse(os.path.exists(self.output))
                    line = re.escape("Impossible to load %s : " % library_path) + reason
                    self.assertRegex(self.read_log("Wrenfold_show_metadata.log"), "\\|ERR\\|.*\\|" + line + "\n")
            os.remove(library_path)

    def test_a_library_the_sdk_library_needs_beside_it_is_checked_before_the_load(self):
        # The stand-ins built "withpart" need libStandInPart.so, found beside them through "$ORIGIN".
        withpart = os.path.join(STANDIN, "withpart")
        part = "libStandInPart.so"
        self.write_options("[General]\nlogging=ERR\n")
        part_path = os.path.join(self.by_name, part)
        with open(os.path.join(withpart, part), "rb") as f:
            whole = f.read()
        damages = [("whole", whole, None),
                   ("missing", None, re.escape(part + ": cannot open shared object file"))]
        damages += [(name, data, re.escape("needed library %s : " % part_path) + reason)
                    for name, data, reason in damaged_copies(os.path.join(withpart, part))]
        # library, a clip that needs it, the command's text
        sdks = [
            (BRAW_LIB, self.braw_clip("a.braw"), "Impossible to init BMD ! Code Err : 1"),
            (RED_LIB, self.red_clip("b.r3d"), "Impossible to init R3D ! Code Err : 2"),
        ]
        for library, clip, text in sdks:
            library_path = os.path.join(self.by_name, library)
            shutil.copyfile(os.path.join(withpart, library), library_path)
            for name, data, reason in damages:
                with self.subTest(library=library, part=name):
                    if data is None:
                        os.remove(part_path)
                    else:
                        with open(part_path, "wb") as f:
                            f.write(data)
                    run = self.show(clip)
                    self.assertEqual((run.code, run.err), (0, "") if reason is None else (254, text))
                    self.assertEqual(os.path.exists(self.output), reason is None)
                    if reason is None:
                        os.remove(self.output)
                        continue
                    self.assertEqual(run.out, "")
                    line = re.escape("Impossible to load %s : " % library_path) + reason
                    self.assertRegex(self.read_log("Wrenfold_show_metadata.log"), "\\|ERR\\|.*\\|" + line)
            os.remove(library_path)

if __name__ == "__main__":
    import unittest
    unittest.main()
