# shellcheck shell=bash
# Sourced by the shell tests that run inside tests/sandbox/run --with mpsim.

# One command to the simulator's control socket; prints the answer's value
# as compact JSON.
control() {
  /usr/bin/python3 - "$1" <<'PY'
import json, os, socket, sys
with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
    s.connect(os.environ["MPSIM_CONTROL"])
    s.sendall(json.dumps(json.loads(sys.argv[1])).encode() + b"\n")
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
answer = json.loads(data)
if not answer.get("ok"):
    sys.exit("mpsim: " + str(answer.get("error")))
print(json.dumps(answer.get("value")))
PY
}
