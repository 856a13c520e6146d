#!/usr/bin/env bash
# Runs the demo's commands (scripts/demo --commands) in the sandbox with the
# simulator and checks what does not depend on executors still to come: every
# command shows its exit status, the invalid command is refused, the full road
# registers this version's provider, logs the environment block and the update
# mode and fills the mirror, the status report is printed, the settings are
# set (a value out of range refused) and exported, the service makes its first
# pass and stops, the queued road installs this tool's two components, waits
# for the processor's one and reports each, and the bundle road runs from the
# stage to the activation after the reboot (or, in a build with the default
# trust anchors, to the update manager's signature check); the offline deploy installs
# the two components of the USB medium's install set from /mnt/boot and the
# keys of an archive are imported into the package database.
# No pipefail: a check's grep -q may end its pipe early, and the writer's
# broken pipe must not count as a missing line.
set -u
src=$1
build=${2:-}
# The update manager's waits with a faster clock (scripts/demo, run_kiv --waits).
out=$(KIV_DEMO_FAST=1 bash "$src/scripts/demo" --commands "$build" 2>&1)
status=$?
printf '%s\n' "$out"
fail=0
check() {
  if ! printf '%s\n' "$out" | grep -qF -- "$1"; then
    echo "demo_test: missing: $1" >&2
    fail=1
  fi
}
# The lines of one command: from its "$ kiv ..." line to its exit status.
block() {
  printf '%s\n' "$out" | awk -v head="\$ kiv $1" '$0 == head { on = 1 } on { print } on && /^\[exit status/ { exit }'
}
[ "$status" -eq 0 ] || { echo "demo_test: the demo ended with $status" >&2; fail=1; }
commands=$(printf '%s\n' "$out" | grep -c '^\$ kiv ')
statuses=$(printf '%s\n' "$out" | grep -c '^\[exit status [0-9]*\]$')
[ "$commands" -ge 18 ] && [ "$statuses" -eq "$commands" ] ||
  { echo "demo_test: $commands commands, $statuses exit statuses" >&2; fail=1; }
block -nosuchcommand | grep -qx 'Command or parameter(s) is invalid or out-of-range. Use kiv /help to get available commands and syntax.' ||
  { echo "demo_test: the invalid command was not refused" >&2; fail=1; }
block -nosuchcommand | grep -qx '\[exit status 1\]' || { echo "demo_test: invalid command's status" >&2; fail=1; }
block -status | grep -q 'Mode of Operation\.*: autostage' || { echo "demo_test: no status report" >&2; fail=1; }
block -status | grep -qx '\[exit status 0\]' || { echo "demo_test: status's exit status" >&2; fail=1; }
block "-set pollingintervalinminutes=30 stageretrycount=3" | grep -qx '\[exit status 0\]' ||
  { echo "demo_test: the settings were not set" >&2; fail=1; }
block "-set pollingintervalinminutes=many" | grep -qx '\[exit status 1\]' ||
  { echo "demo_test: a value out of range was taken" >&2; fail=1; }
check '"PollingIntervalInMinutes": 30'
block "-exportconfig FILENAME=/opt/kiv/tmp/demo_settings.dat" | grep -qx '\[exit status 0\]' ||
  { echo "demo_test: the settings were not exported by FILENAME=" >&2; fail=1; }
check '    [<FORCE>]'
block "-importconfig /opt/kiv/tmp/demo_settings_edited.dat" | grep -qx '\[exit status 0\]' ||
  { echo "demo_test: the edited settings file was not imported" >&2; fail=1; }
check '"StageRetryCount": 5'
check '"Type": "#KIV.v2_9_1.KIV"'
check '|          OS Name: VMware ESXi'
check '|          ZEM Type: Zem5'
check 'Mode of update is detected as 84.'
check '"Mode": "autostage"'
check '"OperationMode": "Online"'
# The service's run: its first pass, ServiceState while it runs and after.
check 'Running automode on service start'
check 'PollingIntervalInMinutes=30 minutes'
printf '%s\n' "$out" | sed -n '/=== The service/,$p' | grep -q '"Running"' || { echo "demo_test: not Running" >&2; fail=1; }
printf '%s\n' "$out" | sed -n '/=== The service/,/=== The queued road/p' | grep -v '^===' | grep -v '^$' | tail -1 | grep -q '"Stopped"' || { echo "demo_test: not Stopped" >&2; fail=1; }
check 'no pid file'
block -deploy | grep -qx '\[exit status 0\]' || { echo "demo_test: deploy's exit status" >&2; fail=1; }
check 'Mode of update is detected as 86.'
check 'Component (nic.zip) deployment completed with (Success)'
check 'Component (hba.zip) deployment completed with (Success)'
check 'Component [bios.fwpkg] deployment completed'
[ "$(printf '%s\n' "$out" | grep -c '"State":"Complete","Result":{"MessageId":"Success"}')" -eq 3 ] ||
  { echo "demo_test: the queue's entries were not all completed" >&2; fail=1; }
