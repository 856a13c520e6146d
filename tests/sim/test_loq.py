"""Unit tests of the fake update manager (sim/loq): its tree, the input file it
accepts and refuses, its states, exit and reports, its version answer and its
log script. They run in the test sandbox: the fake writes fixed paths."""
import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zipfile

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SIM = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "loq"))
sys.path.insert(0, SIM)
import loqfake  # noqa: E402

KEY = "00112233445566778899aabbccddeeff"
PASSWORD = "s3cret-Pa55"
DEPLOY_TEXT = "DEBUGLOGDIR=/opt/stage/loqdebuglogdir\nSILENT=YES\nSOURCEPATH=/opt/source"


def stage_text(report_dir, source="/opt/source"):
    return ("SILENT=YES\nSOURCEPATH=%s\nDRYRUN=YES\nCOMBINED_REPORT=YES\nONFAILEDDEPENDENCY=OMITCOMPONENT\n"
            "REPORTDIR=%s\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\nZEM_USERNAME=admin\n"
            "ZEM_PASSWORD=%s\n[END]" % (source, report_dir, PASSWORD))


def framed(text):
    data = text.encode("latin-1")
    pad = -len(data) % 16
    return bytes([pad]) * 16 + data + bytes([pad]) * pad


def encipher(data, key=KEY, iv=loqfake.KIV_AES_IV):
    encryptor = Cipher(algorithms.AES(bytes.fromhex(key)), modes.CBC(iv)).encryptor()
    return (encryptor.update(data) + encryptor.finalize()).hex()


def read(path):
    with open(path, encoding="latin-1") as f:
        return f.read()


def setUpModule():
    if os.environ.get("KIV_SANDBOX") != "1":
        raise unittest.SkipTest("runs inside tests/sandbox/run")


class LoqCase(unittest.TestCase):
    def setUp(self):
        for path in ("/var/log/loq", "/var/qv", "/tmp/QVLOQ"):
            shutil.rmtree(path, ignore_errors=True)
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.fake = os.path.join(self.dir, "fake")
        os.makedirs(self.fake)
        self.env = dict(os.environ, KIV_FAKE_DIR=self.fake)
        self.program = self.make_tree("tree")

    def make_tree(self, name, *options):
        subprocess.run(["/usr/bin/python3", "-B", os.path.join(SIM, "maketree"), os.path.join(self.dir, name)]
                       + list(options), check=True)
        x64 = os.path.join(self.dir, name, "x64")
        return os.path.join(x64, "qvloq_bin_x64" if "--old" in options else "loq_bin_x64")

    def scenario(self, loq):
        with open(os.path.join(self.fake, "state.json"), "w") as f:
            json.dump({"loq": loq}, f)

    def input_file(self, text=None, cipher=None, name="stageinputfile.txt"):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(cipher if cipher is not None else encipher(framed(text)))
        return path

    def start(self, args, program=None, faketime=None):
        command = [program or self.program] + args
        if faketime:
            command = ["faketime", "-f", faketime] + command
        return subprocess.Popen(command, cwd=os.path.dirname(program or self.program), env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run_loq(self, args, key_line=KEY + "\n", program=None, faketime=None):
        process = self.start(args, program, faketime)
        # The write end stays open, as the product leaves it: the fake reads one line only.
        process.stdin.write(key_line.encode())
        process.stdin.flush()
        out, err = process.communicate(timeout=60)
        return process.returncode, out.decode(), err.decode()

    def records(self, name="loq.jsonl"):
        path = os.path.join(self.fake, name)
        return [json.loads(line) for line in read(path).splitlines()] if os.path.exists(path) else []

    def wait_for(self, condition):
        for _ in range(500):
            if condition():
                return True
            time.sleep(0.01)
        return False


class Tree(LoqCase):
    def test_new_and_old_trees(self):
        old = self.make_tree("old", "--old")
        other = self.make_tree("other", "--build", "905")
        cases = [  # program, build file, file set, version
            (self.program, "loq812_b1.txt", ["qvoncfg", "loq_bin_x64", "libqvoncfg64.so", "loq_service_x64",
                                             "gatherlogs.sh", "zemrest", "zemrest_chan.so", "redfish.conf"],
             "8.1.2"),
            (old, "qvloq760_b1.txt", ["qvoncfg", "qvloq_bin_x64", "libqvoncfg64.so", "qvloq_service_x64",
                                      "gatherlogs.sh"], "7.6.0"),
            (other, "loq905_b1.txt", [], "9.0.5"),
        ]
        for program, build_file, file_set, version in cases:
            with self.subTest(program=program):
                x64 = os.path.dirname(program)
                root = os.path.dirname(x64)
                self.assertEqual(glob.glob(os.path.join(root, "*loq???_b*.txt")), [os.path.join(root, build_file)])
                names = set()
                for directory in (root, x64, os.path.join(x64, "rest")):
                    names.update(os.listdir(directory) if os.path.isdir(directory) else [])
                self.assertLessEqual(set(file_set), names)
                for launcher in (program, os.path.join(root, "gatherlogs.sh")):
                    self.assertEqual(os.stat(launcher).st_mode & 0o777, 0o755)
                    with open(launcher) as f:
                        self.assertEqual(f.readline(), "#!/bin/sh\n")
                self.assertEqual(self.run_loq(["-v"], "", program), (0, "Braxel Manager %s\n" % version, ""))
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(old), "rest")))
        self.assertEqual([c["argv"] for c in self.records("calls.jsonl")],
                         [[self.program, "-v"], [old, "-v"], [other, "-v"]])

    def test_the_launcher_execs_the_fake_in_its_own_process(self):
        process = self.start(["-overridedb", "-inputfileenc", self.input_file(stage_text(self.dir))])
        process.communicate((KEY + "\n").encode(), timeout=60)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(self.records()[0]["pid"], process.pid)
        self.assertEqual(self.records()[0]["cwd"], os.path.dirname(self.program))


