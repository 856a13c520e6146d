# shellcheck shell=bash
# Shared by the road scenarios: sourced inside tests/sandbox/run --with mpsim,
# against the installed /opt/kiv/bin/kiv. Each check that fails says what and
# sets $fail; a scenario ends with `finish`.
set -u
kiv_bin=/opt/kiv/bin/kiv
vital=/opt/kiv/vital
logs=/opt/kiv/tmp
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

. "$(dirname "${BASH_SOURCE[0]}")/../support/mpsimcontrol.sh"
# wait_for, service_log, the service's start and stop, $pidfile.
. "$(dirname "${BASH_SOURCE[0]}")/../support/kivservice.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../support/componentarchive.sh"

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
    printf '%s\n' "$out" | grep -E 'ComponentCountInZemTaskQueue[ .:]+'"$1"' *$' > /dev/null ||
      bad "the queued-update report does not count $1 components"
  fi
}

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

# The update task queue at the simulator: each argument a JSON entry with at
# least a number "n"; the collection lists them in order.
plant_queue() {
  local members="[]" resources="{}" e n
  for e in "$@"; do
    n=$(jq -r .n <<< "$e")
    members=$(jq -c --arg u "$entries/$n/" '. + [{"@odata.id": $u}]' <<< "$members")
    resources=$(jq -c --arg u "$entries/$n/" --argjson e "$e" \
      '. + {($u): ({"@odata.id": $u, "State": "Pending", "Command": "ApplyUpdate"} + ($e | del(.n)))}' <<< "$resources")
  done
  plant "$(jq -c --arg q "$queue" --argjson m "$members" '. + {($q): {"Members": $m, "Members@odata.count": ($m | length)}}' <<< "$resources")"
}

# A component of this agent in the repository: NAME, its version and,
# optionally, the name of the package inside its archive and the bytes of
# padding beside its depot.
own_component() {
  control '{"cmd":"merge","value":{"repository":{"files":{"'$1'.zip":{"hex":"'"$(archive_hex "$1" "${3:-}" "${4:-0}")"'"}}}}}' > /dev/null
  repository_entry "$1" '{"Name":"'$1'","Filename":"'$1'.zip","Version":"'$2'","UpdatableBy":["RuntimeAgent"],"ExecutionParameters":""}'
}

# One component of the repository (NAME and its page), listed in the
# repository's collection.
repository_entry() {
  local members
  members=$(page "$repository/" | jq -c --arg u "$repository/$1/" '[(.Members // [])[] | select(."@odata.id" != $u)] + [{"@odata.id": $u}]')
  plant "$(jq -cn --arg r "$repository/" --arg u "$repository/$1/" --argjson p "$2" --argjson m "$members" \
    '{($u): $p, ($r): {"Members": $m, "Members@odata.count": ($m | length)}}')"
}

# One entry as the console sees it: State and Result's MessageId.
entry() {
  page "$entries/$1/" | jq -r '[.State, (.Result.MessageId // "-")] | join(" ")'
}

# The fake esxcli's installations of one component (by its bundle's name).
installs() {
  jq -r --arg n "$1" 'select(.tool == "esxcli" and .argv[3] == "apply") | .argv[-1] | select(endswith("/" + $n + "-bundle.zip"))' \
    "$KIV_FAKE_DIR/calls.jsonl" 2> /dev/null | wc -l
}

# The reboots ordered through the fake esxcli.
reboots() {
  jq -r 'select(.tool == "esxcli" and .argv[1] == "system" and .argv[3] == "reboot") | .argv[1]' \
    "$KIV_FAKE_DIR/calls.jsonl" 2> /dev/null | wc -l
}
