#!/usr/bin/env bash
# Paths that reach root's commands from the command line: a key archive
# crafted to leave a set-user-id copy of a program and a device node behind,
# key directories that another user could fill, and an export path below a
# user's directory. The key is still imported; nothing of the archive stays;
# the refused commands end with exit status 1 and make nothing.
. "$(dirname "$0")/lib.sh"

# The start-up's waits for the processor shrink.
export KIV_WRAP="faketime -f +0x20"

as_nobody() {
  setpriv --reuid 65534 --regid 65534 --clear-groups "$@"
}

# Two keys made in a throw-away GNUPGHOME, their public halves armoured as
# <KEY ID>.pub.
gnupg=$(mktemp -d)
chmod 0700 "$gnupg"
make_key() {
  local uid="scenario $1 <$1@keys.invalid>" id
  GNUPGHOME=$gnupg gpg --batch --passphrase '' --quick-gen-key "$uid" rsa2048 sign never > /dev/null 2>&1
  id=$(GNUPGHOME=$gnupg gpg --batch --with-colons --list-keys "$uid" 2> /dev/null |
    awk -F: '$1 == "pub" { print substr($5, 9); exit }')
  GNUPGHOME=$gnupg gpg --batch --armor --export "$uid" > "$gnupg/$id.pub" 2> /dev/null
  printf '%s\n' "$id"
}
good=$(make_key good)
other=$(make_key other)
GNUPGHOME=$gnupg gpgconf --kill all > /dev/null 2>&1 || true
imported() {
  rpm -q gpg-pubkey 2> /dev/null | grep -qi "^gpg-pubkey-$1-"
}

# The crafted archive: the key, a copy of id owned by root with the
# set-user-id bit, and the character device 1,3 open to all.
crafted() {
  /usr/bin/python3 - "$1" "$2" << 'EOF'
import io, sys, tarfile
out, key = sys.argv[1:3]
def member(name, kind=tarfile.REGTYPE, mode=0o644, data=b"", **extra):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.uid, info.gid = kind, mode, 0, 0
    for k, v in extra.items():
        setattr(info, k, v)
    info.size = len(data)
    return info, (io.BytesIO(data) if data else None)
with tarfile.open(out, "w:gz") as t:
    t.addfile(*member(key.rsplit("/", 1)[-1], data=open(key, "rb").read()))
    t.addfile(*member("id", mode=0o4755, data=open("/usr/bin/id", "rb").read()))
    t.addfile(*member("null", tarfile.CHRTYPE, 0o666, devmajor=1, devminor=3))
EOF
}

keys=$(mktemp -d /opt/kiv/keys.XXXXXX)
crafted "$keys/keys.tar.gz" "$gnupg/$good.pub"
kiv -importkeys dir="$keys"
status_is 0 "-importkeys of the crafted archive"
said "The Import of the public keys has been successfully done."
imported "$good" || bad "the archive's key is not in the package database"
same "the key directory afterwards" "$(ls -A "$keys")" "keys.tar.gz"
left=$(find "$keys" /opt/kiv /tmp /var/tmp -xdev \( -perm /6000 -o -type c -o -name id -o -name null \) -print 2> /dev/null)
same "what the archive left behind" "$left" ""
# Run as nobody, the copy printed euid=0(root).
as_nobody "$keys/id" > /dev/null 2>&1 && bad "the archive's program runs from the key directory"

# Key directories that another user could fill or swap.
for setup in "chmod 0777" "chmod 0775" "chown 65534:65534"; do
  open=$(mktemp -d /var/tmp/keys.XXXXXX)
  cp "$gnupg/$other.pub" "$open/"
  crafted "$open/keys.tar.gz" "$gnupg/$other.pub"
  $setup "$open"
  kiv -importkeys dir="$open"
  status_is 1 "-importkeys of a directory after $setup"
  said "The Import of public keys has failed. Check Logs for more details."
  imported "$other" && bad "a key of the directory after $setup was imported"
  same "the directory after $setup" "$(ls -A "$open" | tr '\n' ' ')" "$other.pub keys.tar.gz "
  grep -qF "The key directory $open is refused: $open is" "$logs"/kiv_*.log ||
    bad "the log does not say why $open was refused"
  rm -rf "$open"
done
rm -rf "$gnupg" "$keys"

# An export below a user's directory: refused, nothing made there.
user_dir=/var/tmp/userdir
mkdir "$user_dir"
chown 65534:65534 "$user_dir"
kiv -exportconfig FILENAME=$user_dir/new/deeper/settings.dat
status_is 1 "-exportconfig below a user's directory"
said "Failed to export: Unable to create $user_dir/new/deeper/settings.dat file"
same "the user's directory afterwards" "$(ls -A "$user_dir")" ""
# Below root's own directories the missing folders are made, private.
kiv -exportconfig FILENAME=/var/tmp/rootdir/deeper/settings.dat
status_is 0 "-exportconfig below root's directory"
said "Exported to /var/tmp/rootdir/deeper/settings.dat successfully"
same "the folders made" "$(stat -c '%U %a' /var/tmp/rootdir /var/tmp/rootdir/deeper | tr '\n' ' ')" \
  "root 700 root 700 "
finish
