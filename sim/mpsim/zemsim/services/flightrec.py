"""The embedded event log's feeder service (0x11): 1008-byte requests in
clear, command 0, a service group at 8 (2 feeder requests, 1 file requests)
and a request code at 12. Replies carry the signed result at 8.

Everything the service receives is kept in the processor state under
"flightrec" (classes, feeders, descriptors, records, filters, files), so a
test can read it back with the control command get. "flightrec.answers"
forces results: {"describeField": [5]} makes the next field description
answer 5 without taking effect.
"""
import struct

from .. import framing
from ..dispatch import route

REQUEST_SIZE = 1008
FEEDER_REPLY_SIZE = 16
FILE_REPLY_SIZE = 592
DESCRIPTOR_SIZE = 96
MAX_DESCRIPTORS = 980
MAX_FILTER = 245
MAX_DATA = 976
MAX_TRANSFER = 512
ARRAY_FLAG = 0x08000000

GROUP_FILE = 1
GROUP_FEEDER = 2

# Service results.
OK = 0
NO_FILE = 2
INVALID_HANDLE = 5
BAD_FILE = 9
INVALID = 22

FEEDER_REQUESTS = {1: "register", 2: "unregister", 3: "setCode", 4: "describe", 5: "filter", 6: "log",
                   7: "logArray", 8: "logField", 9: "logInstance", 11: "logStatic", 13: "allocate"}
FILE_REQUESTS = {1: "open", 2: "close", 3: "read", 4: "write", 5: "seek", 6: "delete", 7: "openDir",
                 8: "readDir", 9: "closeDir", 10: "changeDir", 11: "size", 12: "rewindDir"}
DESCRIBE_KINDS = {1: "describeClass", 2: "describeCode", 3: "describeField"}
ROOT_NAMES = ("", ".", "/")


def _u32(body, offset):
    return struct.unpack_from("<I", body, offset)[0]


def _i32(body, offset):
    return struct.unpack_from("<i", body, offset)[0]


def _text(body, offset, width):
    raw = bytes(body[offset:offset + width])
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def request_name(raw):
    """The request's name (the answers key), from a whole packet."""
    if len(raw) < 16:
        return None
    group, code = _u32(raw, 8), _u32(raw, 12)
    if group == GROUP_FEEDER:
        name = FEEDER_REQUESTS.get(code)
        if name == "describe" and len(raw) >= 24:
            return DESCRIBE_KINDS.get(_u32(raw, 20), name)
        return name
    if group == GROUP_FILE:
        return FILE_REQUESTS.get(code)
    return None


def describe(packet):
    """The journal's fields: group, code, request name and the payload."""
    raw = packet.raw
    out = {"payload": packet.payload.hex()}
    if len(raw) >= 16:
        out.update({"group": _u32(raw, 8), "code": _u32(raw, 12), "request": request_name(raw)})
    return out


def store(processor):
    """The service's part of the processor state (the caller holds the lock)."""
    fr = processor.data.setdefault("flightrec", {})
    for key, default in (("classes", []), ("feeders", []), ("descriptors", []), ("records", []),
                         ("filters", []), ("answers", {}), ("files", {}), ("open", []),
                         ("nextClass", 32), ("nextHandle", 0x1001), ("nextFile", 1)):
        fr.setdefault(key, default)
    return fr


def forced(fr, name):
    queue = fr["answers"].get(name)
    if isinstance(queue, list) and queue:
        return queue.pop(0)
    return None


def feeder(fr, handle):
    for f in fr["feeders"]:
        if f["handle"] == handle:
            return f
    return None


class Reply:
    def __init__(self, size):
        self.body = bytearray(size - framing.HEADER_SIZE)

    def put(self, offset, fmt, value):
        struct.pack_into(fmt, self.body, offset - framing.HEADER_SIZE, value)

    def put_bytes(self, offset, data):
        start = offset - framing.HEADER_SIZE
        self.body[start:start + len(data)] = data


# -- feeder requests -------------------------------------------------------

def allocate(fr, raw, reply):
    name = _text(raw, 20, 32)
    if not name:
        return -INVALID
    for c in fr["classes"]:
        if c["name"] == name:
            return c["number"]
    number = fr["nextClass"]
    fr["nextClass"] = number + 1
    fr["classes"].append({"name": name, "number": number})
    return number


