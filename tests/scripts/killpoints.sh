#!/usr/bin/env bash
# Kills the product with SIGKILL at many points of one command and checks
# after each kill that nothing was lost or left blocking: every JSON file of
# the mirror parses and holds either its content before the command or one
# the uncut run wrote whole (the shim keeps each file it renames into place),
# the database passes its integrity check and holds its rows before or after
# the command, the next run of the same command finishes as an uncut run
# does, no temporary file of an interrupted write is left once it has, and no
# task-queue entry of this agent stays InProgress. The points are the
# product's file-changing calls (write, rename, fsync, unlink, truncate),
# counted by a preloaded shim, spread evenly over an uncut run, so a failure
# repeats (nearly: under faketime the update manager's polls vary a little).
#   killpoints.sh SRC BUILD SCENARIO [POINTS]   (inside the sandbox, with mpsim)
set -uo pipefail
src=$1
build=$2
scenario=$3
points=${4:-30}
kiv=/opt/kiv/bin/kiv
vital=/opt/kiv/vital
shim=$build/tests/support/libkivkillpoint.so
faketime_library=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
work=/tmp/killpoints
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0
cd /opt/kiv/bin || exit 2
mkdir -p "$work" || exit 2

fail=0
problem() {
  echo "killpoints[$scenario]: $*" >&2
  fail=1
}

. "$src/tests/support/mpsimcontrol.sh"
. "$src/tests/support/kivservice.sh"
. "$src/tests/support/componentarchive.sh"

# --- the state an interrupted run must leave ---
# The files of the mirror and the state files: not the database, its lock or
# the temporary files of writes in progress (NAME.PID.XXXXXX).
state_files() {
  local f
  for f in "$vital"/*; do
    [ -f "$f" ] || continue
    case "${f##*/}" in
      kiv.pdb* | mirror.lock) ;;
      *.[0-9]*.??????) ;;
      *) echo "${f##*/}" ;;
    esac
  done
}

# One version of a file on one line: JSON sorted and compact, without the
# members that hold the clock's readings (times, durations) or the etag made
# of them ("unparsable" unless the file is one JSON text); any other file as
# its digest; "absent" for none. PATH [NAME]: the name tells the kind (the
# path's own name by default).
version_of() {
  local name=${2:-$1} text
  if [ ! -e "$1" ]; then
    echo absent
  elif [ "${name%.json}" != "$name" ]; then
    if text=$(jq -S -c 'walk(if type == "object" then with_entries(select(.key | test("Time|etag") | not)) else . end)' \
      "$1" 2> /dev/null) && [ -n "$text" ] && [ "${text//$'\n'/}" = "$text" ]; then
      printf '%s\n' "$text"
    else
      echo unparsable
    fi
  else
    sha256sum < "$1" | cut -d' ' -f1
  fi
}

database_rows() {
  if [ -f "$vital/kiv.pdb" ]; then sqlite3 "$vital/kiv.pdb" .dump 2>&1; else echo absent; fi
}

# Records the state before a run into DIR: each file's version, the rows.
record_state() {
  local dir=$1 f
  rm -rf "$dir"
  mkdir -p "$dir"
  for f in $(state_files); do
    version_of "$vital/$f" > "$dir/$f"
  done
  database_rows > "$dir/kiv.pdb.rows"
}

# The versions the uncut run went through: the files before it, each file it
# renamed into place or removed (kept by the shim), the files after it.
record_versions() {
  local f kept
  for f in $(cd "$work/before" && ls) $(state_files); do
    [ "$f" != kiv.pdb.rows ] || continue
    {
      cat "$work/before/$f" 2> /dev/null || echo absent
      for kept in "$work/keep/$f".*; do
        case "$kept" in
          *.gone) echo absent ;;
          *) [ -e "$kept" ] && version_of "$kept" "$f" ;;
        esac
      done
      version_of "$vital/$f"
    } >> "$work/versions/$f"
  done
  database_rows > "$work/versions/kiv.pdb.after"
}

