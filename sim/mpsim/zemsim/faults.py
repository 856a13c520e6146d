"""Fault injection for the replies of a node.

A fault is a JSON object with a "kind" and optional filters: "node" (device
number), "service", "command" (bit 15 ignored), "sequence", "op" (the byte at
offset 8, the operation of most commands); "after" lets that many matching
requests pass untouched before it applies (default 0), and "when" holds it
back until a Redfish request whose text (method, URI and body as the journal
records it, the body as compact JSON) contains that text has been served:
a fault armed for the middle of a run; "count" is how many matching requests
it applies to (default 1, 0 for every one). The first armed fault
that matches a request applies to its reply; the request kinds apply to the
request as received, before it is opened (their "op" sees a sealed request's
ciphertext).

Services add kinds of their own with register(); their handlers find the
fault taken for the request in ctx.fault and act on it themselves.
"""
import struct
import threading

from . import framing

KINDS = {
    "delay",      # "ms": wait before replying
    "drop",       # no reply
    "duplicate",  # "times" copies of the reply (default 2)
    "stale",      # "times" replies with a foreign sequence number first (default 1);
                  # "sequence" picks the number, "replace": true leaves out the real reply
    "runt",       # only the first "size" bytes of the reply (default 4, below 8)
    "empty",      # a zero-length packet instead of the reply
    "short",      # the reply less its last "cut" bytes, size word unchanged (default 4)
    "oversize",   # the reply with its size word set to "size" (default 0xFFFF)
    "error",      # an error reply of "size" bytes (8 or 12, default 12) with "code"
    "raw",        # "packets": hex texts sent in place of the reply
    "hangup",     # close the connection without a reply
    "patch",      # "hex" bytes written into the reply at "at" (negative: from its end)
    "tamper",     # the reply with the byte at "offset" flipped (default -1, the last: a sealed reply's tag)
}

# Kinds that change the request before the simulator reads it.
REQUEST_KINDS = {
    "tamper-request",  # the request with the byte at "offset" flipped (default -1: a sealed request's tag)
}
KINDS |= REQUEST_KINDS

# Kinds registered by services, with the test that narrows the requests they take.
_service_kinds = {}


def register(kind, matches=None):
    """Adds a kind a service acts on; matches(fault, packet) picks its requests."""
    if kind in KINDS:
        raise ValueError("fault kind %r registered twice" % (kind,))
    KINDS.add(kind)
    _service_kinds[kind] = matches


class FaultTable:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults = []
        self.next_id = 1

    def add(self, options):
        kind = options.get("kind")
        if kind not in KINDS:
            raise ValueError("unknown fault kind %r" % (kind,))
        fault = dict(options)
        fault.pop("cmd", None)
        fault.setdefault("count", 1)
        with self.lock:
            fault["id"] = self.next_id
            self.next_id += 1
            self.faults.append(fault)
        return fault["id"]

    def clear(self, fault_id=None):
        with self.lock:
            if fault_id is None:
                self.faults = []
            else:
                self.faults = [f for f in self.faults if f["id"] != fault_id]

    def list(self):
        with self.lock:
            return [dict(f) for f in self.faults]

    def take(self, node, packet, request=False):
        """The first fault armed for this request, counted down: of the
        request kinds when request is true, else of the others."""
        with self.lock:
            for fault in self.faults:
                if (fault["kind"] in REQUEST_KINDS) != request or not _matches(fault, node, packet):
                    continue
                if fault.get("when") is not None:
                    continue
                if fault.get("after", 0) > 0:
                    fault["after"] -= 1
                    continue
                if fault["count"] > 0:
                    fault["count"] -= 1
                    if fault["count"] == 0:
                        self.faults.remove(fault)
                return dict(fault)
        return None


    def trigger(self, text):
        """Lets the faults held back for a request text apply from the next request on."""
        with self.lock:
            for fault in self.faults:
                if fault.get("when") is not None and fault["when"] in text:
                    del fault["when"]


def _matches(fault, node, packet):
    if fault.get("node") is not None and fault["node"] != node:
        return False
    if fault.get("service") is not None and fault["service"] != packet.service:
        return False
    if fault.get("command") is not None and (fault["command"] & 0x7FFF) != packet.base_command:
        return False
    if fault.get("sequence") is not None and fault["sequence"] != packet.sequence:
        return False
    if fault.get("op") is not None and (not packet.payload or packet.payload[0] != fault["op"]):
        return False
    matches = _service_kinds.get(fault.get("kind"))
    if matches is not None and not matches(fault, packet):
        return False
    return True


def _with_sequence(raw, sequence):
    return raw[:2] + struct.pack("<H", sequence & 0xFFFF) + raw[4:]


