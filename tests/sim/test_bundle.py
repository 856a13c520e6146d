"""The bundle generator (sim/bundle/makebundle): three bundles, each checked
from its image with the real tools (xorriso, xmllint, sqlite3, rpm with the
generated key, openssl, sha512sum), not with the generator's own code."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MAKEBUNDLE = os.path.normpath(os.path.join(HERE, "..", "..", "sim", "bundle", "makebundle"))
MARKER = b"QVIMAGE\0"
# The node status IDs the fake update manager writes unless a scenario says otherwise.
FAKE_STATUS_IDS = ["LOQ.1.0.StageStarted", "LOQ.1.0.DeployStarted", "LOQ.1.0.VerifyStarted"]
OWN_OLDER = "kiv-2.9.0-1.linux.noarch.rpm"
OWN_EQUAL = "kiv-2.9.1-40.linux.noarch.rpm"


def sh(command, cwd=None, check=True, merged=False):
    """The exit status and standard output (with the error output when merged)."""
    result = subprocess.run(command, shell=True, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT if merged else subprocess.PIPE)
    output = result.stdout.decode("utf-8", "replace")
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d): %s%s" % (command, result.returncode, output,
                                                       (result.stderr or b"").decode("utf-8", "replace")))
    return result.returncode, output


def q(text):
    return "'" + text.replace("'", "'\\''") + "'"


class Made:
    """One generated bundle, its manifest and its image extracted."""

    def __init__(self, top, name, *options):
        self.out = os.path.join(top, name)
        subprocess.run(["/usr/bin/python3", "-B", MAKEBUNDLE, self.out] + list(options), check=True)
        with open(os.path.join(self.out, "manifest.json")) as f:
            self.manifest = json.load(f)
        self.iso = os.path.join(self.out, "bundle.iso")
        self.keys = os.path.join(self.out, "keys")
        self.image = os.path.join(top, name + "-image")
        sh("/usr/bin/xorriso -osirrox on -indev %s -extract / %s" % (q(self.iso), q(self.image)))
        self.root = os.path.join(self.image, self.manifest["root"])
        self.files = set(sh("/usr/bin/xorriso -indev %s -find / -type f" % q(self.iso))[1]
                         .replace("'", "").split())

    def has(self, relative):
        return "/%s/%s" % (self.manifest["root"], relative) in self.files

    def signature_verifies(self, data, signature, public_key):
        """openssl over the binary part and the data, with the signature text."""
        with open(os.path.join(self.root, signature), "rb") as f:
            content = f.read()
        text, binary = content[:content.index(MARKER)], content[content.index(MARKER):]
        start = text.index(b"Signature: ") + len(b"Signature: ")
        scratch = tempfile.mkdtemp()
        try:
            with open(os.path.join(scratch, "sig"), "wb") as f:
                f.write(base64.b64decode(b"".join(text[start:text.rindex(b"Fingerprint Length") - 1].split())))
            with open(os.path.join(scratch, "signed"), "wb") as f:
                with open(os.path.join(self.root, data), "rb") as d:
                    f.write(binary + d.read())
            rc, _ = sh("/usr/bin/openssl dgst -sha512 -verify %s -signature sig signed" % q(public_key),
                       cwd=scratch, check=False)
            return rc == 0
        finally:
            shutil.rmtree(scratch)

    def checksum_failures(self, checklist):
        """The names that "sha512sum -c" does not report OK, run in the bundle root."""
        _, output = sh("/usr/bin/sha512sum -c %s" % q(checklist), cwd=self.root, check=False)
        return sorted(line.rsplit(":", 1)[0] for line in output.splitlines()
                      if ":" in line and not line.endswith(": OK"))

    def sql(self, statement):
        return sh("/usr/bin/sqlite3 -batch %s %s" % (q(os.path.join(self.root, "db", "BaselineDB.pdb")),
                                                     q(statement)), check=False, merged=True)


class Bundles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp()
        cls.new = Made(cls.top, "new")
        keys = ["--keys-from", cls.new.keys]
        settings = os.path.join(cls.top, "kiv_cfg.dat")
        with open(settings, "w") as f:
            f.write("[<SAVELOGS>]\nfalse\n")
        cls.old = Made(cls.top, "old", "--old", "--root", "qv/swpackages", "--own-version", "2.9.1",
                       "--own-build", "40", "--db-row", "../x.rpm", "--db-row", "*.rpm=firmware:NIC:x",
                       "--root-file", "*.rpm", "--unsigned", "tapetool-1.0.0-1.noarch.rpm",
                       "--tool-conf", "qvkiv-1.0.1-40.linux.x86_64_conf=" + settings,
                       "--tool-conf", "qvkiv-1.0.1-41.linux.x86_64_conf", *keys)
        cls.bad = Made(cls.top, "bad", "--db", "unreadable", "--hashes", "none", "--no-bundle-xml",
                       "--no-registry", "--no-own", "--tamper", "x64/loq_bin_x64", "--tamper",
                       "zemchan-1.4.0-1.noarch.rpm", "--tamper", "CP001001.fcexe",
                       "--link", "zemchan-1.4.0-1.noarch_conf=/etc", "--link", "x64/chandriver=/", *keys)
        # A key store of its own, holding the generated package-signing key.
        cls.rpmdb = os.path.join(cls.top, "rpmdb")
        os.makedirs(cls.rpmdb)
        sh("/usr/bin/rpm --dbpath %s --import %s"
           % (q(cls.rpmdb), q(os.path.join(cls.new.keys, cls.new.manifest["signingKeys"][0]["file"]))))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def rpm(self, options, made, name):
        """rpm on one package of the bundle, with the test's own key store."""
        return sh("/usr/bin/rpm --dbpath %s %s %s" % (q(self.rpmdb), options, q(os.path.join(made.root, name))),
                  check=False)[1].strip()

    def checksig(self, made, name):
        return self.rpm("-K", made, name)

    def test_layout_of_both_namings_and_roots(self):
        new, old = self.new, self.old
        self.assertTrue(all(f.startswith("/packages/") for f in new.files))
        self.assertTrue(all(f.startswith("/qv/swpackages/") for f in old.files))
        for made, loq, rest in ((new, "loq", True), (old, "qvloq", False)):
            info = made.manifest["updateManager"]
            for name in info["files"] + info["other"] + ["assets/LOQRegistryEN.json", "bp012345.xml",
                                                         "db/BaselineDB.pdb"]:
                self.assertTrue(made.has(name), name)
            for name in info["files"]:
                self.assertTrue(made.has("x64/" + name), name)
            self.assertEqual(info["main"], "x64/%s_bin_x64" % loq)
            self.assertTrue(os.access(os.path.join(made.root, info["main"]), os.X_OK))
            self.assertEqual(made.has("x64/rest/zemrest_chan.so"), rest)
            self.assertEqual(made.has("x64/chandriver/chandriver.conf"), rest)
            for package in made.manifest["packages"]:
                self.assertTrue(made.has(package["file"]) and made.has(package["compsig"]), package["file"])
                if package["conf"]:
                    self.assertTrue(made.has(package["conf"] + "/component.conf"), package["conf"])
                    self.assertTrue(made.has(package["conf"] + "/settings/defaults.conf"), package["conf"])
        self.assertFalse(new.has("nicfw-2.1.0-3.noarch_conf/component.conf"))
        self.assertTrue(new.has(OWN_OLDER) and old.has(OWN_EQUAL) and old.has("*.rpm"))
        bad = self.bad
        self.assertFalse(any(bad.has(n) for n in ("bp012345.xml", "assets/LOQRegistryEN.json")))
        self.assertFalse(any("/assets/signature/" in f or "/kiv-" in f for f in bad.files))

    def test_tool_configuration_directories(self):
        old = self.old
        self.assertEqual(old.manifest["toolConf"], ["qvkiv-1.0.1-40.linux.x86_64_conf",
                                                    "qvkiv-1.0.1-41.linux.x86_64_conf"])
        self.assertTrue(old.has("qvkiv-1.0.1-40.linux.x86_64_conf/kiv_cfg.dat"))
        with open(os.path.join(old.root, "qvkiv-1.0.1-40.linux.x86_64_conf", "kiv_cfg.dat")) as f:
            self.assertEqual(f.read(), "[<SAVELOGS>]\nfalse\n")
        self.assertTrue(os.path.isdir(os.path.join(old.root, "qvkiv-1.0.1-41.linux.x86_64_conf")))
        self.assertFalse(old.has("qvkiv-1.0.1-41.linux.x86_64_conf/kiv_cfg.dat"))
        self.assertEqual(self.new.manifest["toolConf"], [])

    def test_links_replace_paths_of_the_root(self):
        bad = self.bad
        self.assertEqual(bad.manifest["links"], [{"path": "zemchan-1.4.0-1.noarch_conf", "target": "/etc"},
                                                 {"path": "x64/chandriver", "target": "/"}])
        for name, target in (("zemchan-1.4.0-1.noarch_conf", "/etc"), ("x64/chandriver", "/")):
            path = os.path.join(bad.root, name)
            self.assertTrue(os.path.islink(path), name)
            self.assertEqual(os.readlink(path), target)
        self.assertFalse(bad.has("x64/chandriver/chandriver.conf"))
        self.assertEqual(self.new.manifest["links"], [])

    def test_bundle_description_and_registry(self):
        path = os.path.join(self.new.root, "bp012345.xml")
        sh("/usr/bin/xmllint --noout %s" % q(path))
        for attribute, value in (("value", "2024.09.0"), ("revision", "1")):
            xpath = "string(/*/version/@%s)" % attribute
            self.assertEqual(sh("/usr/bin/xmllint --xpath %s %s" % (q(xpath), q(path)))[1].strip(), value)
        with open(os.path.join(self.new.root, "assets", "LOQRegistryEN.json")) as f:
            messages = json.load(f)["Messages"]
        for identifier in FAKE_STATUS_IDS:
            entry = messages[identifier.split(".")[-1]]
            self.assertTrue(entry["Message"] and entry["Resolution"], identifier)

    def test_hash_lists_are_signed_and_match_the_update_manager(self):
        new, old = self.new, self.old
        spki, pkcs1 = os.path.join(new.keys, "NEWZEM5.pem"), os.path.join(new.keys, "ZEM5.rsa")
        signature = "assets/signature/loq_aggr_linux64"
        self.assertTrue(new.signature_verifies(signature + ".hash", signature + ".compsig", spki))
        # The aggregate list names every update-manager file, and all match.
        info = new.manifest["updateManager"]
        with open(os.path.join(new.root, signature + ".hash")) as f:
            listed = sorted(line.split()[1] for line in f)
        self.assertEqual(listed, sorted(info["checkedFirst"] + info["copiedLater"]))
        self.assertEqual(new.checksum_failures(signature + ".hash"), [])
        self.assertFalse(new.has("assets/signature/loq_linux64.hash"))

        # The older update manager: the combined hash, under the PKCS #1 key.
        converted = os.path.join(self.top, "zem5-spki.pem")
        sh("/usr/bin/openssl rsa -RSAPublicKey_in -in %s -pubout -out %s" % (q(pkcs1), q(converted)))
        combined = "assets/signature/loq_linux64"
        self.assertTrue(old.signature_verifies(combined + ".hash", combined + ".compsig", converted))
        files = "gatherlogs.sh x64/qvoncfg x64/qvloq_bin_x64 x64/qvloq_service_x64 x64/qvloq_drop_table_x64 " \
                "x64/libqvoncfg64.so x64/qvloq_migration_x64"
        computed = sh("/usr/bin/sha512sum %s | /usr/bin/sha512sum" % files, cwd=old.root)[1]
        with open(os.path.join(old.root, combined + ".hash")) as f:
            self.assertEqual(f.read().strip(), computed.strip())

        # The build's checklist beside the keys; a tampered file fails it.
        self.assertEqual(new.checksum_failures(os.path.join(new.keys, "loq812.sha512")), [])
        self.assertEqual(old.checksum_failures(os.path.join(old.keys, "loq760.sha512")), [])
        self.assertEqual(self.bad.checksum_failures(os.path.join(self.bad.keys, "loq812.sha512")),
                         ["x64/loq_bin_x64"])

    def test_packages_are_signed_and_proved(self):
        new, old, bad = self.new, self.old, self.bad
        key = new.manifest["signingKeys"][0]
        self.assertEqual(old.manifest["signingKeys"], [key])
        self.assertEqual(key["package"], "gpg-pubkey-%s-%s" % (key["id"], key["stamp"]))
        for package in new.manifest["packages"]:
            if package["kind"] == "rpm":
                self.assertEqual(self.checksig(new, package["file"]),
                                 "%s: digests signatures OK" % os.path.join(new.root, package["file"]))
                info = self.rpm("-qpi", new, package["file"])
                self.assertRegex(info, r"Key ID [0-9a-f]{8}%s" % key["id"])
            self.assertTrue(new.signature_verifies(package["file"], package["compsig"],
                                                   os.path.join(new.keys, "NEWZEM5.pem")), package["file"])
        self.assertEqual(self.rpm("-qp --qf '%{NAME} %{VERSION} %{RELEASE}'", old, OWN_EQUAL), "kiv 2.9.1 40.linux")
        # Unsigned: digests only, and proved by the checklist with the carriers.
        self.assertTrue(self.checksig(old, "tapetool-1.0.0-1.noarch.rpm").endswith(": digests OK"))
        for made in (new, old):
            unsigned = [p["file"] for p in made.manifest["packages"] if not p["signed"]]
            with open(os.path.join(made.keys, "tavUnsignedComponents.sha512")) as f:
                self.assertEqual(sorted(line.split()[1] for line in f), sorted(unsigned))
            self.assertEqual(made.checksum_failures(os.path.join(made.keys, "tavUnsignedComponents.sha512")), [])
        self.assertIn("tapetool-1.0.0-1.noarch.rpm", unsigned)

        # Tampered after signing: rpm and the checklist see it, the others pass.
        self.assertIn("NOT OK", self.checksig(bad, "zemchan-1.4.0-1.noarch.rpm"))
        self.assertTrue(self.checksig(bad, "nicfw-2.1.0-3.noarch.rpm").endswith("digests signatures OK"))
        self.assertEqual(bad.checksum_failures(os.path.join(bad.keys, "tavUnsignedComponents.sha512")),
                         ["CP001001.fcexe"])
        self.assertFalse(bad.signature_verifies("CP001001.fcexe", "CP001001.compsig",
                                                os.path.join(bad.keys, "NEWZEM5.pem")))

    def test_database_tables_rows_and_selection(self):
        rc, columns = self.new.sql("select name from pragma_table_info('CComponent') union all "
                                   "select name from pragma_table_info('CSWKey')")
        self.assertEqual(rc, 0, columns)
        for column in ("h_id_h_LONGLONG", "component_file_name_h_STRING", "attachable_id_h_LONGLONG",
                       "sw_key_expected_path_h_STRING"):
            self.assertIn(column, columns.split())
        _, rows = self.old.sql("select c.component_file_name_h_STRING || ' ' || k.sw_key_expected_path_h_STRING "
                               "from CComponent c join CSWKey k on c.h_id_h_LONGLONG = k.attachable_id_h_LONGLONG "
                               "order by 1")
        self.assertIn("../x.rpm :sd:extra", rows.splitlines())
        self.assertIn("*.rpm firmware:NIC:x", rows.splitlines())
        self.assertIn("CP009999.fcexe :sd:CP009999", rows.splitlines())
        self.assertNotIn("CP001003.fcexe", rows)
        # What the stage's selection makes of it: self-discovery and device-class
        # firmware keys, files of the root only, and the file the database lacks.
        expected = ["zemchan-1.4.0-1.noarch.rpm", "nicfw-2.1.0-3.noarch.rpm", "CP001001.fcexe", "CP001003.fcexe"]
        self.assertEqual(sorted(self.new.manifest["database"]["selection"]), sorted(expected + [OWN_OLDER]))
        self.assertEqual(sorted(self.old.manifest["database"]["selection"]), sorted(expected + [OWN_EQUAL, "*.rpm"]))
        rc, output = self.bad.sql("select count(*) from CComponent")
        self.assertNotEqual(rc, 0)
        self.assertIn("not a database", output)
        self.assertIsNone(self.bad.manifest["database"]["selection"])


