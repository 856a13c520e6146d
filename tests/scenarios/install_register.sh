#!/usr/bin/env bash
# Fresh install and register: on an empty install against a processor in
# High Security (a login needs the stored credentials) the credentials are
# stored, the tool registers as the host's service and its provider at the
# processor, the service's first pass fills the console's pages and the
# mirror, and stop and deregister take both back. Lifecycle commands run
# under faketime (their fixed waits shrink; the service inherits it).
# With the argument status-first, a -status before the credentials (it
# cannot log in) comes first, as a user's first look does.
. "$(dirname "$0")/lib.sh"
first=${1:-}

control '{"cmd":"set","path":"processor.securityState","value":4}' > /dev/null
plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":false,"BaselineUri":"None"},
        "'$queue'":{"Members":[],"Members@odata.count":0}}'
fake_state '{"vmware": {"calls": {"-v": {"stdout": "VMware ESXi 6.7.0 build-17700523\n"}}},
             "esxcli": {"daemon": {"start": {"service": true}}}}'
printf '#!/bin/sh\n' > /opt/kiv/bin/kivd.sh
chmod 0755 /opt/kiv/bin/kivd.sh
export KIV_WRAP="faketime -f +0x20"

if [ "$first" = status-first ]; then
  scenario=install_register.status_first
  kiv -status
fi

kiv -set zemusername=$user zempassword=$password
status_is 0 "storing the credentials"
said "Successfully saved Zem credentials."

kiv -register
status_is 0 "-register"
said "Registration successful"
! printf '%s\n' "$out" | grep -qF "Zem could not be reached" || bad "-register said Zem was not reached"
wait_for '[ -s "$pidfile" ]' 30 || bad "no pid file after -register"
wait_for service_passed 60 || bad "the service's first pass did not end"
service=$(cat "$pidfile" 2> /dev/null)
kill -0 "$service" 2> /dev/null || bad "the service named by the pid file is not running"
same "providers at the processor" "$(page /redfish/v1/Providers/ | jq -c '[.Members[]."@odata.id"]')" \
  '["/redfish/v1/Providers/1/"]'
same "the provider" "$(page /redfish/v1/Providers/1/ | jq -r '.ProviderId')" "KIV-PROVIDER"
same "provider POSTs of the road" \
  "$(jq -r 'select(.event == "redfish" and .method == "POST" and (.uri | ascii_downcase) == "/redfish/v1/providers/") | .uri' "$MPSIM_JOURNAL" | wc -l)" 1
same "the console's ServiceState" "$(page $toolpage | jq -r .ServiceState)" "Running"
same "the console's Mode" "$(page $toolpage | jq -r .Mode)" "autostage"
same "the mirror's Mode" "$(mirror CKIVData .Mode)" "autostage"
same "the mirror in step with the processor" "$(mirror CKIVData .isWriteSynced)" "true"
# The channel's logins of this road sent the stored user (the journal masks
# the password) and none was refused.
logins=$(jq -r 'select(.operation == "login") | .user' "$MPSIM_JOURNAL" | sort | uniq -c | awk '{ print $2 }' | tr '\n' ' ')
same "users that logged in" "$logins" "$user "
[ "$(jq -r 'select(.event == "redfish" and .status == 401) | .uri' "$MPSIM_JOURNAL" | wc -l)" -eq 0 ] ||
  bad "a request was refused for its credentials"

status_after

kiv -stop
status_is 0 "-stop"
wait_for '! kill -0 "$service" 2> /dev/null' 30 || bad "the service still runs after -stop"
[ ! -e "$pidfile" ] || bad "the pid file is left after -stop"
same "the console's ServiceState after -stop" "$(page $toolpage | jq -r .ServiceState)" "Stopped"

kiv -deregister
status_is 0 "-deregister"
same "providers after -deregister" "$(page /redfish/v1/Providers/ | jq -c '.Members | length')" "0"

no_password_extra=$KIV_FAKE_DIR/service.out
grep -qF -- "$password" "$no_password_extra" 2> /dev/null && bad "the service's output holds the password"
finish
