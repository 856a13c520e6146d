"""The journal: one JSON line per request (and per connection event), with
passwords, session ids, tokens and keys masked."""
import json
import re
import threading
import time

MASK = "***"
_SECRET_KEY = re.compile(r"(pass(word|wd)?|secret|token|session(id|key)?|^key$|privatekey|sessionkey|cookie)$",
                         re.IGNORECASE)


def masked(value):
    if isinstance(value, dict):
        out = {}
        for key, item in value.items():
            if _SECRET_KEY.search(str(key)) and item not in (None, "", b""):
                out[key] = MASK
            else:
                out[key] = masked(item)
        return out
    if isinstance(value, list):
        return [masked(v) for v in value]
    return value


class Journal:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None
        # Sees every record before it is written (the watches of faults).
        self.observer = None

    def write(self, record):
        if self.observer is not None:
            self.observer(record)
        if self.file is None:
            return
        line = dict(record)
        line.setdefault("time", round(time.time(), 6))
        text = json.dumps(masked(line), sort_keys=True)
        with self.lock:
            self.file.write(text + "\n")
            self.file.flush()

    def close(self):
        if self.file is not None:
            with self.lock:
                self.file.close()
                self.file = None
