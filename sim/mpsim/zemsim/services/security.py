"""Channel security, the processor's side: its certificate with a signed
ephemeral ECDH key (0x140), the key agreement in both forms (0x141), the
login with user name and password and the logout (0x78) and the certificate
login (0x14A). Installs the sealing layer.
"""
import hashlib
import hmac
import os
import secrets
import string
import struct

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.asymmetric import padding as asympadding
from cryptography.hazmat.primitives.asymmetric.utils import Prehashed
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from .. import certs, dispatch, framing, sealing
from ..dispatch import route

CERTIFICATE_REPLY = 3602
AGREEMENT_REQUEST = 901
AGREEMENT_REPLY = 28
LOGIN_REQUEST = 268
LOGIN_REPLY = 56
CERT_LOGIN_REQUEST = 3600
CERT_LOGIN_REPLY = 44
REFUSED = 1
CNSA = 6
ALL_PRIVILEGES = 0x7FFFFFFF

SESSION_ALPHABET = string.ascii_letters + string.digits

CHAN_KDF_INPUT = (b"\x01\x00\x00\x00" + b"CHAN_KDF" + b"\x00" + b"Zem and Server" + b"\x00" + b"\x02\x00\x00")
assert len(CHAN_KDF_INPUT) == 31


def chan_kdf(secret):
    """The session key from an ECDH secret: HMAC-SHA-512 keyed with SHA-384 of
    the secret and 16 zero bytes, over the fixed input; the first 32 bytes."""
    key = hashlib.sha384(secret).digest() + bytes(16)
    return hmac.new(key, CHAN_KDF_INPUT, hashlib.sha512).digest()[:32]


def new_session_id():
    """32 printable bytes (no NUL, CR or LF), sent raw as X-Auth-Token."""
    return "".join(secrets.choice(SESSION_ALPHABET) for _ in range(32)).encode()


def _scratch(ctx):
    return ctx.conn.services.setdefault("security", {})


def _state(ctx, name, default=None):
    return ctx.processor.get("processor").get(name, default)


def _material(ctx):
    return certs.STORE.get(_state(ctx, "certificate", certs.DEFAULT_KIND) or certs.DEFAULT_KIND)


def _reply(packet, size, status=0, fields=()):
    """A reply of size bytes with the status at 8 and (offset, bytes) fields."""
    body = bytearray(size - framing.HEADER_SIZE)
    struct.pack_into("<I", body, 0, status)
    for offset, data in fields:
        body[offset - framing.HEADER_SIZE:offset - framing.HEADER_SIZE + len(data)] = data
    return packet.reply(bytes(body))


def _text(raw, offset, width):
    field = raw[offset:offset + width]
    return field.split(b"\x00", 1)[0].decode("utf-8", "replace")


# -- the certificate and the key agreement -----------------------------------

def describe_certificate(packet):
    value = struct.unpack_from("<H", packet.raw, 8)[0] if len(packet.raw) >= 10 else None
    return {"certificateRequest": value}


@route(framing.SERVICE_ZEM, 0x0140, describe=describe_certificate)
def get_certificate(ctx, packet):
    try:
        material = _material(ctx)
    except ValueError as e:
        ctx.sim.log("node %d: %s" % (ctx.node.index, e))
        return _reply(packet, CERTIFICATE_REPLY, REFUSED)
    ecdh = ec.generate_private_key(ec.SECP384R1())
    public = ecdh.public_key().public_bytes(serialization.Encoding.X962,
                                            serialization.PublicFormat.UncompressedPoint)
    digest = hashlib.sha512(public).digest()
    if isinstance(material.key, rsa.RSAPrivateKey):
        signature = material.key.sign(digest, asympadding.PKCS1v15(), Prehashed(hashes.SHA512()))
    else:
        signature = material.key.sign(digest, ec.ECDSA(Prehashed(hashes.SHA512())))
    der = material.der
    if len(der) > 3072 or len(signature) > 256:
        return _reply(packet, CERTIFICATE_REPLY, REFUSED)
    scratch = _scratch(ctx)
    scratch["ecdh"] = ecdh
    scratch["material"] = material
    return _reply(packet, CERTIFICATE_REPLY, 0, [
        (12, struct.pack("<H", len(der))), (14, der),
        (3086, struct.pack("<H", len(public))), (3088, public),
        (3344, struct.pack("<H", len(signature))), (3346, signature),
    ])


def describe_agreement(packet):
    raw = packet.raw
    if len(raw) < AGREEMENT_REQUEST:
        return {"agreement": "short"}
    kind = raw[900]
    out = {"agreement": "ecdhe" if kind == 1 else "rsa" if kind == 0 else kind,
           "keyLength": struct.unpack_from("<H", raw, 8)[0]}
    if kind == 0:
        out["wrappedLength"] = struct.unpack_from("<H", raw, 284)[0]
    return out


def _session_key_ecdhe(ctx, raw):
    ecdh = _scratch(ctx).get("ecdh")
    length = struct.unpack_from("<H", raw, 8)[0]
    if ecdh is None or not 0 < length <= 256:
        return None
    try:
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP384R1(), bytes(raw[10:10 + length]))
    except ValueError:
        return None
    return chan_kdf(ecdh.exchange(ec.ECDH(), peer))


