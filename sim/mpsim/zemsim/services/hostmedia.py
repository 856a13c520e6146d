"""The host's view of a virtual-media device, for a device that holds "host":
{"device": "sr0", "image": "/path/image.iso", "vendor": "Zem", "model":
"Virtual DVD-ROM", "mountAt": "/media/dir" (optional)}.

An insert does what the host's kernel and its automounter would: the device
joins the "drive name:" line of /proc/sys/dev/cdrom/info (newest first),
/sys/block/<device>/device/vendor and model are written, /dev/<device>
becomes a block-device node (a CD-ROM's number: major 11, srN minor N) whose
medium, the image, is copied beside it to /dev/.<device>.medium, and, with
"mountAt", the medium is mounted there with fuseiso, the node named as the
mount's source. A name of another form, or a system that makes no device
node, gets the image copied to /dev/<device> itself. An eject undoes each
step, and what is already gone is passed over. A "hook" of the host, a
/bin/sh command, runs once an insert has done its steps (a test's way to
act at that moment). Tests lay tmpfs over
/proc/sys/dev, /sys/block and /sys/dev/block first; ROOT moves every path
(unit tests).

A floppy device holds {"floppyAt": "/media/usbfloppy", "device": "sdf"
(optional)} instead: the insert mounts the FAT image file that the URL's path
names (read-only, with fusefat) at that directory with the block-device node
/dev/<device> (a disk's number: major 8, minor 16 a letter) as its source,
and the device's sysfs link /sys/dev/block/MAJ:MIN names a place below a USB
controller, as the processor's virtual floppy is a USB device; the eject
unmounts it. An image that does not exist is inserted and shows up nowhere.
"""
import os
import re
import shutil
import stat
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


def _block_number(name):
    """(major, minor) of a CD-ROM (srN) or disk (sdX) name, else None."""
    m = re.fullmatch(r"sr([0-9]{1,3})", name)
    if m:
        return 11, int(m.group(1))
    m = re.fullmatch(r"sd([a-p])", name)
    if m:
        return 8, 16 * (ord(m.group(1)) - ord("a"))
    return None


def _medium(name):
    return _path("/dev/.%s.medium" % name)


def _make_node(name):
    """/dev/<name> as a block-device node; False when the system refuses."""
    number = _block_number(name)
    node = _path("/dev/" + name)
    if number is None:
        return False
    try:
        if os.path.lexists(node):
            os.remove(node)
        os.mknod(node, 0o660 | stat.S_IFBLK, os.makedev(*number))
        return True
    except OSError:
        return False


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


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
    medium = _medium(name)
    if _make_node(name):
        shutil.copyfile(host["image"], medium)
    else:
        shutil.copyfile(host["image"], node)
        medium = node
    mount_at = host.get("mountAt")
    if mount_at:
        os.makedirs(_path(mount_at), exist_ok=True)
        subprocess.run(["/usr/bin/fuseiso", medium, _path(mount_at), "-o", "fsname=" + node], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    hook = host.get("hook")
    if isinstance(hook, str) and hook:
        subprocess.run(["/bin/sh", "-c", hook], check=False,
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
    _remove(_path("/dev/" + name))
    _remove(_medium(name))
    shutil.rmtree(_path("/sys/block/" + name), ignore_errors=True)
    drives = _current_drives()
    if name in drives:
        _write_drives([d for d in drives if d != name])


def _quiet(command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


USB_PLACE = "../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host7/target7:0:0/7:0:0:0/block/"


def _floppy_device(host):
    name = host.get("device", "sdf")
    if not isinstance(name, str) or _block_number(name) is None or name.startswith("sr"):
        raise ValueError("host.device of a floppy must be a disk name sda to sdp")
    return name


def insert_floppy(host, url):
    point = _path(host["floppyAt"])
    eject_floppy(host)
    image = _path(urllib.parse.unquote(urllib.parse.urlsplit(url).path))
    if not os.path.isfile(image):
        return
    name = _floppy_device(host)
    if not _make_node(name):
        raise OSError("no device node /dev/%s" % name)
    link = _path("/sys/dev/block/%d:%d" % _block_number(name))
    os.makedirs(os.path.dirname(link), exist_ok=True)
    _remove(link)
    os.symlink(USB_PLACE + name, link)
    os.makedirs(point, exist_ok=True)
    _quiet(["/usr/bin/fusefat", "-o", "ro,fsname=" + _path("/dev/" + name), image, point])


def eject_floppy(host):
    point = _path(host["floppyAt"])
    if os.path.ismount(point):
        _quiet(["/usr/bin/fusermount", "-u", point])
    name = _floppy_device(host)
    try:
        os.remove(_path("/sys/dev/block/%d:%d" % _block_number(name)))
    except OSError:
        pass
    _remove(_path("/dev/" + name))
