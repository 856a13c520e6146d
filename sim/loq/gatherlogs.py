"""The fake update manager's log script ("gatherlogs.sh" of its tree).

    gatherlogs.sh [--debuglogdir DIR] [-kivlogs]

Records its arguments (calls.jsonl, tool "gatherlogs"), packs a small archive
in its working directory and prints its name. The "gatherlogs" member of the
"loq" scenario changes that: "print" ("name", "none", "two", "path",
"subdir"), "format" ("tar.gz", "zip"), "archive" (the name), "stdout", "rc",
"hang".
"""
import io
import os
import sys
import tarfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loqfake  # noqa: E402


def value_after(args, option):
    if option in args:
        index = args.index(option)
        if index + 1 < len(args):
            return args[index + 1]
    return None


def gathered(args):
    """(archive member name, path) of what goes into the archive."""
    directories = [loqfake.EXECUTION_DETAILS_DIR]
    debug = value_after(args, "--debuglogdir")
    if debug:
        directories.append(debug)
    if "-kivlogs" in args:
        directories.append("/opt/kiv/tmp")
    found = []
    for directory in directories:
        try:
            names = sorted(os.listdir(directory))
        except OSError:
            continue
        for name in names:
            path = os.path.join(directory, name)
            if os.path.isfile(path):
                found.append((directory.strip("/").replace("/", "_") + "/" + name, path))
    return found


def pack(path, args, fmt):
    manifest = ("arguments=%s\n" % " ".join(args)).encode()
    members = gathered(args)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if fmt == "zip":
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("arguments.txt", manifest)
            for name, source in members:
                archive.write(source, name)
        return
    with tarfile.open(path, "w:gz") as archive:
        info = tarfile.TarInfo("arguments.txt")
        info.size = len(manifest)
        archive.addfile(info, io.BytesIO(manifest))
        for name, source in members:
            archive.add(source, name)


def main(argv):
    program = loqfake.program_path(argv[0])
    args = argv[1:]
    loqfake._fake.record("gatherlogs", [program] + args)
    wanted = loqfake.scenario().get("gatherlogs", {})
    if wanted.get("hang"):
        loqfake.hang()
    fmt = wanted.get("format", "tar.gz")
    prefix = loqfake.LOG_ARCHIVE_PREFIX[loqfake.new_naming_of_tree(os.path.dirname(program))]
    stamp = loqfake.stamp()
    name = wanted.get("archive") or "%s_%s.%s" % (prefix, stamp, fmt)
    shown = wanted.get("print", "name")
    cwd = os.getcwd()
    if shown == "subdir":
        pack(os.path.join(cwd, "logs", name), args, fmt)
        out = "Collecting logs\nLogs are saved in logs/%s\n" % name
    elif shown == "two":
        second = "%s_%s_2.%s" % (prefix, stamp, fmt)
        pack(os.path.join(cwd, name), args, fmt)
        pack(os.path.join(cwd, second), args, fmt)
        out = "Collecting logs\nLogs are saved in %s\nLogs are saved in %s\n" % (name, second)
    else:
        pack(os.path.join(cwd, name), args, fmt)
        out = {"none": "Collecting logs\nNo logs were collected\n",
               "path": "Collecting logs\nLogs are saved in %s\n" % os.path.join(cwd, name)}.get(
                   shown, "Collecting logs\nLogs are saved in %s\n" % name)
    sys.stdout.write(wanted.get("stdout", out))
    sys.stdout.flush()
    return int(wanted.get("rc", 0))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
