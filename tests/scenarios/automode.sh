#!/usr/bin/env bash
# The service's auto-mode passes in one mode (the argument) over simulated
# hours: faketime runs the service 600 times faster, so a polling interval
# of an hour takes 6 s. The console has set a baseline and the queue holds
# one entry of this agent; the mode decides what the passes make of it:
# ondemand and autostage leave it, autodeploy installs it once,
# autodeployreboot installs it, orders the reboot it needs once and, on the
# pass after the reboot, finds the update completed.
. "$(dirname "$0")/lib.sh"
mode=$1
scenario="automode.$mode"

baseline=https://console.example/bundles/baseline-2024.09.iso
# With a reboot the console's request waits for it (it has moved its state on).
console_state=Scheduled
[ "$mode" = autodeployreboot ] && console_state=InstalledPendingReboot
plant '{"'$consolepage'":{"InstallState":{"State":"'$console_state'"},"EnableZemQueuedUpdates":true,"BaselineUri":"'$baseline'"},
        "'$settingspage'":{"EnableZemQueuedUpdates":true,"RebootOptions":{"Action":"IfNeeded","DelaySeconds":60,"RebootMessage":"Bye"}}}'
own_component nic 1.2.0
plant_queue '{"n":1,"UpdatableBy":["RuntimeAgent"],"Filename":"nic.zip","Component":"'$repository'/nic/"}'
needs_reboot='Installation Result\n   Components Installed: nic_1.2.0\n   Components Removed:\n   Components Skipped:\n   Message: The update completed successfully, but the system needs to be rebooted for the changes to be effective.\n   Reboot Required: true\n'
answer=""
[ "$mode" = autodeployreboot ] && answer=', "install": {"nic-bundle.zip": {"stdout": "'"$needs_reboot"'"}}'
fake_state '{"esxcli": {"bootTime": '"$(( $(date +%s) - 3600 ))$answer"'}}'

kiv -set zemusername=$user zempassword=$password mode=$mode pollingintervalinminutes=60
status_is 0 "-set of the credentials, the mode and the interval"
same "the console's Mode" "$(page $toolpage | jq -r .Mode)" "$mode"

passes() { service_log | grep -c 'Mode of update is detected as'; }
service_output=/tmp/service.out
service_start faketime -f '+0 x600'
if ! wait_for '[ "$(passes)" -ge 1 ] && service_passed' 90; then
  bad "no first pass"
  echo "the service's output and the end of its log:" >&2
  tail -n 20 /tmp/service.out >&2
  service_log | tail -n 40 >&2
fi
first=$(service_log | grep -o 'Mode of update is detected as [0-9]*' | head -1)
same "the first pass's update mode" "$first" "Mode of update is detected as 86"
same "the console's baseline in the mirror" "$(mirror CYRData .BaselineUri)" "$baseline"
if [ "$mode" = autodeployreboot ]; then
  same "reboots after the first pass" "$(reboots)" "1"
  fake_state '{"esxcli": {"bootTime": '$(date +%s)'}}'  # the host rebooted
fi
# Two more passes: two hours of the service's time.
wait_for '[ "$(passes)" -ge 3 ]' 60 || bad "fewer than three passes: $(passes)"
service_stop 30 || bad "the service did not stop"

case "$mode" in
  ondemand)
    state=Stopped entry="Pending -" installed=0 rebooted=0
    service_log | grep -q 'Mode is not auto mode, exiting' || bad "the passes did not decline the deploy" ;;
  autostage)
    state=Stopped entry="Pending -" installed=0 rebooted=0
    service_log | grep -q 'auto mode is autostage : nothing to be done' || bad "the passes did not leave the queue" ;;
  autodeploy)
    state=Stopped entry="Complete Success" installed=1 rebooted=0 ;;
  autodeployreboot)
    state=Stopped entry="Complete SystemResetRequired" installed=1 rebooted=1
    same "the mirror's outcome after the reboot" "$(mirror CKIVSettingsData .MessageID)" "ZemQueuedUpdateCompleted" ;;
  *) bad "no such mode: $mode" ;;
esac
same "the console's ServiceState" "$(page $toolpage | jq -r .ServiceState)" "$state"
same "the entry at the console" "$(entry 1)" "$entry"
same "installations" "$(installs nic)" "$installed"
same "reboots" "$(reboots)" "$rebooted"
status_after 1
finish
