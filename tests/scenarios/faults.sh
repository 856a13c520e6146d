#!/usr/bin/env bash
# One fault knob of the simulator (the first argument) against a one-shot
# command or a service pass (the second: oneshot, service; deregister: the
# one-shot -deregister, which must say that the provider was not removed,
# leave it listed and end with status 0, since the host's service is
# unregistered). The command must end within its bound of 3 minutes with an
# error said and a non-zero exit status (deregister: 0); the service's pass
# must end within it with an error logged, and the service must stop when
# asked.
#
# A knob may run the program with its clock $speed times as fast as the real
# one (faketime, which speeds up the program's clocks and its waits in poll,
# select and nanosleep alike); the bound is then measured by that clock, so a
# slow machine only makes it harder to keep.
. "$(dirname "$0")/lib.sh"
knob=$1
role=$2
scenario="faults.$knob.$role"
bound=180
speed=1
# What the knob must leave said (fixed texts; empty: any error word will do):
# the one-shot command's last line, and an error logged by the command and by
# the service's pass that names the fault's cause.
note=""
cause=""
# The exit status the note goes with.
wanted=1
# The communication-failure text's last line; the pass's conclusion.
failure="The configuration changes for the command will be saved once the details are provided"
undetermined="Not able to determine the update mode"

plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":true,"BaselineUri":"None"},
        "'$settingspage'":{"EnableZemQueuedUpdates":true}}'
own_component nic 1.2.0
plant_queue '{"n":1,"UpdatableBy":["RuntimeAgent"],"Filename":"nic.zip","Component":"'$repository'/nic/"}'
kiv -set zemusername=$user zempassword=$password mode=autodeploy
status_is 0 "the set-up"
command=(-deploy)

arm() {
  control "$1" > /dev/null || bad "the fault was not armed: $1"
}
# Every node of the simulator busy (on) or free (off).
nodes_busy() {
  local n
  for n in $(seq 0 $((${MPSIM_NODE_COUNT:-8} - 1))); do
    arm '{"cmd":"busy","node":'"$n"',"on":'"$1"'}'
  done
}
# Nothing of Zem can be read under these knobs: the deploy says so and does
# not start.
silenced() {
  [ -z "$1" ] || arm "$1"
  speed=5
  note="Zem could not be read: the deploy was not started."
  cause=$2
}
case "$knob" in
  hangup) silenced '{"cmd":"fault","kind":"hangup","count":0}' "REST call failed, Zem does not answer" ;;
  timeout) silenced '{"cmd":"fault","kind":"drop","count":0}' "REST call failed, Zem does not answer" ;;
  # Every reply 20 s late by the program's clock (faketime does not reach
  # the simulator): past the 15 s that most exchanges wait.
  late) silenced '{"cmd":"fault","kind":"delay","ms":4000,"count":0}' "REST call failed, Zem does not answer" ;;
  busy)
    nodes_busy true
    silenced "" "REST call failed, Zem does not answer" ;;
  tamper) silenced '{"cmd":"fault","kind":"tamper","count":0}' "Unable to login to Zem" ;;
  error) silenced '{"cmd":"fault","kind":"error","count":0}' "REST call failed, Zem does not answer" ;;
  http401 | http404 | http500)
    silenced '{"cmd":"fault","kind":"http-status","status":'"${knob#http}"',"count":0}' "HTTP status: ${knob#http}" ;;
  vanish)
    control '{"cmd":"merge","value":{"taskQueue":{"timelines":{"'$entries'/1/":[{"after":0,"gone":true}]}}}}' > /dev/null
    # Said by the command; the pass logs it as an error (the log breaks a
    # message's lines at 100 characters).
    knob_error="GET command for $entries/1/ failed with return code 404, Task queue URI might have deleted."
    knob_logged="GET command for $entries/1/ failed with return code 404" ;;
  busymedia)
    # The bundle road (a queue that cannot be read, a baseline set) with the
    # processor's virtual DVD busy. Busy media waits as configured: two
    # retries 1 s apart keep the run short.
    control '{"cmd":"set","path":"redfish.answers","value":[{"method":"GET","uri":"'$queue'","status":500,"count":0}]}' > /dev/null
    plant '{"/redfish/v1/Managers/1/VirtualMedia/2/":{"busy":true}}'
    plant '{"'$settingspage'":{"StageRetryDelay":1}}'
    kiv -set baselineuri=https://depot.example/bundles/bundle.iso stageretrycount=2
    status_is 0 "-set baselineuri= stageretrycount="
    same "the retry pause in the mirror" "$(mirror CKIVSettingsData .StageRetryDelay)" 1
    command=(-stage)
    knob_error="Zem Virtual Media is busy; attempt 3 of 3 in 1 seconds" ;;
  *)
    bad "no such knob: $knob"
    finish ;;