def apply_to_request(fault, raw):
    """The request as the simulator reads it."""
    data = bytearray(raw)
    if fault["kind"] == "tamper-request" and data:
        data[int(fault.get("offset", -1))] ^= 0xFF
    return bytes(data)


def apply(fault, packet, replies):
    """The packets to send and whether to hang up: (delay_ms, packets, hangup)."""
    if fault is None:
        return 0, replies, False
    kind = fault["kind"]
    if kind == "delay":
        return int(fault.get("ms", 1000)), replies, False
    if kind == "drop":
        return 0, [], False
    if kind == "hangup":
        return 0, [], True
    if kind == "empty":
        return 0, [b""], False
    if kind == "raw":
        return 0, [bytes.fromhex(p) for p in fault.get("packets", [])], False
    if kind == "error":
        size = int(fault.get("size", 12))
        code = int(fault.get("code", framing.ERR_COMMAND_FAILED))
        return 0, [framing.error_reply(packet.sequence, code, packet.service, size)], False
    if not replies:
        return 0, [], False
    first = replies[0]
    rest = replies[1:]
    if kind == "duplicate":
        return 0, [first] * int(fault.get("times", 2)) + rest, False
    if kind == "stale":
        times = int(fault.get("times", 1))
        stale = []
        for i in range(times):
            sequence = fault.get("sequence")
            if sequence is None:
                sequence = packet.sequence - 1 - i
            stale.append(_with_sequence(first, sequence))
        real = [] if fault.get("replace") else [first]
        return 0, stale + real + rest, False
    if kind == "runt":
        return 0, [first[: max(0, min(7, int(fault.get("size", 4))))]] + rest, False
    if kind == "short":
        cut = int(fault.get("cut", 4))
        return 0, [first[: max(0, len(first) - cut)]] + rest, False
    if kind == "patch":
        data = bytearray(first)
        at = int(fault.get("at", 8))
        at = at + len(data) if at < 0 else at
        patch = bytes.fromhex(fault.get("hex", ""))
        data[at:at + len(patch)] = patch
        return 0, [bytes(data)] + rest, False
    if kind == "tamper":
        damaged = bytearray(first)
        if damaged:
            damaged[int(fault.get("offset", -1))] ^= 0xFF
        return 0, [bytes(damaged)] + rest, False
    if kind == "oversize":
        size = int(fault.get("size", 0xFFFF))
        return 0, [struct.pack("<H", size & 0xFFFF) + first[2:]] + rest, False
    return 0, replies, False


def _subset(pattern, record):
    """Every member of the pattern is in the record with the same value; an
    object in the pattern matches an object holding at least its members."""
    if isinstance(pattern, dict):
        return isinstance(record, dict) and all(
            key in record and _subset(value, record[key]) for key, value in pattern.items())
    return pattern == record


class WatchTable:
    """Faults armed in the middle of a run: a watch holds a list of journal
    patterns ("match") to be seen in that order and the faults ("faults", or
    one "fault") it arms once the last one has been journalled. The record
    of a request is journalled after its reply's fault was taken, so the
    request that completes the watch is answered as it would be, and the
    faults apply from the next request on. A watch fires once."""

    def __init__(self, faults):
        self.faults = faults
        self.lock = threading.Lock()
        self.watches = []
        self.next_id = 1

    def add(self, options):
        patterns = options.get("match")
        if isinstance(patterns, dict):
            patterns = [patterns]
        if not isinstance(patterns, list) or not patterns or not all(isinstance(p, dict) for p in patterns):
            raise ValueError("a watch matches one journal pattern or a list of them")
        armed = options.get("faults", [options["fault"]] if "fault" in options else None)
        if not isinstance(armed, list) or not armed:
            raise ValueError("a watch arms a fault or a list of faults")
        for fault in armed:
            if not isinstance(fault, dict) or fault.get("kind") not in KINDS:
                raise ValueError("unknown fault kind %r" % (fault.get("kind") if isinstance(fault, dict) else fault,))
        with self.lock:
            watch = {"id": self.next_id, "match": patterns, "seen": 0, "faults": armed}
            self.next_id += 1
            self.watches.append(watch)
        return watch["id"]

    def clear(self, watch_id=None):
        with self.lock:
            self.watches = [] if watch_id is None else [w for w in self.watches if w["id"] != watch_id]

    def list(self):
        with self.lock:
            return [dict(w) for w in self.watches]

    def observe(self, record):
        """Called with each journal record before it is written."""
        due = []
        with self.lock:
            for watch in list(self.watches):
                if not _subset(watch["match"][watch["seen"]], record):
                    continue
                watch["seen"] += 1
                if watch["seen"] == len(watch["match"]):
                    self.watches.remove(watch)
                    due.extend(watch["faults"])
        for fault in due:
            self.faults.add(fault)
