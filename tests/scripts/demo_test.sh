#!/usr/bin/env bash
# Runs the demo's commands (scripts/demo --commands) in the sandbox with the
# simulator and checks what does not depend on executors still to come: every
# command shows its exit status, the invalid command is refused, the full road
# registers this version's provider, logs the environment block and the update
# mode and fills the mirror, the status report is printed, the settings are
# set (a value out of range refused) and exported.
set -uo pipefail
src=$1
out=$(bash "$src/scripts/demo" --commands 2>&1)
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
[ "$commands" -ge 12 ] && [ "$statuses" -eq "$commands" ] ||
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
check '    [<FORCE>]'
check '"Type": "#KIV.v2_9_1.KIV"'
check '|          OS Name: VMware ESXi'
check '|          ZEM Type: Zem5'
check 'Mode of update is detected as 84.'
check '"Mode": "autostage"'
check '"OperationMode": "Online"'
exit $fail
