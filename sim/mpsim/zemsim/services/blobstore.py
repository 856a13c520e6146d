"""The processor's BLOB store: named objects of bytes per namespace, kept in
the processor-wide state (so across connections) under "blobStore":

    {"blobStore": {"listPageSize": 64,
                   "namespaces": {"volatile": {"KEY": {"hex": "...", "etag": "...",
                                                       "info": {...}, "finalized": false,
                                                       "length": N}}}}}

"hex" holds the bytes; "length", when present, is the length that get
information reports instead of the real one. The store's statuses (BLOB
results on the client: 100 reads as 1, 200 and above less 200) are below.

While the simulator runs, an entry the store has touched keeps its bytes as
bytes (Binary) and a tag it made itself unreckoned (AutoTag), so that a piece
costs the same whatever the entry's size; reading the state shows both in
the form above. A "hex" text set or merged from outside replaces them."""
import zlib

from ..state import add_defaults, plain

OK = 0
TAG_MISMATCH = 100       # an if-match or if-none-match condition failed
BUSY = 101
NOT_FOUND = 202          # no such namespace or BLOB
FINALIZED = 213          # a finalized BLOB is not written
EXISTS = 217
INVALID = 222            # a bad name, offset or length

MAX_PIECE = 3820
INFO_SIZE = 368
NO_TAG = b"\xff" * 63 + b"\x00"

add_defaults({"blobStore": {"listPageSize": 64,
                            "namespaces": {"volatile": {}, "tmp": {}, "perm": {}}}})

# The information block's texts: name, offset, width.
INFO_TEXTS = (("contentType", 4, 64), ("contentEncoding", 68, 32), ("etag", 100, 64),
              ("text1", 164, 64), ("text2", 228, 140))


def text(raw, offset, width):
    """A zero-terminated text of a fixed-width field."""
    field = bytes(raw[offset:offset + width])
    return field.split(b"\x00", 1)[0].decode("latin-1")


def put_text(buffer, offset, width, value):
    data = value.encode("latin-1")[:width - 1]
    buffer[offset:offset + width] = data + bytes(width - len(data))


def parse_info(raw):
    info = {"flags": raw[0]}
    for name, offset, width in INFO_TEXTS:
        info[name] = text(raw, offset, width)
    return info


def build_info(info):
    block = bytearray(INFO_SIZE)
    block[0] = int(info.get("flags", 0)) & 0xFF
    for name, offset, width in INFO_TEXTS:
        put_text(block, offset, width, str(info.get(name, "")))
    return bytes(block)


def auto_tag(data):
    return "%08x" % zlib.crc32(data)


class Binary(bytearray):
    """An entry's bytes; the state shows them as hex text."""

    def state_value(self):
        return self.hex()


class AutoTag:
    """The tag the store gives bytes it was written: their CRC-32, reckoned
    when first asked for. A write replaces it, so the bytes it covers do not
    change before that."""

    def __init__(self, data):
        self.data = data
        self.tag = None

    def state_value(self):
        if self.tag is None:
            self.tag = auto_tag(self.data)
        return self.tag


class Store:
    """The store on the processor state; the caller holds the state's lock."""

    def __init__(self, processor):
        self.root = processor.data.setdefault("blobStore", {})
        self.namespaces = self.root.setdefault("namespaces", {})

    def namespace(self, name):
        return self.namespaces.get(name) if name else None

    def find(self, namespace, key):
        entries = self.namespace(namespace)
        if entries is None or not key:
            return None, NOT_FOUND
        entry = entries.get(key)
        return (entry, OK) if entry is not None else (None, NOT_FOUND)

    @staticmethod
    def data(entry):
        """The entry's bytes, in their working form from here on."""
        data = entry.get("hex", "")
        if not isinstance(data, Binary):
            data = Binary.fromhex(data)
            entry["hex"] = data
        return data

    @staticmethod
    def etag(entry):
        return plain(entry.get("etag"))

    def matching(self, namespace, key, if_match):
        """The BLOB when it exists and its ETag meets the if-match condition;
        else None and the status."""
        entry, status = self.find(namespace, key)
        if entry is not None and if_match and if_match != self.etag(entry):
            return None, TAG_MISMATCH
        return entry, status

    def create(self, namespace, key, info, if_none_match=""):
        entries = self.namespace(namespace)
        if entries is None:
            return NOT_FOUND
        if not key:
            return INVALID
        if key in entries:
            return TAG_MISMATCH if if_none_match else EXISTS
        info = dict(info)
        entries[key] = {"hex": "", "etag": info.pop("etag", "") or "00000000", "info": info,
                        "finalized": False}
        return OK

    def put(self, namespace, key, data, etag=None):
        """Stores a whole BLOB (the processor's own writes, such as Redfish replies)."""
        entries = self.namespaces.setdefault(namespace, {})
        data = Binary(data)
        entries[key] = {"hex": data, "etag": etag or AutoTag(data),
                        "info": {"flags": 2, "contentType": "application/json",
                                 "contentEncoding": "identity", "text1": "", "text2": ""},
                        "finalized": True}

    def write(self, namespace, key, offset, data, if_match, new_tag):
        entry, status = self.matching(namespace, key, if_match)
        if entry is None:
            return status
        if entry.get("finalized"):
            return FINALIZED
        current = self.data(entry)
        if offset > len(current) or len(data) > MAX_PIECE:
            return INVALID
        current[offset:offset + len(data)] = data  # in place: the cost of the piece alone
        entry.pop("length", None)
        entry["etag"] = new_tag if new_tag is not None else AutoTag(current)
        return OK

    def read(self, namespace, key, offset, length, if_match):
        entry, status = self.matching(namespace, key, if_match)
        if entry is None:
            return status, b""
        current = self.data(entry)
        if offset > len(current) or length > MAX_PIECE:
            return INVALID, b""
        return OK, bytes(current[offset:offset + length])

    def info(self, namespace, key):
        entry, status = self.find(namespace, key)
        if entry is None:
            return status, 0, b""
        info = dict(entry.get("info", {}))
        info["etag"] = self.etag(entry) or ""
        length = entry.get("length", len(self.data(entry)))
        return OK, int(length), build_info(info)

    def delete(self, namespace, key, if_match):
        entry, status = self.matching(namespace, key, if_match)
        if entry is None:
            return status
        del self.namespaces[namespace][key]
        return OK

    def finalize(self, namespace, key, if_match):
        entry, status = self.matching(namespace, key, if_match)
        if entry is None:
            return status
        entry["finalized"] = True
        return OK

    def names(self, namespace):
        entries = self.namespace(namespace)
        return None if entries is None else list(entries)
