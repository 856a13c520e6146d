"""The test keys of a generated bundle and what is signed with them.

Two keys, made fresh by openssl and gpg (nothing private is kept in the tree):

- the hash-list key, RSA 2048: signs the update manager's hash lists and the
  packages' ".compsig" files. Its public half is written in both PEM forms the
  package verification reads ("NEWZEM5.pem" SubjectPublicKeyInfo, "ZEM5.rsa"
  PKCS #1);
- the package-signing key, OpenPGP RSA 2048: signs the ".rpm" packages
  (rpmsign). Its public half is "<ID>.pub", ID its eight-digit key id in
  upper case.

The private halves lie in KEYS/private/, so that another bundle can be signed
with the same keys (--keys-from).
"""
import base64
import hashlib
import os
import shutil
import subprocess
import tempfile

OPENSSL = "/usr/bin/openssl"
GPG = "/usr/bin/gpg"
GPGCONF = "/usr/bin/gpgconf"
RPMSIGN = "/usr/bin/rpmsign"

HASH_KEY_SPKI = "NEWZEM5.pem"
HASH_KEY_PKCS1 = "ZEM5.rsa"
PRIVATE = "private"
HASH_KEY_PRIVATE = "hashlist.pem"
SIGNING_KEY_SECRET = "signing-secret.asc"
SIGNING_UID = "Bundle Test Signer <signer@bundle.invalid>"

# The marker that starts a signature file's binary part.
MARKER = b"QVIMAGE\0"
# The part of a data file that a signature covers.
SIGNED_LIMIT = 33554432


def tool_env(scratch, **more):
    """The environment of rpm and gpg: HOME in the scratch folder, so that
    neither writes into the caller's home directory."""
    home = os.path.join(scratch, "home")
    os.makedirs(home, exist_ok=True)
    return dict(os.environ, HOME=home, **more)


def rpm_defines(scratch):
    """rpm's package database in the scratch folder (its default is in the
    home directory)."""
    return ["--define", "_dbpath " + os.path.join(scratch, "rpmdb")]


class ToolError(Exception):
    pass


def run(argv, stdin=None, env=None):
    """Runs a tool; its standard output (bytes), or ToolError with its error output."""
    result = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if result.returncode != 0:
        raise ToolError("%s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                result.stderr.decode("utf-8", "replace").strip()))
    return result.stdout


class Keys:
    """The keys of one bundle, in KEYS (public halves) and KEYS/private."""

    def __init__(self, directory, scratch):
        self.directory = directory
        self.private = os.path.join(directory, PRIVATE)
        # gpg's and rpm's own files (home, keyring, package database) live
        # in the caller's scratch folder, never in the user's home.
        self.scratch = scratch
        self.home = None
        self.key_id = None
        self.stamp = None

    # --- making and reusing -------------------------------------------------

    def create(self, source=None):
        """New keys, or those of another keys directory."""
        os.makedirs(self.private, exist_ok=True)
        os.chmod(self.private, 0o700)
        os.makedirs(self.scratch, exist_ok=True)
        # gpg-agent's socket lives in the home directory, whose path must be
        # short: a deep scratch folder gets a home below /tmp, removed at close.
        if len(os.path.join(self.scratch, "gpg", "S.gpg-agent.browser")) < 100:
            self.home = tempfile.mkdtemp(prefix="gpg.", dir=self.scratch)
        else:
            self.home = tempfile.mkdtemp(prefix="kivgpg.", dir="/tmp")
        hash_key = os.path.join(self.private, HASH_KEY_PRIVATE)
        secret = os.path.join(self.private, SIGNING_KEY_SECRET)
        if source:
            if os.path.abspath(source) != os.path.abspath(self.directory):
                for name in (HASH_KEY_PRIVATE, SIGNING_KEY_SECRET):
                    shutil.copyfile(os.path.join(source, PRIVATE, name), os.path.join(self.private, name))
            self.gpg("--import", secret)
        else:
            run([OPENSSL, "genrsa", "-out", hash_key, "2048"])
            self.gpg("--passphrase", "", "--quick-gen-key", SIGNING_UID, "rsa2048", "sign", "never")
            with open(secret, "wb") as f:
                f.write(self.gpg("--pinentry-mode", "loopback", "--passphrase", "", "--armor",
                                 "--export-secret-keys", SIGNING_UID))
        os.chmod(hash_key, 0o600)
        os.chmod(secret, 0o600)
        run([OPENSSL, "rsa", "-in", hash_key, "-pubout", "-out", os.path.join(self.directory, HASH_KEY_SPKI)])
        run([OPENSSL, "rsa", "-in", hash_key, "-RSAPublicKey_out",
             "-out", os.path.join(self.directory, HASH_KEY_PKCS1)])
        self.read_signing_key()
        with open(os.path.join(self.directory, self.public_file), "wb") as f:
            f.write(self.gpg("--armor", "--export", SIGNING_UID))

    def close(self):
        """Ends the gpg-agent of the temporary home and removes it."""
        if self.home:
            subprocess.run([GPGCONF, "--kill", "gpg-agent"], env=self.gpg_env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(self.home, ignore_errors=True)
            self.home = None

    def gpg_env(self):
        return tool_env(self.scratch, GNUPGHOME=self.home)

    def gpg(self, *args):
        return run([GPG, "--batch", "--quiet"] + list(args), env=self.gpg_env())

    def read_signing_key(self):
        listing = self.gpg("--with-colons", "--list-keys", SIGNING_UID).decode()
        for line in listing.splitlines():
            fields = line.split(":")
            if fields[0] == "pub":
                self.key_id = fields[4][-8:].lower()
                self.stamp = "%08x" % int(fields[5])
                return
        raise ToolError("no signing key in %s" % self.home)

    # --- what the package verification is given -------------------------------

    @property
    def public_file(self):
        return self.key_id.upper() + ".pub"

    @property
    def key_package(self):
        """The name the rpm key store lists the signing key under."""
        return "gpg-pubkey-%s-%s" % (self.key_id, self.stamp)

    # --- signing ---------------------------------------------------------------

    def signature_file(self, data_path, signature_path, label):
        """A ".compsig" signature file for the data file: "Signature: " and the
        base64 RSA/SHA-512 signature over the binary part and the data's first
        32 MiB, a "Fingerprint Length" line, then the binary part."""
        binary = MARKER + ("%-24s" % label[:24]).encode("ascii", "replace")
        with open(data_path, "rb") as f:
            data = f.read(SIGNED_LIMIT)
        signature = run([OPENSSL, "dgst", "-sha512", "-sign", os.path.join(self.private, HASH_KEY_PRIVATE)],
                        stdin=binary + data)
        with open(os.path.join(self.directory, HASH_KEY_SPKI), "rb") as f:
            fingerprint = hashlib.sha1(f.read()).hexdigest()
        text = "Signature: %s\nFingerprint Length: %d\nFingerprint: %s\n" % (
            base64.encodebytes(signature).decode("ascii").rstrip("\n"), len(fingerprint) // 2, fingerprint)
        with open(signature_path, "wb") as f:
            f.write(text.encode("ascii") + binary)

    def sign_rpm(self, path):
        run([RPMSIGN] + rpm_defines(self.scratch) +
            ["--define", "__gpg " + GPG, "--define", "_gpg_name " + SIGNING_UID, "--addsign", path],
            env=self.gpg_env())