esac

if [ "$role" = deregister ]; then
  [ "$speed" -ne 1 ] || bad "the deregister role takes a knob that silences Zem"
  command=(-deregister)
  role=oneshot
  deregister=1
  wanted=0
  note="The KIV service is unregistered, but the KIV RIS Provider was not removed from Zem. Service deregistration failed"
  knob_error="Zem could not be read: the KIV RIS Provider was not removed and may still be registered."
fi

# The program under the knob's clock.
wrap=()
[ "$speed" -eq 1 ] || wrap=(faketime -f "+0 x$speed")
# Seconds since a moment (date +%s.%N) by the program's clock.
since() { awk -v a="$1" -v b="$(date +%s.%N)" -v x="$speed" 'BEGIN { printf "%d", (b - a) * x }'; }
# Waits until a shell condition holds, or N seconds by the program's clock
# have passed since a moment: MOMENT N CONDITION.
until_or() {
  while ! eval "$3"; do
    [ "$(since "$1")" -le "$2" ] || return 1
    sleep 0.2
  done
}
began=$(date +%s.%N)
# An error logged (fixed text) in the logs of NAME (kiv, kivservice) since
# the set-up.
log_lines() { cat "$logs/$1"_*.log 2> /dev/null | wc -l; }
kiv_log_lines=$(log_lines kiv)
logged() {
  local skip=0
  [ "$1" != kiv ] || skip=$kiv_log_lines
  cat "$logs/$1"_*.log 2> /dev/null | tail -n +$((skip + 1)) | grep '^\[ERROR\]' | grep -qF -- "$2"
}

if [ "$role" = oneshot ]; then
  # Stamped by the program's clock; killed well past the bound.
  printf '\n$ kiv %s\n' "${command[*]}"
  stamps=$(mktemp)
  rc=0
  out=$(cd /opt/kiv/bin && timeout -k 5 $((2 * bound / speed + 10)) ${wrap[@]+"${wrap[@]}"} /bin/sh -c \
    'date +%s.%N > "$0"; "$@" < /dev/null 2>&1; s=$?; date +%s.%N >> "$0"; exit $s' \
    "$stamps" "$kiv_bin" "${command[@]}") || rc=$?
  took=$(awk 'NR == 1 { a = $1 } NR == 2 { printf "%d", $1 - a + 0.999 }' "$stamps")
  rm -f "$stamps"
  printf '%s\n[exit status %s, %s s by its clock]\n' "$out" "$rc" "${took:--}"
  [ -n "$took" ] || bad "${command[*]} under $knob was still running after $((2 * bound)) s"
  [ -z "$took" ] || [ "$took" -le "$bound" ] || bad "${command[*]} under $knob took $took s, past the bound of $bound s"
  [ "$rc" -ne 0 ] || [ "$wanted" -eq 0 ] || bad "${command[*]} under $knob ended with exit status 0"
  if [ -n "$note" ]; then
    same "the exit status of ${command[*]} under $knob" "$rc" "$wanted"
    # The communication-failure text, then the note as the last line.
    printf '%s\n' "$out" | grep -qxF -- "$failure" || bad "${command[*]} under $knob did not say the communication failure"
    same "the last line of ${command[*]} under $knob" "$(printf '%s\n' "$out" | tail -n 1)" "$note"
    ! printf '%s\n' "$out" | grep -qF "not allowed" || bad "${command[*]} under $knob judged the last known request state"
    logged kiv "$cause" || bad "${command[*]} under $knob logged no error '$cause'"
  else
    printf '%s\n' "$out" | grep -qiE 'error|fail|unable|not able|could not|cannot' ||
      bad "${command[*]} under $knob said no error"
  fi
  flock -n "$logs/zemrest.lock" true || bad "zemrest.lock is still held after ${command[*]} under $knob"
  if [ -n "${deregister:-}" ]; then
    ! printf '%s\n' "$out" | grep -qi "successful" || bad "${command[*]} under $knob said it was successful"
    [ "$(page /redfish/v1/Providers/ | jq -c '.Members | length')" -gt 0 ] ||
      bad "the provider is gone after ${command[*]} under $knob"
  fi
