"""The esxcli fake's software commands: bundle test, the tool's own package
version, scripted installations in order, and the namespaces of an ESXi 6.7
host; the reboot and the maintenance-mode query (the daemon commands are
tested in the sandbox, test_esxcli_daemon)."""
import json
import os
import subprocess
import tempfile
import time
import unittest
import zipfile

ESXCLI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "hosttools", "esxcli")


class EsxcliFake(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, KIV_FAKE_DIR=self.dir.name)
        self.bundle = os.path.join(self.dir.name, "Comp.zip")
        with zipfile.ZipFile(self.bundle, "w") as z:
            z.writestr("metadata.zip", b"x")
        self.plain = os.path.join(self.dir.name, "Plain.zip")
        with zipfile.ZipFile(self.plain, "w") as z:
            z.writestr("readme.txt", b"x")

    def tearDown(self):
        self.dir.cleanup()

    def state(self, value):
        with open(os.path.join(self.dir.name, "state.json"), "w") as f:
            json.dump(value, f)

    def run_esxcli(self, *args):
        return subprocess.run(["/usr/bin/python3", ESXCLI] + list(args), env=self.env, capture_output=True,
                              text=True)

    def test_commands(self):
        self.assertEqual(self.run_esxcli("software", "sources", "component", "list", "-d", self.bundle).returncode, 0)
        self.assertEqual(self.run_esxcli("software", "sources", "component", "list", "-d", self.plain).returncode, 1)
        self.state({"esxcli": {"vibVersions": {"Comp.zip": "2021.12.01-7"}}})
        out = self.run_esxcli("software", "sources", "vib", "get", "-d", self.bundle, "-n", "kiv")
        self.assertIn("   Version: 2021.12.01-7\n", out.stdout)
        self.assertIn("Version: 2021.12.01-1\n",
                      self.run_esxcli("software", "sources", "vib", "get", "-d", self.plain, "-n", "kiv").stdout)
        self.state({"esxcli": {"vibFields": {"Comp.zip": {"Vendor": "Acme", "Summary": "a tool"}}}})
        out = self.run_esxcli("software", "sources", "vib", "get", "-d", self.bundle, "-n", "kiv").stdout
        self.assertIn("   Vendor: Acme\n   Version: 2021.12.01-1\n", out)
        self.assertTrue(out.endswith("   Summary: a tool\n"))

        self.state({"esxcli": {"install": {"Comp.zip": [{"stdout": "first"}, {"stdout": "second", "rc": 1}]}}})
        answers = [self.run_esxcli("software", "component", "apply", "--no-sig-check", "-d", self.bundle)
                   for _ in range(3)]
        self.assertEqual([(a.stdout, a.returncode) for a in answers], [("first", 0), ("second", 1), ("second", 1)])

        self.state({"vmware": {"stdout": "VMware ESXi 6.7.0 build-8169922\n"}})
        self.assertEqual(self.run_esxcli("software", "component", "apply", "-d", self.bundle).returncode, 1)
        vib = self.run_esxcli("software", "vib", "install", "-d", self.bundle)
        self.assertEqual(vib.returncode, 0)
        self.assertIn("VIBs Installed:", vib.stdout)
        self.assertEqual(self.run_esxcli("software", "vib", "remove", "-n", "nic").returncode, 0)

    def calls(self):
        with open(os.path.join(self.dir.name, "calls.jsonl")) as f:
            return [json.loads(line)["argv"][1:] for line in f]

    def test_reboot_and_maintenance_mode(self):
        injected = os.path.join(self.dir.name, "injected")
        reason = "it's \"done\"; $(touch %s) `touch %s`\nline two" % (injected, injected)
        cases = [
            # state, maintenance-mode output, reboot exit status
            ({}, "Enabled\n", 0),
            ({"maintenanceMode": "Disabled"}, "Disabled\n", 1),
            ({"maintenanceMode": "Disabled", "reboot": {"rc": 0}}, "Disabled\n", 0),
            ({"reboot": {"rc": 3, "stdout": "refused\n"}}, "Enabled\n", 3),
            ({"maintenanceMode": {"stdout": "", "rc": 1}}, "", 1),
        ]
        for state, mode, rc in cases:
            with self.subTest(state=state):
                self.state({"esxcli": state})
                get = self.run_esxcli("system", "maintenanceMode", "get")
                self.assertEqual(get.stdout, mode)
                reboot = self.run_esxcli("system", "shutdown", "reboot", "-d", "10", "-r", reason)
                self.assertEqual(reboot.returncode, rc)
                if rc == 1 and "reboot" not in state:
                    self.assertIn("maintenance mode", reboot.stderr)
        self.assertEqual(self.calls()[-1], ["system", "shutdown", "reboot", "-d", "10", "-r", reason])
        self.assertFalse(os.path.exists(injected))

    def test_uptime_from_the_boot_moment(self):
        uptime = ("system", "stats", "uptime", "get")
        self.assertEqual(self.run_esxcli(*uptime).stdout, "3600000000\n")
        boot = time.time() - 7200
        self.state({"esxcli": {"bootTime": boot}})
        microseconds = int(self.run_esxcli(*uptime).stdout)
        self.assertAlmostEqual(microseconds / 1e6, time.time() - boot, delta=5)
        self.state({"esxcli": {"bootTime": time.time() + 60}})
        self.assertEqual(self.run_esxcli(*uptime).stdout, "0\n", "a boot moment ahead of the clock")
        self.state({"esxcli": {"bootTime": boot, "calls": {"system stats uptime get": {"rc": 1}}}})
        self.assertEqual(self.run_esxcli(*uptime).returncode, 1, "an answer for the call comes first")


if __name__ == "__main__":
    unittest.main()
