import json
import os
import struct
import unittest
import zlib

from wfe2e import WrenfoldTestCase

WIDTH, HEIGHT = 4, 4  # 48 colour bytes: an even total


def write_png(path, width, height, rgb, alpha=False):
    """Writes an 8-bit RGB (or RGBA, half transparent) PNG from the row-major RGB bytes."""
    rows = b""
    for y in range(height):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        if alpha:
            row = b"".join(row[x * 3:x * 3 + 3] + b"\x80" for x in range(width))
        rows += b"\x00" + row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def base_bytes(width=WIDTH, height=HEIGHT):
    return bytes(100 + (i * 7) % 50 for i in range(width * height * 3))


def shifted(data, indices, delta):
    out = bytearray(data)
    for i in indices:
        out[i] += delta
    return bytes(out)


class SnapshotTestCase(WrenfoldTestCase):
    def png(self, name, rgb=None, width=WIDTH, height=HEIGHT, alpha=False):
        path = os.path.join(self.home, name + ".png")
        write_png(path, width, height, base_bytes(width, height) if rgb is None else rgb, alpha)
        return path

    def compare(self, request):
        """Runs the command on the request (raw JSON text or an object); returns (run, output text)."""
        request_path = os.path.join(self.home, "request.json")
        result_path = os.path.join(self.home, "result.json")
        with open(request_path, "w", encoding="utf-8") as f:
            f.write(request if isinstance(request, str) else json.dumps(request))
        run = self.run_wf("-snapshotsComparison", request_path, result_path)
        self.assertEqual((run.code, run.out), (0, ""), run.err)
        with open(result_path, encoding="utf-8") as f:
            return run, f.read()


