"""Shared part of the fake update manager: its tree, its input file, its reports.

The fake follows the host-tool fakes (sim/hosttools/_fake.py): every call is
a line of $KIV_FAKE_DIR/calls.jsonl, and the scenario is the "loq" entry of
$KIV_FAKE_DIR/state.json. sim/README.md describes the scenario keys.
"""
import fcntl
import hashlib
import json
import os
import re
import sys
import time
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "hosttools"))
import _fake  # noqa: E402

TOOL = "loq"

# The IV the product enciphers the input file with (AES-128-CBC, no padding,
# its own framing). Kept apart from the product on purpose: the tests that let
# the product write a file for this fake to read pin it.
KIV_AES_IV = bytes.fromhex("8c4dd281637875ed88f9484440054916")

EXECUTION_DETAILS_DIR = "/var/log/loq"
EXECUTION_DETAILS_PREFIX = "LOQ_Execution_Details"
TEMP_DIR = "/tmp/QVLOQ"
TEMP_REPORT_DIR = "/tmp/QVLOQ/localhost"
INSTALL_DETAILS = {True: ("/var/log/loq/localhost", "LOQ_InstallDetails.xml"),
                   False: ("/var/qv/log/localhost", "QVLOQ_InstallDetails.xml")}
COMBINED_REPORT_PREFIX = {True: "LOQ_Combined_Report", False: "QVLOQ_Combined_Report"}
LOG_ARCHIVE_PREFIX = {True: "LOQ_KIV_Logs", False: "QVLOQ_Logs"}
DEFAULT_BUILD = {True: "812", False: "760"}

# What the launchers put in the environment: the path they were started as.
PROGRAM_VARIABLE = "KIV_FAKE_LOQ_PROGRAM"


class InputError(Exception):
    """A run the update manager refuses (exit status 254); the text says why."""


# --- the tree ----------------------------------------------------------------

def program_path(argv0):
    return os.path.abspath(os.environ.get(PROGRAM_VARIABLE) or argv0)


def new_naming_of_program(program):
    """"qvloq_bin_x64" uses the old file names, any other name the new ones."""
    return not os.path.basename(program).lower().startswith("qvloq")


def tree_of(program):
    """The tree a program of it lies in: the parent of "x64", else its directory."""
    directory = os.path.dirname(program)
    return os.path.dirname(directory) if os.path.basename(directory) == "x64" else directory


def build_files(directory):
    try:
        names = [n for n in os.listdir(directory)
                 if re.fullmatch(r".*loq..._b.*\.txt", n, re.I) and os.path.isfile(os.path.join(directory, n))]
    except OSError:
        return []
    return sorted(names, key=str.lower)


def build_number(directory):
    """The number of the tree's build file: the text between "loq" and the first "_"."""
    for name in build_files(directory):
        parts = name.split("_", 1)[0].split("loq")
        if len(parts) >= 2:
            return parts[1]
    return None


def new_naming_of_tree(directory):
    number = build_number(directory)
    return number is None or (number.isdigit() and int(number) > 799)


def default_version(directory, new_naming):
    number = build_number(directory) or DEFAULT_BUILD[new_naming]
    return ".".join(number) if number.isdigit() else number


# --- the input file -----------------------------------------------------------

def decipher(cipher_hex, key_hex, iv=KIV_AES_IV):
    """The text of an input file: AES-128-CBC of a framed text, as hex.

    The first block is 16 bytes of one value p (0..15), the text follows, and p
    bytes of the value p end it.
    """
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    if not re.fullmatch(r"[0-9a-f]{32}", key_hex):
        raise InputError("the key is not 32 lower-case hex digits")
    if not re.fullmatch(r"(?:[0-9a-f]{32})+", cipher_hex):
        raise InputError("the file is not lower-case hex of whole blocks")
    decryptor = Cipher(algorithms.AES(bytes.fromhex(key_hex)), modes.CBC(iv)).decryptor()
    data = decryptor.update(bytes.fromhex(cipher_hex)) + decryptor.finalize()
    pad = data[0]
    if pad > 15 or data[:16] != bytes([pad]) * 16:
        raise InputError("bad framing: the first block")
    body = data[16:]
    if pad and body[-pad:] != bytes([pad]) * pad:
        raise InputError("bad framing: the trailing bytes")
    return body[:len(body) - pad].decode("latin-1")


