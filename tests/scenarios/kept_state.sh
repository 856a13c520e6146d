#!/usr/bin/env bash
# What the tool keeps with the processor when the processor loses its pages
# or answers a read with errors (the first argument names the case):
#   lost COMMAND  the provider and the tool's pages removed at the processor
#             (a processor reset, another party deleting the provider) after
#             the settings were set: the next COMMAND (status, set of another
#             key, a pass of the service) registers the tool again from the
#             local copy, and both copies keep the values;
#   regread   the registration's read of a page the processor holds answers
#             500: nothing is registered or written over that page;
#   stalesync in the installed defaults (every command but -set, -start and
#             -stop writes the whole tool object) a -status whose reads of
#             the tool page fail sends only the members it changed: the
#             console's newer values of the others stay;
#   stalecopy the local copy read-only: a second -set sends only its own
#             member, so the first one's value, which only the processor
#             holds, stays; a third one back to the values the stale copy
#             holds sends them, as they differ from the processor's; with
#             the copy writable again only what changed is sent;
#   passread  a pass of the service whose read of the tool page fails leaves
#             the local copy as it was;
#   consoleset a value kept through an outage that replaces the one the
#             console set meanwhile is said once and logged as a warning;
#             one the console did not touch is not;
#   unwritten -status with a local copy that cannot be written says so after
#             the report;
#   serversettings -status serversettings shows the console's request as its
#             own reload read it;
#   listedbad an "unsyncedMembers" that is not a list of names keeps the
#             whole namespace for the next synchronisation;
#   unreadmode -status whose read of the security mode fails (the processor's
#             status replies fail, its Redfish service answers) shows no
#             security mode, and the certificate login it read;
#   silentafter -status whose processor goes silent once the tool's pages
#             were read says so, with the last known values, and exits 1,
#             and shows neither the security mode nor the certificate login;
#   emptypage WHAT the processor answers the tool's pages (service: a pass
#             of the service after a -set) or the inventory (status: a
#             -status) with an empty reply, as a page not written yet: the
#             page written back is the local copy's, not the cached one
#             (the pass's previous page, or none), so both copies keep the
#             values;
#   setmissing KNOB a -set whose processor answers its settings page 404
#             (its reads, then its write's first tries) registers the
#             pages again and says no failure; 500 throughout prints the
#             failure text and keeps the value.
. "$(dirname "$0")/lib.sh"
case_name=$1
scenario="kept_state.$case_name"
baseline=https://depot.example/bundles/bundle.iso

