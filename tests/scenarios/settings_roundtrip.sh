#!/usr/bin/env bash
# Settings carried between two servers: set on the first, exported, the
# first server's state and processor replaced by fresh ones (a second
# server), imported there, and exported again: the two files agree, and the
# second server's console pages and mirror hold the values. A value out of
# range and a missing file are refused with exit status 1. (A baseline is
# no setting the file carries.) A self-update's backup keeps the staging
# directory an older installation set, files and all; a user's file naming
# a directory that holds files applies nothing.
. "$(dirname "$0")/lib.sh"

fresh_console() {
  plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":false,"BaselineUri":"None"},
          "'$queue'":{"Members":[],"Members@odata.count":0}}'
}
# The values carried, as the console and the mirror show them.
carried() {
  printf 'console: %s %s\n' "$(page $toolpage | jq -c '{Mode, PollingIntervalInMinutes}')" \
    "$(page $settingspage | jq -c '{StageRetryCount, RebootOptions: (.RebootOptions | {Action, DelaySeconds})}')"
  printf 'mirror: %s %s\n' "$(jq -c '{Mode, PollingIntervalInMinutes}' $vital/CKIVData.json)" \
    "$(jq -c '{StageRetryCount, RebootOptions: (.RebootOptions | {Action, DelaySeconds})}' $vital/CKIVSettingsData.json)"
}

# The first server.
fresh_console
kiv -set zemusername=$user zempassword=$password
status_is 0 "storing the credentials"
kiv -set mode=autodeploy pollingintervalinminutes=30 stageretrycount=4 action=Always rebootdelay=120 \
  baselineuri=https://depot.example/bundles/baseline.iso
status_is 0 "-set of five settings"
kiv -set stageretrycount=11
status_is 1 "-set of a value out of range"
same "the retry count after a refused value" "$(page $settingspage | jq -r .StageRetryCount)" "4"
first=$(carried)
printf '%s\n' "$first"
kiv -exportconfig FILENAME=/var/tmp/first.dat
status_is 0 "-exportconfig on the first server"
[ -s /var/tmp/first.dat ] || bad "no file exported"
said "Exported to /var/tmp/first.dat successfully"
grep -qF -- "$password" /var/tmp/first.dat && bad "the exported file holds the processor's password"
status_after

# The second server: a fresh processor and a fresh install.
kill "$MPSIM_PID" && wait "$MPSIM_PID" 2> /dev/null
rm -rf "${vital:?}"/* "${logs:?}"/*
. "$(dirname "$0")/../sandbox/with/mpsim"
fresh_console
kiv -importconfig /var/tmp/missing.dat
status_is 1 "-importconfig of a missing file"
kiv -importconfig /var/tmp/first.dat
status_is 0 "-importconfig on the second server"
second=$(carried)
printf '%s\n' "$second"
same "what the second server holds" "$second" "$first"
kiv -exportconfig FILENAME=/var/tmp/second.dat
status_is 0 "-exportconfig on the second server"
diff /var/tmp/first.dat /var/tmp/second.dat || bad "the second server's export differs from the first's"
status_after
said "Polling Interval In Minutes.............: 30"

rm -rf /var/stage /var/stage2 && mkdir -m 700 /var/stage /var/stage2 && echo staged > /var/stage/component.zip &&
  cp /var/stage/component.zip /var/stage2/ || bad "no staging directories"
printf '[<STAGINGDIRECTORY>]\n/var/stage2\n[<POLLINGINTERVALINMINUTES>]\n9\n' > /var/tmp/user.dat
kiv -importconfig /var/tmp/user.dat
status_is 1 "-importconfig of a user's file naming a directory that holds files"
said "Failed to set StagingDirectory: Target directory is not empty"
same "the polling interval after the refused import" "$(mirror CKIVData .PollingIntervalInMinutes)" 30
printf '[<ISSELFUPDATE>]\ntrue\n[<STAGINGDIRECTORY>]\n/var/stage\n[<POLLINGINTERVALINMINUTES>]\n9\n' > /var/tmp/backup.dat
kiv -importconfig /var/tmp/backup.dat --silent
status_is 0 "-importconfig of a self-update's backup"
same "the staging directory after the self-update's import" "$(mirror CKIVData .StagingDirectory)" /var/stage
same "the polling interval after the self-update's import" "$(mirror CKIVData .PollingIntervalInMinutes)" 9
same "the staged file" "$(cat /var/stage/component.zip)" staged
grep -qx /var/stage $vital/stagingdirectories || bad "/var/stage is not recorded as the tool's"
rm -rf /var/stage /var/stage2
finish
