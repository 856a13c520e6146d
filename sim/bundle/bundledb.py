"""The bundle database "db/BaselineDB.pdb", made by the sqlite3 tool.

Two tables of the update manager's own format, with the columns the stage
reads (and a few it does not):

    CComponent(h_id_h_LONGLONG, component_file_name_h_STRING, ...)
    CSWKey(h_id_h_LONGLONG, attachable_id_h_LONGLONG, sw_key_expected_path_h_STRING)

A component row's software keys point at it through attachable_id_h_LONGLONG.
"""
import os
import subprocess

SQLITE3 = "/usr/bin/sqlite3"

SCHEMA = """CREATE TABLE CComponent (
  h_id_h_LONGLONG INTEGER PRIMARY KEY,
  component_file_name_h_STRING TEXT,
  component_name_h_STRING TEXT,
  component_version_h_STRING TEXT
);
CREATE TABLE CSWKey (
  h_id_h_LONGLONG INTEGER PRIMARY KEY,
  attachable_id_h_LONGLONG INTEGER,
  sw_key_expected_path_h_STRING TEXT
);
"""

# The stage's component selection: files with a self-discovery key, or a
# firmware key of one of these device classes; and every component file name.
DEVICE_CLASSES = ("QLOGIC", "EMULEX", "BROCADE", "NIC", "INTEL_NIC", "NETXEN_NIC", "TAPE", "SEP", "BPM",
                  "broadcom", "sashba", "lom", "legacy", "sactrl")
SELECTED = (
    "select DISTINCT [CComponent].component_file_name_h_STRING FROM CComponent,CSWKey "
    "where [CComponent].h_id_h_LONGLONG=[CSWKey].attachable_id_h_LONGLONG AND "
    "([CComponent].component_file_name_h_STRING like \"%.rpm\" OR "
    "[CComponent].component_file_name_h_STRING like \"%.fcexe\") AND "
    "([CSWKey].sw_key_expected_path_h_STRING like \"%:sd:%\" OR "
    "([CSWKey].sw_key_expected_path_h_STRING like \"%firmware%\" AND (" +
    " OR ".join("[CSWKey].sw_key_expected_path_h_STRING like \"%%:%s%%\"" % c for c in DEVICE_CLASSES) +
    ")))")
ALL_NAMES = ("select DISTINCT component_file_name_h_STRING FROM CComponent where "
             "component_file_name_h_STRING like \"%.rpm\" OR component_file_name_h_STRING like \"%.fcexe\"")


def literal(text):
    return "'" + text.replace("'", "''") + "'"


def sqlite(path, sql):
    result = subprocess.run([SQLITE3, "-batch", "-bail", path], input=sql.encode("utf-8"),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("sqlite3 %s: %s" % (path, result.stderr.decode(errors="replace").strip()))
    return result.stdout.decode("utf-8")


def write_database(path, rows):
    """rows: (file name, display name, version, [software-key paths])."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    statements = ["BEGIN;", SCHEMA]
    key_id = 1000
    for component_id, (file, name, version, keys) in enumerate(rows, 1):
        statements.append("INSERT INTO CComponent VALUES (%d, %s, %s, %s);"
                          % (component_id, literal(file), literal(name), literal(version)))
        for key in keys:
            key_id += 1
            statements.append("INSERT INTO CSWKey VALUES (%d, %d, %s);" % (key_id, component_id, literal(key)))
    statements.append("COMMIT;")
    sqlite(path, "\n".join(statements) + "\n")


def selection(path, root_files):
    """The stage's database selection for a bundle root holding these package
    files: the selected names that are files of the root, then the root's
    packages the database does not name (in name order, letter case ignored)."""
    selected = [n for n in sqlite(path, SELECTED + ";\n").split("\n") if n]
    known = set(n for n in sqlite(path, ALL_NAMES + ";\n").split("\n") if n)
    packages = sorted((n for n in root_files if n.lower().endswith((".rpm", ".fcexe"))), key=str.lower)
    return [n for n in selected if n in packages] + [n for n in packages if n not in known]