# After a kill (AT) and after the next run: every JSON file parses, the
# database passes its integrity check; right after the kill (WHEN "kill")
# each file holds its version before the run or one of the uncut run's, and
# the database its rows before or after the run.
check_state() {
  local at=$1 when=$2 f got
  for f in "$vital"/*.json; do
    [ -e "$f" ] || continue
    [ -s "$f" ] && jq empty "$f" > /dev/null 2>&1 || problem "after the $when at $at: $f is empty or does not parse"
  done
  if [ -f "$vital/kiv.pdb" ]; then
    local verdict
    verdict=$(sqlite3 "$vital/kiv.pdb" 'PRAGMA integrity_check' 2>&1)
    [ "$verdict" = ok ] || problem "after the $when at $at: integrity_check says $verdict"
  fi
  if [ "$when" = kill ]; then
    # No lock of the product outlives the kill (flock and fcntl locks alike;
    # a child still ending gets 10 s).
    f=$(/usr/bin/python3 - 2>&1 << 'EOF'
import fcntl, glob, time
held = []
for path in sorted(glob.glob("/opt/kiv/**/*.lock", recursive=True)):
    until = time.monotonic() + 10
    while True:
        try:
            with open(path, "rb") as f:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.lockf(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
            break
        except OSError:
            if time.monotonic() > until:
                held.append(path)
                break
            time.sleep(0.2)
print(" ".join(held))
EOF
    )
    [ -z "$f" ] || problem "after the kill at $at: a lock is still held: $f"
    for f in $( (cd "$work/run" && ls; cd "$work/versions" && ls; state_files) | sort -u); do
      case "$f" in kiv.pdb.*) continue ;; esac
      got=$(version_of "$vital/$f")
      [ "$got" = "$(cat "$work/run/$f" 2> /dev/null || echo absent)" ] && continue
      grep -qxF -- "$got" "$work/versions/$f" 2> /dev/null && continue
      problem "after the kill at $at: $f is neither its old content nor one the command writes: $(printf '%s' "$got" | cut -c1-300)"
    done
    got=$(database_rows)
    [ "$got" = "$(cat "$work/run/kiv.pdb.rows")" ] || [ "$got" = "$(cat "$work/versions/kiv.pdb.after")" ] ||
      problem "after the kill at $at: the database's rows are neither those before nor those after the command"
  else
    for f in "$vital"/*; do
      case "${f##*/}" in
        *.[0-9]*.??????) problem "after the kill at $at and a rerun: the temporary file $f is left" ;;
      esac
    done
  fi
}

# --- scenarios: set_up (once), prepare (before each run), next_args, after
# (each point); expect: the status an uncut run ends with (any: not looked
# at); rerun_prepared=no: the run after a kill goes without prepare.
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

# An uncut run of the product (no shim) for a scenario's preparation, with
# the scenario's clock ($clock: environment settings).
clock=()
plain() {
  env "${clock[@]}" "$kiv" "$@" < /dev/null > "$work/plain.out" 2>&1
}

rerun_prepared=yes

# After the kill at AT and a rerun, the mirror's interval is WANT: AT WANT.
interval_is() {
  local got
  got=$(interval)
  [ "$got" = "$2" ] || problem "after the kill at $1 and a rerun: PollingIntervalInMinutes is $got, not $2"
}

# Each run sets the interval from 17 to 42.
scenario_set() {
  set_up() { console_pages; }
  prepare() { plain -set pollingintervalinminutes=17; }
  next_args() { args=(-set pollingintervalinminutes=42); }
  expect=0
  rerun_prepared=no
  after() { interval_is "$1" 42; }
}

