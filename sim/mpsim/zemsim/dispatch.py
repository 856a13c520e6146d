"""The one place that hands requests to the services.

A service module registers a handler per (service byte, command) with
@route; the command is matched with bit 15 cleared. A handler gets the
request context and the packet and returns the reply packet (bytes), a list
of packets, or None for no reply. An optional describe(packet) returns the
fields the journal records for the request instead of its payload bytes; it
must leave secrets out or name them with keys the journal masks.

A request a handler or describe cannot take (one too short for its fields)
never ends the node: the handler's failure is answered with "command failed"
and journalled as a "failure" event, describe's is recorded as "error".
"""
from . import framing

_routes = {}
_layer = None


class Route:
    def __init__(self, handler, describe):
        self.handler = handler
        self.describe = describe


def route(service, command, describe=None):
    def register(handler):
        key = (service, command & 0x7FFF)
        if key in _routes:
            raise ValueError("command 0x%04X of service 0x%02X registered twice" % (command, service))
        _routes[key] = Route(handler, describe)
        return handler

    return register


def channel_layer(layer):
    """Installs the channel's security layer: layer.receive(ctx, packet) gives
    (the packet the services see, a refusal or None, journal fields) and
    layer.send(ctx, request, replies) the replies as they are sent."""
    global _layer
    _layer = layer


def receive(ctx, packet):
    if _layer is None:
        return packet, None, {}
    return _layer.receive(ctx, packet)


def find(packet):
    return _routes.get((packet.service, packet.base_command))


def dispatch(ctx, packet):
    entry = find(packet)
    if entry is None:
        out = [packet.error(framing.ERR_UNKNOWN_COMMAND)]
        return _layer.send(ctx, packet, out) if _layer is not None else out
    try:
        result = entry.handler(ctx, packet)
    except Exception as e:  # a request the handler cannot take is refused, never the end of the node
        ctx.journal.write({"event": "failure", "node": ctx.node.index, "conn": ctx.node.connections,
                           "seq": packet.sequence, "command": packet.command, "service": packet.service,
                           "error": repr(e)})
        result = packet.error(framing.ERR_COMMAND_FAILED)
    if result is None:
        out = []
    elif isinstance(result, (bytes, bytearray)):
        out = [bytes(result)]
    else:
        out = [bytes(r) for r in result]
    return _layer.send(ctx, packet, out) if _layer is not None else out


def describe(packet):
    entry = find(packet)
    if entry is not None and entry.describe is not None:
        try:
            return entry.describe(packet)
        except Exception as e:  # a request too short for the fields it names
            return {"error": "describe: %r" % (e,)}
    return {"payload": packet.payload.hex()} if packet.payload else {}
