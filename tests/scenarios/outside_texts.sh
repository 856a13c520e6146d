#!/usr/bin/env bash
# Texts from outside on the terminal and in the export file: the console's
# pages, the task queue and its repository, and a USB medium's mount point
# carry terminal sequences (OSC 52, which many terminals let write the
# clipboard, OSC 0, the window title, ESC [2J, which clears the screen), a
# CR LF followed by a line the tool could have printed, and the C1 control
# CSI (U+009B). Every command that shows them prints them escaped on their
# own line: no raw control character but the tool's own line feeds reaches
# standard output or the export file, and no line of the output is one the
# value forged.
. "$(dirname "$0")/lib.sh"

# A value from outside: NAME, then the sequences, then a forged line.
hostile() {
  printf '%s\033]52;c;cHduZWQ=\a\033]0;owned\a\033[2J\r\nComponent (forged.zip) deployment completed with (Success)\302\233%s' "$1" "$1"
}
json() {
  jq -cn --arg v "$1" '$v'
}
# The last command's output (or a file: FILE) holds no raw control character
# but line feeds, no C1 control, and no line the values forged; it shows
# the escapes of the sequences (WHAT, NEEDLE: a value's name it shows).
clean() {
  local what=$1 needle=${2:-} text
  if [ -n "${3:-}" ]; then text=$(cat "$3"); else text=$out; fi
  if printf '%s' "$text" | LC_ALL=C grep -qaP '[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]'; then
    bad "$what: a raw control character reached it: $(printf '%s' "$text" | LC_ALL=C grep -naP '[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]' | head -3 | od -c | head -5)"
  fi
  if printf '%s\n' "$text" | grep -q '^Component (forged.zip)'; then
    bad "$what: a value started a line of its own"
  fi
  if [ -n "$needle" ]; then
    printf '%s\n' "$text" | grep -qF "$needle"'\x1b]52;c;cHduZWQ=\x07\x1b]0;owned\x07\x1b[2J' ||
      bad "$what: the value $needle is not shown escaped"
  fi
}

staging=$(hostile /tmp/stagingdirectory)
plant '{"'$consolepage'":{"InstallState":{"State":'"$(json "$(hostile State)")"'},"EnableZemQueuedUpdates":false,
          "BaselineUri":'"$(json "https://depot.example/$(hostile BaselineUri).iso")"',
          "ApplianceUri":'"$(json "https://appliance.example/$(hostile ApplianceUri)")"',
          "InstallType":'"$(json "$(hostile InstallType)")"'},
        "/redfish/v1/systems/1/qvserversettings/tasksettings/":{"TaskSettings":[
          {"Properties":{"BaselineSettings":{"Type":"BIOS"},"TaskResults":{"TaskState":'"$(json "$(hostile TaskState)")"'}}}]},
        "'$queue'":{"Members":[],"Members@odata.count":0}}'
kiv -set zemusername=$user zempassword=$password
status_is 0 "storing the credentials"
# The tool's pages as the console may write them.
plant '{"'$toolpage'":{"StagingDirectory":'"$(json "$staging")"'},
        "'$settingspage'":{"UriBaseline":'"$(json "https://depot.example/$(hostile UriBaseline).iso")"',
          "UriBaselineVersion":'"$(json "$(hostile UriBaselineVersion)")"',
          "RebootOptions":{"Action":"Never","DelaySeconds":60,"RebootMessage":'"$(json "$(hostile RebootMessage)")"'}}}'

kiv -status
clean "-status" /tmp/stagingdirectory
for name in UriBaseline UriBaselineVersion; do clean "-status" "$name"; done
kiv -status serversettings
for name in ApplianceUri InstallType State BaselineUri; do clean "-status serversettings" "$name"; done
kiv -exportconfig FILENAME=/var/tmp/outside.dat
status_is 0 "-exportconfig"
clean "-exportconfig" RebootMessage
clean "-exportconfig" /tmp/stagingdirectory
clean "the export file" RebootMessage /var/tmp/outside.dat
clean "the export file" /tmp/stagingdirectory /var/tmp/outside.dat
kiv -clearstaging
clean "-clearstaging" /tmp/stagingdirectory

# An export of ordinary values still reads back.
plant '{"'$toolpage'":{"StagingDirectory":"/tmp/stagingdirectory"},
        "'$settingspage'":{"RebootOptions":{"Action":"Never","DelaySeconds":60,"RebootMessage":"Bye now"}}}'
kiv -exportconfig FILENAME=/var/tmp/ordinary.dat
status_is 0 "-exportconfig of ordinary values"
grep -qx 'Bye now' /var/tmp/ordinary.dat || bad "the ordinary export lacks the reboot message"
kiv -importconfig /var/tmp/ordinary.dat
status_is 0 "-importconfig of the ordinary export"

# The queued road: an entry of this agent named so, whose repository
# component gives such a version, criticality and parameters, one whose file
# name is such a text, and one with such a command.
plant '{"'$consolepage'":{"InstallState":{"State":"Uninitialized"},"EnableZemQueuedUpdates":true,"BaselineUri":"None"},
        "'$settingspage'":{"EnableZemQueuedUpdates":true}}'
own_component nic 1.2.0
repository_entry nic '{"Name":'"$(json "$(hostile Name)")"',"Filename":"nic.zip","Version":'"$(json "$(hostile Version)")"',
  "Criticality":'"$(json "$(hostile Criticality)")"',"UpdatableBy":["RuntimeAgent"],
  "ExecutionParameters":'"$(json "$(hostile ExecutionParameters)")"'}'
plant_queue '{"n":1,"UpdatableBy":["RuntimeAgent"],"Filename":"nic.zip","Name":'"$(json "$(hostile Name)")"',"Component":"'$repository'/nic/"}' \
            '{"n":2,"UpdatableBy":["RuntimeAgent"],"Filename":'"$(json "$(hostile Filename)")"',"Component":"'$repository'/nic/"}' \
            '{"n":3,"UpdatableBy":["RuntimeAgent"],"Filename":"nic.zip","Command":'"$(json "$(hostile Command)")"',"Component":"'$repository'/nic/"}'
kiv -deploy
for name in ExecutionParameters Command; do clean "-deploy" "$name"; done
kiv -status
for name in Name Filename Version Criticality; do clean "-status of the queued update" "$name"; done

# The high-security offline deploy names the install set on a USB medium by
# its mount point, which whoever made the medium's mount named.
usb=$(hostile /var/tmp/kivusb)
# The host's devices as the sandbox shows them, covered: a USB disk's node
# whose place in sysfs is below a USB controller.
/usr/bin/mount -t tmpfs kivdev /proc/sys/dev
/usr/bin/mount -t tmpfs kivblock /sys/block
/usr/bin/mount -t tmpfs kivdevblock /sys/dev/block
rm -f /dev/sdb1
mknod /dev/sdb1 b 8 17
ln -sfn ../../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host9/target9:0:0/9:0:0:0/block/sdb/sdb1 \
  /sys/dev/block/8:17
mkdir -p "$usb" && /usr/bin/mount -t tmpfs -o size=4m /dev/sdb1 "$usb" || bad "no USB medium mounted"
echo 'not an install set' > "$usb/installset.json"
export MOSKARD=1
kiv -deploy offlinehighsecurity
unset MOSKARD
status_is 1 "-deploy offlinehighsecurity of a broken install set"
said "can be installed; see the log for details"
clean "-deploy offlinehighsecurity" /var/tmp/kivusb
/usr/bin/umount "$usb"
finish
