"""The channel's own service: ping."""
from .. import framing
from ..dispatch import route


@route(framing.SERVICE_ZEM, framing.PING_COMMAND)
def ping(ctx, packet):
    # A 16-byte reply: the header and eight zero bytes.
    return packet.reply(bytes(8))
