"""The storage that video users keep media on, for the end-to-end tests: exFAT and NTFS images on
loop devices through their FUSE drivers (exfat-fuse, ntfs-3g), a local folder seen through sshfs
(a private sshd on the loopback), a bindfs view of a folder, and an ext4 image on a loop device.
Each is made by root in the test's home and taken away after the test. Where one cannot be had
(not root, no /dev/fuse, no loop device, a driver missing) the test is skipped with the reason."""
import atexit
import ctypes
import os
import shutil
import socket
import subprocess
import time
import unittest

# The file systems a test can ask for, with the commands each needs.
TOOLS = {
    "exfat": ["mkfs.exfat", "mount.exfat-fuse", "losetup"],
    "ntfs": ["mkntfs", "ntfs-3g", "losetup"],
    "sshfs": ["sshfs", "/usr/sbin/sshd", "ssh-keygen"],
    "bindfs": ["bindfs"],
    "ext4": ["mkfs.ext4", "losetup"],
}
FUSE_KINDS = ("exfat", "ntfs", "sshfs", "bindfs")

_libc = ctypes.CDLL(None, use_errno=True)


def _run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def skip_unless_available(kind):
    """Skips the calling test unless a file system of that kind can be mounted here."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting %s needs root" % kind)
    if kind in FUSE_KINDS and not os.path.exists("/dev/fuse"):
        raise unittest.SkipTest("%s needs FUSE, and /dev/fuse is missing" % kind)
    for tool in TOOLS[kind]:
        if not shutil.which(tool):
            raise unittest.SkipTest("%s needs %s (scripts/install-deps.sh installs it)" % (kind, tool))


def drop_caches():
    """Makes the kernel forget the files it caches, as memory pressure does: exFAT then numbers a
    file anew unless a process holds it."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("2")


def rename_noreplace(source, target):
    """renameat2 with RENAME_NOREPLACE: 0, or the errno value."""
    if _libc.renameat2(-100, os.fsencode(source), -100, os.fsencode(target), 1) == 0:
        return 0
    return ctypes.get_errno()


_private = False


def _private_mounts():
    """Puts this test process, once, in a mount namespace of its own whose mounts propagate nowhere:
    a process that another test starts in a new mount namespace (unshare -m) would otherwise keep a
    copy of a drive mounted here, which then outlives its unmount and is mounted twice after a
    re-plug. The programs the test runs share this namespace. Where it cannot be had (threads
    already running), the mounts stay in the namespace the test was started in."""
    global _private
    if _private:
        return
    clone_newns, ms_rec, ms_private = 0x00020000, 0x4000, 0x40000
    if _libc.unshare(clone_newns) == 0 and _libc.mount(b"none", b"/", None, ms_rec | ms_private, None) == 0:
        _private = True


class _Sshd:
    """One private sshd on the loopback for the whole test process, which lets root in with a key
    of its own; started on first use."""
    folder = None
    port = None
    proc = None

    @classmethod
    def start(cls):
        if cls.proc and cls.proc.poll() is None:
            return
        import tempfile
        cls.folder = tempfile.mkdtemp(prefix="wf-sshd-")
        for key in ("host", "user"):
            _run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(cls.folder, key), check=True)
        shutil.copy(os.path.join(cls.folder, "user.pub"), os.path.join(cls.folder, "authorized_keys"))
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            cls.port = s.getsockname()[1]
        config = os.path.join(cls.folder, "sshd_config")
        with open(config, "w") as f:
            f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s/host\nAuthorizedKeysFile %s/authorized_keys\n"
                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\nStrictModes no\nUsePAM no\n"
                    "Subsystem sftp internal-sftp\nPidFile %s/sshd.pid\n"
                    % (cls.port, cls.folder, cls.folder, cls.folder))
        os.makedirs("/run/sshd", exist_ok=True)
        cls.proc = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        atexit.register(cls.stop)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", cls.port)) == 0:
                    return
            time.sleep(0.05)
        raise unittest.SkipTest("the private sshd for sshfs did not start")

    @classmethod
    def stop(cls):
        if cls.proc and cls.proc.poll() is None:
            cls.proc.terminate()
            cls.proc.wait(timeout=10)
        if cls.folder:
            shutil.rmtree(cls.folder, True)


