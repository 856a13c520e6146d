"""The component packages of a generated bundle.

".rpm" packages are real (rpmbuild with a _topdir of its own, noarch, no
files), signed by the bundle's package-signing key unless told otherwise;
".fcexe" packages are a few bytes of their own, proved only by the checklist
of unsigned components. Every package may have a ".compsig" signature file
and a configuration directory ("<stem>_conf", a small tree).
"""
import os
import shutil
import subprocess
import tempfile

import bundlekeys

RPMBUILD = "/usr/bin/rpmbuild"

SPEC = """Name: {name}
Version: {version}
Release: {release}
Summary: {summary}
License: none
BuildArch: noarch
%description
{summary}
%files
"""


class Package:
    """One component file of the bundle root."""

    def __init__(self, file, kind, display, keys=(), conf=True, signed=True, rpm=None):
        self.file = file
        self.kind = kind            # "rpm" or "fcexe"
        self.display = display      # the install set's display name
        self.keys = None if keys is None else list(keys)  # its database key paths; None: no row
        self.conf = conf
        self.signed = signed and kind == "rpm"
        self.rpm = rpm              # (name, version, release) for rpmbuild
        self.own = False

    @property
    def stem(self):
        """The name less its extension: what the configuration directory and
        the signature file are named after."""
        return self.file[:-len("." + self.kind)]

    @property
    def compsig(self):
        return self.stem + ".compsig"

    @property
    def conf_directory(self):
        return self.stem + "_conf" if self.conf else None


def default_packages(own_version, own_build, with_own=True):
    """The bundle's usual component set and the software keys its database
    gives them: selected by self-discovery (":sd:") or as firmware of a device
    class, not selected, and one package the database does not describe."""
    packages = [
        Package("zemchan-1.4.0-1.noarch.rpm", "rpm", "Channel interface driver",
                keys=[":sd:zemchan", "firmware:NIC:zemchan"], rpm=("zemchan", "1.4.0", "1")),
        Package("nicfw-2.1.0-3.noarch.rpm", "rpm", "Network adapter firmware tool",
                keys=["firmware:NIC:nicfw"], conf=False, rpm=("nicfw", "2.1.0", "3")),
        Package("tapetool-1.0.0-1.noarch.rpm", "rpm", "Tape utility",
                keys=["software:tapetool"], rpm=("tapetool", "1.0.0", "1")),
        Package("CP001001.fcexe", "fcexe", "Storage controller firmware", keys=["firmware:sactrl:CP001001"]),
        Package("CP001002.fcexe", "fcexe", "System board firmware", keys=["firmware:system:CP001002"],
                conf=False),
        Package("CP001003.fcexe", "fcexe", "Power supply firmware", keys=None),
    ]
    if with_own:
        own = Package("kiv-%s-%s.linux.noarch.rpm" % (own_version, own_build), "rpm", "Host update agent",
                      keys=[":sd:kiv"], conf=False, rpm=("kiv", own_version, "%s.linux" % own_build))
        own.own = True
        packages.append(own)
    return packages


def build_rpm(package, target, scratch):
    name, version, release = package.rpm
    top = tempfile.mkdtemp(prefix="rpmbuild.", dir=scratch)
    try:
        spec = os.path.join(top, "SPECS", name + ".spec")
        os.makedirs(os.path.dirname(spec))
        with open(spec, "w") as f:
            f.write(SPEC.format(name=name, version=version, release=release, summary=package.display))
        result = subprocess.run([RPMBUILD] + bundlekeys.rpm_defines(scratch) + ["--define", "_topdir " + top, "-bb", spec],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=bundlekeys.tool_env(scratch))
        if result.returncode != 0:
            raise RuntimeError("rpmbuild failed for %s: %s" % (package.file, result.stdout.decode(errors="replace")))
        built = os.path.join(top, "RPMS", "noarch", "%s-%s-%s.noarch.rpm" % (name, version, release))
        shutil.copyfile(built, target)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def fcexe_bytes(package):
    """A firmware carrier's content: the same at every run, so that a
    checklist made once proves the carriers of every later bundle."""
    return (b"FCEXE\0" + ("firmware carrier %s: %s\n" % (package.stem, package.display)).encode()
            + bytes(range(256)) * 4)


def write_fcexe(package, target):
    with open(target, "wb") as f:
        f.write(fcexe_bytes(package))


def write_conf(package, root):
    directory = os.path.join(root, package.conf_directory)
    os.makedirs(os.path.join(directory, "settings"), exist_ok=True)
    with open(os.path.join(directory, "component.conf"), "w") as f:
        f.write("component=%s\n" % package.file)
    with open(os.path.join(directory, "settings", "defaults.conf"), "w") as f:
        f.write("# defaults of %s\n" % package.display)


def lay_packages(packages, root, keys):
    """Writes every package into the bundle root, signs the rpm packages and
    writes the signature files and configuration directories."""
    for package in packages:
        target = os.path.join(root, package.file)
        if package.kind == "rpm":
            build_rpm(package, target, keys.scratch)
            if package.signed:
                keys.sign_rpm(target)
        else:
            write_fcexe(package, target)
        keys.signature_file(target, os.path.join(root, package.compsig), package.stem)
        if package.conf:
            write_conf(package, root)