scenario_importconfig() {
  set_up() {
    console_pages
    printf '[<POLLINGINTERVALINMINUTES>]\n45\n[<STAGERETRYCOUNT>]\n4\n' > /opt/kiv/tmp/import.dat
  }
  prepare() { plain -set pollingintervalinminutes=17; }
  next_args() { args=(-importconfig /opt/kiv/tmp/import.dat); }
  expect=0
  rerun_prepared=no
  after() { interval_is "$1" 45; }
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

# The queued road killed after its last entry was settled and before the run
# recorded how it ended (the counted calls before the rename that put its end
# message in the mirror in the uncut run): the next command, -status, finds
# every entry settled and records the message the entries give, at Zem and
# in the mirror, instead of asking for a reboot nothing needs. A plain
# -deploy after it brings each point back to where the uncut run ends.
scenario_queuesettled() {
  scenario_deploy
  rerun_prepared=no
  rerun_args=(-status)
  rerun_expect=any
  windows=0
  kill_points() {
    local kept n began="" ended=""
    # The end message written after the walk's own ("InProgress").
    for kept in $(ls "$work/keep"/CKIVSettingsData.json.* 2> /dev/null | sort -t. -k3 -n); do
      n=${kept##*.}
      case "$n" in *[!0-9]* | "") continue ;; esac
      case "$(jq -r .MessageID "$kept" 2> /dev/null)" in
        ZemQueuedUpdateInProgress) began=$n ended="" ;;
        ZemQueuedUpdateCompleted) [ -z "$began" ] || [ -n "$ended" ] || ended=$n ;;
      esac
    done
    [ -n "$ended" ] || { problem "the uncut run never recorded its end after its walk"; exit 1; }
    seq $((ended - 2)) -3 $((ended - 44)) | tee "$work/points"
  }
  last_point() { tail -1 "$work/points"; }
  # Right after the kill: the window is hit when every own entry is settled
  # at Zem while its message is still the walk's.
  killed() {
    in_window=no
    [ "$(console_entry 1) $(console_entry 3)" = "Complete Complete" ] || return 0
    [ "$(settings_message)" = ZemQueuedUpdateInProgress ] || return 0
    in_window=yes
    windows=$((windows + 1))
  }
  after() {
    if [ "$in_window" = yes ]; then
      [ "$(settings_message)" = ZemQueuedUpdateCompleted ] ||
        problem "after the kill at $1 and a -status: Zem's message is $(settings_message)"
      [ "$(jq -r .MessageID "$vital"/CKIVSettingsData.json)" = ZemQueuedUpdateCompleted ] ||
        problem "after the kill at $1 and a -status: the mirror's message is $(jq -r .MessageID "$vital"/CKIVSettingsData.json)"
      grep -E '^User Action Needed[ .:]+None *$' "$work/out" > /dev/null ||
        problem "after the kill at $1: -status says $(grep '^User Action Needed' "$work/out")"
    fi
    plain -deploy
    [ "$1" != "$(last_point)" ] || [ "$windows" -ge 1 ] ||
      problem "no kill point fell between the last entry's patch and the run's end"
    [ "$1" != "$(last_point)" ] || echo "killpoints[$scenario]: $windows points in the window"
  }
}
console_entry() {
  control '{"cmd":"get","path":"redfish.resources.'$entries'/'$1'/"}' | jq -r .State
}
settings_message() {
  control '{"cmd":"get","path":"redfish.resources./redfish/v1/systems/1/qvkiv/settings/"}' | jq -r .MessageID
}

# The service: started, its first pass, asked to stop (SIGTERM).
scenario_service() {
  set_up() { console_pages; }
  next_args() { args=(/svc); }
  expect=0
  after() {
    [ ! -f "$pidfile" ] || problem "after the kill at $1 and a rerun: the pid file was left"
  }
}

# The bundle road: a baseline location set, the bundle (signed with the
# build's development set) on the processor's virtual DVD, the update mode
# undetermined (the task queue cannot be read). Every run goes 50 times
# faster, on one clock with the update manager's runs.
bundle_uri=https://depot.example/bundles/bundle.iso
dvd=/redfish/v1/Managers/1/VirtualMedia/2/
settings_page=/redfish/v1/systems/1/qvkiv/settings/
bundle_set_up() {
  console_pages
  [ -f "$build/trust/private/hashlist.pem" ] ||
    { echo "killpoints[$scenario]: skipped: needs a build with KIV_TRUST_ANCHORS=development"; exit 77; }
  mount -t tmpfs kivdev /proc/sys/dev && mount -t tmpfs kivblock /sys/block &&
    mount -t tmpfs kivdevblock /sys/dev/block || { problem "no cover for the host's devices"; exit 1; }
  /usr/bin/python3 -B "$src/sim/bundle/makebundle" "$work/bundle" --keys-from "$build/trust" > /dev/null ||
    { problem "no bundle made"; exit 1; }
  control '{"cmd":"merge","value":{"redfish":{"resources":{"'$dvd'":{"busy":false,"host":{"device":"sr0",
    "image":"'"$work/bundle/bundle.iso"'","vendor":"Zem","model":"Virtual DVD-ROM","mountAt":"/media/osdvd"}}}}}}' > /dev/null
  control '{"cmd":"set","path":"redfish.answers","value":[
    {"method":"GET","uri":"/redfish/v1/updateService/updatetaskqueue/","status":500,"count":0}]}' > /dev/null
  printf '{"esxcli":{"bootTime":%s}}\n' $(( $(date +%s) - 3600 )) > "$KIV_FAKE_DIR/state.json"
}
request() { jq -r .RequestStatus "$vital"/CKIVSettingsData.json 2> /dev/null; }
console_request() {
  control '{"cmd":"get","path":"redfish.resources.'$settings_page'"}' | jq -r .RequestStatus
}
# No request left in a state of a run in progress, here or at the console,
# and the bundle is no longer mounted (by the host or by the tool) nor
# inserted.
settled() {
  local here there
  here=$(request)
  there=$(console_request)
  case "$here $there" in
    *Staging* | *Installing*) problem "after the kill at $1 and a rerun: the request is $here (the console: $there)" ;;
  esac
  ! grep -qsE ' /media/(osdvd|qvkivvmediaiso) ' /proc/self/mounts ||
    problem "after the kill at $1 and a rerun: the bundle is still mounted"
  [ "$(control '{"cmd":"get","path":"redfish.resources.'$dvd'"}' | jq -r .Inserted)" != true ] ||
    problem "after the kill at $1 and a rerun: the bundle is still inserted"
}

