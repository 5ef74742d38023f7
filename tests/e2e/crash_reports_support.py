"""Writes small Windows minidumps and Sentry envelopes from their published layouts, for the
end-to-end tests, the crash-report benchmark and the fuzzing seeds (no sample file is used)."""

import json
import struct


class Minidump:
    """Header, the blobs in the order they were added, then the stream directory."""

    def __init__(self):
        self.data = bytearray(32)
        self.directory = []

    def blob(self, data):
        rva = len(self.data)
        self.data += data
        return rva

    def string(self, text):
        units = text.encode("utf-16-le")
        return self.blob(struct.pack("<I", len(units)) + units + b"\0\0")

    def stream(self, kind, body):
        self.directory.append((kind, len(body), self.blob(body)))

    def bytes(self):
        data = bytearray(self.data)
        directory = len(data)
        for kind, size, rva in self.directory:
            data += struct.pack("<III", kind, size, rva)
        data[0:16] = b"MDMP" + struct.pack("<III", 0xA793, len(self.directory), directory)
        return bytes(data)


def crash_dump(modules, stack=b"", thread_id=4242, code=0xC0000005, address=None, rsp_offset=0):
    """A dump of an AMD64 crash: modules as (base, size, path), the crashing thread's stack bytes
    starting at 0x5000000, Rsp at rsp_offset in it and Rip at the exception address."""
    dump = Minidump()
    names = [dump.string(path) for _, _, path in modules]
    if address is None:
        address = modules[0][0] + 0x1234 if modules else 0x1234
    context = bytearray(1232)
    struct.pack_into("<Q", context, 152, 0x5000000 + rsp_offset)
    struct.pack_into("<Q", context, 248, address)
    context_rva = dump.blob(bytes(context))
    stack_rva = dump.blob(stack)
    module_list = struct.pack("<I", len(modules))
    for (base, size, _), name in zip(modules, names):
        entry = bytearray(108)
        struct.pack_into("<QI", entry, 0, base, size)
        struct.pack_into("<I", entry, 20, name)
        module_list += bytes(entry)
    dump.stream(4, module_list)
    system = bytearray(56)
    struct.pack_into("<H", system, 0, 9)
    dump.stream(7, bytes(system))
    thread = bytearray(48)
    struct.pack_into("<I", thread, 0, thread_id)
    struct.pack_into("<QII", thread, 24, 0x5000000, len(stack), stack_rva)
    dump.stream(3, struct.pack("<I", 1) + bytes(thread))
    exception = bytearray(168)
    struct.pack_into("<I", exception, 0, thread_id)
    struct.pack_into("<I", exception, 8, code)
    struct.pack_into("<QI", exception, 24, address, 2)
    struct.pack_into("<QQ", exception, 40, 0, 0x18)
    struct.pack_into("<II", exception, 160, 1232, context_rva)
    dump.stream(6, bytes(exception))
    return dump.bytes()


def envelope(event=None, minidump=None):
    """A Sentry envelope: its header line, an "event" item and an "event.minidump" attachment."""
    out = b'{"event_id":"9ec79c33ec9942ab8353589fcb2e04dc"}\n'
    if event is not None:
        payload = json.dumps(event).encode()
        out += json.dumps({"type": "event", "length": len(payload)}).encode() + b"\n" + payload + b"\n"
    if minidump is not None:
        header = {"type": "attachment", "length": len(minidump), "attachment_type": "event.minidump",
                  "filename": "upload.dmp"}
        out += json.dumps(header).encode() + b"\n" + minidump + b"\n"
    return out
