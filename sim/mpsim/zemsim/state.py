"""Simulated state: processor-wide (kept across connections) and per node
(reset when the node's connection closes).

The processor-wide state is JSON data, except that a service may keep a
value in a working form of its own (bytes rather than their hex text): such
a value has a state_value() method giving its JSON form, and reading the
state (get) shows that form."""
import copy
import json
import threading

# A current processor: generation 5 (controller kind 6, generation number 5),
# firmware 2.72, security state 3 ("Production"), one user.
DEFAULT_STATE = {
    "processor": {
        "firmware": {"major": 2, "minor": 72, "date": "2024-06-17"},
        "controllerKind": 6,
        "generationNumber": 5,
        "securityState": 3,
        "users": [
            {"name": "Administrator", "password": "kiv-sim-password", "privileges": 0x7FFFFFFF},
        ],
    },
}


def add_defaults(extra):
    """A service's own members of the default state."""
    merge(DEFAULT_STATE, extra)


def merge(base, extra):
    """Merges extra into base: objects member by member, anything else replaced."""
    for key, value in extra.items():
        if isinstance(value, dict) and isinstance(base.get(key), dict):
            merge(base[key], value)
        else:
            base[key] = copy.deepcopy(value)
    return base


def text_form(value):
    """A copy of value as JSON data: working forms replaced by their JSON form."""
    if isinstance(value, dict):
        return {key: text_form(member) for key, member in value.items()}
    if isinstance(value, list):
        return [text_form(member) for member in value]
    if hasattr(value, "state_value"):
        return text_form(value.state_value())
    return copy.deepcopy(value)


def plain(value):
    """One value in its JSON form (not copied)."""
    return value.state_value() if hasattr(value, "state_value") else value


class ProcessorState:
    """Processor-wide state; every access holds the lock."""

    def __init__(self, extra=None):
        self.lock = threading.RLock()
        self.data = copy.deepcopy(DEFAULT_STATE)
        if extra:
            merge(self.data, extra)

    @classmethod
    def load(cls, path):
        with open(path, encoding="utf-8") as f:
            extra = json.load(f)
        if not isinstance(extra, dict):
            raise ValueError("state file must hold a JSON object")
        return cls(extra)

    def _walk(self, path, create=False):
        node = self.data
        parts = [p for p in path.split(".") if p] if path else []
        for part in parts[:-1]:
            if isinstance(node, list):
                node = node[int(part)]
            else:
                if part not in node and create:
                    node[part] = {}
                node = node[part]
        return node, (parts[-1] if parts else None)

    def get(self, path=""):
        with self.lock:
            if not path:
                return text_form(self.data)
            parent, last = self._walk(path)
            value = parent[int(last)] if isinstance(parent, list) else parent[last]
            return text_form(value)

    def set(self, path, value):
        with self.lock:
            parent, last = self._walk(path, create=True)
            if last is None:
                raise KeyError("empty path")
            if isinstance(parent, list):
                parent[int(last)] = copy.deepcopy(value)
            else:
                parent[last] = copy.deepcopy(value)

    def remove(self, path):
        """Drops one state value (dotted path); a missing one is no error."""
        with self.lock:
            try:
                parent, last = self._walk(path)
            except (KeyError, IndexError, ValueError, TypeError):
                return
            if last is None:
                raise KeyError("empty path")
            if isinstance(parent, list):
                if 0 <= int(last) < len(parent):
                    del parent[int(last)]
            elif isinstance(parent, dict):
                parent.pop(last, None)

    def merge(self, value):
        with self.lock:
            merge(self.data, value)


class NodeState:
    """What one connection to a node holds; a new one for every connection."""

    def __init__(self):
        self.security = None  # the channel's security context, once agreed
        self.session = None   # the logged-in session
        self.requests = 0
        self.replies = 0
        self.ending = False   # set when the connection is to end after the reply
        self.services = {}    # per-service scratch, keyed by service module
