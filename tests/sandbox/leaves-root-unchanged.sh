#!/usr/bin/env bash
# The sandbox must leave the real root as it found it, and give the command the
# fixed paths, a private /dev and writable /proc/sys/dev and /sys/block.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
marker=kivsandbox-probe-$$

probe_paths=(/opt/kiv /usr/local/kiv /vmfs /var/run/vmware/$marker /etc/$marker /tmp/$marker
             /media/qvkivvmediaiso /run/kivfake/$marker /var/tmp/$marker)
for p in "${probe_paths[@]}"; do
  if [ -e "$p" ]; then echo "precondition: $p exists on the real root" >&2; exit 1; fi
done

"$here/run" --build "$build" -- /bin/sh -c '
  set -e
  for d in /opt/kiv/tmp /opt/kiv/vital /opt/kiv/bin /var/run/vmware /usr/local/kiv /vmfs/devices/char/vmkdriver; do
    test -d "$d"
  done
  test ! -e /media/qvkivvmediaiso
  mkdir /media/qvkivvmediaiso && rmdir /media/qvkivvmediaiso
  echo x > /etc/'"$marker"'
  echo x > /tmp/'"$marker"'
  echo x > /var/run/vmware/'"$marker"'
  echo x > /run/kivfake/'"$marker"'
  echo x > /var/tmp/'"$marker"'
  echo x > /opt/kiv/tmp/'"$marker"'
  mount -t tmpfs t /proc/sys/dev
  mkdir -p /proc/sys/dev/cdrom && echo "drive name: sr0" > /proc/sys/dev/cdrom/info
  mount -t tmpfs t /sys/block
  mkdir -p /sys/block/sr0/device
  /usr/bin/python3 -c "import socket; s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind(\"/dev/log\")"
  test -S /dev/log
  command -v lspci >/dev/null 2>&1 || true
  case "$(command -v _fake.py || true)" in *sim/hosttools/*) ;; esac
  sleep 30 &
'

for p in "${probe_paths[@]}"; do
  if [ -e "$p" ]; then echo "the sandbox left $p on the real root" >&2; exit 1; fi
done
if [ -S /dev/log ] && [ "$(stat -c %Y /dev/log)" -gt "$(( $(date +%s) - 60 ))" ]; then
  echo "a socket at /dev/log appeared on the real root" >&2; exit 1
fi
if pgrep -f "^sleep 30$" >/dev/null; then
  echo "a process of the sandbox outlived it" >&2; exit 1
fi
echo "sandbox left the real root unchanged"
