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
#             manager keeps its "Installing" from the settling of others.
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
    # update manager (here a copy of sleep under the update manager's
    # program name) of the "Installing" its tool's process left. A command
    # between the update manager's end and the finish's next look leaves
    # that "Installing" alone: the finish holds the owner lock from its
    # start. Its clock ten times as slow keeps it waiting.
    mkdir -p /tmp/kivloq && cp /bin/sleep /tmp/kivloq/loq_bin_x64
    /tmp/kivloq/loq_bin_x64 300 &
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
  *)
    bad "no such case: $case_name" ;;
esac
finish
