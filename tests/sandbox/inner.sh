#!/usr/bin/env bash
# The sandbox's first process (pid 1 of its namespace); see run.
set -euo pipefail

src=$KIV_SANDBOX_SRC
build=$KIV_SANDBOX_BUILD
top=/mnt
R=$top/root

# The scratch area: a tmpfs that exists only in this mount namespace.
mount -t tmpfs -o mode=0755 kivsandbox "$top"
mkdir -p "$top/upper" "$top/work" "$R"
mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$R"

mount -t proc proc "$R/proc"
mount -t sysfs sysfs "$R/sys" 2>/dev/null || mount --rbind /sys "$R/sys"

# A private /dev: a socket bound at /dev/log stays inside the sandbox.
mount -t tmpfs -o mode=0755 kivdev "$R/dev"
for d in null zero full random urandom tty fuse; do
  if [ -e "/dev/$d" ]; then
    touch "$R/dev/$d"
    mount --bind "/dev/$d" "$R/dev/$d"
  fi
done
mkdir -p "$R/dev/pts" "$R/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$R/dev/pts" 2>/dev/null || true
ln -s pts/ptmx "$R/dev/ptmx"
mount -t tmpfs -o mode=1777 kivshm "$R/dev/shm"
ln -s /proc/self/fd "$R/dev/fd"
ln -s /proc/self/fd/0 "$R/dev/stdin"
ln -s /proc/self/fd/1 "$R/dev/stdout"
ln -s /proc/self/fd/2 "$R/dev/stderr"

mount -t tmpfs -o mode=1777 kivtmp "$R/tmp"

# The source tree and the build directory keep their paths and stay writable.
for d in "$src" "$build"; do
  [ -n "$d" ] || continue
  mkdir -p "$R$d"
  mount --bind "$d" "$R$d"
done

# What an installed system already has.
for d in /opt/kiv/bin /opt/kiv/tmp /opt/kiv/vital /opt/kiv/data /var/run/vmware \
         /usr/local/kiv /vmfs/devices/char/vmkdriver /vmfs/devices/char/mem /run/kivfake; do
  mkdir -p "$R$d"
done
# One package database for every rpm call (Debian's rpm keeps it in $HOME).
if [ -x "$R/usr/bin/rpmdb" ]; then
  mkdir -p "$R/etc/rpm" "$R/var/lib/rpm"
  printf '%%_dbpath /var/lib/rpm\n' > "$R/etc/rpm/macros.kivsandbox"
  chroot "$R" /usr/bin/rpmdb --initdb
fi
if [ -n "$build" ] && [ -x "$build/service/kiv" ]; then
  cp "$build/service/kiv" "$R/opt/kiv/bin/kiv"
fi
if [ -d "$src/data" ]; then
  cp -R "$src/data/." "$R/opt/kiv/data/"
fi
if [ -n "$build" ] && [ -d "$build/data" ]; then
  cp -R "$build/data/." "$R/opt/kiv/data/"
fi

export PATH="$src/sim/hosttools:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
export KIV_FAKE_DIR=/run/kivfake
export KIV_SANDBOX=1
export HOME=/root
unset KIV_SANDBOX_SRC KIV_SANDBOX_BUILD

# Optional services started before the command (tests/sandbox/with/NAME).
withs=$KIV_SANDBOX_WITH
unset KIV_SANDBOX_WITH
cwd=$KIV_SANDBOX_CWD
unset KIV_SANDBOX_CWD

exec chroot "$R" /bin/bash -c '
  set -e
  for w in '"$withs"'; do
    . "'"$src"'/tests/sandbox/with/$w"
  done
  cd "$0" 2>/dev/null || cd /
  set +e
  "$@"
  rc=$?
  exit $rc
' "$cwd" "$@"
