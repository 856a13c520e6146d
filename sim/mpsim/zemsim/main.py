"""Command line, start-up, the control commands and shutdown."""
import argparse
import os
import signal
import sys
import threading

from . import certs
from . import services  # noqa: F401  (registers every service's handlers)
from .control import ControlServer
from .faults import FaultTable, WatchTable
from .journal import Journal
from .node import Node
from .state import ProcessorState

DEFAULT_DEVICE_DIR = "/vmfs/devices/char/vmkdriver"
MAX_NODES = 24


class Simulator:
    def __init__(self, args):
        self.device_dir = args.device_dir
        self.stopping = threading.Event()
        self.processor = ProcessorState.load(args.state) if args.state else ProcessorState()
        self.journal = Journal(args.journal)
        self.faults = FaultTable()
        self.watches = WatchTable(self.faults)
        self.journal.observer = self.watches.observe
        self.nodes = [Node(self, i) for i in range(args.nodes)]
        self.control = None
        self.control_path = args.control

    def log(self, text):
        sys.stderr.write("mpsim: %s\n" % text)
        sys.stderr.flush()

    def start(self):
        os.makedirs(self.device_dir, exist_ok=True)
        certs.STORE.prepare()
        for node in self.nodes:
            node.prepare()
        for node in self.nodes:
            node.thread.start()
        # The control socket comes last: once it exists, every node does.
        if self.control_path:
            self.control = ControlServer(self, self.control_path)
            self.control.start()
        self.log("serving %d nodes in %s" % (len(self.nodes), self.device_dir))

    def shutdown(self):
        self.stopping.set()
        if self.control is not None:
            self.control.close()
        for node in self.nodes:
            node.close()
        for node in self.nodes:
            node.thread.join(timeout=5)
        certs.STORE.wait()
        self.journal.close()

    def node(self, command):
        index = command.get("node")
        if not isinstance(index, int) or not 0 <= index < len(self.nodes):
            raise ValueError("no node %r" % (index,))
        return self.nodes[index]

    def command(self, c):
        name = c.get("cmd")
        if name == "ping":
            return {"ok": True, "nodes": len(self.nodes)}
        if name == "fault":
            return {"ok": True, "id": self.faults.add(c)}
        if name == "clear":
            self.faults.clear(c.get("id"))
            return {"ok": True}
        if name == "faults":
            return {"ok": True, "faults": self.faults.list()}
        if name == "watch":
            return {"ok": True, "id": self.watches.add(c)}
        if name == "unwatch":
            self.watches.clear(c.get("id"))
            return {"ok": True}
        if name == "watches":
            return {"ok": True, "value": self.watches.list()}
        if name == "busy":
            self.node(c).set_busy(c.get("on", True))
            return {"ok": True}
        if name == "missing":
            self.node(c).set_missing(c.get("on", True))
            return {"ok": True}
        if name == "kick":
            self.node(c).drop_connection()
            return {"ok": True}
        if name == "nodes":
            return {"ok": True, "nodes": [n.info() for n in self.nodes]}
        if name == "get":
            return {"ok": True, "value": self.processor.get(c.get("path", ""))}
        if name == "set":
            self.processor.set(c["path"], c.get("value"))
            return {"ok": True}
        if name == "remove":
            self.processor.remove(c["path"])
            return {"ok": True}
        if name == "merge":
            value = c.get("value")
            if not isinstance(value, dict):
                raise ValueError("merge takes an object")
            self.processor.merge(value)
            return {"ok": True}
        if name == "certificate":
            material = certs.STORE.get(c.get("kind", certs.DEFAULT_KIND))
            return {"ok": True, "pem": material.pem, "anchor": material.anchor_pem}
        if name == "shutdown":
            self.stopping.set()
            return {"ok": True}
        raise ValueError("unknown command %r" % (name,))


def parse(argv):
    p = argparse.ArgumentParser(prog="mpsim", description="Management-processor simulator")
    p.add_argument("--device-dir", default=DEFAULT_DEVICE_DIR, help="where the device nodes are created")
    p.add_argument("--nodes", type=int, default=8, help="number of device nodes (1 to 24)")
    p.add_argument("--state", help="JSON state file to start from")
    p.add_argument("--journal", help="file that receives one JSON line per request")
    p.add_argument("--control", help="path of the control socket")
    args = p.parse_args(argv)
    if not 1 <= args.nodes <= MAX_NODES:
        p.error("--nodes must be 1 to %d" % MAX_NODES)
    return args


def main(argv):
    args = parse(argv)
    try:
        sim = Simulator(args)
        sim.start()
    except (OSError, ValueError, RuntimeError) as e:
        sys.stderr.write("mpsim: %s\n" % e)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sim.stopping.set())
    signal.signal(signal.SIGINT, lambda *_: sim.stopping.set())
    while not sim.stopping.wait(0.2):
        pass
    sim.shutdown()
    return 0
