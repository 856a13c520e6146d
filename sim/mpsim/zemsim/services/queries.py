"""The pass-string query 0x0050 (a 12-byte request with 4 at offset 8; a
189-byte reply: status at 8, the pass string at 66) and the liveness check
0x0124 (an 8-byte request; a 24-byte reply with status 0 at 8). The pass
string is "processor.passString"."""
import struct

from .. import framing
from ..dispatch import route
from ..state import add_defaults

PASS_STRING_REPLY = 189
LIVENESS_REPLY = 24
TEXT_OFFSET = 66

add_defaults({"processor": {"passString": "KIV-SIM-PASS-0001"}})


@route(framing.SERVICE_ZEM, 0x0050)
def pass_string(ctx, packet):
    body = bytearray(PASS_STRING_REPLY - framing.HEADER_SIZE)
    if len(packet.raw) < 12 or struct.unpack_from("<I", packet.raw, 8)[0] != 4:
        struct.pack_into("<I", body, 0, 222)
        return packet.reply(bytes(body))
    with ctx.processor.lock:
        text = str(ctx.processor.data.get("processor", {}).get("passString", ""))
    data = text.encode("latin-1")[:PASS_STRING_REPLY - TEXT_OFFSET - 1]
    start = TEXT_OFFSET - framing.HEADER_SIZE
    body[start:start + len(data)] = data
    return packet.reply(bytes(body))


@route(framing.SERVICE_ZEM, 0x0124)
def liveness(ctx, packet):
    return packet.reply(bytes(LIVENESS_REPLY - framing.HEADER_SIZE))
