#!/usr/bin/env bash
# Paths that reach root's commands from the command line: a key archive
# crafted to leave a set-user-id copy of a program and a device node behind,
# archives with names no file can have, junk and too many members, the forms
# tar reads and damage, key directories that another user could fill, and an
# export path below a user's directory. The keys are still imported; nothing
# of the archive stays; the refused commands end with exit status 1, make
# nothing and say why.
. "$(dirname "$0")/lib.sh"

# The start-up's waits for the processor shrink.
export KIV_WRAP="faketime -f +0x20"

as_nobody() {
  setpriv --reuid 65534 --regid 65534 --clear-groups "$@"
}

# Keys made in a throw-away GNUPGHOME, their public halves armoured as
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
plain=$(make_key plain)
padded=$(make_key padded)
damaged=$(make_key damaged)
refused=$(make_key refused)
hidden=$(make_key hidden)
visible=$(make_key visible)
behind=$(make_key behind)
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

# What the last command added to the logs (every kiv_N.log, in order).
log_mark() {
  mark=$(cat "$logs"/kiv_*.log 2> /dev/null | wc -c)
}
log_since() {
  cat "$logs"/kiv_*.log 2> /dev/null | tail -c +$((mark + 1))
}

# An archive as python's tarfile writes it: OUT, MODE ("w:gz" or "w:"),
# then NAME=CONTENT pairs (CONTENT "@FILE" for a file's bytes); the GNU
# format keeps long names whole.
craft_tar() {
  /usr/bin/python3 - "$@" << 'EOF'
import io, sys, tarfile
out, mode = sys.argv[1:3]
with tarfile.open(out, mode, format=tarfile.GNU_FORMAT) as t:
    for pair in sys.argv[3:]:
        name, data = pair.split("=", 1)
        data = open(data[1:], "rb").read() if data.startswith("@") else data.encode()
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
EOF
}

