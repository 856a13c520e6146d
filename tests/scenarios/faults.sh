#!/usr/bin/env bash
# One fault knob of the simulator (the first argument) against a one-shot
# command or a service pass (the second: oneshot, service). The command
# must end within its bound of 3 minutes with an error said and a non-zero
# exit status; the service's pass must end within it with an error logged,
# and the service must stop when asked.
. "$(dirname "$0")/lib.sh"
knob=$1
role=$2
scenario="faults.$knob.$role"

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
case "$knob" in
  hangup) arm '{"cmd":"fault","kind":"hangup","count":0}' ;;
  timeout) arm '{"cmd":"fault","kind":"drop","count":0}' ;;
  tamper) arm '{"cmd":"fault","kind":"tamper","count":0}' ;;
  error) arm '{"cmd":"fault","kind":"error","count":0}' ;;
  http401 | http404 | http500)
    arm '{"cmd":"fault","kind":"http-status","status":'"${knob#http}"',"count":0}' ;;
  vanish)
    control '{"cmd":"merge","value":{"taskQueue":{"timelines":{"'$entries'/1/":[{"after":0,"gone":true}]}}}}' > /dev/null
    # Said by the command; the pass logs it as an error (the log breaks a
    # message's lines at 100 characters).
    knob_error="GET command for $entries/1/ failed with return code 404, Task queue URI might have deleted."
    knob_logged="GET command for $entries/1/ failed with return code 404" ;;
  busymedia)
    # The bundle road (a queue that cannot be read, a baseline set) with the
    # processor's virtual DVD busy.
    control '{"cmd":"set","path":"redfish.answers","value":[{"method":"GET","uri":"'$queue'","status":500,"count":0}]}' > /dev/null
    plant '{"/redfish/v1/Managers/1/VirtualMedia/2/":{"busy":true}}'
    kiv -set baselineuri=https://depot.example/bundles/bundle.iso
    status_is 0 "-set baselineuri="
    command=(-stage)
    knob_error="Zem Virtual Media is busy" ;;
  *)
    bad "no such knob: $knob"
    finish ;;
esac

began=$SECONDS
if [ "$role" = oneshot ]; then
  kiv "${command[@]}"
  [ "$rc" -ne 0 ] || bad "${command[*]} under $knob ended with exit status 0"
  [ "$rc" -ne 124 ] && [ "$rc" -ne 137 ] || bad "${command[*]} under $knob was still running after 3 minutes"
  printf '%s\n' "$out" | grep -qiE 'error|fail|unable|not able|could not|cannot' ||
    bad "${command[*]} under $knob said no error"
else
  (cd /opt/kiv/bin && setsid "$kiv_bin" /svc < /dev/null > /dev/null 2>&1 &)
  wait_for '[ -s "$pidfile" ]' 30 || bad "no service"
  service=$(cat "$pidfile" 2> /dev/null)
  wait_for 'service_log | grep -q "PollingIntervalInMinutes="' $((180 - (SECONDS - began))) ||
    bad "the pass under $knob did not end in 3 minutes"
  service_log | grep -q '^\[ERROR\]' || bad "the pass under $knob logged no error"
  [ -n "$service" ] && kill "$service"
  wait_for '! kill -0 "$service" 2> /dev/null' 30 || bad "the service under $knob did not stop"
fi
echo "$scenario: $((SECONDS - began)) s"
# The knob's own error, where it names one.
if [ -n "${knob_error:-}" ]; then
  if [ "$role" = oneshot ]; then
    said "$knob_error"
  else
    service_log | grep -F '[ERROR]' | grep -qF -- "${knob_logged:-$knob_error}" ||
      bad "the pass under $knob did not log: ${knob_logged:-$knob_error}"
  fi
fi
# Nothing was installed under the fault: the entry is left as it was.
if [ "$knob" != vanish ]; then
  same "the entry after the fault" "$(entry 1)" "Pending -"
  same "installations under the fault" "$(installs nic)" "0"
fi
finish
