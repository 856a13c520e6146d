"""Repository file transfer 0x0129: the processor's component repository,
piece by piece.

Request (152 bytes): sub-operation 7 at 8, offset at 16, file name at 24
(128 bytes). Reply: status at 8 (0, or 2 for a file that is not there, 222
for a bad request), length at 24 (at most 2048), the piece at 40. A request
with offset 0 and an empty name ends the transfer. Files are
"repository.files": {"NAME": {"text": ...} | {"hex": ...} | {"size": N}};
a file given by size holds the bytes (31 * i + 7) % 251. A file with
"failAt": K answers a piece at offset K or later with "failStatus" (222): a
transfer that breaks off half-way."""
import struct

from .. import framing
from ..dispatch import route
from ..state import add_defaults
from .blobstore import text

COMMAND = 0x0129
PIECE = 2048
NOT_FOUND = 2
INVALID = 222

add_defaults({"repository": {"files": {}}})


_PERIOD = bytes((31 * i + 7) % 251 for i in range(251))


def pattern(size):
    """(31 * i + 7) % 251 repeats every 251 bytes."""
    return (_PERIOD * (size // 251 + 1))[:size]


def _source(entry):
    for kind in ("hex", "text"):
        if kind in entry:
            return kind, entry[kind]
    return "size", entry.get("size", 0)


def contents(entry):
    kind, value = _source(entry)
    if kind == "hex":
        return bytes.fromhex(value)
    if kind == "text":
        return value.encode("utf-8")
    return pattern(int(value))


def opened(scratch, name, entry):
    """The file's bytes, made once per transfer: a piece then costs the same
    whatever the file's size. A file changed in the state is made again."""
    kind, value = _source(entry)
    cached = scratch.get("bytes")
    if cached is None or cached[0] != name or cached[1] is not entry or cached[2] != kind or \
            cached[3] is not value:
        cached = (name, entry, kind, value, contents(entry))
        scratch["bytes"] = cached
    return cached[4]


def describe(packet):
    raw = packet.raw
    if len(raw) < 152:
        return {"error": "short transfer request"}
    return {"op": struct.unpack_from("<I", raw, 8)[0], "offset": struct.unpack_from("<I", raw, 16)[0],
            "name": text(raw, 24, 128)}


def reply(packet, status, piece=b"", length=None):
    body = bytearray(40 - framing.HEADER_SIZE)
    struct.pack_into("<I", body, 0, status)
    struct.pack_into("<I", body, 24 - framing.HEADER_SIZE, len(piece) if length is None else length)
    return packet.reply(bytes(body) + bytes(piece))


@route(framing.SERVICE_ZEM, COMMAND, describe=describe)
def transfer(ctx, packet):
    raw = packet.raw
    if len(raw) < 152 or struct.unpack_from("<I", raw, 8)[0] != 7:
        return reply(packet, INVALID)
    offset = struct.unpack_from("<I", raw, 16)[0]
    name = text(raw, 24, 128)
    scratch = ctx.conn.services.setdefault("repository", {})
    if not name:
        if offset != 0:
            return reply(packet, INVALID)
        scratch["open"] = None  # the transfer ends
        scratch.pop("bytes", None)
        return reply(packet, 0)
    with ctx.processor.lock:
        entry = ctx.processor.data.get("repository", {}).get("files", {}).get(name)
        data = opened(scratch, name, entry) if entry is not None else None
    if data is None:
        return reply(packet, NOT_FOUND)
    if offset > len(data):
        return reply(packet, INVALID)
    if entry.get("failAt") is not None and offset >= int(entry["failAt"]):
        return reply(packet, int(entry.get("failStatus", INVALID)))
    scratch["open"] = name
    piece = data[offset:offset + PIECE]
    kind = (ctx.fault or {}).get("kind")
    if kind == "empty-piece":
        return reply(packet, 0)
    if kind == "long-piece":
        # A length above what one piece may hold; the packet carries a full piece.
        piece = piece + bytes(PIECE - len(piece))
        return reply(packet, 0, piece, PIECE + int(ctx.fault.get("by", 1)))
    return reply(packet, 0, piece)
