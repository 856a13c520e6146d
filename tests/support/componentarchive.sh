# shellcheck shell=bash
# Sourced by the shell tests that plant components at the simulator's
# repository.

# A component archive as the repository holds it (hex): NAME-bundle.zip (or
# the inner name given second) holding a depot with metadata.zip, which the
# fake esxcli installs.
archive_hex() {
  /usr/bin/python3 - "$1" "${2:-$1-bundle.zip}" <<'PY'
import io, sys, zipfile
def archive(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in members.items():
            z.writestr(name, data)
    return out.getvalue()
bundle = archive({"metadata.zip": archive({"vmware.xml": "<vendorIndex/>\n"})})
print(archive({sys.argv[2]: bundle}).hex())
PY
}
