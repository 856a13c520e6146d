"""The channel's sealing on the processor's side: AES-256-GCM in both
directions once a key agreement has run on the connection, and the security
state's policy for what is refused before any service sees it.

Which packets are sealed is decided by service and command: service 0 with
any command but status (2), certificate (0x140), key agreement (0x141) and
ping (0x0FFF); an error reply (0xFFFF) counts as sealed. A request that does not
open is refused with a sealed "access denied" and ends the connection; one
flagged sealed while no agreement is held is refused in clear; neither
reaches a service. A sealed request is
the header, GCM of the payload followed by the 32-byte session id, and the
tag; a sealed reply is the header, GCM of the payload and the tag. Each
direction's nonce is its 12-byte IV, whose bytes 8-11 are a little-endian
counter advanced after every packet, also when opening fails.
"""
import struct

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from . import framing

CLEAR_COMMANDS = (0x0002, 0x0140, 0x0141, framing.PING_COMMAND)
AGREEMENT_COMMANDS = (0x0140, 0x0141)
TAG_SIZE = 16
SESSION_ID_SIZE = 32
# The most a sealed reply can carry in plain bytes.
MAX_SEALED_PLAIN = framing.MAX_PACKET - TAG_SIZE

PRODUCTION = 3
# Refusals of requests that were never opened: their payload is ciphertext.
UNOPENED = ("bad-tag", "no-agreement")


def sealed_kind(service, command):
    return service == framing.SERVICE_ZEM and (command & 0x7FFF) not in CLEAR_COMMANDS


def _advance(iv):
    counter = (struct.unpack_from("<I", iv, 8)[0] + 1) & 0xFFFFFFFF
    struct.pack_into("<I", iv, 8, counter)


class SealContext:
    """One connection's agreed key, IVs and key-agreement hash."""

    def __init__(self, key, recv_iv, send_iv, agreement_hash):
        self.aead = AESGCM(bytes(key))
        self.recv_iv = bytearray(recv_iv[:12])
        self.send_iv = bytearray(send_iv[:12])
        self.agreement_hash = bytes(agreement_hash)

    def open(self, raw):
        """The plain packet and the session id, or None when it does not open."""
        nonce = bytes(self.recv_iv)
        _advance(self.recv_iv)
        if len(raw) < framing.HEADER_SIZE + TAG_SIZE + SESSION_ID_SIZE:
            return None
        try:
            plain = self.aead.decrypt(nonce, bytes(raw[framing.HEADER_SIZE:]), None)
        except InvalidTag:
            return None
        payload, session_id = plain[:-SESSION_ID_SIZE], plain[-SESSION_ID_SIZE:]
        size, sequence, command, service, flags = framing.HEADER.unpack_from(raw)
        packet = framing.HEADER.pack(framing.HEADER_SIZE + len(payload), sequence, command, service,
                                     flags & ~framing.FLAG_SEALED) + payload
        return packet, session_id

    def seal(self, raw):
        if len(raw) > MAX_SEALED_PLAIN:
            raise ValueError("a sealed reply carries at most %d plain bytes" % MAX_SEALED_PLAIN)
        nonce = bytes(self.send_iv)
        _advance(self.send_iv)
        size, sequence, command, service, flags = framing.HEADER.unpack_from(raw)
        body = self.aead.encrypt(nonce, bytes(raw[framing.HEADER_SIZE:]), None)
        return framing.HEADER.pack(framing.HEADER_SIZE + len(body), sequence, command, service,
                                   flags | framing.FLAG_SEALED) + body


def _is_login(packet):
    if packet.base_command == 0x014A:
        return True
    return packet.base_command == 0x0078 and len(packet.payload) >= 4 and \
        struct.unpack_from("<I", packet.payload, 0)[0] == 0


class ChannelLayer:
    """Installed with dispatch.channel_layer: opens requests before the
    services see them and seals their replies."""

    def receive(self, ctx, packet):
        """(packet for the services, refusal or None, journal fields)."""
        if not sealed_kind(packet.service, packet.command):
            return packet, None, {}
        seal = ctx.conn.security
        if seal is None:
            if packet.flags & framing.FLAG_SEALED:
                # Sealed under no agreement held here: nothing to open it with.
                return packet, [packet.error(framing.ERR_ACCESS_DENIED)], {"sealed": True,
                                                                          "refused": "no-agreement"}
            if ctx.processor.get("processor.securityState") > PRODUCTION:
                return packet, [packet.error(framing.ERR_ACCESS_DENIED)], {"refused": "unsealed"}
            return packet, None, {}
        opened = seal.open(packet.raw)
        if opened is None:
            # The counters are out of step or the packet is forged. The refusal
            # is sealed with the send counter, which the client still shares;
            # then the agreement is forgotten and the connection ends, so the
            # client starts over with a new one.
            refusal = seal.seal(packet.error(framing.ERR_ACCESS_DENIED))
            ctx.conn.security = None
            ctx.conn.session = None
            ctx.conn.ending = True
            return packet, [refusal], {"sealed": True, "refused": "bad-tag"}
        raw, session_id = opened
        plain = framing.Packet(raw)
        fields = {"sealed": True}
        if not any(session_id):
            fields["sessionState"] = "zero"
            if ctx.processor.get("processor.securityState") > PRODUCTION and not _is_login(plain):
                fields["refused"] = "session"
                return plain, [self._sealed(ctx, plain.error(framing.ERR_ACCESS_DENIED))], fields
        elif ctx.conn.session is not None and session_id == ctx.conn.session:
            fields["sessionState"] = "current"
        else:
            fields["sessionState"] = "other"
            fields["refused"] = "session"
            return plain, [self._sealed(ctx, plain.error(framing.ERR_ACCESS_DENIED))], fields
        return plain, None, fields

    @staticmethod
    def _sealed(ctx, raw):
        return ctx.conn.security.seal(raw) if ctx.conn.security is not None else raw

    def send(self, ctx, request, replies):
        """The replies as sent: sealed once an agreement holds, except the
        replies to the agreement's own requests."""
        seal = ctx.conn.security
        agreement = request.service == framing.SERVICE_ZEM and request.base_command in AGREEMENT_COMMANDS
        if seal is None or agreement:
            return replies
        out = []
        for raw in replies:
            if len(raw) >= framing.HEADER_SIZE:
                _, _, command, service, _ = framing.HEADER.unpack_from(raw)
                if sealed_kind(service, command):
                    if len(raw) > MAX_SEALED_PLAIN:
                        ctx.sim.log("node %d: a %d-byte reply does not fit a sealed packet" %
                                    (ctx.node.index, len(raw)))
                        raw = request.error(framing.ERR_COMMAND_FAILED)
                    raw = seal.seal(raw)
            out.append(raw)
        return out
