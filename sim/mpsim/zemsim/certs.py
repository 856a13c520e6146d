"""The processor's certificates, made when first asked for and kept in memory
for the simulator's life (no key is ever written to disk).

Kinds ("processor.certificate" in the state):
  rsa         RSA-2048, signed by the simulator's test CA (the default)
  ec          EC P-384, signed by the test CA
  selfsigned  RSA-2048, self-signed
  factory     RSA-2048, issued by the factory-default issuer
"""
import datetime
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

KINDS = ("rsa", "ec", "selfsigned", "factory")
DEFAULT_KIND = "rsa"

# The factory-default issuer, in this RDN order; it prints as
# "CN=Default Issuer (Do not trust), O=Corvane Systems, OU=QRD, L=Dovrell, ST=Selvary, C=US".
FACTORY_ISSUER = x509.Name([
    x509.NameAttribute(NameOID.COMMON_NAME, "Default Issuer (Do not trust)"),
    x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Corvane Systems"),
    x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "QRD"),
    x509.NameAttribute(NameOID.LOCALITY_NAME, "Dovrell"),
    x509.NameAttribute(NameOID.STATE_OR_PROVINCE_NAME, "Selvary"),
    x509.NameAttribute(NameOID.COUNTRY_NAME, "US"),
])


def _name(common_name):
    return x509.Name([
        x509.NameAttribute(NameOID.COMMON_NAME, common_name),
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "mpsim"),
    ])


def _rsa():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def _build(subject, issuer, public_key, signing_key, ca):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(subject)
               .issuer_name(issuer)
               .public_key(public_key)
               .serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=3650))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    return builder.sign(signing_key, hashes.SHA256())


class Material:
    """One certificate with its private key, and the certificate that vouches
    for it (its CA, or itself)."""

    def __init__(self, certificate, key, anchor):
        self.certificate = certificate
        self.key = key
        self.anchor = anchor

    @property
    def der(self):
        return self.certificate.public_bytes(serialization.Encoding.DER)

    @property
    def pem(self):
        return self.certificate.public_bytes(serialization.Encoding.PEM).decode()

    @property
    def anchor_pem(self):
        return self.anchor.public_bytes(serialization.Encoding.PEM).decode()


class CertificateStore:
    def __init__(self):
        self.lock = threading.Lock()
        self.made = {}
        self.cas = {}
        self.preparing = None

    def _ca(self, name, subject):
        # The CAs' keys are EC: RSA key generation is slow, and only the
        # processor's own key must be RSA for the RSA key agreement.
        if name not in self.cas:
            key = ec.generate_private_key(ec.SECP384R1())
            self.cas[name] = (_build(subject, subject, key.public_key(), key, True), key)
        return self.cas[name]

    def _make(self, kind):
        if kind == "selfsigned":
            key = _rsa()
            cert = _build(_name("zem-selfsigned.mpsim"), _name("zem-selfsigned.mpsim"), key.public_key(), key,
                          False)
            return Material(cert, key, cert)
        if kind == "factory":
            ca, ca_key = self._ca("factory", FACTORY_ISSUER)
            key = _rsa()
            cert = _build(_name("zem-factory.mpsim"), FACTORY_ISSUER, key.public_key(), ca_key, False)
            return Material(cert, key, ca)
        ca, ca_key = self._ca("test", _name("mpsim test CA"))
        key = ec.generate_private_key(ec.SECP384R1()) if kind == "ec" else _rsa()
        cert = _build(_name("zem-%s.mpsim" % kind), ca.subject, key.public_key(), ca_key, False)
        return Material(cert, key, ca)

    def prepare(self, kind=DEFAULT_KIND):
        """Makes a kind in the background, before the first client asks for it."""
        self.preparing = threading.Thread(target=self.get, args=(kind,), name="certificates", daemon=True)
        self.preparing.start()

    def wait(self):
        """Waits for a background preparation: the interpreter must not end
        while the key generation runs inside the crypto library."""
        if self.preparing is not None:
            self.preparing.join()
            self.preparing = None

    def get(self, kind):
        if kind not in KINDS:
            raise ValueError("no certificate kind %r (one of %s)" % (kind, ", ".join(KINDS)))
        with self.lock:
            if kind not in self.made:
                self.made[kind] = self._make(kind)
            return self.made[kind]


STORE = CertificateStore()
