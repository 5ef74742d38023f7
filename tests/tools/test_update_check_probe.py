"""update_check_probe against a local HTTPS server: the popup base's daily changelog check, its
stamp, the entries and bodies that give no number, refused addresses and a cancelled download."""
import concurrent.futures
import io
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import zipfile

from local_https import CertificateAuthority, LocalHttpsServer, Route
from xvfb import PrivateXServer

PROBE = os.environ.get("UPDATE_CHECK_PROBE", "update_check_probe")
ENTRY = "Wrenfold.txt"
STAMP = "qvUpdateCheck.stamp"


def archive(*entries):
    """A zip archive of (name, text) entries; a name ending with "/" is a folder entry."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in entries:
            z.writestr(name, text)
    return data.getvalue()


class UpdateCheckProbeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="wf-pki-")
        authority = CertificateAuthority(cls.pki)
        cls.authority = authority.cert
        cls.server = LocalHttpsServer(*authority.issue(cls.pki, "server")).__enter__()
        # Signed by an authority the probe is not told about.
        stranger = CertificateAuthority(cls.pki, "stranger", "Unknown authority")
        cls.untrusted = LocalHttpsServer(*stranger.issue(cls.pki, "untrusted")).__enter__()
        cls.x = PrivateXServer().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__()
        cls.untrusted.__exit__()
        cls.server.__exit__()
        shutil.rmtree(cls.pki, True)

    def setUp(self):
        self.home = self.new_home()
        self.folder = self.update_folder(self.home)

    def new_home(self):
        home = tempfile.mkdtemp(prefix="wf-update-")
        self.addCleanup(shutil.rmtree, home, True)
        return home

    @staticmethod
    def update_folder(home):
        return os.path.join(home, "data", "Quorvane")

    def probe(self, url, *close_after, home=None):
        """(the VALUE numbers, the END milliseconds) of one probe run in home (the test's own)."""
        home = home or self.home
        env = self.x.env()
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), SSL_CERT_FILE=self.authority)
        proc = subprocess.run([PROBE, url, ENTRY, *map(str, close_after)], env=env, capture_output=True,
                              text=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr[-3000:])
        values = [int(v) for v in re.findall(r"^VALUE (-?\d+)$", proc.stdout, re.M)]
        ends = [int(v) for v in re.findall(r"^END (\d+)$", proc.stdout, re.M)]
        self.assertEqual(len(ends), 1, proc.stdout)
        return values, ends[0]

    def probe_each(self, urls, *close_after):
        """Runs the probe on each address at once, each in a fresh home: [(values, end, home)]."""
        homes = [self.new_home() for _ in urls]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = list(pool.map(lambda url, home: self.probe(url, *close_after, home=home), urls, homes))
        return [(values, end, home) for (values, end), home in zip(runs, homes)]

    def serve(self, path, route):
        self.server.routes[path] = route
        return self.server.url(path)

    def requests_for(self, path, server=None):
        return (server or self.server).requests.count(path)

    def assertNoArchiveLeft(self, home=None):
        self.assertEqual(sorted(os.listdir(self.update_folder(home or self.home))), [STAMP])

    def test_the_entrys_number_reaches_the_popup_once_a_day(self):
        url = self.serve("/daily.zip", Route(archive(("Other.txt", "7"), (ENTRY, " 433 words"))))
        self.assertEqual(self.probe(url), ([433], 0))
        self.assertNoArchiveLeft()
        self.assertEqual(os.path.getsize(os.path.join(self.folder, STAMP)), 0)
        self.assertEqual(self.probe(url), ([], 0), "a second run the same day")
        self.assertEqual(self.requests_for("/daily.zip"), 1)

    def test_the_stamps_age_decides_whether_the_check_is_due(self):
        for hours, asked in ((23, 0), (25, 1)):
            with self.subTest(hours=hours):
                path = "/age%d.zip" % hours
                url = self.serve(path, Route(archive((ENTRY, "12"))))
                os.makedirs(self.folder, exist_ok=True)
                stamp = os.path.join(self.folder, STAMP)
                open(stamp, "w").close()
                old = time.time() - hours * 3600
                os.utime(stamp, (old, old))
                self.assertEqual(self.probe(url), ([12] * asked, 0))
                self.assertEqual(self.requests_for(path), asked)
                os.remove(stamp)

    def test_archives_and_answers_that_give_no_number(self):
        cases = {
            "no entry": Route(archive(("Other.txt", "433"))),
            "other letter case": Route(archive(("wrenfold.txt", "433"))),
            "folder entry": Route(archive((ENTRY + "/", ""))),
            "empty entry": Route(archive((ENTRY, ""))),
            "letter": Route(archive((ENTRY, "x"))),
            "negative": Route(archive((ENTRY, "-5"))),
            "over 31 bits": Route(archive((ENTRY, "2147483648"))),
            "over 32 bits": Route(archive((ENTRY, "4294967296"))),
            "no zip": Route(b"433 words, but no archive"),
            "not found": Route(b"433", status=404),
        }
        paths = ["/none%d.zip" % i for i in range(len(cases))]
        runs = self.probe_each([self.serve(path, route) for path, route in zip(paths, cases.values())])
        for what, path, (values, end, home) in zip(cases, paths, runs):
            with self.subTest(what):
                self.assertEqual((values, end), ([], 0))
                self.assertEqual(self.requests_for(path), 1)
                self.assertNoArchiveLeft(home)

    def test_plain_http_and_an_untrusted_certificate_are_refused(self):
        self.server.routes["/plain.zip"] = Route(archive((ENTRY, "433")))
        self.untrusted.routes["/stranger.zip"] = Route(archive((ENTRY, "433")))
        cases = ((self.server.url("/plain.zip", "http"), self.server, "/plain.zip"),
                 (self.untrusted.url("/stranger.zip"), self.untrusted, "/stranger.zip"))
        runs = self.probe_each([url for url, _, _ in cases])
        for (url, server, path), (values, end, home) in zip(cases, runs):
            with self.subTest(url):
                self.assertEqual((values, end), ([], 0))
                self.assertEqual(self.requests_for(path, server), 0)
                self.assertNoArchiveLeft(home)

    def test_closing_the_popup_stops_a_stalled_download_at_once(self):
        # Nothing arrives after the first byte, or the handshake never gets an answer (a socket that
        # listens but never accepts): only the cancel itself can end the transfer's wait, which
        # otherwise lasts a second at least. A loaded machine may hold up one thread's wake-up by a
        # few hundred milliseconds, so each case has three tries to end within half that second.
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            urls = {"stalled body": self.serve("/stalled.zip", Route(trickle=30)),
                    "stalled handshake": "https://127.0.0.1:%d/Changelog.zip" % silent.getsockname()[1]}
            for what, url in urls.items():
                with self.subTest(what):
                    ends = []
                    for _ in range(3):
                        home = self.new_home()
                        values, end = self.probe(url, 200, home=home)
                        self.assertEqual(values, [])
                        self.assertNoArchiveLeft(home)
                        ends.append(end)
                        if end <= 500:
                            break
                    self.assertLessEqual(min(ends), 500, ends)
        self.assertGreaterEqual(self.requests_for("/stalled.zip"), 1)

if __name__ == "__main__":
    unittest.main()