class Storage:
    """One mounted file system of a kind at `path`; `image` is its loop image (none for sshfs and
    bindfs, whose files lie in `source`)."""

    def __init__(self, test, kind, size_mb=64, options=""):
        skip_unless_available(kind)
        _private_mounts()
        self.test = test
        self.kind = kind
        self.options = options
        base = os.path.join(test.home, "storage-" + kind)
        while os.path.exists(base):
            base += "-"
        os.makedirs(base)
        self.path = os.path.join(base, "mnt")
        os.makedirs(self.path)
        self.image = None
        self.source = None
        self.device = None
        if kind in ("exfat", "ntfs", "ext4"):
            self.image = os.path.join(base, kind + ".img")
            with open(self.image, "wb") as f:
                f.truncate(size_mb << 20)
            make = {"exfat": ["mkfs.exfat"], "ntfs": ["mkntfs", "-F", "-Q"], "ext4": ["mkfs.ext4", "-q", "-F"]}[kind]
            done = _run(*make, self.image)
            if done.returncode != 0:
                raise unittest.SkipTest("%s could not be made: %s" % (kind, done.stderr.strip()))
        else:
            self.source = os.path.join(base, "source")
            os.makedirs(self.source)
        test.addCleanup(self.unmount)
        self.mount()

    def _attach(self):
        done = _run("losetup", "-f", "--show", self.image)
        if done.returncode != 0:
            raise unittest.SkipTest("no loop device for the %s image: %s" % (self.kind, done.stderr.strip()))
        return done.stdout.strip()

    def mount(self):
        """Mounts the file system at path (again, after unmount)."""
        if self.image:
            self.device = self._attach()
        if self.kind == "exfat":
            command = ["mount.exfat-fuse"] + (["-o", self.options] if self.options else []) + [self.device, self.path]
        elif self.kind == "ntfs":
            command = ["ntfs-3g"] + (["-o", self.options] if self.options else []) + [self.device, self.path]
        elif self.kind == "ext4":
            command = ["mount", "-t", "ext4"] + (["-o", self.options] if self.options else []) + [self.device, self.path]
        elif self.kind == "bindfs":
            command = ["bindfs"] + (["-o", self.options] if self.options else []) + [self.source, self.path]
        else:
            _Sshd.start()
            command = ["sshfs", "-p", str(_Sshd.port), "-o", "IdentityFile=%s/user" % _Sshd.folder,
                       "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes"]
            command += (["-o", self.options] if self.options else []) + ["root@127.0.0.1:" + self.source, self.path]
        done = _run(*command)
        if done.returncode != 0 or not os.path.ismount(self.path):
            self._detach()
            raise unittest.SkipTest("%s could not be mounted: %s" % (self.kind, (done.stderr or done.stdout).strip()))

    def _detach(self):
        if self.device:
            _run("losetup", "-d", self.device)
            self.device = None

    def unmount(self):
        """Unmounts it, what it wrote on its way to the image first."""
        if os.path.ismount(self.path):
            for attempt in range(50):
                if _run("umount", self.path).returncode == 0:
                    break
                time.sleep(0.1)
            else:
                _run("umount", "-l", self.path)
        self._detach()

    def replug(self):
        """Unmounts it and mounts it again, as a drive pulled out and plugged in: an image comes
        back on another loop device, so under another device number."""
        if not self.image:
            self.unmount()
            self.mount()
            return
        before = os.stat(self.path).st_dev
        self.unmount()
        spares = []
        try:
            # Another loop device first: the one just freed would come back under its old number.
            # A test running beside this one may take and free loop devices meanwhile, and hand
            # the old one back: then again, on yet another.
            for attempt in range(5):
                if attempt:
                    self.unmount()
                spares.append(self._attach())
                self.mount()
                if os.stat(self.path).st_dev != before:
                    return
        finally:
            for spare in spares:
                _run("losetup", "-d", spare)

    def power_cut(self):
        """What the drive would hold after a power cut now: a copy of its image as it stands on the
        device, nothing flushed first, mounted in place of the drive (the drive itself unmounted
        afterwards). Only for file systems on images."""
        assert self.image, "a power cut needs an image"
        copy = self.image + ".cut"
        shutil.copyfile(self.image, copy)
        # The drive goes without writing what it still held: the mount is taken away lazily and
        # the image it wrote to is no longer the one mounted.
        _run("umount", "-l", self.path)
        self._detach()
        os.replace(copy, self.image)
        if self.kind == "ntfs":
            # ntfs-3g refuses a volume marked in use until it is fixed, as Windows would.
            _run("ntfsfix", "-d", self.image)
        self.mount()

    def join(self, *names):
        return os.path.join(self.path, *names)


def ordinary_user():
    """(uid, gid) of an ordinary user, for runs that must not be root's."""
    return 65534, 65534


def hand_to_user(folder, user):
    """Gives the folder and what it holds to the user (uid, gid), but the drives mounted inside it."""
    for root, folders, files in os.walk(folder):
        folders[:] = [f for f in folders if not os.path.ismount(os.path.join(root, f))]
        for path in [root] + [os.path.join(root, name) for name in files]:
            os.lchown(path, *user)


def run_as(test, user, *args):
    """Runs the program with args as the user (uid, gid), in the test's home and environment."""
    from wfe2e import BIN, Run
    return Run(subprocess.run([BIN, *args], capture_output=True, timeout=600, env=test.env(), cwd=test.home,
                              preexec_fn=as_user(*user)))


def as_user(uid, gid):
    """A preexec_fn that makes the child process that user, with no supplementary groups."""
    def drop():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return drop
