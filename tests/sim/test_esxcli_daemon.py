"""The esxcli fake's daemon control, in the sandbox: the stand-in started
detached writes the daemon's pid file, and a stop ends it at once, late or
never, or leaves the file behind."""
import json
import os
import signal
import subprocess
import time
import unittest

ESXCLI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "hosttools", "esxcli")
PID_FILE = "/var/run/vmware/daemon-kiv-kiv.pid"
FAKE_DIR = os.environ.get("KIV_FAKE_DIR", "/run/kivfake")


def wait_for(predicate, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def read_pid():
    with open(PID_FILE) as f:
        return int(f.read())


def gone(pid):
    return not os.path.exists("/proc/%d" % pid)


@unittest.skipUnless(os.environ.get("KIV_SANDBOX"), "runs in tests/sandbox/run")
class DaemonControl(unittest.TestCase):
    def setUp(self):
        self.started = []
        self.state({})

    def tearDown(self):
        for pid in self.started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            wait_for(lambda: gone(pid))
        if os.path.exists(PID_FILE):
            os.remove(PID_FILE)

    def state(self, daemon):
        with open(os.path.join(FAKE_DIR, "state.json"), "w") as f:
            json.dump({"esxcli": {"daemon": daemon}}, f)

    def esxcli(self, verb, name="kiv"):
        return subprocess.run(["/usr/bin/python3", ESXCLI, "daemon", "control", verb, "-s", name],
                              capture_output=True, text=True, timeout=10)

    def start(self):
        self.assertEqual(self.esxcli("start").returncode, 0)
        self.assertTrue(wait_for(lambda: os.path.exists(PID_FILE)))
        pid = read_pid()
        self.started.append(pid)
        return pid

    def test_start_detaches_a_stand_in_that_writes_the_pid_file(self):
        self.state({"start": {"pidFileAfter": 0.5}})
        begun = time.monotonic()
        self.assertEqual(self.esxcli("start").returncode, 0)
        self.assertLess(time.monotonic() - begun, 0.5, "esxcli waited for the stand-in")
        self.assertFalse(os.path.exists(PID_FILE))
        self.assertTrue(wait_for(lambda: os.path.exists(PID_FILE)))
        pid = read_pid()
        self.started.append(pid)
        self.assertNotEqual(os.getsid(pid), os.getsid(0))  # a session of its own
        with open("/proc/%d/stat" % pid) as f:
            self.assertEqual(f.read().rsplit(")", 1)[1].split()[1], "1")  # parent: the sandbox's pid 1
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink("/proc/%d/fd/%d" % (pid, fd)), "/dev/null")
        self.assertEqual(sorted(os.listdir("/proc/%d/fd" % pid)), ["0", "1", "2"])

        again = self.esxcli("start")
        self.assertEqual((again.returncode, again.stdout), (0, "Daemon kiv is already running\n"))
        self.assertEqual(read_pid(), pid)

    def test_stop_at_once_late_never_or_leaving_the_file(self):
        cases = [
            # stop state, file still there right after the stop, process and file gone later
            ({}, False, True),
            ({"removeAfter": 1.0}, True, True),
            ({"removeAfter": None}, True, False),
            ({"leaveFile": True}, True, None),
        ]
        for stop, kept, ends in cases:
            with self.subTest(stop=stop):
                self.state({"stop": stop})
                pid = self.start()
                self.assertEqual(self.esxcli("stop").returncode, 0)
                if not kept:
                    self.assertTrue(wait_for(lambda: not os.path.exists(PID_FILE), 1.0))
                else:
                    time.sleep(0.3)
                    self.assertTrue(os.path.exists(PID_FILE))
                if ends is None:
                    self.assertTrue(wait_for(lambda: gone(pid), 1.0))
                    self.assertEqual(read_pid(), pid)
                    dead = self.esxcli("stop")
                    self.assertEqual((dead.returncode, dead.stderr), (1, "Daemon kiv is not running\n"))
                    os.remove(PID_FILE)
                elif ends:
                    self.assertTrue(wait_for(lambda: gone(pid) and not os.path.exists(PID_FILE), 3.0))
                else:
                    time.sleep(1.0)
                    self.assertFalse(gone(pid))
                    self.assertTrue(os.path.exists(PID_FILE))
                    os.kill(pid, signal.SIGKILL)
                    self.assertTrue(wait_for(lambda: gone(pid), 1.0))
                    os.remove(PID_FILE)

    def test_stop_without_daemon_and_other_names(self):
        self.assertEqual(self.esxcli("stop").returncode, 1)
        other = self.esxcli("start", "sshd")
        self.assertEqual((other.returncode, other.stderr), (1, "Error: Unknown daemon sshd\n"))
        self.assertFalse(os.path.exists(PID_FILE))


if __name__ == "__main__":
    unittest.main()