else
  (cd /opt/kiv/bin && setsid ${wrap[@]+"${wrap[@]}"} "$kiv_bin" /svc < /dev/null > /dev/null 2>&1 &)
  wait_for '[ -s "$pidfile" ]' 30 || bad "no service"
  service=$(cat "$pidfile" 2> /dev/null)
  if until_or "$began" "$bound" 'service_log | grep -q "PollingIntervalInMinutes="'; then
    took=$(since "$began")
    [ "$took" -le "$bound" ] || bad "the pass under $knob took $took s, past the bound of $bound s"
  else
    took=-
    bad "the pass under $knob did not end in $bound s"
  fi
  if [ -n "$cause" ]; then
    logged kivservice "$undetermined" || bad "the pass under $knob did not log '$undetermined'"
    logged kivservice "$cause" || bad "the pass under $knob logged no error '$cause'"
  else
    service_log | grep -q '^\[ERROR\]' || bad "the pass under $knob logged no error"
  fi
  asked=$(date +%s.%N)
  [ -n "$service" ] && kill "$service"
  until_or "$asked" "$bound" '! kill -0 "$service" 2> /dev/null' || bad "the service under $knob did not stop in $bound s"
  [ ! -e "$pidfile" ] || bad "the service under $knob left its pid file"
  echo "$scenario: the pass took $took s by its clock"
fi
echo "$scenario: $(since "$began") s by its clock, $(speed=1 since "$began") s real"
# The knob's own error, where it names one.
if [ -n "${knob_error:-}" ]; then
  if [ "$role" = oneshot ]; then
    said "$knob_error"
  else
    service_log | grep -F '[ERROR]' | grep -qF -- "${knob_logged:-$knob_error}" ||
      bad "the pass under $knob did not log: ${knob_logged:-$knob_error}"
  fi
fi
# A long wait for busy media ends at once at a stop request, with the
# stage's failure.
if [ "$knob" = busymedia ]; then
  plant '{"'$settingspage'":{"StageRetryDelay":600}}'
  kiv -set baselineuri=https://depot.example/bundles/bundle.iso
  status_is 0 "-set baselineuri= again"
  same "the retry pause in the mirror" "$(mirror CKIVSettingsData .StageRetryDelay)" 600
  printf '\n$ kiv -stage, stopped while it waits\n'
  stopped_out=$(mktemp)
  waits=$(cat "$logs"/kiv_*.log 2> /dev/null | grep -c "attempt 2 of 3 in 600 seconds")
  (cd /opt/kiv/bin && exec "$kiv_bin" -stage < /dev/null > "$stopped_out" 2>&1) &
  stage=$!
  wait_for '[ "$(cat "$logs"/kiv_*.log 2> /dev/null | grep -c "attempt 2 of 3 in 600 seconds")" -gt "$waits" ]' 60 ||
    bad "-stage did not wait for the busy media"
  asked=$SECONDS
  kill -TERM "$stage"
  rc=0
  wait "$stage" || rc=$?
  out=$(cat "$stopped_out")
  rm -f "$stopped_out"
  printf '%s\n[exit status %s, %s s after SIGTERM]\n' "$out" "$rc" "$((SECONDS - asked))"
  same "the exit status of the stopped -stage" "$rc" 1
  [ "$((SECONDS - asked))" -le 10 ] || bad "the stopped -stage took $((SECONDS - asked)) s to end"
  said "Stop requested: mount attempt 2 of 3 is not made"
  said "ISO Mounting failed; Staging Failed"
  same "the request after the stop" "$(mirror CKIVSettingsData .RequestStatus)" StageFailed
fi
# Nothing was installed under the fault: the entry is left as it was.
if [ "$knob" != vanish ]; then
  same "the entry after the fault" "$(entry 1)" "Pending -"
  same "installations under the fault" "$(installs nic)" "0"
fi
finish