def register(fr, raw, reply):
    name = _text(raw, 16, 32)
    number, flags, size, count = _u32(raw, 48), _u32(raw, 52), _u32(raw, 56), _u32(raw, 60)
    if not name or not 1 <= number <= 255 or size == 0 or size > MAX_DATA:
        return INVALID
    if bool(flags & ARRAY_FLAG) != (count >= 1):
        return INVALID
    handle = fr["nextHandle"]
    fr["nextHandle"] = handle + 1
    fr["feeders"].append({"handle": handle, "name": name, "class": number, "flags": flags,
                          "recordSize": size, "count": count, "code": None})
    reply.put(12, "<I", handle)
    return OK


def unregister(fr, raw, reply):
    f = feeder(fr, _u32(raw, 16))
    if f is None:
        return INVALID_HANDLE
    fr["feeders"].remove(f)
    return OK


def set_code(fr, raw, reply):
    f = feeder(fr, _u32(raw, 16))
    if f is None:
        return INVALID_HANDLE
    code = _u32(raw, 28)
    if _u32(raw, 20) != 2 or code > 255:
        return INVALID
    f["code"] = code
    return OK


def describe_list(fr, raw, reply):
    handle, kind, size = _u32(raw, 16), _u32(raw, 20), _u32(raw, 24)
    if kind not in DESCRIBE_KINDS or size == 0 or size % DESCRIPTOR_SIZE or size > MAX_DESCRIPTORS:
        return INVALID
    # A code descriptor names its class itself (byte 1); classes and fields
    # are described for a registered feeder.
    if kind != 2 and feeder(fr, handle) is None:
        return INVALID_HANDLE
    data = raw[28:28 + size]
    fr["descriptors"].append({"handle": handle, "kind": kind,
                              "list": [data[i:i + DESCRIPTOR_SIZE].hex()
                                       for i in range(0, size, DESCRIPTOR_SIZE)]})
    return OK


def set_filter(fr, raw, reply):
    handle, kind, count = _u32(raw, 16), _u32(raw, 20), _u32(raw, 24)
    if feeder(fr, handle) is None:
        return INVALID_HANDLE
    if count > MAX_FILTER:
        return INVALID
    entries = [_u32(raw, 28 + 4 * i) for i in range(count)]
    fr["filters"].append({"handle": handle, "type": kind, "entries": entries})
    return OK


def log(fr, raw, reply):
    handle, size, instance, field = _u32(raw, 16), _u32(raw, 20), _u32(raw, 24), _u32(raw, 28)
    f = feeder(fr, handle)
    if f is None:
        return INVALID_HANDLE
    if size > f["recordSize"] or size > MAX_DATA:
        return INVALID
    fr["records"].append({"handle": handle, "class": f["class"], "code": f["code"], "request": _u32(raw, 12),
                          "instance": instance, "field": field, "data": raw[32:32 + size].hex()})
    return OK


FEEDER_HANDLERS = {"allocate": allocate, "register": register, "unregister": unregister, "setCode": set_code,
                   "describeClass": describe_list, "describeCode": describe_list,
                   "describeField": describe_list, "filter": set_filter, "log": log, "logArray": log,
                   "logField": log, "logInstance": log, "logStatic": log}


# -- file requests ---------------------------------------------------------

def open_entry(fr, handle, kind):
    for entry in fr["open"]:
        if entry["handle"] == handle and entry["kind"] == kind:
            return entry
    return None


def new_handle(fr):
    handle = fr["nextFile"]
    fr["nextFile"] = handle + 1
    return handle


def open_file(fr, raw, reply):
    name, mode = _text(raw, 24, 32), _text(raw, 60, 8)
    kind = mode.replace("b", "")
    files = fr["files"]
    if not name or kind not in ("r", "r+", "w", "w+", "a", "a+"):
        return INVALID
    if kind.startswith("r") and name not in files:
        return NO_FILE
    if kind.startswith("w"):
        files[name] = ""
    files.setdefault(name, "")
    position = len(bytes.fromhex(files[name])) if kind.startswith("a") else 0
    handle = new_handle(fr)
    fr["open"].append({"handle": handle, "kind": "file", "name": name, "mode": kind, "position": position})
    reply.put(20, "<I", handle)
    return OK


def close_file(fr, raw, reply):
    entry = open_entry(fr, _u32(raw, 20), "file")
    if entry is None:
        return BAD_FILE
    fr["open"].remove(entry)
    return OK


def read_file(fr, raw, reply):
    entry = open_entry(fr, _u32(raw, 20), "file")
    if entry is None or entry["mode"] in ("w", "a"):
        return BAD_FILE
    data = bytes.fromhex(fr["files"].get(entry["name"], ""))
    length = min(_u32(raw, 68), MAX_TRANSFER)
    chunk = data[entry["position"]:entry["position"] + length]
    entry["position"] += len(chunk)
    reply.put(16, "<I", len(chunk))
    reply.put_bytes(80, chunk)
    return OK