def parse_text(text):
    """KEY=VALUE lines ("\\n"-separated); empty lines and "[SECTION]" lines between them."""
    values, sections = {}, []
    for number, line in enumerate(text.split("\n"), 1):
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            sections.append(line[1:-1])
            continue
        key, sep, value = line.partition("=")
        if not sep or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", key):
            raise InputError("line %d is not a KEY=VALUE line" % number)
        if key in values:
            raise InputError("%s given twice" % key)
        values[key] = value
    return values, sections


def password_digest(value):
    return hashlib.sha256(value.encode("latin-1")).hexdigest()


def mask_line(line):
    key, sep, value = line.partition("=")
    return key + "=" + password_digest(value) if sep and "PASSWORD" in key.upper() else line


def masked(text):
    """The text with ZEM_PASSWORD's value (and that of any key naming a
    password) replaced by its SHA-256 (hex)."""
    return "\n".join(mask_line(line) for line in text.split("\n"))


# --- XML ----------------------------------------------------------------------

def _text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def element(name, value, depth=0):
    """A JSON value as XML: objects nest ("@x" attributes, "#text" text), lists
    repeat the element, null leaves it out, anything else is text."""
    if value is None:
        return ""
    if isinstance(value, list):
        return "".join(element(name, item, depth) for item in value)
    pad = "  " * depth
    if not isinstance(value, dict):
        return "%s<%s>%s</%s>\n" % (pad, name, escape(_text(value)), name)
    attributes = "".join(' %s="%s"' % (k[1:], escape(_text(v), {'"': "&quot;"}))
                         for k, v in value.items() if k.startswith("@") and v is not None)
    if "#text" in value:
        return "%s<%s%s>%s</%s>\n" % (pad, name, attributes, escape(_text(value["#text"])), name)
    inner = "".join(element(k, v, depth + 1) for k, v in value.items() if not k.startswith(("@", "#")))
    if not inner:
        return "%s<%s%s/>\n" % (pad, name, attributes)
    return "%s<%s%s>\n%s%s</%s>\n" % (pad, name, attributes, inner, pad, name)


def document(root, body):
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + element(root, body)


def execution_details(state):
    """The execution-details text of one state of a run."""
    if "xml" in state:
        return state["xml"]
    body = {"startuperror": bool(state.get("startuperror", False)),
            "errorreport": state.get("errorreport")}
    nodes = state["nodes"] if "nodes" in state else [state.get("node", {})]
    if nodes is not None:
        named = []
        for node in nodes:
            entry = {"name": "localhost"}
            entry.update(node)
            named.append(entry)
        body["noderesults"] = {"node": named}
    baseline = state.get("baseline")
    if baseline is not None:
        body["baselineresults"] = {"baseline": {"status_code": baseline} if isinstance(baseline, str)
                                   else baseline}
    return document("LOQExecutionDetails", body)


# --- files and records --------------------------------------------------------

def stamp():
    return "%s_%d" % (time.strftime("%Y%m%d_%H%M%S"), os.getpid())


def write_file(path, text):
    """Replaces a file in one step, so that a reader never sees it half-written
    unless the scenario asks for that."""
    directory, name = os.path.split(path)
    os.makedirs(directory, exist_ok=True)
    temporary = os.path.join(directory, ".%s.%d.tmp" % (name, os.getpid()))
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


def append_record(name, record):
    os.makedirs(_fake.FAKE_DIR, exist_ok=True)
    with open(os.path.join(_fake.FAKE_DIR, name), "a", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(json.dumps(record) + "\n")


def scenario(section=None):
    """The "loq" state; for a section ("stage", "deploy", "verify") the top
    level with that section's keys over it."""
    state = _fake.state(TOOL)
    if section is None:
        return state
    merged = {k: v for k, v in state.items() if k not in ("stage", "deploy", "verify", "version", "gatherlogs")}
    merged.update(state.get(section, {}))
    return merged


def hang():
    while True:
        time.sleep(3600)


def source_packages(directory):
    """The component packages of a source directory, by name."""
    try:
        names = sorted(os.listdir(directory or "."), key=str.lower)
    except OSError:
        return []
    return [n for n in names if n.lower().endswith((".rpm", ".fcexe"))
            and os.path.isfile(os.path.join(directory, n))]


def package_type(name):
    return "Firmware" if name.lower().endswith(".fcexe") else "Software"


def package_stem(name):
    return name.rsplit(".", 1)[0]
