"""BLOB command 0x011C: create, write, get information, read, delete and
finalize on the BLOB store, and the Redfish operation (7, see redfishop).

Request (4016 bytes): operation at 8, namespace at 12 (16 bytes), key at 28
(32 bytes), then by operation: create 60 information block (368), 428
if-none-match (64); write 60 if-match (64), 124 offset, 128 length, 132 new
tag (64; 63 x 0xFF and a NUL for none), 196 data; read 60 offset, 64 length,
68 if-match; delete and finalize 60 if-match. Reply: status at 8, length at
12, information block or data at 16."""
import struct

from .. import faults, framing
from ..dispatch import route
from . import blobstore, redfishop
from .blobstore import Store, text

COMMAND = 0x011C
OPERATIONS = {1: "create", 2: "write", 3: "getinfo", 4: "read", 5: "delete", 6: "finalize", 7: "redfish"}


def _is_read(fault, packet):
    return packet.base_command == COMMAND and len(packet.payload) > 0 and packet.payload[0] == 4


# A read piece of no bytes; a read piece longer than asked ("by" bytes, default 1).
# The repository transfer takes the same kinds (see repository).
faults.register("empty-piece", lambda f, p: _is_read(f, p) or p.base_command == 0x0129)
faults.register("long-piece", lambda f, p: _is_read(f, p) or p.base_command == 0x0129)


def _is_keyed(fault, packet):
    """A BLOB operation other than Redfish, of the fault's "key" when it names one."""
    raw = packet.raw
    if packet.base_command != COMMAND or len(raw) < 60 or raw[8] == 7:
        return False
    return fault.get("key") is None or text(raw, 28, 32) == fault["key"]


# The "status" (default 222) in place of the answer; the request is not carried out.
faults.register("blob-status", _is_keyed)


def _tag(raw, offset):
    return text(raw, offset, 64)


def describe(packet):
    raw = packet.raw
    if len(raw) < 60:
        return {"error": "short BLOB request"}
    op = raw[8]
    out = {"op": OPERATIONS.get(op, op)}
    if op == 7:
        out.update(redfishop.describe(raw))
        return out
    out["namespace"] = text(raw, 12, 16)
    out["blobKey"] = text(raw, 28, 32)
    if op == 1:
        out["ifNoneMatch"] = _tag(raw, 428)
        out["info"] = blobstore.parse_info(raw[60:60 + blobstore.INFO_SIZE])
    elif op == 2:
        offset, length = struct.unpack_from("<II", raw, 124)
        out.update({"ifMatch": _tag(raw, 60), "offset": offset, "length": length,
                    "newTag": None if raw[132:196] == blobstore.NO_TAG else _tag(raw, 132)})
    elif op == 4:
        offset, length = struct.unpack_from("<II", raw, 60)
        out.update({"offset": offset, "length": length, "ifMatch": _tag(raw, 68)})
    elif op in (5, 6):
        out["ifMatch"] = _tag(raw, 60)
    return out


def reply(packet, status, length=0, data=b""):
    return packet.reply(struct.pack("<II", status, length) + bytes(data))


@route(framing.SERVICE_ZEM, COMMAND, describe=describe)
def blob(ctx, packet):
    raw = packet.raw
    if len(raw) < 60:
        return reply(packet, blobstore.INVALID)
    op = raw[8]
    if op == 7:
        return redfishop.handle(ctx, packet)
    namespace, key = text(raw, 12, 16), text(raw, 28, 32)
    fault = ctx.fault or {}
    if fault.get("kind") == "blob-status":
        return reply(packet, int(fault.get("status", blobstore.INVALID)))
    with ctx.processor.lock:
        store = Store(ctx.processor)
        if op == 1:
            info = blobstore.parse_info(raw[60:60 + blobstore.INFO_SIZE])
            return reply(packet, store.create(namespace, key, info, _tag(raw, 428)))
        if op == 2:
            offset, length = struct.unpack_from("<II", raw, 124)
            if length > blobstore.MAX_PIECE or 196 + length > len(raw):
                return reply(packet, blobstore.INVALID)
            new_tag = None if raw[132:196] == blobstore.NO_TAG else _tag(raw, 132)
            status = store.write(namespace, key, offset, raw[196:196 + length], _tag(raw, 60), new_tag or None)
            return reply(packet, status)
        if op == 3:
            status, length, info = store.info(namespace, key)
            return reply(packet, status, length, info if status == 0 else b"")
        if op == 4:
            offset, length = struct.unpack_from("<II", raw, 60)
            status, data = store.read(namespace, key, offset, length, _tag(raw, 68))
            if status == 0 and fault.get("kind") == "empty-piece":
                data = b""
            elif status == 0 and fault.get("kind") == "long-piece":
                data = data + bytes(length + int(fault.get("by", 1)) - len(data))
            return reply(packet, status, len(data), data)
        if op == 5:
            return reply(packet, store.delete(namespace, key, _tag(raw, 60)))
        if op == 6:
            return reply(packet, store.finalize(namespace, key, _tag(raw, 60)))
    return reply(packet, blobstore.INVALID)
