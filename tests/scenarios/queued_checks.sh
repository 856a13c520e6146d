#!/usr/bin/env bash
# What the queued road checks of the processor's word before it acts: an
# entry's address that would break the request line, configuration paths
# through links, a repository file longer than the repository states, and a
# staging directory the tool did not make. Each refused entry fails alone
# and the walk goes on with the next ones.
. "$(dirname "$0")/lib.sh"

plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":true,"BaselineUri":"None"},
        "'$settingspage'":{"EnableZemQueuedUpdates":true}}'
kiv -set zemusername=$user zempassword=$password
status_is 0 "storing the credentials"

# An own component whose configuration file is FILE.
configured() {
  local config
  config=$(printf '{"Type":"File","FileName":"%s","Content":"checked=1\\n"}' "$2" | base64 -w0)
  control '{"cmd":"merge","value":{"repository":{"files":{"'$1'.zip":{"hex":"'"$(archive_hex "$1")"'"}}}}}' > /dev/null
  repository_entry "$1" '{"Name":"'$1'","Filename":"'$1'.zip","Version":"1.0","UpdatableBy":["RuntimeAgent"],"ExecutionParameters":"","Configuration":"'"$config"'"}'
}
result_log() {
  page "$entries/$1/" | jq -r '.ResultLog // ""'
}

# 1. An entry whose address carries a line break and a header: refused before
# any request, named on the console; the next entry is carried out. No
# request the simulator saw holds the header.
own_component first 1.0
injected="$entries/1/"$'\r\n'"X-Injected: yes"
plant_queue '{"n":2,"UpdatableBy":["RuntimeAgent"],"Filename":"first.zip","Component":"'$repository'/first/"}'
plant "$(jq -cn --arg q "$queue" --arg bad "$injected" --arg good "$entries/2/" \
  '{($q): {"Members": [{"@odata.id": $bad}, {"@odata.id": $good}], "Members@odata.count": 2}}')"
kiv -deploy
status_is 1 "-deploy with a refused entry"
said "is refused: its address holds characters a request cannot carry"
same "the entry after the refused one" "$(entry 2)" "Complete Success"
same "requests carrying the injected header" \
  "$(jq -c 'select(.event == "redfish") | .headerOrder // [] | map(ascii_downcase) | select(index("x-injected"))' "$MPSIM_JOURNAL" | wc -l)" 0
same "requests to the injected address" \
  "$(jq -r 'select(.event == "redfish") | .uri' "$MPSIM_JOURNAL" | grep -c 'X-Injected')" 0

# 2. Configuration paths through links: root's system link /var/run -> /run
# is taken; a link owned by user 65534, and root's link in a folder others
# can write, are refused, each entry ends UpdateFailed with the reason and
# the walk goes on to the last entry.
rm -rf /run/kivcheck /etc/kivlinks /etc/kivtarget /tmp/kivlinkdir
mkdir -p /etc/kivlinks /etc/kivtarget /tmp/kivlinkdir
chmod 0777 /tmp/kivlinkdir
ln -s /etc/kivtarget /etc/kivlinks/users
chown -h 65534:65534 /etc/kivlinks/users
ln -s /etc/kivtarget /tmp/kivlinkdir/roots
configured system /var/run/kivcheck/app.conf
configured userlink /etc/kivlinks/users/app.conf
configured openfolder /tmp/kivlinkdir/roots/app.conf
own_component last 1.0
plant_queue '{"n":3,"UpdatableBy":["RuntimeAgent"],"Filename":"system.zip","Component":"'$repository'/system/"}' \
            '{"n":4,"UpdatableBy":["RuntimeAgent"],"Filename":"userlink.zip","Component":"'$repository'/userlink/"}' \
            '{"n":5,"UpdatableBy":["RuntimeAgent"],"Filename":"openfolder.zip","Component":"'$repository'/openfolder/"}' \
            '{"n":6,"UpdatableBy":["RuntimeAgent"],"Filename":"last.zip","Component":"'$repository'/last/"}'