class InputFile(LoqCase):
    def test_a_run_records_its_input_with_the_password_as_digest_only(self):
        source = os.path.join(self.dir, "source")
        self.env["LOQ_ROOT"] = source
        path = self.input_file(stage_text(self.dir, source))
        rc, out, err = self.run_loq(["-tpmbypass", "-overridedb", "-inputfileenc", path])
        self.assertEqual(rc, 0, err)
        record, = self.records()
        digest = hashlib.sha256(PASSWORD.encode()).hexdigest()
        self.assertEqual(record["text"], stage_text(self.dir, source).replace(PASSWORD, digest))
        self.assertEqual(record["input"]["ZEM_PASSWORD"], digest)
        self.assertEqual(record["input"]["REPORTDIR"], self.dir)
        self.assertEqual(record["sections"], ["TARGETS", "END"])
        self.assertEqual((record["mode"], record["naming"], record["inputFile"]), ("Stage", "new", path))
        self.assertEqual(record["root"], {"LOQ_ROOT": source, "QVLOQ_ROOT": None})
        self.assertEqual(record["argv"], [self.program, "-tpmbypass", "-overridedb", "-inputfileenc", path])
        # Neither the key nor the password is written or printed anywhere.
        written = [out, err]
        for top in (self.fake, "/var/log/loq", "/tmp/QVLOQ", self.dir):
            for directory, _, names in os.walk(top):
                for name in names:
                    full = os.path.join(directory, name)
                    if full != path:
                        written.append(read(full))
        for text in written:
            self.assertNotIn(KEY, text)
            self.assertNotIn(PASSWORD, text)

    def test_bad_keys_files_framings_and_arguments_end_with_254(self):
        text = stage_text(self.dir)
        good = encipher(framed(text))
        short = "SILENT=YES\nA=b"  # 14 bytes: 2 bytes of framing at the end
        cases = [  # what, arguments (None: the good ones), key line, file content, reason
            ("another key", None, "ffeeddccbbaa99887766554433221100\n", good, "first block"),
            ("an upper-case key", None, KEY.upper() + "\n", good, "key"),
            ("31 digits", None, KEY[:31] + "\n", good, "key"),
            ("no line end: the input ended", None, KEY, good, "no key line"),
            ("another IV", None, KEY + "\n", encipher(framed(text), iv=bytes(16)), "first block"),
            ("a first block of two values", None, KEY + "\n",
             encipher(bytes([2]) * 15 + b"\x03" + short.encode() + b"\x02\x02"), "first block"),
            ("a first block of 16", None, KEY + "\n", encipher(bytes([16]) * 16 + b"SILENT=YES\nA=bcd"),
             "first block"),
            ("wrong trailing bytes", None, KEY + "\n", encipher(bytes([2]) * 16 + short.encode() + b"\x02\x01"),
             "trailing"),
            ("no whole block", None, KEY + "\n", good[:-2], "whole blocks"),
            ("upper-case hex", None, KEY + "\n", good.upper(), "whole blocks"),
            ("an empty file", None, KEY + "\n", "", "whole blocks"),
            ("a line without =", None, KEY + "\n", encipher(framed("SILENT=YES\nSOURCEPATH")), "KEY=VALUE"),
            ("a key twice", None, KEY + "\n", encipher(framed("SILENT=YES\nSILENT=NO")), "twice"),
            ("a blank in a key", None, KEY + "\n", encipher(framed("ZEM_PASSWORD =" + PASSWORD)), "line 1"),
            ("the path not last", ["-inputfileenc", "PATH", "-overridedb"], KEY + "\n", good, "-inputfileenc"),
            ("an unknown option", ["-force", "-inputfileenc", "PATH"], KEY + "\n", good, "-force"),
            ("an option twice", ["-overridedb", "-overridedb", "-inputfileenc", "PATH"], KEY + "\n", good,
             "-overridedb"),
            ("no arguments", [], KEY + "\n", good, "-inputfileenc"),
            ("no such file", ["-inputfileenc", "/no/such/file"], KEY + "\n", good, "cannot be read"),
        ]
        for index, (what, args, key_line, content, reason) in enumerate(cases):
            with self.subTest(what):
                path = self.input_file(cipher=content, name="input%d.txt" % index)
                args = ["-overridedb", "-inputfileenc", "PATH"] if args is None else args
                args = [path if a == "PATH" else a for a in args]
                rc, out, err = self.run_loq(args, key_line)
                self.assertEqual(rc, 254)
                self.assertIn(reason, self.records()[-1]["error"])
                self.assertNotIn(KEY, err)
        self.assertEqual(len(self.records()), len(cases))
        self.assertNotIn(PASSWORD, read(os.path.join(self.fake, "loq.jsonl")))
        self.assertFalse(os.path.exists("/var/log/loq"), "a refused run writes no execution details")
        # The framing is all there is: an empty text is a run.
        self.assertEqual(self.run_loq(["-inputfileenc", self.input_file(cipher=encipher(bytes(16)))])[0], 0)
        self.assertEqual(self.records()[-1]["mode"], "Deploy")


