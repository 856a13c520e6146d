# shellcheck shell=bash
# Sourced by the shell tests that plant components at the simulator's
# repository.

# A component archive as the repository holds it (hex): NAME-bundle.zip (or
# the inner name given second) holding a depot with metadata.zip, which the
# fake esxcli installs, and, given a third, that many bytes of
# incompressible padding beside it.
archive_hex() {
  /usr/bin/python3 - "$1" "${2:-$1-bundle.zip}" "${3:-0}" <<'PY'
import io, os, sys, zipfile
def archive(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in members.items():
            z.writestr(name, data)
    return out.getvalue()
members = {"metadata.zip": archive({"vmware.xml": "<vendorIndex/>\n"})}
if int(sys.argv[3]):
    members["padding.bin"] = os.urandom(int(sys.argv[3]))
print(archive({sys.argv[2]: archive(members)}).hex())
PY
}
