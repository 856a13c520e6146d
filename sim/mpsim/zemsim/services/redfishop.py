"""The Redfish operation of the BLOB command (0x011C, operation 7): one HTTP
request text in, one HTTP reply text out, handed to the Redfish service.

Request: placement at 12 (0 the text in the packet, 1 in a request BLOB),
the response BLOB's namespace at 16 (16 bytes) and key at 32 (32 bytes); for
placement 0 the length at 64 and the text at 68 (at most 3820 bytes), for
placement 1 the request BLOB's namespace at 68 (16) and key at 84 (32).
Reply: status at 8, placement at 12 (0 the text in the packet, 1 in the
response BLOB), length at 16, text at 20: at most 4076 bytes, 4060 when the
connection's channel is sealed."""
import struct

from .. import framing
from . import blobstore, redfish
from .blobstore import Store, text

MAX_INLINE_REQUEST = 3820
MAX_INLINE_REPLY = 4076
MAX_SEALED_INLINE_REPLY = 4060


def describe(raw):
    if len(raw) < 68:
        return {"error": "short Redfish request"}
    placement = struct.unpack_from("<I", raw, 12)[0]
    out = {"placement": placement, "responseNamespace": text(raw, 16, 16), "responseKey": text(raw, 32, 32)}
    if placement == 0:
        out["length"] = struct.unpack_from("<I", raw, 64)[0]
    else:
        out["requestNamespace"] = text(raw, 68, 16)
        out["requestKey"] = text(raw, 84, 32)
    return out


def sealed(ctx):
    return ctx.conn.security is not None


def _reply(packet, status, placement=0, body=b""):
    return packet.reply(struct.pack("<III", status, placement, len(body)) + bytes(body))


def handle(ctx, packet):
    raw = packet.raw
    if len(raw) < 68:
        return _reply(packet, blobstore.INVALID)
    placement = struct.unpack_from("<I", raw, 12)[0]
    response_namespace, response_key = text(raw, 16, 16), text(raw, 32, 32)
    if not response_namespace or not response_key:
        return _reply(packet, blobstore.INVALID)
    if placement == 0:
        length = struct.unpack_from("<I", raw, 64)[0]
        if length == 0 or length > MAX_INLINE_REQUEST or 68 + length > len(raw):
            return _reply(packet, blobstore.INVALID)
        request = raw[68:68 + length]
    else:
        with ctx.processor.lock:
            store = Store(ctx.processor)
            entry, status = store.find(text(raw, 68, 16), text(raw, 84, 32))
            if entry is None:
                return _reply(packet, status)
            request = bytes(store.data(entry))
    answer, record = redfish.serve(ctx, request)
    limit = MAX_SEALED_INLINE_REPLY if sealed(ctx) else MAX_INLINE_REPLY
    record.update({"requestPlacement": 0 if placement == 0 else 1, "replyPlacement": int(len(answer) > limit),
                   "replyLength": len(answer)})
    ctx.journal.write(record)
    if len(answer) <= limit:
        return _reply(packet, 0, 0, answer)
    with ctx.processor.lock:
        Store(ctx.processor).put(response_namespace, response_key, answer)
    return _reply(packet, 0, 1)
