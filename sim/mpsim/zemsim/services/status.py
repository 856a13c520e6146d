"""Status command 2: firmware version and date, controller kind, generation
number and security state, in a 100-byte reply."""
import datetime
import struct

from .. import framing
from ..dispatch import route

REPLY_SIZE = 100


def date_word(text):
    """The firmware date: bits 1-5 day, 6-9 month, 10-15 year - 1990, in the
    upper 16 bits; 0 for no date."""
    if not text:
        return 0
    d = datetime.date.fromisoformat(text)
    packed = (d.day << 1) | (d.month << 6) | ((d.year - 1990) << 10)
    return (packed & 0xFFFF) << 16


def build_status(processor):
    firmware = processor.get("firmware")
    body = bytearray(REPLY_SIZE - framing.HEADER_SIZE)

    def put(offset, fmt, value):
        struct.pack_into(fmt, body, offset - framing.HEADER_SIZE, value)

    put(8, "<I", 0)
    put(16, "<B", firmware.get("minor", 0) & 0xFF)
    put(17, "<B", firmware.get("major", 0) & 0xFF)
    put(18, "<I", date_word(firmware.get("date")))
    put(68, "<B", processor.get("controllerKind") & 0xFF)
    put(71, "<B", processor.get("generationNumber") & 0xFF)
    put(72, "<B", processor.get("securityState") & 0xFF)
    return bytes(body)


@route(framing.SERVICE_ZEM, 0x0002)
def status(ctx, packet):
    return packet.reply(build_status(ctx.processor.get("processor")))