MAKEKEYS = os.path.join(os.path.dirname(MAKEBUNDLE), "makekeys")


class DevelopmentSet(unittest.TestCase):
    """A set of trust anchors made by makekeys, and bundles signed with it:
    proved by its public halves alone (openssl, rpm, sha512sum)."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp()
        cls.trust = os.path.join(cls.top, "build", "trust")
        sh("/usr/bin/python3 -B %s %s" % (q(MAKEKEYS), q(cls.trust)))
        cls.two = Made(cls.top, "two", "--keys-from", cls.trust, "--no-own",
                       "--component", "zemchan-1.4.0-1.noarch.rpm", "--component", "CP001001.fcexe")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_public_halves_beside_private_halves_only_the_owner_reads(self):
        names = sorted(os.listdir(self.trust))
        public = [n for n in names if n.endswith(".pub")]
        self.assertEqual(len(public), 1)
        self.assertEqual(names, sorted(public + ["NEWZEM5.pem", "ZEM5.rsa", "ZORVEX-GPG-Public-Keys.tar.gz",
                                                 "tavUnsignedComponents.sha512", "private"]))
        private = os.path.join(self.trust, "private")
        self.assertEqual(os.stat(private).st_mode & 0o777, 0o700)
        for name in os.listdir(private):
            self.assertEqual(os.stat(os.path.join(private, name)).st_mode & 0o777, 0o600, name)
        _, listing = sh("/usr/bin/tar -tzf %s" % q(os.path.join(self.trust, "ZORVEX-GPG-Public-Keys.tar.gz")))
        self.assertEqual(listing.split(), public)
        # The key file is named after its key.
        home = tempfile.mkdtemp(dir=self.top)
        _, shown = sh("/usr/bin/gpg --batch --homedir %s --with-colons --show-keys %s"
                      % (q(home), q(os.path.join(self.trust, public[0]))))
        key_id = [line.split(":")[4] for line in shown.splitlines() if line.startswith("pub:")][0]
        self.assertEqual(key_id[-8:] + ".pub", public[0])
        self.assertEqual(self.two.manifest["signingKeys"][0]["file"], public[0])

    def test_a_second_run_leaves_the_set_alone(self):
        def read(name):
            with open(os.path.join(self.trust, name), "rb") as f:
                return f.read()
        before = {n: read(n) for n in ("NEWZEM5.pem", "ZEM5.rsa")}
        _, output = sh("/usr/bin/python3 -B %s %s" % (q(MAKEKEYS), q(self.trust)))
        self.assertIn("holds a set already", output)
        for name, content in before.items():
            self.assertEqual(read(name), content, name)
        # Something else in the way is refused.
        other = os.path.join(self.top, "other")
        os.makedirs(other)
        open(os.path.join(other, "x"), "w").close()
        rc, _ = sh("/usr/bin/python3 -B %s %s" % (q(MAKEKEYS), q(other)), check=False)
        self.assertEqual(rc, 1)
        self.assertEqual(os.listdir(other), ["x"])

    def test_a_bundle_signed_with_the_set_is_proved_by_its_public_halves(self):
        made = self.two
        self.assertEqual(sorted(p["file"] for p in made.manifest["packages"]),
                         ["CP001001.fcexe", "zemchan-1.4.0-1.noarch.rpm"])
        spki = os.path.join(self.trust, "NEWZEM5.pem")
        self.assertTrue(made.signature_verifies("assets/signature/loq_aggr_linux64.hash",
                                                "assets/signature/loq_aggr_linux64.compsig", spki))
        self.assertTrue(made.signature_verifies("zemchan-1.4.0-1.noarch.rpm", "zemchan-1.4.0-1.noarch.compsig", spki))
        # The set's checklist proves the bundle's firmware carrier.
        _, output = sh("/usr/bin/sha512sum -c --ignore-missing %s"
                       % q(os.path.join(self.trust, "tavUnsignedComponents.sha512")), cwd=made.root)
        self.assertEqual(output.split(), ["CP001001.fcexe:", "OK"])
        rpmdb = os.path.join(self.top, "rpmdb")
        os.makedirs(rpmdb, exist_ok=True)
        public = [n for n in os.listdir(self.trust) if n.endswith(".pub")][0]
        sh("/usr/bin/rpm --dbpath %s --import %s" % (q(rpmdb), q(os.path.join(self.trust, public))))
        _, checked = sh("/usr/bin/rpm --dbpath %s -K %s"
                        % (q(rpmdb), q(os.path.join(made.root, "zemchan-1.4.0-1.noarch.rpm"))), check=False)
        self.assertIn("signatures OK", checked)

    def test_an_unknown_component_is_refused(self):
        rc, output = sh("/usr/bin/python3 -B %s %s --component nosuch.rpm"
                        % (q(MAKEBUNDLE), q(os.path.join(self.top, "none"))), check=False, merged=True)
        self.assertNotEqual(rc, 0)
        self.assertIn("--component nosuch.rpm", output)


class Hygiene(unittest.TestCase):
    def test_nothing_is_left_outside_the_output(self):
        """rpm and gpg keep their database and home in the output's scratch
        folder: the caller's (empty) home stays empty, and the output holds
        only what the generator describes."""
        top = tempfile.mkdtemp()
        try:
            home = os.path.join(top, "home")
            os.makedirs(home)
            out = os.path.join(top, "out")
            # Deep enough that gpg's home cannot live in the output.
            deep = os.path.join(top, "d" * 90, "out")
            for target in (out, deep):
                subprocess.run(["/usr/bin/python3", "-B", MAKEBUNDLE, target, "--no-own"], check=True,
                               env=dict(os.environ, HOME=home, GNUPGHOME=os.path.join(home, ".gnupg")),
                               stdout=subprocess.DEVNULL)
                self.assertEqual(sorted(os.listdir(target)), ["bundle.iso", "keys", "manifest.json"])
            self.assertEqual(sh("find %s -mindepth 1" % q(home))[1], "")
        finally:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
