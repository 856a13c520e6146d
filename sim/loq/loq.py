"""The fake update manager ("x64/loq_bin_x64" of a tree that maketree lays).

    loq_bin_x64 -v                         "Braxel Manager <version>"
    loq_bin_x64 [OPTION]... -inputfileenc PATH
                                           a run: one line on standard input,
                                           the input file's key in hex

A run deciphers the input file, records it (the password only as SHA-256),
writes the execution-details states of its scenario, then its reports, and
ends as the scenario says. A bad key, file, framing or argument list ends it
with 254 before it writes any file but its records. sim/README.md has the scenario keys.
"""
import ctypes
import os
import resource
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loqfake  # noqa: E402
from loqfake import InputError  # noqa: E402

OPTIONS = ("-overridedb", "-ignore_warnings", "-tpmbypass", "-ignore_tpm")
BAD_PARAMETER = 254
PR_SET_DUMPABLE = 4


def read_key_line():
    """Exactly one line of standard input, without reading past it."""
    line = b""
    while not line.endswith(b"\n") and len(line) < 4096:
        try:
            byte = os.read(0, 1)
        except OSError:
            byte = b""
        if not byte:
            break
        line += byte
    return line


def answer_version(program, new_naming):
    wanted = loqfake.scenario().get("version")
    if not isinstance(wanted, dict):
        wanted = {"version": wanted}
    if wanted.get("hook"):
        import subprocess
        subprocess.run(["/bin/sh", "-c", wanted["hook"]], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    if wanted.get("hang"):
        loqfake.hang()
    version = wanted.get("version") or loqfake.default_version(loqfake.tree_of(program), new_naming)
    sys.stdout.write(wanted.get("stdout", "Braxel Manager %s\n" % version))
    sys.stderr.write(wanted.get("stderr", ""))
    sys.stdout.flush()
    return int(wanted.get("rc", 0))


def check_arguments(args):
    if len(args) < 2 or args[-2] != "-inputfileenc" or not args[-1]:
        raise InputError("the arguments do not end in -inputfileenc PATH")
    options = args[:-2]
    for option in options:
        if option not in OPTIONS or options.count(option) > 1:
            raise InputError("unexpected argument %r" % option)
    return options, args[-1]


def read_input(args, key_line):
    options, path = check_arguments(args)
    if not key_line.endswith(b"\n"):
        raise InputError("no key line on standard input")
    try:
        key = key_line[:-1].decode("ascii")
    except UnicodeDecodeError:
        raise InputError("the key is not 32 lower-case hex digits")
    try:
        with open(path, "rb") as f:
            cipher = f.read().decode("ascii")
    except (OSError, UnicodeDecodeError) as e:
        raise InputError("the input file cannot be read: %s" % getattr(e, "strerror", e))
    text = loqfake.decipher(cipher, key)
    try:
        values, sections = loqfake.parse_text(text)
    except InputError as e:
        e.text = text
        raise
    return options, path, text, values, sections


def mode_of(options, values):
    if "-overridedb" in options:
        return "Stage"
    return "Verify" if values.get("DRYRUN") == "YES" else "Deploy"


def die(sc):
    name = sc.get("signal")
    number = getattr(signal, name) if isinstance(name, str) else int(name)
    # A core-dumping signal (SIGQUIT) leaves no core file, not even through a
    # core_pattern pipe: the process is made non-dumpable.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    ctypes.CDLL(None).prctl(PR_SET_DUMPABLE, 0, 0, 0, 0)
    if number not in (signal.SIGKILL, signal.SIGSTOP):
        signal.signal(number, signal.SIG_DFL)
    sys.stdout.flush()
    os.kill(os.getpid(), number)
    loqfake.hang()


class Run:
    def __init__(self, program, args, mode, values, sections, text, path):
        self.program, self.args, self.mode = program, args, mode
        self.values, self.sections, self.text, self.path = values, sections, text, path
        self.new_naming = loqfake.new_naming_of_program(program)
        self.sc = loqfake.scenario(mode.lower())
        self.stamp = loqfake.stamp()
        self.details = os.path.join(loqfake.EXECUTION_DETAILS_DIR,
                                    "%s_%s.xml" % (loqfake.EXECUTION_DETAILS_PREFIX, self.stamp))
        self.rc = int(self.sc.get("rc", 0))
        self.packages = loqfake.source_packages(values.get("SOURCEPATH", ""))
        self.debug_lines = []

    def record(self):
        loqfake.append_record("loq.jsonl", {
            "pid": os.getpid(), "argv": [self.program] + self.args, "cwd": os.getcwd(),
            "naming": "new" if self.new_naming else "old", "mode": self.mode,
            "root": {v: os.environ.get(v) for v in ("LOQ_ROOT", "QVLOQ_ROOT")},
            "inputFile": self.path, "text": loqfake.masked(self.text),
            "input": {k: loqfake.password_digest(v) if "PASSWORD" in k.upper() else v
                      for k, v in self.values.items()},
            "sections": self.sections, "executionDetails": self.details})

    def debug(self, line):
        self.debug_lines.append(line)

    def write_states(self):
        states = self.sc.get("states")
        if states is None:
            states = [{"node": {"status_code": "LOQ.1.0.%sStarted" % self.mode}}]
        pace = float(self.sc.get("pace", 0))
        for index, state in enumerate(states):
            path = os.path.join(loqfake.EXECUTION_DETAILS_DIR, state["file"]) if "file" in state else self.details
            text = loqfake.execution_details(state)
            if state.get("half"):
                text = text[:len(text) // 2]
            loqfake.write_file(path, text)
            loqfake.append_record("loq-states.jsonl", {"pid": os.getpid(), "index": index, "file": path,
                                                       "time": time.time()})
            self.debug("state %d written to %s" % (index, path))
            hold = float(state.get("hold", pace))
            if hold > 0:
                time.sleep(hold)

    def combined_report(self):
        wanted = self.sc.get("combinedReport", {})
        if wanted is False or self.values.get("COMBINED_REPORT") != "YES":
            return
        wanted = wanted if isinstance(wanted, dict) else {}
        where = wanted.get("where", "reportdir")
        directories = []
        if where in ("reportdir", "both"):
            directories.append(self.values.get("REPORTDIR") or loqfake.TEMP_REPORT_DIR)
        if where in ("tmp", "both"):
            directories.append(loqfake.TEMP_REPORT_DIR)
        text = wanted["xml"] if "xml" in wanted else loqfake.document("LOQCombinedReport", self.report_body(wanted))
        prefix = loqfake.COMBINED_REPORT_PREFIX[self.new_naming]
        for directory in directories:
            for copy in range(int(wanted.get("copies", 1))):
                name = wanted.get("name") if copy == 0 and "name" in wanted else \
                    "%s_%s%s.xml" % (prefix, self.stamp, "_%d" % (copy + 1) if copy else "")
                loqfake.write_file(os.path.join(directory, name), text)
                self.debug("combined report %s" % os.path.join(directory, name))

    def report_body(self, wanted):
        found = [{"filename": p, "name": loqfake.package_stem(p), "version": "1.0.0", "installedversion": "",
                  "typeofcomponent": loqfake.package_type(p), "reboot_required": "No"} for p in self.packages]
        needs = wanted.get("needsInstall", found)
        inventory = wanted.get("inventory", [{k: c[k] for k in ("filename", "name", "version", "typeofcomponent")}
                                           for c in found])
        failed = wanted.get("failedDependencies", [])
        system = {"name": "localhost",
                  "has_failed_dependencies": wanted.get("hasFailedDependencies", bool(failed)),
                  "has_omitted_components": wanted.get("hasOmittedComponents", False),
                  "needs_install": None if needs is None else {"component": needs}}
        body = {"updatetobeappliedreport": {"system": system}, "inventoryreport": {"component": inventory}}
        if failed:
            body["faileddependencyreport"] = {"system": {"name": "localhost", "component": failed}}
        return body

    def install_details(self):
        wanted = self.sc.get("installDetails", {})
        if wanted is False or self.mode != "Deploy":
            return
        wanted = wanted if isinstance(wanted, dict) else {}
        directory, name = loqfake.INSTALL_DETAILS[self.new_naming]
        if "xml" in wanted:
            text = wanted["xml"]
        else:
            success = self.rc in (0, 1, 3)
            word = "SuccessRebootRequired" if self.rc == 1 else "Success" if success else "Failed"
            now = time.strftime("%Y-%m-%d %H:%M:%S")
            components = wanted.get("components", [{
                "ComponentName": p, "ComponentDescription": loqfake.package_stem(p), "InstalledVersion": "1.0.0",
                "PreviousVersion": "", "ResultCode": 1 if self.rc == 1 else 0, "IsComponentSuccess": success,
                "ComponentReturnCode": word, "ComponentSize": "1024", "ComponentInstallTimeInSecs": "1",
                "ComponentStartTime": now, "ComponentEndTime": now} for p in self.packages])
            body = {"IsInstallerSuccess": success, "HasOmittedComponents": False, "HasFailedDependencies": False,
                    "NodeReturnCode": self.rc, "ComponentCount": len(components),
                    "ComponentResults": {"Component": components}}
            body.update({k: v for k, v in wanted.items() if k != "components"})
            text = loqfake.document("LOQInstallDetails", body)
        loqfake.write_file(os.path.join(directory, name), text)
        self.debug("install details %s" % os.path.join(directory, name))

    def debug_log(self):
        directory = self.values.get("DEBUGLOGDIR")
        if not directory or self.sc.get("debugLog", True) is False:
            return
        lines = ["mode=%s" % self.mode, "arguments=%s" % " ".join(self.args),
                 "sourcepath=%s" % self.values.get("SOURCEPATH", "")] + self.debug_lines + ["exit=%d" % self.rc]
        loqfake.write_file(os.path.join(directory, "loq_debug_%s.log" % self.stamp), "\n".join(lines) + "\n")

    def run(self):
        self.record()
        os.makedirs(loqfake.TEMP_DIR, exist_ok=True)
        self.write_states()
        if self.sc.get("hang"):
            loqfake.hang()
        if self.sc.get("until"):
            while not os.path.exists(self.sc["until"]):
                time.sleep(0.05)
        self.combined_report()
        self.install_details()
        self.debug_log()
        sys.stdout.write(self.sc.get("stdout", "Braxel Manager\n%s run ended with %d\n" % (self.mode, self.rc)))
        sys.stderr.write(self.sc.get("stderr", ""))
        if self.sc.get("signal") is not None:
            die(self.sc)
        sys.stdout.flush()
        return self.rc & 0xFF


def main(argv):
    program = loqfake.program_path(argv[0])
    args = argv[1:]
    loqfake._fake.record(loqfake.TOOL, [program] + args)
    if args == ["-v"]:
        return answer_version(program, loqfake.new_naming_of_program(program))
    key_line = read_key_line()
    try:
        options, path, text, values, sections = read_input(args, key_line)
    except InputError as e:
        record = {"pid": os.getpid(), "argv": [program] + args, "cwd": os.getcwd(), "error": str(e)}
        if getattr(e, "text", None) is not None:
            record["text"] = loqfake.masked(e.text)
        loqfake.append_record("loq.jsonl", record)
        sys.stderr.write("Braxel Manager: %s\n" % e)
        return BAD_PARAMETER
    return Run(program, args, mode_of(options, values), values, sections, text, path).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
