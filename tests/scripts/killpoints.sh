#!/usr/bin/env bash
# Kills the product with SIGKILL at many points of one command and checks
# after each kill that nothing was lost or left blocking: every JSON file of
# the mirror parses, the database passes its integrity check, the next run of
# the same command finishes as an uncut run does, and no task-queue entry of
# this agent stays InProgress. The points are the product's file-changing
# calls (write, rename, fsync, unlink, truncate), counted by a preloaded shim,
# spread evenly over an uncut run, so a failure repeats.
#   killpoints.sh SRC BUILD SCENARIO [POINTS]   (inside the sandbox, with mpsim)
set -uo pipefail
src=$1
build=$2
scenario=$3
points=${4:-30}
kiv=/opt/kiv/bin/kiv
vital=/opt/kiv/vital
shim=$build/tests/support/libkivkillpoint.so
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
cd /opt/kiv/bin || exit 2

fail=0
problem() {
  echo "killpoints[$scenario]: $*" >&2
  fail=1
}

. "$src/tests/support/mpsimcontrol.sh"

# The mirror and the database as an interrupted run must leave them.
check_state() {
  local at=$1 f
  for f in "$vital"/*.json; do
    [ -e "$f" ] || continue
    jq empty "$f" > /dev/null 2>&1 || problem "after the kill at $at: $f does not parse"
  done
  if [ -f "$vital/kiv.pdb" ]; then
    local verdict
    verdict=$(sqlite3 "$vital/kiv.pdb" 'PRAGMA integrity_check' 2>&1)
    [ "$verdict" = ok ] || problem "after the kill at $at: integrity_check says $verdict"
  fi
}

# --- scenarios: set_up (once), run ARGS... (the command), after (each point) ---
# The polling interval as the mirror holds it.
interval() {
  jq -r '.. | .PollingIntervalInMinutes? // empty' "$vital"/CKIVData.json 2>/dev/null | head -1
}

# The console's side: no request, an empty queue.
console_pages() {
  control '{"cmd":"merge","value":{"redfish":{"resources":{
    "/redfish/v1/systems/1/qvserversettings/firmwaredriverbaselinesettings/":
      {"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":false,"BaselineUri":"None"},
    "/redfish/v1/updateService/updatetaskqueue/":{"Members":[],"Members@odata.count":0}}}}}' > /dev/null
}

value=10
scenario_set() {
  set_up() { console_pages; }
  next_args() { value=$((value % 50 + 11)); args=(-set "pollingintervalinminutes=$value"); }
  expect=0
  after() {
    local got
    got=$(interval)
    [ "$got" = "$value" ] || problem "after the kill at $1 and a rerun: PollingIntervalInMinutes is $got, not $value"
  }
}

scenario_importconfig() {
  set_up() {
    console_pages
    printf '[<POLLINGINTERVALINMINUTES>]\n45\n[<STAGERETRYCOUNT>]\n4\n' > /opt/kiv/tmp/import.dat
  }
  next_args() { args=(-importconfig /opt/kiv/tmp/import.dat); }
  expect=0
  after() {
    local got
    got=$(interval)
    [ "$got" = 45 ] || problem "after the kill at $1 and a rerun: PollingIntervalInMinutes is $got, not 45"
  }
}

scenario_exportconfig() {
  set_up() { console_pages; }
  next_args() { args=(-exportconfig /opt/kiv/tmp/export.dat); }
  expect=0
  after() {
    grep -q '^\[<POLLINGINTERVALINMINUTES>\]' /opt/kiv/tmp/export.dat 2>/dev/null ||
      problem "after the kill at $1 and a rerun: the export file is not whole"
  }
}

# The queued road: two entries for this tool, one for the processor, planted
# afresh before every run.
entries=/redfish/v1/UpdateService/UpdateTaskQueue
repository=/redfish/v1/UpdateService/ComponentRepository
archive_hex() {
  /usr/bin/python3 - "$1" <<'PY'
import io, sys, zipfile
def archive(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in members.items():
            z.writestr(name, data)
    return out.getvalue()
bundle = archive({"metadata.zip": archive({"vmware.xml": "<vendorIndex/>\n"})})
print(archive({sys.argv[1] + "-bundle.zip": bundle}).hex())
PY
}
scenario_deploy() {
  set_up() {
    console_pages
    printf '{}\n' > "$KIV_FAKE_DIR/state.json"
    nic=$(archive_hex nic)
    hba=$(archive_hex hba)
  }
  prepare() {
    control '{"cmd":"merge","value":{
      "repository":{"files":{"nic.zip":{"hex":"'"$nic"'"},"hba.zip":{"hex":"'"$hba"'"}}},
      "taskQueue":{"timelines":{"'$entries'/2/":[{"after":1,"State":"Complete","Result":{"MessageId":"Success"}}]}},
      "redfish":{"resources":{
      "/redfish/v1/systems/1/qvkiv/settings/":{"EnableZemQueuedUpdates":true},
      "'$repository'/nic/":{"Name":"nic","Filename":"nic.zip","Version":"1.2.0","UpdatableBy":["RuntimeAgent"],"ExecutionParameters":""},
      "'$repository'/hba/":{"Name":"hba","Filename":"hba.zip","Version":"3.1.0","UpdatableBy":["RuntimeAgent"],"ExecutionParameters":""},
      "'$repository'/bios/":{"Name":"bios","Filename":"bios.fwpkg","Version":"2.4","UpdatableBy":["Bmc"]},
      "'$entries'/1/":{"@odata.id":"'$entries'/1/","State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"nic.zip","Component":"'$repository'/nic/"},
      "'$entries'/2/":{"@odata.id":"'$entries'/2/","State":"Pending","UpdatableBy":["Bmc"],"Command":"ApplyUpdate","Filename":"bios.fwpkg","Component":"'$repository'/bios/"},
      "'$entries'/3/":{"@odata.id":"'$entries'/3/","State":"Pending","UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"hba.zip","Component":"'$repository'/hba/"},
      "/redfish/v1/updateService/updatetaskqueue/":{"Members":[{"@odata.id":"'$entries'/1/"},{"@odata.id":"'$entries'/2/"},{"@odata.id":"'$entries'/3/"}],"Members@odata.count":3}}}}}' > /dev/null
  }
  next_args() { args=(-deploy); }
  # A rerun after a kill may report the interrupted entry as failed.
  expect=any
  after() {
    local n state
    for n in 1 3; do
      state=$(control '{"cmd":"get","path":"redfish.resources.'$entries'/'$n'/"}' | jq -r .State)
      [ "$state" != InProgress ] || problem "after the kill at $1 and a rerun: own entry $n is still InProgress"
    done
  }
}

# The service: started, its first pass, asked to stop (SIGTERM).
scenario_service() {
  set_up() { console_pages; }
  next_args() { args=(/svc); }
  expect=0
  after() {
    [ ! -f /var/run/vmware/daemon-kiv-kiv.pid ] || problem "after the kill at $1 and a rerun: the pid file was left"
  }
}

scenario_"$scenario" 2> /dev/null || { echo "killpoints: no scenario $scenario" >&2; exit 2; }

# A first run sets the tool up (provider, mirror, database).
set_up
"$kiv" -status > /dev/null 2>&1

type prepare > /dev/null 2>&1 || prepare() { :; }

run() {  # kill point (0: none) then the command; prints the exit status
  local at=$1
  shift
  prepare
  rm -f /opt/kiv/tmp/kivservice_*.log
  LD_PRELOAD=$shim KIV_KILL_EXE=$kiv KIV_KILL_AT=$at KIV_KILL_COUNT=/tmp/killpoints.count \
    "$kiv" "$@" > /tmp/killpoints.out 2>&1 &
  local pid=$! i
  if [ "$1" = /svc ]; then
    # The first pass ends with the polling interval's line; then the stop.
    for i in $(seq 1 600); do
      kill -0 "$pid" 2> /dev/null || break
      if grep -qs 'PollingIntervalInMinutes=' /opt/kiv/tmp/kivservice_*.log; then
        kill -TERM "$pid"
        break
      fi
      sleep 0.1
    done
  fi
  wait "$pid"
  echo $?
}

next_args
status=$(run 0 "${args[@]}")
total=$(cat /tmp/killpoints.count 2>/dev/null || echo 0)
[ "$expect" = any ] || [ "$status" = "$expect" ] ||
  { cat /tmp/killpoints.out; problem "the uncut run ended with $status"; exit 1; }
[ "$total" -gt "$points" ] || { problem "only $total counted calls"; exit 1; }
echo "killpoints[$scenario]: an uncut run makes $total counted calls; $points kill points"

killed=0
for i in $(seq 1 "$points"); do
  at=$(( (total * i) / (points + 1) ))
  [ "$at" -ge 1 ] || at=1
  next_args
  status=$(run "$at" "${args[@]}")
  [ "$status" = 137 ] && killed=$((killed + 1))
  check_state "$at"
  status=$(run 0 "${args[@]}")
  if [ "$expect" != any ] && [ "$status" != "$expect" ]; then
    problem "after the kill at $at the next run ended with $status"
    sed 's/^/    /' /tmp/killpoints.out | tail -5 >&2
  fi
  check_state "$at (rerun)"
  after "$at"
done
echo "killpoints[$scenario]: $killed of $points runs killed, $([ $fail -eq 0 ] && echo "nothing lost" || echo FAILED)"
exit $fail