scenario_stage() {
  set_up() { bundle_set_up; }
  prepare() { plain -set "baselineuri=$bundle_uri"; }
  next_args() { args=(-stage); }
  expect=0
  # The stage straight after the kill: it finishes, settling the interrupted
  # one (which leaves "StageFailed": staging again takes a new request).
  rerun_prepared=no
  rerun_expect="0 1"
  after() {
    settled "$1"
    [ "$(request)" = Staged ] && return
    prepare
    plain -stage || problem "after the kill at $1: a stage on a new request ended with $?"
    [ "$(request)" = Staged ] || problem "after the kill at $1: a stage on a new request left $(request)"
  }
}

scenario_bundledeploy() {
  set_up() { bundle_set_up; }
  # A deploy sets Verify to autoVerify and, once verified, to noVerify: every
  # one starts from autoVerify at the console, as the first does.
  prepare() {
    control '{"cmd":"merge","value":{"redfish":{"resources":{"/redfish/v1/systems/1/qvkiv/":{"Verify":"autoVerify"}}}}}' > /dev/null
    plain -set "baselineuri=$bundle_uri" && plain -stage || problem "the stage before the deploy ended with $?"
  }
  next_args() { args=(-deploy); }
  # The deploy's verification finds the components still to install: 1.
  expect=1
  rerun_prepared=no
  rerun_expect="0 1"
  after() { settled "$1"; }
}

# A stage killed the moment "Staged" is in the mirror (the counted call after
# the rename that put it there in the uncut run, and two later ones): the
# next command, whatever it is, leaves the bundle neither mounted nor
# inserted, and the request deploys as after an uncut stage.
scenario_staged() {
  set_up() { bundle_set_up; }
  # Every stage starts from autoVerify at the console, as after set-up.
  prepare() {
    control '{"cmd":"merge","value":{"redfish":{"resources":{"/redfish/v1/systems/1/qvkiv/":{"Verify":"autoVerify"}}}}}' > /dev/null
    plain -set "baselineuri=$bundle_uri"
  }
  next_args() { args=(-stage); }
  expect=0
  rerun_prepared=no
  rerun_args=(-status)
  rerun_expect=any
  kill_points() {
    local kept n first=""
    for kept in "$work/keep"/CKIVSettingsData.json.*; do
      n=${kept##*.}
      case "$n" in *[!0-9]* | "") continue ;; esac
      [ "$(jq -r .RequestStatus "$kept" 2> /dev/null)" = Staged ] || continue
      [ -n "$first" ] && [ "$first" -le "$n" ] || first=$n
    done
    [ -n "$first" ] || { problem "the uncut run never wrote Staged"; exit 1; }
    echo $((first + 1)) $((first + 2)) $((first + 5))
  }
  after() {
    settled "$1"
    [ "$(request)" = Staged ] || { problem "after the kill at $1 and a -status: the request is $(request), not Staged"; return; }
    plain -deploy
    local status=$?
    grep -q 'missing LOQ files' "$work/plain.out" && problem "after the kill at $1: the deploy found files missing"
    [ "$status $(request)" = "$uncut_deploy" ] || {
      problem "after the kill at $1: the deploy ended with $status $(request), not as after an uncut stage ($uncut_deploy)"
      sed 's/^/    /' "$work/plain.out" | tail -8 >&2
    }
    settled "$1"
    prepare && plain -stage || problem "after the kill at $1: the next stage ended with $?"
  }
}