# The service started under a clock SPEED times as fast, its first pass
# done; passes counts its passes so far.
service_passing() {
  service_start faketime -f "+0 x$1"
  service_first_pass 90 || bad "no first pass of the service"
}
passes() { service_log | grep -c 'Mode of update is detected as'; }
not_said() {
  printf '%s\n' "$out" | grep -qF -- "$1" && bad "the output holds: $1"
  return 0
}
# Every reply to one method and page answered with a status, COUNT times
# (0: every one).
answer_with() {
  control '{"cmd":"set","path":"redfish.answers","value":[{"method":"'"$1"'","uri":"'"$2"'","status":'"$3"',"count":'"$4"'}]}' > /dev/null
}
# The command's first read of the tool page (its provider type) answered as
# the processor would; the next read (three tries), or with "all" every later
# one, answered 500.
second_read_fails() {
  local kind first
  kind=$(control '{"cmd":"get","path":"redfish.resources"}' |
    jq -r '[.[] | objects | (.Resources // [])[]? | objects | select((.href // "") | ascii_downcase | endswith("/qvkiv/")) | .Type] | first')
  first=$(page $toolpage | jq -c --arg t "$kind" '. + {"@odata.type": $t}')
  control "$(jq -cn --arg u "$toolpage" --argjson b "$first" --argjson n "$([ "${1:-}" = all ] && echo 0 || echo 3)" \
    '{cmd: "set", path: "redfish.answers", value: [{method: "GET", uri: $u, status: 200, body: $b, count: 1},
                                                 {method: "GET", uri: $u, status: 500, count: $n}]}')" > /dev/null
}
# The members of each PATCH of the tool page so far, one JSON list a line
# (every command's LastOperationTime left out).
tool_patches() {
  jq -c --arg u "$toolpage" 'select(.event == "redfish" and .method == "PATCH" and (.uri | ascii_downcase) == $u)
    | .body | keys - ["LastOperationTime"] | select(length > 0)' "$MPSIM_JOURNAL"
}
answer_all() {
  control '{"cmd":"set","path":"redfish.answers","value":[]}' > /dev/null
}
# The providers that serve the tool's pages and the pages themselves
# removed at the processor.
lose_pages() {
  local resources
  resources=$(control '{"cmd":"get","path":"redfish.resources"}')
  resources=$(jq -c '
    ([to_entries[] | select(.value | type == "object" and any((.Resources // [])[]?; (.href // "") | ascii_downcase | endswith("/qvkiv/"))) | .key | ascii_downcase]) as $gone
    | with_entries(select((.key | ascii_downcase) as $k | ($k | startswith("/redfish/v1/systems/1/qvkiv/") | not) and ($gone | index($k) | not)))
    | .["/redfish/v1/Providers/"].Members |= map(select(."@odata.id" | ascii_downcase | IN($gone[]) | not))
    | .["/redfish/v1/Providers/"]."Members@odata.count" = (.["/redfish/v1/Providers/"].Members | length)' <<< "$resources")
  control "$(jq -cn --argjson v "$resources" '{cmd: "set", path: "redfish.resources", value: $v}')" > /dev/null
  same "the tool page after the loss" "$(page $toolpage)" null
}
# The values both copies must hold: the tool page's and the settings page's
# members as one JSON text.
values() {
  printf '%s %s' "$(jq -c '[.PollingIntervalInMinutes, .Mode, .StagingDirectory, .Verify]' <<< "$1")" \
    "$(jq -c '[.StageRetryCount, .UriBaseline, .RequestStatus]' <<< "$2")"
}
both_hold() {
  same "$1: the console's values" "$(values "$(page $toolpage)" "$(page $settingspage)")" "$2"
  same "$1: the local copy's values" "$(values "$(cat "$vital/CKIVData.json")" "$(cat "$vital/CKIVSettingsData.json")")" "$2"
}

plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"BaselineUri":"None"}}'
kiv -set zemusername=$user zempassword=$password
status_is 0 "the set-up"

case "$case_name" in
  lost)
    command=$2
    scenario="kept_state.lost.$command"
    mkdir -p /var/tmp/kivstage
    kiv -set pollingintervalinminutes=45 stageretrycount=3 baselineuri=$baseline mode=ondemand \
      stagingdirectory=/var/tmp/kivstage
    status_is 0 "-set of the values"
    # A value of the tool's own (the verification's), taken into the local
    # copy by the next command.
    plant '{"'$toolpage'":{"Verify":"noAutoVerify"}}'
    kiv -status
    wanted='[45,"ondemand","/var/tmp/kivstage","noAutoVerify"] [3,"'$baseline'","Pending"]'
    both_hold "before the loss" "$wanted"
    lose_pages
    case "$command" in
      status)
        kiv -status
        status_is 0 "-status after the loss" ;;
      set)
        kiv -set savelogs=true
        status_is 0 "-set savelogs=true after the loss"
        same "the console's SaveLogs" "$(page $settingspage | jq -c .SaveLogs)" true ;;
      service)
        service_passing 60
        service_stop 30 || bad "the service did not stop" ;;
      *) bad "no such command: $command"; finish ;;
    esac
    both_hold "after the loss and $command" "$wanted"
    grep -qF "seeded from the local copy" "$logs"/*.log || bad "the seeding is not logged"
    ;;
  regread)
    # Offline in the settings: every command registers at its start.
    plant '{"'$settingspage'":{"OperationMode":"Offline"},"'$toolpage'":{"PollingIntervalInMinutes":45}}'
    kiv -status
    status_is 0 "-status in the offline operation mode"
    same "the interval in both copies" "$(page $toolpage | jq -c .PollingIntervalInMinutes)$(mirror CKIVData .PollingIntervalInMinutes)" 4545
    # The registration's read of the tool page: three tries, each answered
    # 500.
    second_read_fails
    kiv -status
    answer_all
    same "the console's interval after the failed read" "$(page $toolpage | jq -c .PollingIntervalInMinutes)" 45
    same "the local interval after the failed read" "$(mirror CKIVData .PollingIntervalInMinutes)" 45
    grep -qF "could not be read from Zem (18); nothing is registered" "$logs"/*.log ||
      bad "the refused registration is not logged"
    ;;
  stalesync)
    same "the installed mode and service state" "$(page $toolpage | jq -c '[.Mode, .ServiceState]')" \
      '["autostage","Disabled"]'
    # The command's first read finds the page as it was; the console then
    # changes two members, the synchronisation's reads of the tool page
    # fail, and the command's write after them reaches the processor.
    second_read_fails all
    plant '{"'$toolpage'":{"PollingIntervalInMinutes":7,"Verify":"noAutoVerify"}}'
    kiv -status
    answer_all
    same "the console's values after -status" "$(page $toolpage | jq -c '[.PollingIntervalInMinutes, .Verify]')" \
      '[7,"noAutoVerify"]'
    kiv -status
    status_is 0 "-status after"
    same "the local values after the next -status" "$(jq -c '[.PollingIntervalInMinutes, .Verify]' "$vital/CKIVData.json")" \
      '[7,"noAutoVerify"]'
    ;;
  stalecopy)
    kiv -set mode=ondemand
    mount --bind "$vital" "$vital" && mount -o remount,ro,bind "$vital" || bad "no read-only mount"
    kiv -set pollingintervalinminutes=44
    status_is 1 "-set pollingintervalinminutes= with the local copy read-only"
    kiv -set mode=autodeploy
    status_is 1 "-set mode= with the local copy read-only"
    said "Zem holds the change, but the local copy in /opt/kiv/vital could not be written: Read-only file system"
    same "the console's values" "$(page $toolpage | jq -c '[.PollingIntervalInMinutes, .Mode]')" '[44,"autodeploy"]'
    # Back to the values the stale copy still holds: they differ from the
    # processor's and are sent.
    kiv -set pollingintervalinminutes=5 mode=ondemand
    status_is 1 "-set of the stale copy's values with the local copy read-only"
    same "the console's values after them" "$(page $toolpage | jq -c '[.PollingIntervalInMinutes, .Mode]')" '[5,"ondemand"]'
    umount "$vital" || bad "the local copy stays mounted"
    sent=$(tool_patches | wc -l)
    kiv -set pollingintervalinminutes=44
    status_is 0 "-set pollingintervalinminutes= with the local copy writable again"
    same "both copies' interval" "$(page $toolpage | jq -c .PollingIntervalInMinutes)$(mirror CKIVData .PollingIntervalInMinutes)" 4444
    same "the members the writable -set sent" "$(tool_patches | tail -n +$((sent + 1)))" '["PollingIntervalInMinutes"]'
    # A value both copies hold already: nothing is sent.
    sent=$(tool_patches | wc -l)
    kiv -set pollingintervalinminutes=44
    status_is 0 "-set of the value both copies hold"
    same "the tool page's PATCHes after it" "$(tool_patches | wc -l)" "$sent"
    ;;
  passread)
    kiv -set mode=ondemand pollingintervalinminutes=2
    service_passing 30
    mkdir -p /var/tmp/kivstage
    kiv -set stagingdirectory=/var/tmp/kivstage
    status_is 0 "-set stagingdirectory= between two passes"
    # Every read of the tool page fails during the next pass.
    answer_with GET "$toolpage" 500 0
    now=$(passes)
    if ! wait_for '[ "$(passes)" -gt "$now" ]' 90; then
      bad "no next pass"
      service_log | tail -n 60 >&2
    fi
    answer_all
    service_stop 30 || bad "the service did not stop"
    same "the local staging directory after the pass" "$(mirror CKIVData .StagingDirectory)" /var/tmp/kivstage
    ;;
  consoleset)
    printf '#!/bin/sh\nexec faketime -f "+0 x5" "$@"\n' > /tmp/fast
    chmod 0755 /tmp/fast
    kiv -set mode=ondemand
    kept_through_outage() {
      control '{"cmd":"fault","kind":"http-status","status":500,"count":0}' > /dev/null
      KIV_WRAP=/tmp/fast kiv -set pollingintervalinminutes=$1
      control '{"cmd":"clear"}' > /dev/null
      status_is 0 "-set pollingintervalinminutes=$1 during the outage"
    }
    line="Values this tool set while Zem could not be reached replaced the ones the console set meanwhile:"
    # The console sets the same member meanwhile: the kept value wins, and
    # that is said once, with both values, and logged as a warning.
    kept_through_outage 90
    plant '{"'$toolpage'":{"PollingIntervalInMinutes":7}}'
    kiv -status
    status_is 0 "-status after the outage"
    said "$line PollingIntervalInMinutes 90 (the console set 7)"
    same "the lines that say so" "$(printf '%s\n' "$out" | grep -cF "$line")" 1
    # The log wraps long records.
    grep -h -A4 '\[WARN\].*Values this tool set' "$logs"/kiv_*.log | sed 's/^  //' | tr -d '\n' |
      grep -qF "PollingIntervalInMinutes 90 (the console set 7)" || bad "no warning in the log"
    same "the console's interval" "$(page $toolpage | jq -c .PollingIntervalInMinutes)" 90
    # The console changes another member only: nothing to say.
    kept_through_outage 60
    plant '{"'$toolpage'":{"Verify":"noAutoVerify"}}'
    kiv -status
    not_said "$line"
    same "the console's values" "$(page $toolpage | jq -c '[.PollingIntervalInMinutes, .Verify]')" '[60,"noAutoVerify"]'
    ;;
  unwritten)
    kiv -set mode=ondemand
    kiv -status
    not_said "could not be written"
    mount --bind "$vital" "$vital" && mount -o remount,ro,bind "$vital" || bad "no read-only mount"
    kiv -set pollingintervalinminutes=44
    status_is 1 "-set pollingintervalinminutes= with the local copy read-only"
    plant '{"'$toolpage'":{"Mode":"autodeploy"}}'
    kiv -status
    status_is 0 "-status with the local copy read-only"
    printf '%s\n' "$out" | tail -n 1 | grep -qxF "The local copy in /opt/kiv/vital could not be written: Read-only file system; the values shown may be older than Zem's." ||
      bad "-status does not end with the local copy's failure"
    umount "$vital" || bad "the local copy stays mounted"
    ;;
  serversettings)
    kiv -status serversettings
    said "Deploy:Uninitialized"
    # The console's request moves on; the local copy has not seen it.
    plant '{"'$consolepage'":{"InstallState":{"State":"Pending"}}}'
    kiv -status serversettings
    status_is 0 "-status serversettings with the console's request pending"
    said "Deploy:Pending"
    ;;
  listedbad)
    kiv -set mode=ondemand
    # A hand edit: the interval changed and its listing not a list.
    jq -c '.PollingIntervalInMinutes = 33 | .isWriteSynced = false | .unsyncedMembers = "PollingIntervalInMinutes"' \
      "$vital/CKIVData.json" > /tmp/edit && cat /tmp/edit > "$vital/CKIVData.json"
    kiv -status
    status_is 0 "-status after the edit"
    same "the console's interval" "$(page $toolpage | jq -c .PollingIntervalInMinutes)" 33
    same "the local marks" "$(mirror CKIVData '[.isWriteSynced, (.unsyncedMembers // [])]' | jq -c .)" '[true,[]]'
    ;;
  unreadmode)
    kiv -set mode=ondemand
    kiv -status
    said "Zem Security Mode"
    # The processor's status replies fail once the task queue was read,
    # before the report reads the mode.
    control '{"cmd":"fault","kind":"error","command":2,"count":0,"when":"updatetaskqueue"}' > /dev/null
    kiv -status
    control '{"cmd":"clear"}' > /dev/null
    said "Mode of Operation"
    not_said "Zem Security Mode"
    # The certificate login was read (its own page): it is shown.
    said "Zem CAC Smartcard Authentication........: Off"
    said "Zem CAC Strict Mode.....................: Off"
    ;;
  silentafter)
    kiv -set mode=ondemand
    # The program's clock five times as fast: the silent processor's bound
    # passes sooner.
    printf '#!/bin/sh\nexec faketime -f "+0 x5" "$@"\n' > /tmp/fast
    chmod 0755 /tmp/fast
    # Silence from the first request after the settings page was read: the
    # inventory, the task queue and the update mode stay unread.
    control '{"cmd":"fault","kind":"drop","count":0,"when":"GET '$settingspage'"}' > /dev/null
    KIV_WRAP=/tmp/fast kiv -status
    control '{"cmd":"clear"}' > /dev/null
    status_is 1 "-status with the processor silent after the tool's pages"
    said "The configuration changes for the command will be saved once the details are provided"
    said "Zem could not be read: the values below are the last known ones, not the current ones."
    said "Mode of Operation"
    not_said "Zem Security Mode"
    not_said "Zem CAC"
    ;;
  emptypage)
    what=$2
    scenario="kept_state.emptypage.$what"
    # Every GET of the pages answered 204 (an empty reply).
    empty_pages() {
      control "$(jq -cn --args '{cmd: "set", path: "redfish.answers",
        value: [$ARGS.positional[] | {method: "GET", uri: ., status: 204, count: 0}]}' "$@")" > /dev/null
    }
    case "$what" in
      service)
        # Passes half a minute apart: none between the -set and the next.
        kiv -set mode=ondemand pollingintervalinminutes=30
        service_passing 60
        mkdir -p /var/tmp/kivstage
        now=$(passes)
        kiv -set stagingdirectory=/var/tmp/kivstage stageretrycount=3
        status_is 0 "-set between two passes"
        wanted='[30,"ondemand","/var/tmp/kivstage","autoVerify"] [3,"None","Idle"]'
        both_hold "after the -set" "$wanted"
        empty_pages "$toolpage" "$settingspage"
        wait_for '[ "$(passes)" -gt "$now" ]' 90 || bad "no next pass"
        answer_all
        now=$(passes)
        wait_for '[ "$(passes)" -gt "$now" ]' 90 || bad "no pass after the empty replies"
        service_stop 30 || bad "the service did not stop"
        both_hold "after the passes" "$wanted"
        grep -qF "Zem holds no valid page for CKIVData; seeded from the local copy" "$logs"/*.log ||
          bad "the seeding is not logged"
        ;;
      status)
        inventory=/redfish/v1/systems/1/qvkiv/systeminventory/
        components='[{"Name":"nic one","Version":"1.0"}]'
        plant '{"'$inventory'":{"ComponentInventory":'"$components"',"ComponentCount":1}}'
        kiv -status
        same "the local inventory" "$(mirror CSystemInventory .ComponentInventory | jq -cS .)" "$components"
        empty_pages "$inventory"
        kiv -status
        answer_all
        status_is 0 "-status with the inventory answered empty"
        same "the console's inventory after" "$(page $inventory | jq -cS .ComponentInventory)" "$components"
        same "the local inventory after" "$(mirror CSystemInventory .ComponentInventory | jq -cS .)" "$components"
        ;;
      *) bad "no such page: $what" ;;
    esac
    ;;
  setmissing)
    knob=$2
    scenario="kept_state.setmissing.$knob"
    kiv -set mode=ondemand
    kiv -status
    # The settings page's reads (three tries) and the write's first three
    # tries answered so; 500 every one.
    [ "$knob" = 404 ] && reads=3 writes=3 || reads=0 writes=0
    control '{"cmd":"set","path":"redfish.answers","value":[{"method":"GET","uri":"'$settingspage'","status":'"$knob"',"count":'$reads'},
      {"method":"PATCH","uri":"'$settingspage'","status":'"$knob"',"count":'$writes'}]}' > /dev/null
    kiv -set stageretrycount=4
    answer_all
    status_is 0 "-set stageretrycount=4 with the settings page answered $knob"
    said "Set StageRetryCount: 4"
    text="The configuration changes for the command will be saved once the details are provided"
    if [ "$knob" = 404 ]; then
      not_said "$text"
      same "the console's StageRetryCount" "$(page $settingspage | jq -c .StageRetryCount)" 4
    else
      said "$text"
    fi
    ;;
  *)
    bad "no such case: $case_name" ;;
esac
finish
