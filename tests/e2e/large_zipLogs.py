"""The support archive of a Cache holding a file past the 32-bit zip limits (a sparse file, so
nothing big is written to the disk). It compresses 4 GiB, half a minute of work: it carries the
label "large" besides "e2e"."""
import os
import unittest
import zipfile

from wfe2e import WrenfoldTestCase

BIG_SIZE = (4 << 30) + 4099
HEAD = b"start of a large project\n"
TAIL = b"\nend of a large project\n"


class LargeZipLogsTest(WrenfoldTestCase):
    def test_a_file_past_4_gib_is_archived_with_zip64_and_replaces_the_earlier_archive(self):
        cache = os.path.join(self.app_folder, "Cache")
        final = os.path.join(self.app_folder, "Final_Zip_To_Send")
        os.makedirs(cache)
        os.makedirs(final)
        big = os.path.join(cache, "project.xml")
        with open(big, "wb") as f:
            f.write(HEAD)
            f.truncate(BIG_SIZE - len(TAIL))
            f.seek(0, os.SEEK_END)
            f.write(TAIL)
        with open(os.path.join(cache, "after.txt"), "wb") as f:
            f.write(b"a file after the large one")
        earlier = os.path.join(final, "Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip")
        with open(earlier, "wb") as f:
            f.write(b"earlier archive")

        run = self.run_wf("-zipLogs", timeout=900)
        self.assertEqual((run.code, run.out, run.err), (0, "", ""))
        [archive] = os.listdir(final)
        self.assertRegex(archive, r"^Wrenfold_logs_TO_SEND_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip$")
        path = os.path.join(final, archive)
        with zipfile.ZipFile(path) as z:
            info = z.getinfo("Cache/project.xml")
            self.assertEqual(info.file_size, BIG_SIZE)
            self.assertEqual(z.read("Cache/after.txt"), b"a file after the large one")
            # Read from its local header to the end, where zipfile checks the CRC (the whole
            # check of "unzip -t" would double the test's time).
            with z.open(info) as entry:
                self.assertEqual(entry.read(len(HEAD)), HEAD)
                last = b""
                while True:
                    block = entry.read(1 << 24)
                    if not block:
                        break
                    last = (last + block)[-len(TAIL):]
            self.assertEqual(last, TAIL)
        # The local header of the large entry carries its ZIP64 sizes, for readers that stream.
        with open(path, "rb") as f:
            f.seek(info.header_offset)
            header = f.read(30 + len(info.filename) + 20)
        self.assertEqual(header[18:26], b"\xff" * 8)
        extra = header[30 + len(info.filename):]
        self.assertEqual(extra[:2], b"\x01\x00")
        self.assertEqual(int.from_bytes(extra[4:12], "little"), BIG_SIZE)


if __name__ == "__main__":
    unittest.main()
