#!/usr/bin/env bash
# What a refused write, a read during an outage and a killed verification
# leave for the next command (the first argument names the case):
#   refused   the processor answers 500 to every PATCH of one page: the values
#             the mirror keeps for the next sync count as written, so SET's
#             requestor step goes on to DirectDeploy and the stage goes on
#             past its state write; nothing is settled as interrupted later;
#   conflict  the processor answers 412 (its copy is newer) to the settings
#             page: the stage says which write was refused and that it did
#             not start, exit 1, and leaves nothing pending in the mirror;
#   outage    -status while no node answers marks nothing as unsent, so the
#             next command keeps the console's newer values;
#   verify    a "verifying" left by a killed -verify is set back to the value
#             the run replaced (its note), and -verify force then runs;
#   deployfinish  a self-update's deploy finish waiting for the update
#             manager keeps its "Installing" from the settling of others;
#   kept KNOB COMMAND  a change kept through an outage (KNOB one of the
#             silence table's faults: drop, hangup, late, busy, error, http401,
#             http500; COMMAND set, importconfig, stop, or status in an auto
#             mode with the service disabled): the next command sends only
#             the kept change, and the console's changes of other members,
#             on the same page and on another, survive;
#   localcopy readonly|full  /opt/kiv/vital read-only or full while the
#             processor answers: -set, -importconfig, the state writes of
#             -stage and -stop (read-only) and -deploy (full) say that Zem
#             holds the change and the local copy could not be written, and
#             why, exit 1.
. "$(dirname "$0")/lib.sh"
case_name=$1
scenario="state_writes.$case_name"
baseline=https://depot.example/bundles/bundle.iso

# Every PATCH of one page answered with a status.
refuse_patch() {
  control '{"cmd":"set","path":"redfish.answers","value":[{"method":"PATCH","uri":"'"$1"'","status":'"$2"',"count":0}]}' > /dev/null
}
answer_all() {
  control '{"cmd":"set","path":"redfish.answers","value":[]}' > /dev/null
}
# The request status and message the console sees.
request_is() {
  same "$1" "$(page $settingspage | jq -c '[.RequestStatus, .MessageID]')" "$2"
}
not_said() {
  printf '%s\n' "$out" | grep -qF -- "$1" && bad "the output holds: $1"
  return 0
}

plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"BaselineUri":"None"}}'
kiv -set zemusername=$user zempassword=$password
status_is 0 "the set-up"

