# Shared by the road scenarios: sourced inside tests/sandbox/run --with mpsim,
# against the installed /opt/kiv/bin/kiv. Each check that fails says what and
# sets $fail; a scenario ends with `finish`.
set -u
kiv_bin=/opt/kiv/bin/kiv
vital=/opt/kiv/vital
logs=/opt/kiv/tmp
pidfile=/var/run/vmware/daemon-kiv-kiv.pid
user=Administrator
password=kiv-sim-password
toolpage=/redfish/v1/systems/1/qvkiv/
settingspage=/redfish/v1/systems/1/qvkiv/settings/
consolepage=/redfish/v1/systems/1/qvserversettings/firmwaredriverbaselinesettings/
queue=/redfish/v1/updateService/updatetaskqueue/
entries=/redfish/v1/UpdateService/UpdateTaskQueue
repository=/redfish/v1/UpdateService/ComponentRepository
fail=0
# faketime preloads itself ahead of the sanitizers; leaks still count.
export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0:detect_leaks=1}
scenario=$(basename "$0" .sh)

if [ -z "${KIV_SANDBOX:-}" ] || [ -z "${MPSIM_CONTROL:-}" ] || [ ! -x "$kiv_bin" ]; then
  echo "$scenario: runs inside tests/sandbox/run --build DIR --with mpsim" >&2
  exit 2
fi

bad() {
  echo "$scenario: FAILED: $*" >&2
  fail=1
}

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

# The console's view: one page the simulator holds (null when absent).
page() {
  control "$(jq -cn --arg p "redfish.resources.$1" '{cmd: "get", path: $p}')" 2> /dev/null || echo null
}

# Plants (merges) pages at the simulator: a JSON object of URI to page.
plant() {
  control "$(jq -cn --argjson r "$1" '{cmd: "merge", value: {redfish: {resources: $r}}}')" > /dev/null
}

# Replaces one page at the simulator.
replace_page() {
  control "$(jq -cn --arg p "redfish.resources.$1" --argjson v "$2" '{cmd: "set", path: $p, value: $v}')" > /dev/null
}

# The fake host tools' whole state.
fake_state() {
  printf '%s\n' "$1" > "$KIV_FAKE_DIR/state.json"
}

# Runs one command under a bound of 3 minutes: the command line, its output
# and exit status are printed; $out and $rc keep them.
out=""
rc=0
kiv() {
  printf '\n$ kiv %s\n' "$*"
  rc=0
  local began=$SECONDS
  out=$(cd /opt/kiv/bin && timeout -k 5 180 ${KIV_WRAP:-} "$kiv_bin" "$@" < /dev/null 2>&1) || rc=$?
  printf '%s\n[exit status %s, %s s]\n' "$out" "$rc" "$((SECONDS - began))"
}

# Checks the last command's exit status.
status_is() {
  [ "$rc" -eq "$1" ] || bad "${2:-the command}: exit status $rc, wanted $1"
}

# Checks that the last command's output holds a line (fixed text).
said() {
  printf '%s\n' "$out" | grep -qF -- "$1" || bad "the output lacks: $1"
}

# One value of the local mirror: FILE (without .json) and a jq filter.
mirror() {
  jq -r "$2" "$vital/$1.json" 2> /dev/null
}

# Checks that an expression's value is the wanted one: WHAT VALUE WANTED.
same() {
  [ "$2" = "$3" ] || bad "$1: '$2', wanted '$3'"
}

# Every mirror file parses as JSON.
mirror_parses() {
  local f
  for f in "$vital"/*.json; do
    [ -e "$f" ] || continue
    jq -e . "$f" > /dev/null 2>&1 || bad "the mirror file $f does not parse"
  done
}

# No log, output or mirror file holds a test password in clear.
no_password() {
  local word hits
  for word in "$password" "$@"; do
    hits=$(grep -rlF -- "$word" "$logs" "$vital" 2> /dev/null)
    [ -z "$hits" ] || bad "the password '$word' is in: $hits"
  done
}

# The status report after a road: exit 0, and with a queued update in
# progress the queued-update report's counts. STATUS_COUNT (optional): the
# components the queue report must count.
status_after() {
  kiv -status
  status_is 0 "-status"
  said "Mode of Operation"
  if [ -n "${1:-}" ]; then
    said "ComponentCountInZemTaskQueue"
    printf '%s\n' "$out" | grep -E 'ComponentCountInZemTaskQueue[ .:]+'"$1"'$' > /dev/null ||
      bad "the queued-update report does not count $1 components"
  fi
}

# A wait of up to N seconds (real time) for a shell condition.
wait_for() {
  local i
  for i in $(seq 1 $((${2:-60} * 10))); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

service_log() { cat "$logs"/kivservice_*.log 2> /dev/null; }

finish() {
  mirror_parses
  no_password
  if [ "$fail" -ne 0 ]; then
    echo "$scenario: some checks failed" >&2
  else
    echo "$scenario: passed"
  fi
  exit "$fail"
}
