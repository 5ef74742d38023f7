#!/usr/bin/env bash
# The update check's work (download of the changelog archive over HTTPS, read of its entry,
# removal; called directly, no window) beside `curl --cacert <ca> -o` followed by `unzip -p` of the
# entry and the removal of the file, both against one local HTTPS server (its own certificate
# authority) serving a 1 MB changelog archive. Rounds alternate which goes first; prints the
# medians and their ratio (target at most 1.0), and the peak memory of the update check's process.
#
# Usage: bench/update_check_bench.sh [rounds]      (default 5 rounds, medians reported)
# Environment: WF_BENCH_BUILD_DIR (default build/benchrel), WF_BENCH_KEEP=1 keeps the temporary
# folder. The update check runs in bench/update_check_run, built here in that Release tree.
set -euo pipefail

rounds="${1:-5}"
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_need curl curl
bench_need unzip unzip
# update_check_run comes from this tree's Release build, whatever WF_BENCH_BINARY says.
WF_BENCH_BINARY="" bench_build
build="${WF_BENCH_BUILD_DIR:-$repo/build/benchrel}"
ninja -C "$build" -j3 update_check_run >/dev/null
bench_workdir update_check
bench_load before
PYTHONPATH="$repo/tests/tools:$repo/bench" python3 - "$build/bench/update_check_run" "$rounds" "$work" <<'PY'
import io
import os
import random
import subprocess
import sys
import time
import zipfile

from benchlib import interleave, median, ratio
from local_https import CertificateAuthority, LocalHttpsServer, Route

binary, rounds, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ENTRY = "Wrenfold.txt"


def changelog_archive():
    """About 1 MB: the changelogs of a few products, ours last, in words that deflate as text does."""
    rng = random.Random(432)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(20000)]
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for name in ["Product%d.txt" % i for i in range(5)] + [ENTRY]:
            lines = ["433 - build notes"] + [" ".join(rng.choice(words) for _ in range(12)) for _ in range(3700)]
            z.writestr(name, "\n".join(lines))
    return data.getvalue()


peaks = []


def ours(url, folder):
    proc = subprocess.Popen([binary, url, ENTRY, folder], stdout=subprocess.PIPE, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert proc.returncode == 0 and "VALUE 433" in out, out
    peaks.append(usage.ru_maxrss)
    return float(out.split("MS ")[1]) / 1000


def theirs(url, folder, authority):
    path = os.path.join(folder, "Changelog_Wrenfold.zip")
    start = time.monotonic()
    subprocess.run(["curl", "-s", "--fail", "--cacert", authority, "-o", path, url], check=True)
    out = subprocess.run(["unzip", "-p", path, ENTRY], check=True, capture_output=True).stdout
    os.remove(path)
    took = time.monotonic() - start
    assert out.startswith(b"433"), out[:20]
    return took


authority = CertificateAuthority(work)
with LocalHttpsServer(*authority.issue(work, "server")) as server:
    body = changelog_archive()
    server.routes["/Changelog_Wrenfold.zip"] = Route(body)
    url = server.url("/Changelog_Wrenfold.zip")
    os.environ["SSL_CERT_FILE"] = authority.cert
    runs = interleave([("ours", lambda: ours(url, work)), ("theirs", lambda: theirs(url, work, authority.cert))],
                      rounds)
    mine, reference = runs["ours"], runs["theirs"]
    a, b = median(mine), median(reference)
    print("archive %d bytes, %d rounds" % (len(body), rounds))
    print("update check (download, entry, removal)  median %.4f s  (%s)" % (a, " ".join("%.4f" % t for t in mine)))
    print("curl -o + unzip -p + rm                  median %.4f s  (%s)" % (b, " ".join("%.4f" % t for t in reference)))
    print("ratio %.2f (target at most 1.0); peak memory of the update check's process %d KB" % (ratio(a, b),
                                                                                                max(peaks)))
PY
bench_load after