case "$case_name" in
  refused)
    # SET: the requestor written to the mirror only, DirectDeploy still
    # written.
    # No retry of the failing mount: busy media waits as configured.
    plant '{"'$toolpage'":{"OperationRequestor":"Ostrand Relay Kit"},"'$settingspage'":{"DirectDeploy":true,"StageRetryCount":0}}'
    refuse_patch "$toolpage" 500
    kiv -set baselineuri=$baseline
    status_is 0 "-set baselineuri= with the tool page refused"
    same "the mirror's requestor" "$(mirror CKIVData .OperationRequestor)" "OS Administrator"
    same "the console's DirectDeploy" "$(page $settingspage | jq -c .DirectDeploy)" false
    answer_all
    kiv -status
    status_is 0 "-status after the refused tool page"
    same "the requestor pushed" "$(page $toolpage | jq -r .OperationRequestor)" "OS Administrator"

    # The stage: its state kept for the next sync, the road goes on to the
    # mount (the bundle is not there: the mount fails).
    refuse_patch "$settingspage" 500
    kiv -stage
    said "Staging in progress..."
    said "Mounting Baseline URI $baseline"
    not_said "could not be recorded"
    same "the mirror's state" "$(mirror CKIVSettingsData '.RequestStatus')" "StageFailed"
    answer_all
    kiv -status
    status_is 0 "-status after the stage"
    not_said "interrupted"
    request_is "the console's request" '["StageFailed","VirtualMediaMountingFailed"]'
    same "the mirror's mark" "$(mirror CKIVSettingsData '.isWriteSynced')" true
    ;;
  conflict)
    kiv -set baselineuri=$baseline
    status_is 0 "-set baselineuri="
    request_is "the request before" '["Pending","None"]'
    refuse_patch "$settingspage" 412
    kiv -stage
    status_is 1 "-stage with the settings page newer at Zem"
    said 'Failed to write MessageID "Success" to the Settings namespace: Zem holds a newer copy of it'
    said "The request state Staging could not be recorded; the stage was not started"
    not_said "Staging in progress..."
    same "the mirror's state and mark" "$(mirror CKIVSettingsData '[.RequestStatus, .isWriteSynced]' | jq -c .)" \
      '["Pending",true]'
    answer_all
    kiv -status
    status_is 0 "-status after the refused stage"
    not_said "interrupted"
    request_is "the console's request" '["Pending","None"]'
    ;;
  outage)
    # The program's clock five times as fast: the silent processor's bound
    # passes sooner.
    printf '#!/bin/sh\nexec faketime -f "+0 x5" "$@"\n' > /tmp/fast
    chmod 0755 /tmp/fast
    marks() { jq -c -s 'map(.isWriteSynced)' "$vital/CKIVData.json" "$vital/CKIVSettingsData.json" "$vital/CYRData.json"; }
    # On demand: -status itself writes nothing (in an auto mode with the
    # service disabled every command sets the mode again).
    kiv -set mode=ondemand
    status_is 0 "-set mode=ondemand"
    same "the marks before" "$(marks)" "[true,true,true]"
    control '{"cmd":"fault","kind":"hangup","count":0}' > /dev/null
    KIV_WRAP=/tmp/fast kiv -status
    control '{"cmd":"clear"}' > /dev/null
    same "the marks after -status in the outage" "$(marks)" "[true,true,true]"
    # The console's newer values survive the next command.
    plant '{"'$toolpage'":{"PollingIntervalInMinutes":7},"'$settingspage'":{"SaveLogs":true}}'
    kiv -status
    status_is 0 "-status after the outage"
    same "the console's values" "$(page $toolpage | jq -c .PollingIntervalInMinutes)$(page $settingspage | jq -c .SaveLogs)" 7true
    same "the mirror's values" "$(mirror CKIVData .PollingIntervalInMinutes)$(mirror CKIVSettingsData .SaveLogs)" 7true
    ;;
  verify)
    # As a -verify killed after its marker: "verifying" at the console and
    # in the mirror, the request activating, the run's note beside its lock.
    plant '{"'$toolpage'":{"Verify":"verifying"},"'$settingspage'":{"RequestStatus":"Activating"}}'
    printf 'noAutoVerify\n' > "$logs/verify.lock.note"
    kiv -status
    status_is 0 "-status after the killed verification"
    grep -qF "Verify verifying was left by an interrupted run; set back to noAutoVerify" "$logs"/*.log ||
      bad "the settling is not logged"
    same "the console's Verify" "$(page $toolpage | jq -r .Verify)" noAutoVerify
    [ -e "$logs/verify.lock.note" ] && bad "the note stays"
    kiv -verify force
    not_said "Verify command is not allowed when verification is in progress"
    said "Force Verification successful"
    request_is "the console's request" '["Activated","Success"]'
    same "the console's Verify after" "$(page $toolpage | jq -r .Verify)" noVerify
    # A live verification is left alone: its lock is held.
    plant '{"'$toolpage'":{"Verify":"verifying"}}'
    (
      exec 9> "$logs/verify.lock"
      flock 9
      exec sleep 60
    ) &
    holder=$!
    sleep 1
    kiv -status
    not_said "interrupted"
    same "the console's Verify while held" "$(page $toolpage | jq -r .Verify)" verifying
    kill "$holder"
    ;;
  deployfinish)
    # A self-update's installer runs -deployfinish, which waits for the
    # update manager (the simulator's, held in its version answer, started
    # in its folder as a run is) of the "Installing" its tool's process
    # left; the number is an older version's, without the tool's record. A
    # command between the update manager's end and the finish's next look
    # leaves that "Installing" alone: the finish holds the owner lock from
    # its start. Its clock ten times as slow keeps it waiting.
    /usr/bin/python3 -B "$(dirname "$0")/../../sim/loq/maketree" /tmp/kivloq
    fake_state '{"loq":{"version":{"hang":true}}}'
    (cd /tmp/kivloq/x64 && exec ./loq_bin_x64 -v > /dev/null) &
    manager=$!
    plant '{"'$toolpage'":{"IsSelfUpdate":true,"QVLOQPID":'$manager'},"'$settingspage'":{"RequestStatus":"Installing","MessageID":"Success"}}'
    kiv -status
    status_is 0 "-status while the update manager runs"
    request_is "the request while the update manager runs" '["Installing","Success"]'
    mkdir -p /usr/local/kiv
    : > /usr/local/kiv/kiv_recovery.dat
    (cd /opt/kiv/bin && exec faketime -f "+0 x0.1" "$kiv_bin" -deployfinish kivreturncode=1 < /dev/null > /tmp/finish.out 2>&1) &
    finisher=$!
    for _ in $(seq 120); do
      grep -qF "Waiting for LOQ to exit" "$logs"/*.log 2> /dev/null && break
      sleep 1
    done
    grep -qF "Waiting for LOQ to exit" "$logs"/*.log || bad "the finish does not wait for the update manager"
    kill "$manager"
    wait "$manager" 2> /dev/null
    kiv -status
    status_is 0 "-status after the update manager's end"
    request_is "the request the finish is due to finish" '["Installing","Success"]'
    grep -qF "Request state Installing was left by an interrupted run" "$logs"/*.log &&
      bad "the finish's Installing was settled as interrupted"
    kill "$finisher"
    ;;
  kept)
    knob=$2
    command=$3
    scenario="state_writes.kept.$knob.$command"
    # The program's clock five times as fast: the silent processor's bound
    # passes sooner.
    printf '#!/bin/sh\nexec faketime -f "+0 x5" "$@"\n' > /tmp/fast
    chmod 0755 /tmp/fast
    nodes() {
      local n
      for n in $(seq 0 $((${MPSIM_NODE_COUNT:-8} - 1))); do
        control '{"cmd":"busy","node":'"$n"',"on":'"$1"'}' > /dev/null
      done
    }
    case "$knob" in
      drop | hangup | error) fault='{"cmd":"fault","kind":"'$knob'","count":0}' ;;
      # Every reply 20 s late by the program's clock.
      late) fault='{"cmd":"fault","kind":"delay","ms":4000,"count":0}' ;;
      http401 | http500) fault='{"cmd":"fault","kind":"http-status","status":'"${knob#http}"',"count":0}' ;;
      busy) fault="" ;;
      *) bad "no such knob: $knob"; finish ;;
    esac
    # The command's change (member of the tool page or the settings page and
    # its value), the console's changes meanwhile: another member of the
    # same page and one of the other page.
    case "$command" in
      set)
        kiv -set mode=ondemand
        run=(-set pollingintervalinminutes=90)
        change=("$toolpage" PollingIntervalInMinutes 90 0)
        console='{"'$toolpage'":{"Verify":"noAutoVerify"},"'$settingspage'":{"StageRetryCount":7}}'
        checks=("$toolpage" Verify '"noAutoVerify"' "$settingspage" StageRetryCount 7) ;;
      importconfig)
        kiv -set mode=ondemand
        printf '[<STAGERETRYCOUNT>]\n4\n' > /var/tmp/import.dat
        run=(-importconfig /var/tmp/import.dat)
        change=("$settingspage" StageRetryCount 4 0)
        console='{"'$settingspage'":{"StageRetryDelay":30},"'$toolpage'":{"PollingIntervalInMinutes":7}}'
        checks=("$settingspage" StageRetryDelay 30 "$toolpage" PollingIntervalInMinutes 7) ;;
      stop)
        # A host other than 7.0.0, whose daemon control has a stand-in; in
        # the automatic mode the stop is recorded as "Stopped".
        fake_state '{"vmware":{"calls":{"-v":{"stdout":"VMware ESXi 6.7.0 build-17700523\n"}}}}'
        printf '#!/bin/sh\n' > /opt/kiv/bin/kivd.sh
        chmod 0755 /opt/kiv/bin/kivd.sh
        run=(-stop)
        change=("$toolpage" ServiceState '"Stopped"' 0)
        console='{"'$toolpage'":{"PollingIntervalInMinutes":7},"'$settingspage'":{"StageRetryCount":7}}'
        checks=("$toolpage" PollingIntervalInMinutes 7 "$settingspage" StageRetryCount 7) ;;
      status)
        # In the automatic mode with the service disabled every command
        # but SET, START and STOP sets the mode again: the whole tool object
        # is written, and the service state.
        same "the set-up's mode and service state" "$(page $toolpage | jq -c '[.Mode, .ServiceState]')" \
          '["autostage","Disabled"]'
        run=(-status)
        change=("$toolpage" ServiceState '"Running"' 1)
        console='{"'$toolpage'":{"PollingIntervalInMinutes":7,"Mode":"ondemand"},"'$settingspage'":{"StageRetryCount":7}}'
        checks=("$toolpage" PollingIntervalInMinutes 7 "$toolpage" Mode '"ondemand"' "$settingspage" StageRetryCount 7) ;;
      *) bad "no such command: $command"; finish ;;
    esac
    before=$(page "${change[0]}" | jq -c ".${change[1]}")
    [ "$before" != "${change[2]}" ] || bad "the processor holds ${change[1]} ${change[2]} before the command"
    if [ -n "$fault" ]; then
      control "$fault" > /dev/null
    else
      nodes true
    fi
    KIV_WRAP=/tmp/fast kiv "${run[@]}"
    control '{"cmd":"clear"}' > /dev/null
    [ -n "$fault" ] || nodes false
    status_is "${change[3]}" "${run[*]} under $knob"
    said "The configuration changes for the command will be saved once the details are provided"
    same "${change[1]} at the processor after the outage" "$(page "${change[0]}" | jq -c ".${change[1]}")" "$before"
    # The console changes other members meanwhile.
    plant "$console"
    kiv -status
    status_is 0 "-status after the outage"
    same "the kept ${change[1]}" "$(page "${change[0]}" | jq -c ".${change[1]}")" "${change[2]}"
    set -- "${checks[@]}"
    while [ $# -ge 3 ]; do
      same "the console's $2" "$(page "$1" | jq -c ".$2")" "$3"
      class=CKIVData
      [ "$1" = "$toolpage" ] || class=CKIVSettingsData
      same "the mirror's $2" "$(jq -c ".$2" "$vital/$class.json")" "$3"
      shift 3
    done
    same "the mirror's marks" "$(jq -c -s 'map([.isWriteSynced, (.unsyncedMembers // [])])' "$vital/CKIVData.json" "$vital/CKIVSettingsData.json")" \
      '[[true,[]],[true,[]]]'
    ;;
  localcopy)
    how=$2
    scenario="state_writes.localcopy.$how"
    kiv -set mode=ondemand
    # A request pending in both copies, for the stage below.
    plant '{"'$settingspage'":{"StageRetryCount":0}}'
    kiv -set baselineuri=$baseline
    status_is 0 "-set baselineuri= before"
    cp -a "$vital" /tmp/vital.kept
    case "$how" in
      readonly)
        mount --bind "$vital" "$vital" && mount -o remount,ro,bind "$vital" || bad "no read-only mount"
        reason="Read-only file system" ;;
      full)
        # A small file system filled up, the mirror's files copied in.
        mount -t tmpfs -o size=512k,mode=0700 tmpfs "$vital" || bad "no tmpfs"
        cp -a /tmp/vital.kept/. "$vital"/
        dd if=/dev/zero of="$vital/filler" bs=4096 > /dev/null 2>&1
        reason="No space left on device" ;;
      *) bad "no such case: $how"; finish ;;
    esac
    held="Zem holds the change, but the local copy in /opt/kiv/vital could not be written: $reason"
    if [ "$how" = readonly ]; then
      # The stage's first state write reaches Zem only. (A full file system
      # gains room when the stage empties the inventory: the deploy's
      # state write instead.)
      kiv -stage
      status_is 1 "-stage with the local copy $how"
      said 'Failed to write MessageID "Success" to the Settings namespace: Zem holds it, but the local copy in /opt/kiv/vital could not be written: Read-only file system'
      said "the stage was not started"
      not_said "Staging in progress..."
      request_is "the console's request after the stage" '["Pending","Success"]'
    fi
    # A new baseline: the settings and the pending request at Zem.
    replace_page "$settingspage" "$(page $settingspage | jq -c '.RequestStatus = "Idle"')"
    kiv -set baselineuri=${baseline%.iso}2.iso
    status_is 1 "-set baselineuri= with the local copy $how"
    said "$held"
    not_said "neither Zem nor the local copy took them"
    # Pending again; the message the processor holds (the stage's, read-only)
    # is not one the command changed.
    message=None
    [ "$how" = readonly ] && message=Success
    request_is "the console's request" '["Pending","'$message'"]'
    same "the console's baseline" "$(page $settingspage | jq -r .UriBaseline)" "${baseline%.iso}2.iso"
    kiv -set pollingintervalinminutes=44
    status_is 1 "-set pollingintervalinminutes= with the local copy $how"
    said "$held"
    same "the console's polling interval" "$(page $toolpage | jq -c .PollingIntervalInMinutes)" 44
    printf '[<STAGERETRYCOUNT>]\n4\n' > /var/tmp/import.dat
    kiv -importconfig /var/tmp/import.dat
    status_is 1 "-importconfig with the local copy $how"
    said "$held"
    not_said "imported successfully"
    same "the console's retry count" "$(page $settingspage | jq -c .StageRetryCount)" 4
    if [ "$how" = full ]; then
      # A staged request in both copies, the file system full again: the
      # deploy's first state write reaches Zem only.
      rm -f "$vital/filler"
      plant '{"'$settingspage'":{"RequestStatus":"Staged"}}'
      kiv -status
      same "the mirror's request" "$(mirror CKIVSettingsData .RequestStatus)" Staged
      dd if=/dev/zero of="$vital/filler" bs=4096 > /dev/null 2>&1
      kiv -deploy
      status_is 1 "-deploy with the local copy $how"
      said 'Failed to write MessageID "Success" to the Settings namespace: Zem holds it, but the local copy in /opt/kiv/vital could not be written: No space left on device'
      said "The request state Installing could not be recorded; the deploy was not started"
      request_is "the console's request after the deploy" '["Staged","Success"]'
    else
      # The stop's service state (a host other than 7.0.0, whose daemon
      # control has a stand-in).
      fake_state '{"vmware":{"calls":{"-v":{"stdout":"VMware ESXi 6.7.0 build-17700523\n"}}}}'
      printf '#!/bin/sh\n' > /opt/kiv/bin/kivd.sh
      chmod 0755 /opt/kiv/bin/kivd.sh
      kiv -stop
      status_is 1 "-stop with the local copy $how"
      said "Zem holds the service state Disabled, but the local copy in /opt/kiv/vital could not be written: $reason"
    fi
    umount "$vital" || bad "the local copy stays mounted"
    ;;
  *)
    bad "no such case: $case_name" ;;
esac
finish
