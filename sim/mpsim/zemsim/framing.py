"""CHAN packets: the 8-byte little-endian header and reply building."""
import struct

HEADER = struct.Struct("<HHHBB")
HEADER_SIZE = 8
MAX_PACKET = 4096
SIZE_MASK = 0x3FFF
REPLY_BIT = 0x8000
ERROR_COMMAND = 0xFFFF
SERVICE_ZEM = 0x00
SERVICE_FEEDER = 0x11
FLAG_SEALED = 0x01

PING_SEQUENCE = 0xFFEE
PING_COMMAND = 0x0FFF

# Codes of error replies (the 32-bit value at offset 8).
ERR_COMMAND_FAILED = 0xFFFF0001
ERR_BAD_PACKET = 0xFFFF0002
ERR_UNKNOWN_COMMAND = 0xFFFF0003
ERR_ACCESS_DENIED = 0xFFFF0004


def build(sequence, command, service=SERVICE_ZEM, flags=0, payload=b"", size=None):
    """A packet with the given header fields; size defaults to the real length."""
    length = HEADER_SIZE + len(payload)
    word = length if size is None else size
    return HEADER.pack(word & 0xFFFF, sequence & 0xFFFF, command & 0xFFFF, service, flags) + bytes(payload)


def error_reply(sequence, code, service=SERVICE_ZEM, size=12):
    """An error reply (command 0xFFFF); 12 bytes carry the code, 8 bytes do not."""
    payload = struct.pack("<I", code & 0xFFFFFFFF) if size >= 12 else b""
    payload += bytes(max(0, size - HEADER_SIZE - len(payload)))
    return build(sequence, ERROR_COMMAND, service, 0, payload)


class Packet:
    """A received request."""

    def __init__(self, raw):
        self.raw = bytes(raw)
        self.size, self.sequence, self.command, self.service, self.flags = HEADER.unpack_from(self.raw)
        self.payload = self.raw[HEADER_SIZE:]

    @property
    def length(self):
        return self.size & SIZE_MASK

    @property
    def base_command(self):
        return self.command & 0x7FFF

    def reply(self, payload=b"", command=None):
        """The reply to this request: its sequence number, its command with bit 15."""
        if command is None:
            command = self.command | REPLY_BIT
        return build(self.sequence, command, self.service, 0, payload)

    def error(self, code, size=12):
        return error_reply(self.sequence, code, self.service, size)


def summary(raw):
    """A reply's header fields for the journal."""
    if len(raw) < HEADER_SIZE:
        return {"len": len(raw)}
    size, sequence, command, service, flags = HEADER.unpack_from(raw)
    out = {"size": size, "seq": sequence, "command": command, "len": len(raw)}
    if service:
        out["service"] = service
    if flags:
        out["flags"] = flags
    return out