def write_file(fr, raw, reply):
    entry = open_entry(fr, _u32(raw, 20), "file")
    if entry is None or entry["mode"] == "r":
        return BAD_FILE
    length = min(_u32(raw, 68), MAX_TRANSFER)
    chunk = raw[80:80 + length]
    data = bytearray.fromhex(fr["files"].get(entry["name"], ""))
    position = len(data) if entry["mode"].startswith("a") else entry["position"]
    if position > len(data):
        data.extend(bytes(position - len(data)))
    data[position:position + len(chunk)] = chunk
    fr["files"][entry["name"]] = bytes(data).hex()
    entry["position"] = position + len(chunk)
    reply.put(16, "<I", len(chunk))
    return OK


def seek_file(fr, raw, reply):
    entry = open_entry(fr, _u32(raw, 20), "file")
    if entry is None:
        return -BAD_FILE
    offset, origin = _i32(raw, 72), _u32(raw, 76)
    size = len(bytes.fromhex(fr["files"].get(entry["name"], "")))
    base = {0: 0, 1: entry["position"], 2: size}.get(origin)
    if base is None or base + offset < 0:
        return -INVALID
    entry["position"] = base + offset
    return entry["position"]


def delete_file(fr, raw, reply):
    name = _text(raw, 24, 32)
    if name not in fr["files"]:
        return NO_FILE
    del fr["files"][name]
    return OK


def file_size(fr, raw, reply):
    name = _text(raw, 24, 32)
    if name not in fr["files"]:
        return NO_FILE
    reply.put(68, "<I", len(bytes.fromhex(fr["files"][name])))
    return OK


def open_dir(fr, raw, reply):
    if _text(raw, 16, 64) not in ROOT_NAMES:
        return NO_FILE
    handle = new_handle(fr)
    fr["open"].append({"handle": handle, "kind": "dir", "names": sorted(fr["files"]), "next": 0})
    reply.put(80, "<I", handle)
    return OK


def read_dir(fr, raw, reply):
    entry = open_entry(fr, _u32(raw, 80), "dir")
    if entry is None:
        return BAD_FILE
    if entry["next"] < len(entry["names"]):
        name = entry["names"][entry["next"]].encode()[:64]
        entry["next"] += 1
        reply.put(84, "<I", 1)
        reply.put(88 + 7, "<B", len(name))
        reply.put_bytes(88 + 8, name)
    return OK


def rewind_dir(fr, raw, reply):
    entry = open_entry(fr, _u32(raw, 80), "dir")
    if entry is None:
        return BAD_FILE
    entry["names"], entry["next"] = sorted(fr["files"]), 0
    return OK


def close_dir(fr, raw, reply):
    entry = open_entry(fr, _u32(raw, 80), "dir")
    if entry is None:
        return BAD_FILE
    fr["open"].remove(entry)
    return OK


def change_dir(fr, raw, reply):
    return OK if _text(raw, 16, 64) in ROOT_NAMES else NO_FILE


FILE_HANDLERS = {"open": open_file, "close": close_file, "read": read_file, "write": write_file,
                 "seek": seek_file, "delete": delete_file, "size": file_size, "openDir": open_dir,
                 "readDir": read_dir, "rewindDir": rewind_dir, "closeDir": close_dir, "changeDir": change_dir}


def handle(processor, raw):
    """The reply body for one request (a whole packet of 1008 bytes)."""
    group = _u32(raw, 8)
    name = request_name(raw)
    reply = Reply(FILE_REPLY_SIZE if group == GROUP_FILE else FEEDER_REPLY_SIZE)
    handlers = FILE_HANDLERS if group == GROUP_FILE else FEEDER_HANDLERS
    with processor.lock:
        fr = store(processor)
        result = forced(fr, name) if name else None
        if result is None:
            handler = handlers.get(name) if group in (GROUP_FILE, GROUP_FEEDER) else None
            result = handler(fr, raw, reply) if handler else INVALID
    reply.put(8, "<i", result)
    return bytes(reply.body)


@route(framing.SERVICE_FEEDER, 0x0000, describe=describe)
def feeder_request(ctx, packet):
    if len(packet.raw) != REQUEST_SIZE:
        return packet.error(framing.ERR_BAD_PACKET)
    return packet.reply(handle(ctx.processor, packet.raw))