class SnapshotComparisonTest(SnapshotTestCase):
    def test_verdicts_and_details(self):
        total = WIDTH * HEIGHT * 3
        base = self.png("base")
        cases = [
            ("identical", self.png("same"), True, ""),
            ("one byte +12", self.png("d12", shifted(base_bytes(), [17], 12)), True,
             "Pixels are different : 1/48 pixels with max diff : 12 at index 17"),
            ("one byte +13", self.png("d13", shifted(base_bytes(), [17], 13)), False,
             "Pixels are different : 1/48 pixels with max diff : 13 at index 17"),
            ("all +6", self.png("all6", shifted(base_bytes(), range(total), 6)), False,
             "Pixels are different : 48/48 pixels with max diff : 6 at index 0"),
            ("half +6", self.png("half6", shifted(base_bytes(), range(total // 2), 6)), True,
             "Pixels are different : 24/48 pixels with max diff : 6 at index 0"),
            ("half and one +6", self.png("half6p", shifted(base_bytes(), range(total // 2 + 1), 6)), False,
             "Pixels are different : 25/48 pixels with max diff : 6 at index 0"),
            ("all +5", self.png("all5", shifted(base_bytes(), range(total), 5)), True,
             "Pixels are different : 48/48 pixels with max diff : 5 at index 0"),
            ("first byte reaching the largest", self.png("two", shifted(shifted(base_bytes(), [3, 9], 4), [30], 9)),
             True, "Pixels are different : 3/48 pixels with max diff : 9 at index 30"),
            ("height", self.png("tall", height=HEIGHT + 1), False, "Not Same Height : 4 VS 5"),
            ("alpha", self.png("alpha", alpha=True), False, "Not Same Alpha : 0 VS 1"),
        ]
        request = {"seq": [{"snapshot1_filepath": base, "snapshot2_filepath": path, "snapshotTimeTicks": i}
                           for i, (_, path, _, _) in enumerate(cases)]}
        _, text = self.compare(request)
        results = json.loads(text)["seq"]
        self.assertEqual(len(results), len(cases))
        for i, (name, path, same, details) in enumerate(cases):
            with self.subTest(name):
                self.assertEqual(results[i], {"snapshot1_filepath": base, "snapshot2_filepath": path,
                                              "snapshotTimeTicks": i, "snapshotTheSame": same, "details": details})

    def test_size_checks_come_before_pixels(self):
        wide = self.png("w100", width=100, height=1)
        wider = self.png("w101", width=101, height=2)
        with_alpha = self.png("alpha", alpha=True)
        missing = os.path.join(self.home, "missing.png")
        not_png = os.path.join(self.home, "text.png")
        with open(not_png, "w") as f:
            f.write("not a picture")
        base = self.png("base")
        cases = [
            (wide, wider, "Not Same Width : 100 VS 101"),
            (with_alpha, base, "Not Same Alpha : 1 VS 0"),
            (missing, base, "Impossible to load img1 at " + missing),
            (base, missing, "Impossible to load img2 at " + missing),
            (not_png, base, "Impossible to load img1 at " + not_png),
        ]
        _, text = self.compare({"s": [{"snapshot1_filepath": a, "snapshot2_filepath": b} for a, b, _ in cases]})
        results = json.loads(text)["s"]
        for (a, b, details), result in zip(cases, results):
            with self.subTest(details):
                self.assertEqual((result["snapshotTheSame"], result["details"]), (False, details))
                self.assertEqual(result["snapshotTimeTicks"], 0)

    def test_output_follows_input_order_and_keys(self):
        base = self.png("base")
        pair = '{"snapshot1_filepath": "%s", "snapshot2_filepath": "%s", "snapshotTimeTicks": 18446744073709551615}' % (
            base, base)
        request = ('{"b": [%s], "a": [%s, 7, {"snapshotTimeTicks": -3}], "notArray": "x", "b": []}'
                   % (pair, pair))
        _, text = self.compare(request)
        members = json.loads(text, object_pairs_hook=lambda pairs: pairs)
        self.assertEqual([key for key, _ in members], ["b", "a", "notArray", "b"])
        a = [dict(result) for result in members[1][1]]
        self.assertEqual(a[0]["snapshotTimeTicks"], 18446744073709551615)
        self.assertTrue(a[0]["snapshotTheSame"])
        for result in a[1:]:
            self.assertEqual(result, {"snapshot1_filepath": "", "snapshot2_filepath": "", "snapshotTimeTicks": 0,
                                      "snapshotTheSame": False, "details": "Impossible to load img1 at "})
        self.assertEqual(members[2][1], [])
        self.assertEqual(members[3][1], [])
        # Pretty-printed with four spaces, result members in their fixed order.
        self.assertIn('{\n    "b": [\n        {\n            "snapshot1_filepath": ', text)
        self.assertIn('"snapshotTimeTicks": 18446744073709551615,\n            "snapshotTheSame": true,\n'
                      '            "details": ""\n', text)

    def test_unreadable_request_gives_an_empty_answer(self):
        for request in ("", "{not json", "[1, 2]"):
            with self.subTest(request=request):
                _, text = self.compare(request)
                self.assertEqual(text, "{}")

    def test_too_few_arguments(self):
        request_path = os.path.join(self.home, "request.json")
        with open(request_path, "w") as f:
            f.write("{}")
        for args in ([], [request_path]):
            with self.subTest(args=args):
                run = self.run_wf("-snapshotsComparison", *args)
                self.assertEqual(run.code, 2)
                self.assertEqual(run.err, "Impossible to call command_comparePng with less than 3 parameters")
                self.assertEqual(sorted(os.listdir(self.home)), ["data", "request.json"])


def write_any_png(path, width, height, color_type, bit_depth, samples, plte=b"", trns=b""):
    """Writes a PNG of any colour type from its row-major samples (8 or 16 bits, big-endian)."""
    per_pixel = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type]
    size = 2 if bit_depth == 16 else 1
    raw = b""
    for y in range(height):
        row = samples[y * width * per_pixel:(y + 1) * width * per_pixel]
        raw += b"\x00" + b"".join(v.to_bytes(size, "big") for v in row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0)
    body = chunk(b"IHDR", header)
    if plte:
        body += chunk(b"PLTE", plte)
    if trns:
        body += chunk(b"tRNS", trns)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class SnapshotPixelFormatsTest(SnapshotTestCase):
    """Every PNG layout is read into the same RGB bytes and alpha flag as before."""

    def formats(self):
        pixels = WIDTH * HEIGHT
        rgb = list(base_bytes())
        grey = [100 + (i * 7) % 50 for i in range(pixels)]
        palette = [(i * 40 % 256, 255 - i * 13 % 256, i * 77 % 256) for i in range(pixels)]

        def rgba(alphas):
            return [v for i in range(pixels) for v in rgb[i * 3:i * 3 + 3] + [alphas(i)]]

        def write(name, *args, **kwargs):
            path = os.path.join(self.home, name + ".png")
            write_any_png(path, WIDTH, HEIGHT, *args, **kwargs)
            return path

        paths = {
            "rgb": write("rgb", 2, 8, rgb),
            "rgba opaque": write("rgba_opaque", 6, 8, rgba(lambda i: 255)),
            "rgba one 254": write("rgba_254", 6, 8, rgba(lambda i: 254 if i == 1 else 255)),
            "rgba all 0": write("rgba_0", 6, 8, rgba(lambda i: 0)),
            "rgba all 254": write("rgba_all254", 6, 8, rgba(lambda i: 254)),
            "rgb16": write("rgb16", 2, 16, [v * 256 + 0xf7 for v in rgb]),
            "palette rgb": write("palette_rgb", 2, 8, [c for p in palette for c in p]),
            "palette": write("palette", 3, 8, list(range(pixels)), plte=bytes(c for p in palette for c in p)),
            "palette trns 128": write("palette_trns", 3, 8, list(range(pixels)),
                                      plte=bytes(c for p in palette for c in p), trns=bytes([255, 128])),
            "grey": write("grey", 0, 8, grey),
            "grey rgb": write("grey_rgb", 2, 8, [g for g in grey for _ in range(3)]),
            "grey alpha 255": write("grey_alpha", 4, 8, [v for g in grey for v in (g, 255)]),
        }
        truncated = os.path.join(self.home, "truncated.png")
        with open(paths["rgb"], "rb") as f:
            whole = f.read()
        with open(truncated, "wb") as f:
            f.write(whole[:whole.index(b"IDAT") + 12])
        paths["truncated"] = truncated
        return paths

    def test_formats_compare_as_before(self):
        p = self.formats()
        cases = [
            ("rgb", "rgba opaque", True, ""),
            ("rgb", "rgba one 254", False, "Not Same Alpha : 0 VS 1"),
            ("rgba all 0", "rgba all 254", True, ""),
            ("rgb", "rgb16", True, ""),
            ("palette rgb", "palette", True, ""),
            ("palette rgb", "palette trns 128", False, "Not Same Alpha : 0 VS 1"),
            ("grey rgb", "grey", True, ""),
            ("grey", "grey alpha 255", True, ""),
            ("rgb", "truncated", False, "Impossible to load img2 at " + p["truncated"]),
        ]
        _, text = self.compare({"s": [{"snapshot1_filepath": p[a], "snapshot2_filepath": p[b]}
                                      for a, b, _, _ in cases]})
        for (a, b, same, details), result in zip(cases, json.loads(text)["s"]):
            with self.subTest(first=a, second=b):
                self.assertEqual((result["snapshotTheSame"], result["details"]), (same, details))


if __name__ == "__main__":
    unittest.main()