class Outcomes(LoqCase):
    def test_exit_statuses_and_signals(self):
        path = self.input_file(DEPLOY_TEXT, name="deployinputfile.txt")
        cases = [(rc, None, rc & 0xFF) for rc in (0, 1, 2, 3, 7, 252, 253, 254, 255, -1)]
        cases += [(0, name, -getattr(signal, name)) for name in ("SIGHUP", "SIGQUIT", "SIGKILL")]
        cases.append((0, 15, -15))
        for rc, sig, expected in cases:
            with self.subTest(rc=rc, signal=sig):
                shutil.rmtree("/var/log/loq/localhost", ignore_errors=True)
                self.scenario({"rc": rc, "signal": sig})
                self.assertEqual(self.run_loq(["-inputfileenc", path])[0], expected)
                # The reports come before the end, whatever the end is.
                tree = ET.parse("/var/log/loq/localhost/LOQ_InstallDetails.xml")
                self.assertEqual(tree.findtext("NodeReturnCode"), str(rc))
        self.assertEqual(glob.glob(os.path.join(os.path.dirname(self.program), "core*")), [])

    def test_hangs_last_until_killed(self):
        path = self.input_file(stage_text(self.dir))
        for args, loq in ((["-v"], {"version": {"hang": True}}),
                          (["-overridedb", "-inputfileenc", path], {"hang": True, "states": [{}, {}]})):
            with self.subTest(args=args):
                self.scenario(loq)
                process = self.start(args)
                process.stdin.write((KEY + "\n").encode())
                process.stdin.flush()
                if len(args) > 1:
                    self.assertTrue(self.wait_for(lambda: len(self.records("loq-states.jsonl")) == 2))
                with self.assertRaises(subprocess.TimeoutExpired):
                    process.wait(timeout=0.5)
                process.kill()
                process.communicate()
        self.assertEqual(glob.glob(os.path.join(self.dir, "LOQ_Combined_Report*")), [],
                         "a hanging run writes no report")


