"""BLOB list 0x0108: the names of a namespace, page by page.

Request (80 bytes): operation 7 at 8, 25 at 10, namespace at 16 (12 bytes),
0x2F at 28, start index at 32. Reply: status at 8 (0 the last page, 1 more
follow, 101 busy, 202 no such namespace), count at 40, the names at 44 as one
zero-terminated text separated by "/". A page holds at most
blobStore.listPageSize names and never more than the 4096-byte reply."""
import struct

from .. import faults, framing
from ..dispatch import route
from . import blobstore
from .blobstore import Store, text

COMMAND = 0x0108
MAX_REPLY = 4096
NAMES_OFFSET = 44

# The busy answer (status 101) in place of the page.
faults.register("list-busy", lambda f, p: p.base_command == COMMAND)


def describe(packet):
    raw = packet.raw
    if len(raw) < 36:
        return {"error": "short list request"}
    return {"op": raw[8], "namespace": text(raw, 16, 12), "start": struct.unpack_from("<I", raw, 32)[0]}


def page(names, start, size):
    """The names from start that fit one reply, and whether more follow."""
    chosen = []
    used = 1
    for name in names[start:]:
        extra = len(name.encode("latin-1")) + (1 if chosen else 0)
        if len(chosen) >= size or NAMES_OFFSET + used + extra > MAX_REPLY:
            break
        chosen.append(name)
        used += extra
    return chosen, start + len(chosen) < len(names)


def build(packet, status, names=()):
    body = bytearray(NAMES_OFFSET - framing.HEADER_SIZE)
    struct.pack_into("<I", body, 0, status)
    struct.pack_into("<I", body, 40 - framing.HEADER_SIZE, len(names))
    return packet.reply(bytes(body) + "/".join(names).encode("latin-1") + b"\x00")


@route(framing.SERVICE_ZEM, COMMAND, describe=describe)
def blob_list(ctx, packet):
    raw = packet.raw
    if len(raw) < 36 or raw[8] != 7:
        return build(packet, blobstore.INVALID)
    if ctx.fault and ctx.fault.get("kind") == "list-busy":
        return build(packet, blobstore.BUSY)
    namespace = text(raw, 16, 12)
    start = struct.unpack_from("<I", raw, 32)[0]
    with ctx.processor.lock:
        store = Store(ctx.processor)
        names = store.names(namespace)
        size = max(1, int(store.root.get("listPageSize", 64)))
    if names is None:
        return build(packet, blobstore.NOT_FOUND)
    chosen, more = page(names, start, size)
    return build(packet, 1 if more else 0, chosen)