kiv -deploy
status_is 1 "-deploy with refused configuration paths"
same "the entry through /var/run" "$(entry 3)" "Complete Success"
same "its configuration file" "$(cat /run/kivcheck/app.conf 2> /dev/null)" "checked=1"
same "the entry through a user's link" "$(entry 4)" "Exception UpdateFailed"
same "its reason" "$(result_log 4)" \
  "Component configuration file /etc/kivlinks/users/app.conf is refused: the link /etc/kivlinks/users is owned by user 65534"
same "the entry through a link in an open folder" "$(entry 5)" "Exception UpdateFailed"
same "its reason" "$(result_log 5)" \
  "Component configuration file /tmp/kivlinkdir/roots/app.conf is refused: the link /tmp/kivlinkdir/roots lies in a folder that others can write"
same "what the refused links reached" "$(ls -A /etc/kivtarget)" ""
same "the last entry" "$(entry 6)" "Complete Success"
same "installations of the refused components" "$(( $(installs userlink) + $(installs openfolder) ))" 0
rm -rf /run/kivcheck /etc/kivlinks /etc/kivtarget /tmp/kivlinkdir

# 3. A repository file longer than the repository states: the download stops
# at the stated size, and nothing of it stays in the staging directory.
control '{"cmd":"merge","value":{"repository":{"files":{"long.zip":{"size":20000}}}}}' > /dev/null
repository_entry long '{"Name":"long","Filename":"long.zip","Version":"1.0","UpdatableBy":["RuntimeAgent"],"ExecutionParameters":"","SizeBytes":3000}'
plant_queue '{"n":7,"UpdatableBy":["RuntimeAgent"],"Filename":"long.zip","Component":"'$repository'/long/"}'
kiv -deploy
status_is 1 "-deploy of a component longer than stated"
same "the entry" "$(entry 7)" "Exception UpdateRepositoryUnavailable"
cat "$logs"/kiv_*.log | sed 's/^  //' | tr -d '\n' | grep -qF "Downloading component long.zip is stopped: the repository sends more than 3000 bytes, the size it states" ||
  bad "the log does not say the download was stopped at the stated size"
staging=$(page $toolpage | jq -r .StagingDirectory)
same "the download left behind" "$(ls -A "$staging" 2> /dev/null | grep -c long)" 0

# 4. The processor names an existing empty directory of root's (0755) that
# the tool did not make: it is left as it is, its mode and contents
# unchanged, and staging moves into the tool's own directory.
rm -rf /srv/kivstage /srv/kivnew
mkdir -m 0755 -p /srv/kivstage
plant '{"'$toolpage'":{"StagingDirectory":"/srv/kivstage"}}'
own_component again 1.0
plant_queue '{"n":8,"UpdatableBy":["RuntimeAgent"],"Filename":"again.zip","Component":"'$repository'/again/"}'
kiv -deploy
status_is 0 "-deploy with a staging directory the tool did not make"
said "Staging directory /srv/kivstage was not made by this tool and is not used; the staging directory is now /opt/kiv/tmp/stagingdirectory"
same "the entry" "$(entry 8)" "Complete Success"
same "the directory's mode and contents" "$(stat -c %a /srv/kivstage) $(ls -A /srv/kivstage | wc -l)" "755 0"
same "the staging directory" "$(page $toolpage | jq -r .StagingDirectory)" "/opt/kiv/tmp/stagingdirectory"

# The neighbouring cases: a missing one is made 0700 and used, and at the
# next run the tool's own directory is used again.
plant '{"'$toolpage'":{"StagingDirectory":"/srv/kivnew"}}'
for n in 9 10; do
  plant_queue '{"n":'$n',"UpdatableBy":["RuntimeAgent"],"Filename":"again.zip","Component":"'$repository'/again/"}'
  kiv -deploy
  status_is 0 "-deploy with a missing staging directory (entry $n)"
  same "the entry" "$(entry $n)" "Complete Success"
  same "the made directory" "$(stat -c '%u %a' /srv/kivnew 2> /dev/null)" "0 700"
  same "the staging directory" "$(page $toolpage | jq -r .StagingDirectory)" "/srv/kivnew"
  printf '%s\n' "$out" | grep -q "was not made by this tool" && bad "the tool's own directory was taken for another's"
done
rm -rf /srv/kivstage /srv/kivnew

finish
