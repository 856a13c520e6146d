#!/usr/bin/env bash
# Packages named like the tool's own files: the task queue's components hold
# inner packages named "kiv_1.zip" and "database.zip". esxcli's console output
# and the validation listing of each land in files of the tool's prefix in
# the log folder, never on the command log or the database log, which keep
# every line the run wrote. A third component's inner package has a legal
# name of 240 characters: the files named after it keep within a file
# name's 255 bytes. A queue entry's and the offline road's install set's
# file name of 5 000 characters and parameters of 100 000 are cut to 256
# characters in the log and in the audit records.
. "$(dirname "$0")/lib.sh"

plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":true,"BaselineUri":"None"},
        "'$settingspage'":{"EnableZemQueuedUpdates":true}}'
own_component logs 1.0 kiv_1.zip
own_component dbtool 1.0 database.zip
long=$(printf 'n%.0s' $(seq 236))
own_component longname 1.0 "$long.zip"
kiv -set zemusername=$user zempassword=$password
status_is 0 "storing the credentials"
[ -s "$logs/kiv_1.log" ] || bad "the first command wrote no kiv_1.log"
[ -s "$logs/database.log" ] || bad "the first command wrote no database.log"
database_before=$(head -c 4096 "$logs/database.log")
log_before=$(head -c 4096 "$logs/kiv_1.log")

plant_queue '{"n":1,"UpdatableBy":["RuntimeAgent"],"Filename":"logs.zip","Component":"'$repository'/logs/"}' \
            '{"n":2,"UpdatableBy":["RuntimeAgent"],"Filename":"dbtool.zip","Component":"'$repository'/dbtool/"}' \
            '{"n":3,"UpdatableBy":["RuntimeAgent"],"Filename":"longname.zip","Component":"'$repository'/longname/"}'
kiv -deploy
status_is 0 "-deploy"
same "entry 1" "$(entry 1)" "Complete Success"
same "entry 2" "$(entry 2)" "Complete Success"
same "entry 3 (a long inner name)" "$(entry 3)" "Complete Success"
ls "$logs" | grep -q "^component_n\{200,\}_[0-9a-f]\{16\}_validate\.log\$" ||
  bad "no shortened validation listing for the long inner name"
same "files of the log folder past 255 bytes" "$(ls "$logs" | awk 'length($0) > 255' | wc -l)" "0"
# The command log still starts with the first command's records and holds
# the deploy's; no console output is in it or in the database log.
same "the command log's beginning" "$(head -c 4096 "$logs/kiv_1.log")" "$log_before"
grep -q "Component (logs.zip) deployment completed with (Success)" "$logs/kiv_1.log" ||
  bad "the command log lacks the deploy's records"
same "console output in the command log" "$(grep -c '^Installation Result' "$logs/kiv_1.log")" "0"
same "console output in the database log" "$(grep -c '^Installation Result' "$logs/database.log")" "0"
same "the database log's beginning" "$(head -c 4096 "$logs/database.log")" "$database_before"
for name in kiv_1 database; do
  grep -q '^Installation Result' "$logs/component_$name.log" 2> /dev/null ||
    bad "esxcli's console output for $name.zip is not in component_$name.log"
  [ -e "$logs/component_${name}_validate.log" ] || bad "no validation listing component_${name}_validate.log"
  same "the mode of component_$name.log" "$(stat -c %a "$logs/component_$name.log" 2> /dev/null)" "600"
done

# An entry's parameters of 100 000 characters and a file name of 5 000:
# every record of the log and every audit record sent to the processor
# shows them cut to 256 characters.
params=$(head -c 100000 /dev/zero | tr '\0' p)
huge=$(head -c 4996 /dev/zero | tr '\0' f).zip
repository_entry logs '{"Name":"logs","Filename":"logs.zip","Version":"1.0","UpdatableBy":["RuntimeAgent"],"ExecutionParameters":"'$params'"}'
repository_entry huge '{"Name":"huge","Filename":"'$huge'","Version":"1.0","UpdatableBy":["RuntimeAgent"],"ExecutionParameters":""}'
plant_queue '{"n":4,"UpdatableBy":["RuntimeAgent"],"Filename":"logs.zip","Component":"'$repository'/logs/"}' \
            '{"n":5,"UpdatableBy":["RuntimeAgent"],"Filename":"'$huge'","Component":"'$repository'/huge/"}'
records_before=$(control '{"cmd":"get","path":"flightrec.records"}' | jq length)
log_before=$(cat "$logs"/kiv_*.log | wc -c)
kiv -deploy
same "entry 4 (long parameters)" "$(entry 4)" "Complete Success"
same "entry 5 (a long file name)" "$(entry 5 | cut -d' ' -f1)" "Exception"
# A record's lines after its first start with two blanks.
same "runs of the long texts in the log" \
  "$(cat "$logs"/kiv_*.log | tail -c +$((log_before + 1)) | sed 's/^  //' | tr -d '\n' | grep -c 'f\{300\}\|p\{300\}')" "0"
control '{"cmd":"get","path":"flightrec.records"}' |
  jq -r --argjson from "$records_before" '.[$from:][].data' |
  /usr/bin/python3 -c 'import re, sys
sys.exit(any(re.search(rb"f{300}|p{300}", re.sub(rb"\s", b"", bytes.fromhex(l))) for l in sys.stdin))' ||
  bad "an audit record sent to the processor holds a long text whole"

# The same texts in the install set of the offline road's USB medium (a USB
# disk's node whose place in sysfs is below a USB controller, mounted at a
# point of its own; the package folder /mnt/boot/packages).
usb=/var/tmp/kivusb
rm -rf "$usb" /mnt/boot
mkdir -p "$usb" /mnt/boot/packages
rm -f /dev/sdb1
mknod /dev/sdb1 b 8 17
/usr/bin/mount -t tmpfs kivdevblock /sys/dev/block
ln -sfn ../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host9/target9:0:0/9:0:0:0/block/sdb/sdb1 \
  /sys/dev/block/8:17
/usr/bin/mount -t tmpfs -o size=4m /dev/sdb1 "$usb"
archive_hex nic | /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' \
  > /mnt/boot/packages/nic.zip
jq -n --arg p "$params" --arg f "$huge" '{Version: "1", Sequence: [
  {UpdatableBy: ["RuntimeAgent"], Command: "ApplyUpdate", Filename: "nic.zip", ExecutionParameters: $p},
  {UpdatableBy: ["RuntimeAgent"], Command: "ApplyUpdate", Filename: $f, ExecutionParameters: $p}]}' \
  > "$usb/installset.json"
log_before=$(cat "$logs"/kiv_*.log | wc -c)
MOSKARD=1 kiv -deploy offlinehighsecurity
status_is 1 "-deploy offlinehighsecurity"
added=$(cat "$logs"/kiv_*.log | tail -c +$((log_before + 1)))
printf '%s\n' "$added" | grep -q 'Deploying component (nic.zip) with parameters (p' ||
  bad "the offline road did not deploy nic.zip"
same "runs of the long texts in the offline road's log" \
  "$(printf '%s\n' "$added" | sed 's/^  //' | tr -d '\n' | grep -c 'f\{300\}\|p\{300\}')" "0"
umount "$usb"
finish
