#!/usr/bin/env bash
# The queued road: -deploy over a task queue with two entries of this agent
# (one fails to install, the other carries a configuration file with a
# secret) and one of the processor's, then -deployreboot of a component that
# needs a reboot, the reboot, and the service's pass after it, which neither
# installs nor reboots again.
. "$(dirname "$0")/lib.sh"

plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":true,"BaselineUri":"None"},
        "'$settingspage'":{"EnableZemQueuedUpdates":true}}'
own_component nic 1.2.0
config_secret=Road-Secret-7
config=$(printf '{"Type":"File","FileName":"/etc/kivroad/app/app.conf","Content":"db_password=%s\\n"}' "$config_secret" | base64 -w0)
repository_entry nic '{"Name":"nic","Filename":"nic.zip","Version":"1.2.0","UpdatableBy":["RuntimeAgent"],"ExecutionParameters":"","Configuration":"'"$config"'"}'
rm -rf /etc/kivroad
own_component raid 2.0
own_component hba 3.1.0
repository_entry bios '{"Name":"bios","Filename":"bios.fwpkg","Version":"2.4","UpdatableBy":["Bmc"]}'
dependency_error="[DependencyError]\\n VIB Zorvex_bootbank_raid_2.0 requires a host acceptance level of CommunitySupported. To change the host acceptance level, use the 'esxcli software acceptance set' command.\\n Please refer to the log file for more details.\\n"
needs_reboot='Installation Result\n   Components Installed: hba_3.1.0\n   Components Removed:\n   Components Skipped:\n   Message: The update completed successfully, but the system needs to be rebooted for the changes to be effective.\n   Reboot Required: true\n'
booted=$(( $(date +%s) - 3600 ))
fake_state '{"esxcli": {"bootTime": '$booted', "install": {"raid-bundle.zip": {"stdout": "'"$dependency_error"'"},
                                                       "hba-bundle.zip": {"stdout": "'"$needs_reboot"'"}}}}'
kiv -set zemusername=$user zempassword=$password
status_is 0 "storing the credentials"

# The first run: own entries 1 and 3, the processor's entry 2 (done on its
# second read).
plant_queue '{"n":1,"UpdatableBy":["RuntimeAgent"],"Filename":"nic.zip","Component":"'$repository'/nic/"}' \
            '{"n":2,"UpdatableBy":["Bmc"],"Filename":"bios.fwpkg","Component":"'$repository'/bios/"}' \
            '{"n":3,"UpdatableBy":["RuntimeAgent"],"Filename":"raid.zip","Component":"'$repository'/raid/"}'
control '{"cmd":"merge","value":{"taskQueue":{"timelines":{"'$entries'/2/":[{"after":1,"State":"Complete","Result":{"MessageId":"Success"}}]}}}}' > /dev/null
# A local user made the default staging directory first (after a reboot
# emptied /tmp): the road goes on in the tool's own directory.
rm -rf /tmp/stagingdirectory
setpriv --reuid 65534 --regid 65534 --clear-groups mkdir /tmp/stagingdirectory
kiv -deploy
status_is 1 "-deploy with a failed own entry"
said "the staging directory is now /opt/kiv/tmp/stagingdirectory"
same "the staging directory" "$(page $toolpage | jq -r .StagingDirectory)" "/opt/kiv/tmp/stagingdirectory"
same "the user's directory" "$(stat -c %u /tmp/stagingdirectory)" "65534"
same "entry 1 (own)" "$(entry 1)" "Complete Success"
same "entry 2 (the processor's)" "$(entry 2)" "Complete Success"
same "entry 3 (own, failing)" "$(entry 3)" "Exception UpdateDependencyFailure"
same "the failing entry's log" "$(page $entries/3/ | jq -r '.ResultLog // ""' | grep -c DependencyError)" "1"
same "the mirror's outcome" "$(mirror CKIVSettingsData .MessageID)" "ZemQueuedUpdateCompleted"
same "installations of nic" "$(installs nic)" "1"
same "nic's configuration file" "$(cat /etc/kivroad/app/app.conf 2> /dev/null)" "db_password=$config_secret"
same "the modes of the configuration file and its new folders" \
  "$(stat -c '%a' /etc/kivroad /etc/kivroad/app /etc/kivroad/app/app.conf 2> /dev/null | tr '\n' ' ')" "755 755 644 "
# The record of the component is logged with its configuration masked.
same "logs holding nic's configuration" "$(cat "$logs"/*.log | sed 's/^  //' | tr -d '\n' | grep -cF -e "$config" -e "$config_secret")" "0"
same "reboots" "$(reboots)" "0"
status_after 3

# The second run: a component that needs a reboot, ordered by -deployreboot.
plant_queue '{"n":4,"UpdatableBy":["RuntimeAgent"],"Filename":"hba.zip","Component":"'$repository'/hba/"}'
plant '{"'$settingspage'":{"RebootOptions":{"Action":"IfNeeded","DelaySeconds":60,"RebootMessage":"Bye"}}}'
kiv -deployreboot
status_is 0 "-deployreboot"
same "entry 4" "$(entry 4)" "Complete SystemResetRequired"
same "reboots ordered" "$(reboots)" "1"
same "the mirror's outcome" "$(mirror CKIVSettingsData .MessageID)" "ZemQueuedUpdateRebootRequired"
[ "$(page $toolpage | jq -r .LastBootUptime)" != "None" ] || bad "the boot moment was not recorded at the console"
status_after 1

# The reboot: the host is up again since now. The service's first pass after
# it (in autodeployreboot) finds the reset done.
fake_state '{"esxcli": {"bootTime": '$(date +%s)'}}'
kiv -set mode=autodeployreboot
status_is 0 "-set mode=autodeployreboot"
service_start faketime -f '+0 x20'
service_first_pass 90 || bad "the service's pass did not end"
service_log | grep -o 'Mode of update is detected as [0-9]*\.' | head -1
same "reboots after the pass" "$(reboots)" "1"
same "installations of hba after the pass" "$(installs hba)" "1"
same "entry 4 after the pass" "$(entry 4)" "Complete SystemResetRequired"
same "the mirror's outcome after the pass" "$(mirror CKIVSettingsData .MessageID)" "ZemQueuedUpdateCompleted"
service_stop 30 || bad "the service did not stop"
status_after 1
said "VersionInZemTaskQueue...................: 3.1.0"
no_password "$config_secret"
finish