def _session_key_rsa(ctx, raw):
    material = _scratch(ctx).get("material")
    if material is None or not isinstance(material.key, rsa.RSAPrivateKey) or _state(ctx, "securityState") >= CNSA:
        return None
    length = struct.unpack_from("<H", raw, 8)[0]
    wrapped_length = struct.unpack_from("<H", raw, 284)[0]
    if not 0 < length <= 256 or not 0 < wrapped_length <= 598 or wrapped_length % 16:
        return None
    try:
        transport = material.key.decrypt(bytes(raw[10:10 + length]), asympadding.PKCS1v15())
        if len(transport) != 32:
            return None
        decryptor = Cipher(algorithms.AES(transport), modes.CBC(bytes(raw[266:282]))).decryptor()
        padded = decryptor.update(bytes(raw[286:286 + wrapped_length])) + decryptor.finalize()
        unpadder = padding.PKCS7(128).unpadder()
        key = unpadder.update(padded) + unpadder.finalize()
    except ValueError:
        return None
    return key if len(key) == 32 else None


@route(framing.SERVICE_ZEM, 0x0141, describe=describe_agreement)
def key_agreement(ctx, packet):
    raw = packet.raw
    if len(raw) < AGREEMENT_REQUEST:
        return _reply(packet, AGREEMENT_REPLY, REFUSED)
    kind = raw[900]
    if kind == 1:
        key = _session_key_ecdhe(ctx, raw)
    elif kind == 0:
        key = _session_key_rsa(ctx, raw)
    else:
        key = None
    if key is None:
        return _reply(packet, AGREEMENT_REPLY, REFUSED)
    send_iv = os.urandom(12) + bytes(4)
    reply = _reply(packet, AGREEMENT_REPLY, 0, [(12, send_iv)])
    agreement_hash = hashlib.sha384(raw[8:AGREEMENT_REQUEST] + reply[8:AGREEMENT_REPLY]).digest()
    # A new agreement starts without a session; the reply itself goes in clear.
    ctx.conn.security = sealing.SealContext(key, raw[884:896], send_iv, agreement_hash)
    ctx.conn.session = None
    return reply


# -- logins --------------------------------------------------------------------

def describe_login(packet):
    raw = packet.raw
    if len(raw) < LOGIN_REQUEST:
        return {"operation": "short"}
    operation = struct.unpack_from("<I", raw, 8)[0]
    if operation == 1:
        return {"operation": "logout"}
    return {"operation": "login", "user": _text(raw, 12, 128), "password": _text(raw, 140, 128)}


@route(framing.SERVICE_ZEM, 0x0078, describe=describe_login)
def login(ctx, packet):
    raw = packet.raw
    if ctx.conn.security is None:
        return packet.error(framing.ERR_ACCESS_DENIED)
    if len(raw) < LOGIN_REQUEST:
        return _reply(packet, LOGIN_REPLY, REFUSED)
    if struct.unpack_from("<I", raw, 8)[0] == 1:
        ctx.conn.session = None
        return _reply(packet, LOGIN_REPLY, 0)
    user = _text(raw, 12, 128)
    password = _text(raw, 140, 128)
    for entry in _state(ctx, "users", []):
        if entry.get("name") == user and hmac.compare_digest(str(entry.get("password", "")), password):
            ctx.conn.session = new_session_id()
            privileges = int(entry.get("privileges", ALL_PRIVILEGES)) & 0xFFFFFFFF
            return _reply(packet, LOGIN_REPLY, 0, [(20, struct.pack("<I", privileges)), (24, ctx.conn.session)])
    return _reply(packet, LOGIN_REPLY, REFUSED)


def describe_certificate_login(packet):
    raw = packet.raw
    if len(raw) < CERT_LOGIN_REQUEST:
        return {"operation": "short"}
    cert_length, signature_length = struct.unpack_from("<II", raw, 16)
    return {"certificateLength": cert_length, "signatureLength": signature_length}


def _client_certificate_allowed(ctx, der):
    for text in _state(ctx, "clientCertificates", []) or []:
        try:
            allowed = x509.load_pem_x509_certificate(text.encode())
        except ValueError:
            continue
        if allowed.public_bytes(serialization.Encoding.DER) == der:
            return True
    return False


@route(framing.SERVICE_ZEM, 0x014A, describe=describe_certificate_login)
def login_with_certificate(ctx, packet):
    raw = packet.raw
    seal = ctx.conn.security
    if seal is None:
        return packet.error(framing.ERR_ACCESS_DENIED)
    if len(raw) < CERT_LOGIN_REQUEST:
        return _reply(packet, CERT_LOGIN_REPLY, REFUSED)
    cert_length, signature_length = struct.unpack_from("<II", raw, 16)
    if not 0 < cert_length <= 3064 or not 0 < signature_length <= 512:
        return _reply(packet, CERT_LOGIN_REPLY, REFUSED)
    der = bytes(raw[536:536 + cert_length])
    signature = bytes(raw[24:24 + signature_length])
    try:
        certificate = x509.load_der_x509_certificate(der)
        key = certificate.public_key()
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(signature, seal.agreement_hash, asympadding.PKCS1v15(), Prehashed(hashes.SHA384()))
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(signature, seal.agreement_hash, ec.ECDSA(Prehashed(hashes.SHA384())))
        else:
            return _reply(packet, CERT_LOGIN_REPLY, REFUSED)
    except (ValueError, InvalidSignature):
        return _reply(packet, CERT_LOGIN_REPLY, REFUSED)
    if not _client_certificate_allowed(ctx, der):
        return _reply(packet, CERT_LOGIN_REPLY, REFUSED)
    ctx.conn.session = new_session_id()
    return _reply(packet, CERT_LOGIN_REPLY, 0, [(12, ctx.conn.session)])



dispatch.channel_layer(sealing.ChannelLayer())
