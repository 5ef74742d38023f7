"""What the storage tests rely on of the file systems they mount (see storage.py), checked on the
mounts themselves: where a driver changed, a test of the program would otherwise pass without
meeting the behaviour it was written for."""
import errno
import os
import unittest

import storage
from wfe2e import WrenfoldTestCase

# name cut inside a character refused; RENAME_NOREPLACE refused; hard links refused
FACTS = {
    "exfat": (True, True, True),
    "ntfs": (True, True, False),
    "sshfs": (False, True, False),
    "bindfs": (False, True, False),
    "ext4": (False, False, False),
}


class StorageFacts(WrenfoldTestCase):
    def test_each_file_system_behaves_as_the_storage_tests_expect(self):
        for kind, (cut_refused, noreplace_refused, links_refused) in FACTS.items():
            with self.subTest(kind):
                disk = storage.Storage(self, kind)
                cut = os.fsencode(disk.join("a" + "\u00e9" * 85))[:len(os.fsencode(disk.path)) + 1 + 160]
                try:
                    open(cut, "wb").close()
                    refused = False
                except OSError as e:
                    self.assertEqual(e.errno, errno.EILSEQ)
                    refused = True
                self.assertEqual(refused, cut_refused)
                with open(disk.join("a"), "w") as f:
                    f.write("a")
                self.assertEqual(storage.rename_noreplace(disk.join("a"), disk.join("b")) == errno.EINVAL,
                                 noreplace_refused)
                if not noreplace_refused:
                    os.rename(disk.join("b"), disk.join("a"))
                try:
                    os.link(disk.join("a"), disk.join("c"))
                    linked = True
                except OSError:
                    linked = False
                self.assertEqual(not linked, links_refused)
                if linked:
                    os.unlink(disk.join("c"))

    def test_a_held_file_keeps_its_number_and_leaves_no_hidden_name(self):
        # A file held by a descriptor of a path only (O_PATH) keeps its number when the kernel
        # forgets files, and a link and unlink of it leaves no ".fuse_hidden" entry behind.
        for kind in ("exfat", "ntfs", "sshfs", "bindfs"):
            with self.subTest(kind):
                disk = storage.Storage(self, kind)
                with open(disk.join("held"), "w") as f:
                    f.write("held")
                held = os.open(disk.join("held"), os.O_PATH | os.O_NOFOLLOW)
                try:
                    number = os.fstat(held).st_ino
                    storage.drop_caches()
                    self.assertEqual(os.stat(disk.join("held")).st_ino, number)
                    if kind != "exfat":
                        os.link(disk.join("held"), disk.join("placed"))
                        os.unlink(disk.join("held"))
                        self.assertEqual(sorted(os.listdir(disk.path)), ["placed"])
                finally:
                    os.close(held)


if __name__ == "__main__":
    unittest.main()
