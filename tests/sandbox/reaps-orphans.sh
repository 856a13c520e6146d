#!/usr/bin/env bash
# Whatever a test detaches (the service, the daemon's stand-in) becomes a child
# of the sandbox's pid 1, which must reap it: a detached grandchild that ends
# is gone from /proc within a second, never left a zombie that kill -0 and ps
# would take for alive. Fails when the sandbox runs the command as pid 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}

"$here/run" --build "$build" -- /usr/bin/python3 -c '
import os
import sys
import time

if os.getpid() == 1:
    print("the command runs as pid 1: nothing reaps what it detaches", file=sys.stderr)
pid_read, pid_write = os.pipe()
end_read, end_write = os.pipe()
child = os.fork()
if child == 0:
    os.setsid()
    grandchild = os.fork()
    if grandchild == 0:
        os.read(end_read, 1)  # until told to end
        os._exit(0)
    os.write(pid_write, b"%d\n" % grandchild)
    os._exit(0)
os.waitpid(child, 0)
pid = int(os.read(pid_read, 32))
stat = "/proc/%d/stat" % pid


def parent_and_state():
    with open(stat) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[1]), fields[0]


deadline = time.monotonic() + 5
while parent_and_state()[0] == os.getpid() and time.monotonic() < deadline:
    time.sleep(0.01)
parent, state = parent_and_state()
if parent != 1 or state == "Z":
    sys.exit("the detached grandchild %d has parent %d and state %s" % (pid, parent, state))
os.write(end_write, b"x")
ended = time.monotonic()
while os.path.exists(stat) and time.monotonic() - ended < 1.0:
    time.sleep(0.01)
if os.path.exists(stat):
    sys.exit("the ended grandchild %d is still in /proc (state %s) a second later" % (pid, parent_and_state()[1]))
print("a detached grandchild that ended was reaped by the sandbox")
'
