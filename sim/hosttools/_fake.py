"""Shared part of the fake host tools.

Every fake appends one JSON line {"tool": NAME, "argv": [...], "cwd": ...} to
$KIV_FAKE_DIR/calls.jsonl and answers from $KIV_FAKE_DIR/state.json, a JSON
object keyed by tool name. A tool's entry may hold:

  "stdout", "stderr", "rc"     the answer to every call
  "calls": {"ARGS": {...}}     an answer for one argument list, ARGS being the
                               arguments (without the program) joined by blanks
  "hook": "CMD"                (mount) a /bin/sh command run before every call

Whatever the state does not say, the tool answers with its built-in default.
Tools that exist on this machine as well (ps, df, mount, umount) hand a call
the state says nothing about on to the real program.
"""
import fcntl
import json
import os
import sys

FAKE_DIR = os.environ.get("KIV_FAKE_DIR", "/run/kivfake")


def _path(name):
    return os.path.join(FAKE_DIR, name)


def record(tool, argv):
    record_entry({"tool": tool, "argv": argv, "cwd": os.getcwd()})


def record_entry(entry):
    """Appends one call record (at least "tool", "argv" and "cwd")."""
    os.makedirs(FAKE_DIR, exist_ok=True)
    line = json.dumps(entry) + "\n"
    with open(_path("calls.jsonl"), "a", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(line)


def state(tool):
    try:
        with open(_path("state.json"), encoding="utf-8") as f:
            return json.load(f).get(tool, {})
    except (OSError, ValueError):
        return {}


REPLY_KEYS = ("stdout", "stderr", "rc")


def configured(tool, argv):
    """The state's answer for this call, or None when the state says nothing."""
    st = state(tool)
    reply = {k: v for k, v in st.items() if k in REPLY_KEYS}
    reply.update(st.get("calls", {}).get(" ".join(argv[1:]), {}))
    return reply or None


def run_hook(tool):
    """Runs the tool entry's "hook", a /bin/sh command, before the call is
    answered (its output discarded): a test's way to act at that moment."""
    hook = state(tool).get("hook")
    if hook:
        import subprocess
        subprocess.run(["/bin/sh", "-c", hook], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)


def respond(reply, default_stdout="", default_rc=0, default_stderr=""):
    """Print a reply (missing parts from the defaults) and exit."""
    sys.stdout.write(reply.get("stdout", default_stdout))
    sys.stderr.write(reply.get("stderr", default_stderr))
    sys.stdout.flush()
    sys.exit(int(reply.get("rc", default_rc)))


def answer(tool, argv, default_stdout="", default_rc=0, default_stderr=""):
    """Record the call, then print the configured or default answer and exit."""
    record(tool, argv)
    respond(configured(tool, argv) or {}, default_stdout, default_rc, default_stderr)


def passthrough(real, argv):
    """Run the real program in place of the fake, with the same arguments."""
    os.execv(real, [os.path.basename(real)] + argv[1:])