rerun_expect=""
rerun_args=()
scenario_"$scenario" 2> /dev/null || { echo "killpoints: no scenario $scenario" >&2; exit 2; }
preload=$shim
case "$scenario" in
  stage | bundledeploy | staged)
    clock=(LD_PRELOAD=$faketime_library "FAKETIME=+0 x50" FAKETIME_DONT_RESET=1)
    preload="$shim $faketime_library" ;;
esac

# A first run sets the tool up (provider, mirror, database).
set_up
"$kiv" -status > /dev/null 2>&1

type prepare > /dev/null 2>&1 || prepare() { :; }

# One run: AT the kill point (0: none), then whether to prepare (yes, no),
# then the command; prints the exit status. A prepared run's state before it
# goes to $work/run; an uncut one keeps what it renames into place.
run() {
  local at=$1 prepared=$2 keep=""
  shift 2
  if [ "$prepared" = yes ]; then
    prepare
    record_state "$work/run"
  fi
  if [ "$at" = 0 ]; then
    rm -rf "$work/keep"
    mkdir -p "$work/keep"
    keep=$work/keep
  fi
  rm -f /opt/kiv/tmp/kivservice_*.log
  local settings=("${clock[@]}" "LD_PRELOAD=$preload" KIV_KILL_EXE=$kiv KIV_KILL_AT=$at KIV_KILL_COUNT=$work/count)
  [ -z "$keep" ] || settings+=(KIV_KILL_KEEP=$keep)
  if [ "$1" = /svc ]; then
    service_output=$work/out
    service_start env "${settings[@]}"
    service_first_pass 60 && service_stop 30
    wait "$service_job"
    echo $?
    return
  fi
  env "${settings[@]}" "$kiv" "$@" < /dev/null > "$work/out" 2>&1
  echo $?
}

# The uncut run: the number of counted calls, and the versions it writes.
# A run's versions carry what the run before it left (the first one finds
# the set-up's state): one run first, so that the uncut run starts as each
# killed one does.
next_args
run 0 yes "${args[@]}" > /dev/null
rm -rf "$work/versions"
mkdir -p "$work/versions"
status=$(run 0 yes "${args[@]}")
total=$(cat "$work/count" 2>/dev/null || echo 0)
[ "$expect" = any ] || [ "$status" = "$expect" ] ||
  { cat "$work/out"; problem "the uncut run ended with $status"; exit 1; }
[ "$total" -gt "$points" ] || { problem "only $total counted calls"; exit 1; }
cp -a "$work/run" "$work/before"
record_versions

# The state a deploy ends in after an uncut stage (the scenarios that deploy
# after a kill compare with it).
if [ "$scenario" = staged ]; then
  plain -deploy
  uncut_deploy="$? $(request)"
  # Back to where the uncut run started: after a stage.
  prepare && plain -stage || problem "the stage after the uncut deploy ended with $?"
fi

if type kill_points > /dev/null 2>&1; then
  kills=$(kill_points)
  [ -n "$kills" ] || { problem "the scenario found no kill points"; exit 1; }
else
  kills=$(for i in $(seq 1 "$points"); do
    at=$(( (total * i) / (points + 1) ))
    [ "$at" -ge 1 ] || at=1
    echo "$at"
  done)
fi
points=$(echo $kills | wc -w)
echo "killpoints[$scenario]: an uncut run makes $total counted calls; $points kill points"
killed=0
began=$SECONDS
for at in $kills; do
  next_args
  status=$(run "$at" yes "${args[@]}")
  [ "$status" = 137 ] && killed=$((killed + 1))
  # The uncut run's versions are the measure only for a run that starts
  # where it started.
  diff -r "$work/before" "$work/run" > "$work/before.diff" ||
    problem "the run killed at $at started from another state than the uncut run: $(cut -c1-300 "$work/before.diff")"
  check_state "$at" kill
  ! type killed > /dev/null 2>&1 || killed "$at"
  [ ${#rerun_args[@]} -eq 0 ] || args=("${rerun_args[@]}")
  status=$(run 0 "$rerun_prepared" "${args[@]}")
  wanted=${rerun_expect:-$expect}
  if [ "$wanted" != any ] && [[ " $wanted " != *" $status "* ]]; then
    problem "after the kill at $at the next run ended with $status"
    sed 's/^/    /' "$work/out" | tail -5 >&2
  fi
  check_state "$at" rerun
  after "$at"
done
echo "killpoints[$scenario]: $killed of $points runs killed in $((SECONDS - began)) s, $([ $fail -eq 0 ] && echo "nothing lost" || echo FAILED)"
exit $fail