# Member names no file could have beside a good key: 300 and 5000 bytes,
# and 4 KiB holding line breaks and copies of a record's header. Each is
# passed over with one bounded line; the key is imported and no record is
# forged in the log or in the audit records sent to the processor.
names=$(mktemp -d /opt/kiv/keys.XXXXXX)
forged=$'\n\n[ERROR] :: Jan-01-2000 00:00:00:000 am :: [forged.cpp:1] :: forged\n\n'
breaks=""
while [ ${#breaks} -lt 4096 ]; do breaks+=$forged; done
# One name puts a copy of a record's header where the log wraps its line.
wrapped="$(printf 'w%.0s' $(seq 71))[ERROR] :: Jan-01-2000 00:00:00:000 am :: [forged.cpp:1] :: forged.pub"
craft_tar "$names/names.tar.gz" w:gz "x${breaks}.pub=@$gnupg/$good.pub" \
  "$(printf 'l%.0s' $(seq 296)).pub=@$gnupg/$good.pub" "$(printf 'm%.0s' $(seq 4996)).pub=@$gnupg/$good.pub" \
  "$wrapped=no key" "$other.pub=@$gnupg/$other.pub"
records_before=$(control '{"cmd":"get","path":"flightrec.records"}' | jq length)
log_mark
kiv -importkeys dir="$names"
status_is 0 "-importkeys of an archive with names no file can have"
imported "$other" || bad "the key beside the long and broken names is not imported"
added=$(log_since)
for reason in "$(printf 'l%.0s' $(seq 256))\.\.\.: its name is longer than 255 bytes" \
  "$(printf 'm%.0s' $(seq 256))\.\.\.: its name is longer than 255 bytes" \
  'x\\n\\n\[ERROR\] :: Jan-01-2000.*its name holds a control character' \
  'w*\[ERROR\] :: Jan-01-2000 .*forged.pub: it is no public key'; do
  # A record's lines after its first start with two blanks.
  printf '%s\n' "$added" | sed 's/^  //' | tr -d '\n' | grep -q "Archive names.tar.gz: member ${reason}, not taken" ||
    bad "the log lacks the line for the member: $reason"
done
same "forged records in the log" \
  "$(printf '%s\n' "$added" | awk -v RS= '/^\[ERROR\] :: Jan-01-2000/ { n++ } END { print n + 0 }')" 0
same "lines of the log that begin as a forged record" "$(printf '%s\n' "$added" | grep -c '^\[ERROR\] :: Jan-01-2000')" 0
longest=$(printf '%s\n' "$added" | awk -v RS= '{ if (length($0) > m) m = length($0) } END { print m + 0 }')
[ "$longest" -lt 2000 ] || bad "a record of the import holds $longest bytes"
control '{"cmd":"get","path":"flightrec.records"}' |
  jq -r --argjson from "$records_before" '.[$from:][].data' |
  /usr/bin/python3 -c 'import sys; sys.exit(any(b"forged.cpp" in bytes.fromhex(l) for l in sys.stdin))' ||
  bad "an audit record sent to the processor holds the member's name"

# Archives as tar reads them: an uncompressed tar named .gz, a gzip stream
# followed by zero padding, and damage after the first member, whose key is
# still taken. Junk members named as keys are not handed to rpm, and only
# 256 key files of an archive are taken.
forms=$(mktemp -d /opt/kiv/keys.XXXXXX)
craft_tar "$forms/plain.tar.gz" w: "$plain.pub=@$gnupg/$plain.pub"
craft_tar "$forms/padded.tar" w: "$padded.pub=@$gnupg/$padded.pub"
gzip -c "$forms/padded.tar" > "$forms/padded.tar.gz" && head -c 8192 /dev/zero >> "$forms/padded.tar.gz"
rm "$forms/padded.tar"
craft_tar "$forms/damaged.tar" w: "$damaged.pub=@$gnupg/$damaged.pub" "second.pub=@$gnupg/$other.pub"
# The second member's header: one byte of its name changed, its checksum not.
at=$((($(stat -c %s "$gnupg/$damaged.pub") + 511) / 512 * 512 + 512))
printf 'X' | dd of="$forms/damaged.tar" bs=1 seek="$at" conv=notrunc 2> /dev/null
gzip -c "$forms/damaged.tar" > "$forms/damaged.tar.gz" && rm "$forms/damaged.tar"
junk=()
for i in $(seq 1000); do junk+=("junk$i.pub=not a key $i"); done
craft_tar "$forms/junk.tar.gz" w:gz "${junk[@]}"
many=()
for i in $(seq 300); do many+=("many$i.pub=-----BEGIN PGP PUBLIC KEY BLOCK-----"); done
craft_tar "$forms/many.tar.gz" w:gz "${many[@]}"
for f in plain padded; do tar -tf "$forms/$f.tar.gz" > /dev/null || bad "tar does not read $f.tar.gz"; done
log_mark
# Without a verified-key list each key file given to rpm costs one run.
rm -f /opt/kiv/.GPGimportkeys
kiv -importkeys dir="$forms"
status_is 0 "-importkeys of the archives as tar reads them"
said "The Import of the public keys has been successfully done."
for key in "$plain" "$padded" "$damaged"; do
  imported "$key" || bad "the key $key of the archives is not imported"
done
added=$(log_since)
printf '%s\n' "$added" | sed 's/^  //' | tr -d '\n' |
  grep -q 'Archive damaged.tar.gz: a header at byte [0-9]* is damaged; the key files before it are taken (1)' ||
  bad "the log does not say where damaged.tar.gz ends"
same "rpm imports of the junk members" "$(printf '%s\n' "$added" | grep -c 'key=\[junk')" 0
same "junk members named in the log" \
  "$(printf '%s\n' "$added" | grep -c 'member junk[0-9]*.pub: it is no public key')" 256
printf '%s\n' "$added" | grep -q 'member 744 more members, not named one by one, not taken' ||
  bad "the log does not count the junk members past 256"
same "key files of many.tar.gz handed to rpm" \
  "$(printf '%s\n' "$added" | grep -c 'Failed to import the public key=\[many')" 256
printf '%s\n' "$added" | grep -q 'member 44 more key files: at most 256 are taken from an archive, not taken' ||
  bad "the log does not count the key files past 256"
rm -rf "$names" "$forms"

# Keys hidden from tar: behind the pax size of an empty readme.txt, and
# behind a link whose size tar's listing skips and its extraction does not.
# tar -t shows neither hidden key, the command imports neither; the keys
# before them are imported.
hide=$(mktemp -d /opt/kiv/keys.XXXXXX)
/usr/bin/python3 - "$hide" "$gnupg" "$hidden" "$visible" "$behind" << 'EOF'
import io, sys, tarfile
out, keys, hidden, visible, behind = sys.argv[1:6]
def key(name):
    return open("%s/%s.pub" % (keys, name), "rb").read()
def info(name, size=0, **extra):
    i = tarfile.TarInfo(name)
    i.size = size
    for k, v in extra.items():
        setattr(i, k, v)
    return i
def raw(t, data):
    t.fileobj.write(data)
    t.offset += len(data)
inner = info(hidden + ".pub", len(key(hidden))).tobuf(tarfile.GNU_FORMAT) + key(hidden)
inner += bytes(-len(inner) % 512)
with tarfile.open(out + "/pax.tar.gz", "w:gz", format=tarfile.PAX_FORMAT) as t:
    t.addfile(info(visible + ".pub", len(key(visible))), io.BytesIO(key(visible)))
    t.addfile(info("readme.txt", pax_headers={"size": str(len(inner))}))
    raw(t, inner)
with tarfile.open(out + "/link.tar.gz", "w:gz", format=tarfile.GNU_FORMAT) as t:
    t.addfile(info(behind + ".pub", len(key(behind))), io.BytesIO(key(behind)))
    raw(t, info("link", len(inner), type=tarfile.SYMTYPE, linkname="x").tobuf(tarfile.GNU_FORMAT))
    raw(t, inner)
EOF
same "tar's list of pax.tar.gz" "$(tar -tzf "$hide/pax.tar.gz" | tr '\n' ' ')" "$visible.pub readme.txt "
same "tar's list of link.tar.gz" "$(tar -tzf "$hide/link.tar.gz" | tr '\n' ' ')" "$behind.pub link "
log_mark
kiv -importkeys dir="$hide"
status_is 0 "-importkeys of the archives with hidden keys"
imported "$hidden" && bad "the key hidden from tar is imported"
for key in "$visible" "$behind"; do
  imported "$key" || bad "the key $key beside the hidden one is not imported"
done
added=$(log_since)
printf '%s\n' "$added" | grep -q 'Archive pax.tar.gz: member readme.txt: it is no key file' ||
  bad "the log does not pass over readme.txt"
printf '%s\n' "$added" | grep -q 'Archive link.tar.gz: a link, device or pipe at byte [0-9]* has a size' ||
  bad "the log does not say where link.tar.gz ends"
rm -rf "$hide"

# Key directories that another user could fill or swap.
for setup in "chmod 0777" "chmod 0775" "chown 65534:65534"; do
  open=$(mktemp -d /var/tmp/keys.XXXXXX)
  cp "$gnupg/$refused.pub" "$open/"
  crafted "$open/keys.tar.gz" "$gnupg/$refused.pub"
  $setup "$open"
  kiv -importkeys dir="$open"
  status_is 1 "-importkeys of a directory after $setup"
  said "The key directory $open is refused: $open is"
  said "The Import of public keys has failed. Check Logs for more details."
  imported "$refused" && bad "a key of the directory after $setup was imported"
  same "the directory after $setup" "$(ls -A "$open" | tr '\n' ' ')" "$refused.pub keys.tar.gz "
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