class States(LoqCase):
    def test_each_state_is_rendered_as_the_readers_expect(self):
        def root(state):
            return ET.fromstring(loqfake.execution_details(state))

        plain = root({})
        self.assertEqual(plain.findtext("startuperror"), "false")
        self.assertEqual([n.findtext("name") for n in plain.findall("noderesults/node")], ["localhost"])
        self.assertIsNone(plain.find("baselineresults"))

        one = root({"node": {"status_code": "Update.1.DeploymentCompleted", "status_args": "a.rpm,2"},
                    "baseline": "Baseline.1.Done"})
        self.assertEqual(one.findtext("noderesults/node/status_code"), "Update.1.DeploymentCompleted")
        self.assertEqual(one.findtext("noderesults/node/status_args"), "a.rpm,2")
        self.assertEqual(one.findtext("baselineresults/baseline/status_code"), "Baseline.1.Done")

        two = root({"nodes": [{"name": "node1", "status_code": "X"},
                              {"name": "LOCALHOST", "error": {"code": "E7", "message": "<failed & gone>"}}]})
        self.assertEqual([n.findtext("name") for n in two.findall("noderesults/node")], ["node1", "LOCALHOST"])
        self.assertEqual(two.findtext("noderesults/node[2]/error/message"), "<failed & gone>")

        startup = root({"startuperror": True, "errorreport": {"errorcode": "LOQ-9"}, "nodes": None})
        self.assertEqual(startup.findtext("startuperror"), "true")
        self.assertEqual(startup.findtext("errorreport/errorcode"), "LOQ-9")
        self.assertIsNone(startup.find("noderesults"))
        self.assertEqual(loqfake.execution_details({"xml": "<a>"}), "<a>")

    def test_states_replace_the_runs_file_or_a_named_one_in_order(self):
        os.makedirs("/var/log/loq")
        old = "/var/log/loq/LOQ_Execution_Details_before.xml"
        with open(old, "w") as f:
            f.write("<old/>")
        self.scenario({"states": [{"node": {"status_code": "A"}}, {"file": os.path.basename(old), "baseline": "P"},
                                  {"node": {"status_code": "B"}, "half": True}, {"node": {"status_code": "C"}}]})
        rc, _, _ = self.run_loq(["-overridedb", "-inputfileenc", self.input_file(stage_text(self.dir))])
        self.assertEqual(rc, 0)
        own = self.records()[0]["executionDetails"]
        self.assertRegex(own, r"^/var/log/loq/LOQ_Execution_Details_.+\.xml$")
        self.assertEqual([s["file"] for s in self.records("loq-states.jsonl")], [own, old, own, own])
        self.assertEqual(ET.parse(own).findtext("noderesults/node/status_code"), "C")
        self.assertEqual(ET.parse(old).findtext("baselineresults/baseline/status_code"), "P")
        self.assertEqual(sorted(os.listdir("/var/log/loq")), sorted([os.path.basename(own), os.path.basename(old)]))
        # A half-written state is no well-formed XML.
        half = loqfake.execution_details({"node": {"status_code": "B"}})
        with self.assertRaises(ET.ParseError):
            ET.fromstring(half[:len(half) // 2])

    def test_pacing_under_faketime(self):
        self.scenario({"pace": 20, "states": [{}, {"hold": 10}, {}, {"hold": 0}]})
        started = time.monotonic()
        rc, _, err = self.run_loq(["-overridedb", "-inputfileenc", self.input_file(stage_text(self.dir))],
                                  faketime="+0 x50")
        self.assertEqual(rc, 0, err)
        self.assertLess(time.monotonic() - started, 20)
        times = [s["time"] for s in self.records("loq-states.jsonl")]
        self.assertEqual(len(times), 4)
        for gap, expected in zip([b - a for a, b in zip(times, times[1:])], (20, 10, 20)):
            self.assertAlmostEqual(gap, expected, delta=3)


class Reports(LoqCase):
    def setUp(self):
        super().setUp()
        self.source = os.path.join(self.dir, "source")
        os.makedirs(self.source)
        for name in ("b.fcexe", "a.rpm", "notes.txt"):
            open(os.path.join(self.source, name), "w").close()

    def reports(self, directory, prefix="LOQ_Combined_Report"):
        return sorted(glob.glob(os.path.join(directory, prefix + "_*.xml")))

    def test_dry_runs_write_the_combined_report(self):
        stage = ["-overridedb", "-inputfileenc", self.input_file(stage_text(self.dir, self.source))]
        self.assertEqual(self.run_loq(stage)[0], 0)
        report, = self.reports(self.dir)
        system = ET.parse(report).find("updatetobeappliedreport/system")
        self.assertEqual(system.findtext("has_failed_dependencies"), "false")
        self.assertEqual([(c.findtext("filename"), c.findtext("typeofcomponent"), c.findtext("installedversion"))
                          for c in system.findall("needs_install/component")],
                         [("a.rpm", "Software", ""), ("b.fcexe", "Firmware", "")])
        self.assertEqual(len(ET.parse(report).findall("inventoryreport/component")), 2)
        os.remove(report)

        failed = {"filename": "c.rpm", "name": "c", "version": "2",
                  "failed_dependencies_list": {"failed_dependency": ["x", "y"]}}
        cases = [  # scenario, report directory, names expected there
            ({"combinedReport": {"where": "tmp", "needsInstall": None, "failedDependencies": [failed]}},
             "/tmp/QVLOQ/localhost", 1),
            ({"combinedReport": {"copies": 2}}, self.dir, 2),
            ({"combinedReport": False}, self.dir, 0),
            ({"combinedReport": {"xml": "<broken"}}, self.dir, 1),
        ]
        for loq, directory, count in cases:
            with self.subTest(loq=loq):
                self.scenario(loq)
                self.assertEqual(self.run_loq(stage)[0], 0)
                found = self.reports(directory)
                self.assertEqual(len(found), count)
                for path in found:
                    os.remove(path)
        self.scenario({"combinedReport": {"where": "tmp", "needsInstall": None, "failedDependencies": [failed]}})
        self.run_loq(stage)
        report = ET.parse(self.reports("/tmp/QVLOQ/localhost")[0])
        self.assertIsNone(report.find("updatetobeappliedreport/system/needs_install"))
        self.assertEqual(report.findtext("updatetobeappliedreport/system/has_failed_dependencies"), "true")
        self.assertEqual([f.text for f in report.findall(
            "faileddependencyreport/system/component/failed_dependencies_list/failed_dependency")], ["x", "y"])

        # Old names; a verify run (a dry run without -overridedb) writes it as well.
        old = self.make_tree("old", "--old")
        self.scenario({})
        self.assertEqual(self.run_loq(["-inputfileenc", self.input_file(stage_text(self.dir))], program=old)[0], 0)
        self.assertEqual(len(self.reports(self.dir, "QVLOQ_Combined_Report")), 1)
        self.assertEqual(self.records()[-1]["mode"], "Verify")

    def test_deploy_writes_install_details_and_a_debug_log(self):
        debug = os.path.join(self.dir, "stage", "loqdebuglogdir")
        text = "DEBUGLOGDIR=%s\nSILENT=YES\nSOURCEPATH=%s" % (debug, self.source)
        deploy = ["-ignore_warnings", "-inputfileenc", self.input_file(text, name="deployinputfile.txt")]
        self.scenario({"rc": 1})
        self.assertEqual(self.run_loq(deploy)[0], 1)
        details = ET.parse("/var/log/loq/localhost/LOQ_InstallDetails.xml")
        self.assertEqual([details.findtext(k) for k in ("IsInstallerSuccess", "NodeReturnCode", "ComponentCount")],
                         ["true", "1", "2"])
        self.assertEqual([(c.findtext("ComponentName"), c.findtext("ResultCode"), c.findtext("ComponentReturnCode"))
                          for c in details.findall("ComponentResults/Component")],
                         [("a.rpm", "1", "SuccessRebootRequired"), ("b.fcexe", "1", "SuccessRebootRequired")])
        self.assertEqual(self.reports(self.dir) + self.reports("/tmp/QVLOQ/localhost"), [])
        self.assertTrue(os.path.isdir("/tmp/QVLOQ"))
        log, = glob.glob(os.path.join(debug, "*"))
        self.assertIn("mode=Deploy\n", read(log))

        old = self.make_tree("old", "--old")
        self.scenario({"rc": 255, "installDetails": {"NodeReturnCode": None, "components": [{"ComponentName": "z"}]}})
        self.assertEqual(self.run_loq(["-inputfileenc", self.input_file(DEPLOY_TEXT)], program=old)[0], 255)
        details = ET.parse("/var/qv/log/localhost/QVLOQ_InstallDetails.xml")
        self.assertIsNone(details.find("NodeReturnCode"))
        self.assertEqual([details.findtext(k) for k in ("IsInstallerSuccess", "ComponentCount")], ["false", "1"])


class Version(LoqCase):
    def test_version_answers(self):
        cases = [  # scenario, exit status, output
            ({}, 0, "Braxel Manager 8.1.2\n"),
            ({"version": "7.3.9"}, 0, "Braxel Manager 7.3.9\n"),
            ({"version": {"stdout": "braxel manager 10\n", "rc": 2}}, 2, "braxel manager 10\n"),
            ({"rc": 5, "deploy": {"rc": 6}}, 0, "Braxel Manager 8.1.2\n"),
        ]
        for loq, rc, out in cases:
            with self.subTest(loq=loq):
                self.scenario(loq)
                self.assertEqual(self.run_loq(["-v"], ""), (rc, out, ""))


class GatherLogs(LoqCase):
    def test_archives_and_what_is_printed(self):
        root = os.path.dirname(os.path.dirname(self.program))
        debug = os.path.join(self.dir, "debug")
        os.makedirs(debug)
        with open(os.path.join(debug, "loq.log"), "w") as f:
            f.write("debug\n")
        cases = [  # scenario, printed names (relative to the tree), archives made
            ({}, 1, ["LOQ_KIV_Logs_"]),
            ({"print": "none"}, 0, ["LOQ_KIV_Logs_"]),
            ({"print": "two", "format": "zip"}, 2, ["LOQ_KIV_Logs_", "LOQ_KIV_Logs_"]),
            ({"print": "path"}, 1, ["LOQ_KIV_Logs_"]),
            ({"print": "subdir"}, 1, ["logs/LOQ_KIV_Logs_"]),
            ({"rc": 3, "archive": "LOQ_KIV_Logs_fixed.tar.gz", "stdout": "done\n"}, 0, ["LOQ_KIV_Logs_fixed"]),
        ]
        for loq, printed, made in cases:
            with self.subTest(loq=loq):
                self.scenario({"gatherlogs": loq})
                result = subprocess.run([os.path.join(root, "gatherlogs.sh"), "--debuglogdir", debug, "-kivlogs"],
                                        cwd=root, env=self.env, capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, loq.get("rc", 0))
                archives = sorted(glob.glob(os.path.join(root, "*LOQ_KIV_Logs_*")) +
                                  glob.glob(os.path.join(root, "logs", "*")))
                self.assertEqual([os.path.relpath(a, root)[:len(m)] for a, m in zip(archives, made)], made)
                self.assertEqual(len(archives), len(made))
                self.assertEqual(result.stdout.count("LOQ_KIV_Logs_"), printed)
                if loq.get("print") == "path":
                    self.assertIn(archives[0], result.stdout)
                for archive in archives:
                    if archive.endswith(".zip"):
                        names = zipfile.ZipFile(archive).namelist()
                    else:
                        names = tarfile.open(archive).getnames()
                    self.assertIn("arguments.txt", names)
                    self.assertIn(debug.strip("/").replace("/", "_") + "/loq.log", names)
                    os.remove(archive)
        self.assertEqual({(c["tool"], tuple(c["argv"][1:]), c["cwd"]) for c in self.records("calls.jsonl")},
                         {("gatherlogs", ("--debuglogdir", debug, "-kivlogs"), root)})

        old = os.path.dirname(os.path.dirname(self.make_tree("old", "--old")))
        self.scenario({})
        result = subprocess.run([os.path.join(old, "gatherlogs.sh")], cwd=old, env=self.env, capture_output=True,
                                text=True, timeout=60)
        self.assertRegex(result.stdout, r"Logs are saved in QVLOQ_Logs_\S+\.tar\.gz\n")


if __name__ == "__main__":
    unittest.main()