check '"MessageID": "ZemQueuedUpdateCompleted"'
# The bundle road: the credentials of the location shown only on the demo's
# own command line. With the build's development trust anchors, the stage
# verifies the bundle with the program's own built-in files and ends
# "Staged", the deploy reports "reboot required" and asks for the reboot, and
# the verification after it ends "Activated"; with the default anchors the
# update manager's signature check refuses the bundle.
check 'Mounting Baseline URI https://<********>depot.example/bundles/bundle.iso...'
printf '%s\n' "$out" | grep -v '^\$ kiv ' | grep -q 'secret@' &&
  { echo "demo_test: the credentials were shown" >&2; fail=1; }
road=$(printf '%s\n' "$out" | sed -n '/=== The bundle road/,/=== The high-security/p')
state() {  # the request's states in the order the road shows them
  printf '%s\n' "$road" | grep -o '"RequestStatus": "[A-Za-z]*"' | cut -d'"' -f4 | tr '\n' ' '
}
if [ -n "$build" ] && [ -f "$build/trust/private/hashlist.pem" ]; then
  printf '%s\n' "$road" | grep -qx '    Built with development trust anchors: not for production' ||
    { echo "demo_test: no banner warning in the log" >&2; fail=1; }
  block -stage | grep -qx 'Staged 7 components to \[/tmp/stagingdirectory\]' ||
    { echo "demo_test: the stage did not stage the bundle" >&2; fail=1; }
  block -stage | grep -qx '\[exit status 0\]' || { echo "demo_test: the stage's exit status" >&2; fail=1; }
  printf '%s\n' "$road" | grep -qx '    Verification of x64/loq_bin_x64 has succeeded' ||
    { echo "demo_test: the update manager was not verified" >&2; fail=1; }
  block -deployreboot | grep -qx 'Reboot required' || { echo "demo_test: the deploy needed no reboot" >&2; fail=1; }
  block -deployreboot | grep -qx '\[exit status 0\]' || { echo "demo_test: the deploy's exit status" >&2; fail=1; }
  printf '%s\n' "$road" | grep -qF '"system","shutdown","reboot","-d","10"' ||
    { echo "demo_test: the deploy asked for no reboot" >&2; fail=1; }
  printf '%s\n' "$road" | grep -qx '    Current boot uptime is more than last boot uptime; Reboot detected' ||
    { echo "demo_test: the reboot was not recognised" >&2; fail=1; }
  block -verify | grep -qx 'Verification successful' || { echo "demo_test: not verified" >&2; fail=1; }
  block -verify | grep -qx '\[exit status 0\]' || { echo "demo_test: the verification's exit status" >&2; fail=1; }
  [ "$(state)" = "Staged Activating Activated " ] ||
    { echo "demo_test: the request's states: $(state)" >&2; fail=1; }
  [ "$(printf '%s\n' "$road" | grep -c '"DeploymentResult":"Success","InstalledVersion"')" -eq 7 ] ||
    { echo "demo_test: the inventory's results after the activation" >&2; fail=1; }
  printf '%s\n' "$road" | grep -q 'Task Status\.*: Bios:N/A; LocalStorage:N/A; Deploy:Activated' ||
    { echo "demo_test: the last status shows no activation" >&2; fail=1; }
else
  check 'Signature verification of LOQ files failed; Staging Failed'
  check '"MessageID": "LOQSecurityVerficationFailed"'
  block -stage | grep -qx '\[exit status 1\]' || { echo "demo_test: the stage's exit status" >&2; fail=1; }
  [ "$(state)" = "StageFailed " ] || { echo "demo_test: the request's states: $(state)" >&2; fail=1; }
fi
# The high-security offline deploy: the install set's two entries for this
# tool, copied from the package folder and installed in the set's order; the
# command's own status is 1 whatever the results.
block "-deploy offlinehighsecurity" | grep -qx '\[exit status 1\]' ||
  { echo "demo_test: the offline deploy's exit status" >&2; fail=1; }
check 'Floppy mounted at /var/tmp/kivusb'
check 'Component nic.zip deployed with result 0 (Success)'
check 'Component hba.zip deployed with result 0 (Success)'
printf '%s\n' "$out" | sed -n '/=== The high-security/,/=== Package-signing/p' |
  grep -A2 -x -- '--- the installations' | tail -2 | tr -d ' ' |
  diff - <(printf '%s\n' \
    '["software","component","apply","--no-sig-check","-d","/opt/kiv/tmp/offlinedeploy/nic/nic-bundle.zip"]' \
    '["software","component","apply","-d","/opt/kiv/tmp/offlinedeploy/hba/hba-bundle.zip"]') > /dev/null ||
  { echo "demo_test: the offline deploy's installations" >&2; fail=1; }
# The key import: reported done, exit status 0, the key in rpm's database.
keys=$(printf '%s\n' "$out" | awk 'index($0, "$ kiv -importkeys dir=") == 1 { on = 1 } on { print } on && /^\[exit status/ { exit }')
printf '%s\n' "$keys" | grep -qx 'The Import of the public keys has been successfully done.' ||
  { echo "demo_test: the keys were not imported" >&2; fail=1; }
printf '%s\n' "$keys" | grep -qx '\[exit status 0\]' || { echo "demo_test: the key import's exit status" >&2; fail=1; }
printf '%s\n' "$out" | grep -A1 -x -- "--- the package database's keys afterwards" | tail -1 |
  grep -qE '^    gpg-pubkey-[0-9a-f]{8}-[0-9a-f]{8}$' ||
  { echo "demo_test: no key in the package database" >&2; fail=1; }
exit $fail
