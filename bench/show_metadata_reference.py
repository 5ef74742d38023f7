#!/usr/bin/env python3
"""Reference for bench/show_metadata_bench.py: reads the media list and the RED stand-in clip files
the benchmark makes, and writes the members "-show_metadata" writes for them with the json module,
printing the same progress lines.

Usage: show_metadata_reference.py LIST OUTPUT"""
import json
import math
import struct
import sys


def read_clip(path):
    clip = {"kind": 1, "frame_count": 1, "frame_rate": 24.0, "width": 1920, "height": 1080,
            "start_timecode": "00:00:00:00", "video_tracks": 1, "audio_channels": 0, "audio_samples": 0,
            "audio_block_max": 0, "meta": []}
    with open(path, encoding="utf-8") as f:
        if f.readline().strip() != "R3D-STANDIN 1":
            return None
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, _, value = line.partition("=")
            key, value = key.strip(), value.strip()
            if key.startswith("meta."):
                clip["meta"].append((key[5:], value))
            elif key == "frame_rate":
                # The SDK gives a 32-bit float, widened for the output.
                clip[key] = struct.unpack("f", struct.pack("f", float(value)))[0]
            elif key == "start_timecode":
                clip[key] = value
            else:
                clip[key] = int(value)
    return clip


def integer(text):
    digits = text[1:] if text.startswith("-") else text
    if not digits.isascii() or not digits.isdigit():
        return None
    value = int(text)
    return value if -2**31 <= value < 2**31 else None


def describe(clip):
    base = max(1, math.ceil(clip["frame_rate"]))
    pairs = [("timecode", clip["start_timecode"])] + clip["meta"]
    pairs += [("videoTrackCount", str(clip["video_tracks"])), ("timecodeFrameRate", "%f" % base),
              ("audioBlocksMaxSize", str(clip["audio_block_max"] if clip["audio_samples"] else 0))]
    video = {"Type": "Video", "Index": 0, "Codec": "RED", "codec_tag": "r3d", "codec_id": -2, "Supported": 1,
             "nb_frames": clip["frame_count"], "frameRateFloat": clip["frame_rate"], "width": clip["width"],
             "height": clip["height"]}
    num = den = 0
    for key, value in pairs:
        if key == "framerate_numerator":
            num = integer(value) if integer(value) is not None else -1
            if den:
                break
        elif key == "framerate_denominator":
            den = integer(value) if integer(value) is not None else -1
            if num:
                break
    if num > 0 and den > 0:
        video["r_frame_rate"] = {"num": num, "den": den}
    return {"Result": {"MainStreamIndex": 0}, "metadata": dict(pairs), "Streams": [video]}


def main():
    list_path, output = sys.argv[1], sys.argv[2]
    with open(list_path, encoding="utf-8", newline="") as f:
        paths = [line.rstrip("\n").removesuffix("\r") for line in f]
    paths = [p for p in paths if p]
    document = {}
    for index, path in enumerate(paths):
        print('<<{"currentFileIndex": %d,"progress": %.6g}>>' % (index, index / len(paths)), flush=True)
        clip = read_clip(path)
        document[path] = describe(clip) if clip else {"Result": {"Error": "Error while loading Clip. Status : 2"}}
    print('<<{"progress": 1.0}>>', flush=True)
    with open(output, "w") as f:
        json.dump(document, f, indent=4)


if __name__ == "__main__":
    main()
