"""The host's view of a virtual-media device, for a device that holds "host":
{"device": "sr0", "image": "/path/image.iso", "vendor": "Zem", "model":
"Virtual DVD-ROM", "mountAt": "/media/dir" (optional)}.

An insert does what the host's kernel and its automounter would: the device
joins the "drive name:" line of /proc/sys/dev/cdrom/info (newest first),
/sys/block/<device>/device/vendor and model are written, the image is copied
to /dev/<device> and, with "mountAt", mounted there with fuseiso. An eject
undoes each step, and what is already gone is passed over. Tests lay tmpfs
over /proc/sys/dev and /sys/block first; ROOT moves every path (unit tests).

A floppy device holds {"floppyAt": "/media/usbfloppy"} instead: the insert
mounts the FAT image file that the URL's path names (read-only, with
fusefat) at that directory, which the host lists as a USB drive when its
path holds "usb"; the eject unmounts it. An image that does not exist is
inserted and shows up nowhere.
"""
import os
import re
import shutil
import subprocess
import urllib.parse

ROOT = ""
DRIVE_NAME = "drive name:"
HEADER = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n"


def _path(path):
    return ROOT + path


def _device_name(host):
    name = host.get("device")
    if not isinstance(name, str) or not re.fullmatch(r"[A-Za-z0-9_.-]+", name) or name in (".", ".."):
        raise ValueError("host.device must be a plain device name")
    return name


def _drives(lines):
    for index, line in enumerate(lines):
        if line.startswith(DRIVE_NAME):
            return index, line[len(DRIVE_NAME):].split()
    return None, []


def _write_drives(names):
    """The drive line with these names; the file goes with the last drive."""
    info = _path("/proc/sys/dev/cdrom/info")
    if not names:
        if os.path.exists(info):
            os.remove(info)
        return
    try:
        with open(info, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        lines = HEADER.splitlines()
    line = DRIVE_NAME + "\t\t" + "\t".join(names)
    index, _ = _drives(lines)
    if index is None:
        lines.append(line)
    else:
        lines[index] = line
    os.makedirs(os.path.dirname(info), exist_ok=True)
    with open(info, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def _current_drives():
    try:
        with open(_path("/proc/sys/dev/cdrom/info"), encoding="utf-8") as f:
            return _drives(f.read().splitlines())[1]
    except FileNotFoundError:
        return []


def insert(host):
    name = _device_name(host)
    eject(host)
    _write_drives([name] + [d for d in _current_drives() if d != name])
    block = _path("/sys/block/%s/device" % name)
    os.makedirs(block, exist_ok=True)
    for member in ("vendor", "model"):
        with open(os.path.join(block, member), "w", encoding="utf-8") as f:
            f.write(str(host.get(member, "")) + "\n")
    node = _path("/dev/" + name)
    shutil.copyfile(host["image"], node)
    mount_at = host.get("mountAt")
    if mount_at:
        os.makedirs(_path(mount_at), exist_ok=True)
        subprocess.run(["/usr/bin/fuseiso", node, _path(mount_at)], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def eject(host):
    name = _device_name(host)
    mount_at = host.get("mountAt")
    if mount_at:
        point = _path(mount_at)
        if os.path.ismount(point):
            subprocess.run(["/usr/bin/fusermount", "-u", point], check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            os.rmdir(point)
        except OSError:
            pass
    try:
        os.remove(_path("/dev/" + name))
    except FileNotFoundError:
        pass
    shutil.rmtree(_path("/sys/block/" + name), ignore_errors=True)
    drives = _current_drives()
    if name in drives:
        _write_drives([d for d in drives if d != name])


def _quiet(command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def insert_floppy(host, url):
    point = _path(host["floppyAt"])
    eject_floppy(host)
    image = _path(urllib.parse.unquote(urllib.parse.urlsplit(url).path))
    if not os.path.isfile(image):
        return
    os.makedirs(point, exist_ok=True)
    _quiet(["/usr/bin/fusefat", "-o", "ro", image, point])


def eject_floppy(host):
    point = _path(host["floppyAt"])
    if os.path.ismount(point):
        _quiet(["/usr/bin/fusermount", "-u", point])
