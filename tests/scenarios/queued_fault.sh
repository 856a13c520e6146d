#!/usr/bin/env bash
# The queued road when the processor fails in the middle of -deploy: a fault
# armed by the simulator's journal watch once the run reached a point (the
# first piece of nic.zip's download; the read after entry 1's outcome was
# patched). The run must end within its bound with exit status 1, say that
# the queued update was interrupted, record that as its message (never
# "ZemQueuedUpdateCompleted"), install nothing it could not report and leave
# what it did not finish to the next -deploy, which, the fault gone,
# installs it; -status in between gives the interruption's user action.
#   queued_fault.sh KNOB: drop, hangup, error, late (during the download),
#   tamper (after entry 1 was installed and reported)
. "$(dirname "$0")/lib.sh"
knob=$1
scenario="queued_fault.$knob"
bound=180
# The processor's silence is waited out under a fast clock (faketime reaches
# the program's clocks and waits, not the simulator).
speed=5
interrupted="The queued update was interrupted: Zem did not answer. The updates not finished are tried again by the next deploy."
action="Deploy again once Zem answers: the updates that were not finished are tried again."

# A component whose download takes several pieces (2048 bytes each): its
# bundle carries incompressible padding beside the depot's metadata.
padded_component() {
  own_component "$1" "$2" "" 6000
}

plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":true,"BaselineUri":"None"},
        "'$settingspage'":{"EnableZemQueuedUpdates":true}}'
padded_component nic 1.2.0
padded_component hba 3.1.0
fake_state '{"esxcli": {"bootTime": '$(( $(date +%s) - 3600 ))'}}'
kiv -set zemusername=$user zempassword=$password
status_is 0 "storing the credentials"
plant_queue '{"n":1,"UpdatableBy":["RuntimeAgent"],"Filename":"nic.zip","Component":"'$repository'/nic/"}' \
            '{"n":2,"UpdatableBy":["RuntimeAgent"],"Filename":"hba.zip","Component":"'$repository'/hba/"}'

# The fault and the point of the run that arms it.
download='{"name":"nic.zip","offset":0}'
reported='[{"event":"redfish","method":"PATCH","uri":"'$entries'/1/","body":{"State":"Complete"}},
           {"event":"redfish","method":"GET","uri":"'$entries'/1/"}]'
case "$knob" in
  drop) watch=$download fault='{"kind":"drop","count":0}' ;;
  hangup) watch=$download fault='{"kind":"hangup","count":0}' ;;
  error) watch=$download fault='{"kind":"error","count":0}' ;;
  # Every reply 4 s late by the real clock: 20 s by the program's, past
  # the 15 s an exchange waits.
  late) watch=$download fault='{"kind":"delay","ms":4000,"count":0}' ;;
  tamper) watch=$reported fault='{"kind":"tamper","count":0}' ;;
  *)
    bad "no such knob: $knob"
    finish ;;
esac
control "$(jq -cn --argjson m "$watch" --argjson f "$fault" '{cmd: "watch", match: $m, fault: $f}')" > /dev/null ||
  bad "the watch was not set"

printf '\n$ kiv -deploy (the fault armed in its middle, its clock %s times as fast)\n' "$speed"
stamps=$(mktemp)
rc=0
out=$(cd /opt/kiv/bin && timeout -k 5 $((2 * bound / speed + 10)) faketime -f "+0 x$speed" /bin/sh -c \
  'date +%s.%N > "$0"; "$@" < /dev/null 2>&1; s=$?; date +%s.%N >> "$0"; exit $s' \
  "$stamps" "$kiv_bin" -deploy) || rc=$?
took=$(awk 'NR == 1 { a = $1 } NR == 2 { printf "%d", $1 - a + 0.999 }' "$stamps")
rm -f "$stamps"
printf '%s\n[exit status %s, %s s by its clock]\n' "$out" "$rc" "${took:--}"
[ "$(control '{"cmd":"watches"}' | jq 'length')" = 0 ] || bad "the run never reached the watched point"
[ -n "$took" ] || bad "-deploy under $knob was still running after $((2 * bound)) s"
[ -z "$took" ] || [ "$took" -le "$bound" ] || bad "-deploy under $knob took $took s, past the bound of $bound s"
status_is 1 "-deploy under $knob"
said "$interrupted"
same "the run's message in the mirror" "$(mirror CKIVSettingsData .MessageID)" "ZemQueuedUpdateInterrupted"
same "entry 2" "$(entry 2)" "Pending -"
same "installations of hba" "$(installs hba)" "0"
if [ "$knob" = tamper ]; then
  same "entry 1" "$(entry 1)" "Complete Success"
  same "installations of nic" "$(installs nic)" "1"
else
  said "Zem does not answer: component nic.zip was not deployed and is left for the next run"
  # Left as before the run, or in progress and noted for the next one.
  case "$(entry 1)" in
    "Pending -") ;;
    "InProgress -") grep -qxF "$entries/1/" "$logs/queueretry.note" 2> /dev/null ||
      bad "entry 1 is left in progress without a note for the next run" ;;
    *) bad "entry 1 after the fault: $(entry 1)" ;;
  esac
  same "installations of nic" "$(installs nic)" "0"
fi
flock -n "$logs/zemrest.lock" true || bad "zemrest.lock is still held after -deploy under $knob"

# The processor answers again.
control '{"cmd":"clear"}' > /dev/null
kiv -status
status_is 0 "-status after the fault"
printf '%s\n' "$out" | grep -E '^User Action Needed[ .:]+' | grep -qF "$action" ||
  bad "-status does not give the interruption's action"
kiv -deploy
status_is 0 "-deploy after the fault"
same "entry 1 after the next deploy" "$(entry 1)" "Complete Success"
same "entry 2 after the next deploy" "$(entry 2)" "Complete Success"
same "installations of nic" "$(installs nic)" "1"
same "installations of hba" "$(installs hba)" "1"
same "the next run's message" "$(mirror CKIVSettingsData .MessageID)" "ZemQueuedUpdateCompleted"
[ ! -e "$logs/queueretry.note" ] || bad "the retry note is left: $(cat "$logs/queueretry.note")"
finish
