"""One device node: a listening SOCK_SEQPACKET socket served by its own
thread, one connection at a time (the device is opened exclusively)."""
import errno
import fcntl
import os
import select
import socket
import stat
import threading

from . import dispatch, faults, framing, sealing
from .state import NodeState

NODE_NAME = "qvzem-d0ccb%d"
RECV_SIZE = 65536
SEND_TIMEOUT = 5.0


class Context:
    """What a service handler sees of the request's surroundings."""

    def __init__(self, sim, node, conn_state):
        self.sim = sim
        self.node = node
        self.conn = conn_state
        self.processor = sim.processor
        self.journal = sim.journal
        self.fault = None  # the fault taken for the request being served


class Node:
    def __init__(self, sim, index):
        self.sim = sim
        self.index = index
        self.path = os.path.join(sim.device_dir, NODE_NAME % index)
        # The client locks this file in place of an exclusive open. It is
        # created once and never removed while the simulator runs.
        self.lock_path = self.path + ".lock"
        self.listener = None
        self.missing = False
        self.busy_fd = None
        self.kick = False
        self.connected = False
        self.connections = 0
        self.requests = 0
        self.mutex = threading.Lock()
        self.wake_r, self.wake_w = os.pipe()
        os.set_blocking(self.wake_r, False)
        self.thread = threading.Thread(target=self.run, name="node%d" % index, daemon=True)

    # -- set-up and control (any thread) ---------------------------------

    def prepare(self):
        if not os.path.exists(self.lock_path):
            fd = os.open(self.lock_path, os.O_RDWR | os.O_CREAT, 0o666)
            os.fchmod(fd, 0o666)
            os.close(fd)
        self.listener = self._bind()

    def _bind(self):
        try:
            mode = os.lstat(self.path).st_mode
        except FileNotFoundError:
            mode = None
        if mode is not None:
            if not stat.S_ISSOCK(mode):
                raise RuntimeError("%s exists and is not a socket" % self.path)
            os.unlink(self.path)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        listener.bind(self.path)
        os.chmod(self.path, 0o666)
        listener.listen(16)
        return listener

    def wake(self):
        try:
            os.write(self.wake_w, b"x")
        except OSError:
            pass

    def set_missing(self, on):
        with self.mutex:
            if on and not self.missing:
                self.missing = True
                try:
                    os.unlink(self.path)
                except FileNotFoundError:
                    pass
            elif not on and self.missing:
                self.missing = False
                self.listener = self._bind()
        self.wake()

    def set_busy(self, on):
        with self.mutex:
            if on and self.busy_fd is None:
                fd = os.open(self.lock_path, os.O_RDWR | os.O_CLOEXEC)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    os.close(fd)
                    raise RuntimeError("node %d is held by a client" % self.index)
                self.busy_fd = fd
            elif not on and self.busy_fd is not None:
                os.close(self.busy_fd)
                self.busy_fd = None

    def drop_connection(self):
        self.kick = True
        self.wake()

    def info(self):
        return {
            "node": self.index,
            "path": self.path,
            "connected": self.connected,
            "connections": self.connections,
            "requests": self.requests,
            "busy": self.busy_fd is not None,
            "missing": self.missing,
        }

    def close(self):
        with self.mutex:
            if self.listener is not None and not self.missing:
                try:
                    os.unlink(self.path)
                except FileNotFoundError:
                    pass
            if self.busy_fd is not None:
                os.close(self.busy_fd)
                self.busy_fd = None
        self.wake()

    # -- the node's thread --------------------------------------------------

    def _drain_wake(self):
        try:
            while os.read(self.wake_r, 64):
                pass
        except BlockingIOError:
            pass

    def run(self):
        current = None
        while not self.sim.stopping.is_set():
            with self.mutex:
                listener = None if self.missing else self.listener
            if current is not None and current is not listener:
                current.close()
            current = listener
            watch = [self.wake_r] + ([current] if current is not None else [])
            try:
                ready, _, _ = select.select(watch, [], [], 0.5)
            except (OSError, ValueError):
                continue
            if self.wake_r in ready:
                self._drain_wake()
            if current is not None and current in ready:
                try:
                    conn, _ = current.accept()
                except OSError:
                    continue
                self.serve(conn)
        if current is not None:
            current.close()

    def serve(self, conn):
        conn.settimeout(SEND_TIMEOUT)
        state = NodeState()
        ctx = Context(self.sim, self, state)
        self.connections += 1
        self.connected = True
        self.kick = False
        number = self.connections
        self.sim.journal.write({"event": "connect", "node": self.index, "conn": number})
        try:
            while not self.sim.stopping.is_set() and not self.kick:
                ready, _, _ = select.select([conn, self.wake_r], [], [], 0.5)
                if self.wake_r in ready:
                    self._drain_wake()
                if conn not in ready:
                    continue
                try:
                    data = conn.recv(RECV_SIZE)
                except (ConnectionError, OSError):
                    break
                if not data and self._hung_up(conn):
                    break
                if not self.handle(ctx, conn, number, data):
                    break
        finally:
            conn.close()
            self.connected = False
            self.sim.journal.write({"event": "disconnect", "node": self.index, "conn": number})

    @staticmethod
    def _hung_up(conn):
        p = select.poll()
        p.register(conn, select.POLLIN)
        for _, events in p.poll(0):
            if events & (select.POLLHUP | select.POLLERR):
                return True
        return False

    def handle(self, ctx, conn, number, data):
        """Serves one request; False when the connection is to end."""
        self.requests += 1
        ctx.conn.requests += 1
        record = {"node": self.index, "conn": number, "len": len(data)}
        if len(data) < framing.HEADER_SIZE:
            record["error"] = "runt"
            self.sim.journal.write(record)
            return True
        packet = framing.Packet(data)
        record.update({"seq": packet.sequence, "command": packet.command, "service": packet.service,
                       "flags": packet.flags, "size": packet.size})
        if packet.length != len(data):
            record["error"] = "size"
            replies = [packet.error(framing.ERR_BAD_PACKET)]
            fault = None
        else:
            changed = self.sim.faults.take(self.index, packet, request=True)
            if changed is not None:
                record["fault"] = changed["kind"]
                packet = framing.Packet(faults.apply_to_request(changed, packet.raw))
            packet, refusal, fields = dispatch.receive(ctx, packet)
            record.update(fields)
            if fields.get("refused") not in sealing.UNOPENED:
                record.update(dispatch.describe(packet))
            fault = self.sim.faults.take(self.index, packet)
            ctx.fault = fault
            replies = refusal if refusal is not None else dispatch.dispatch(ctx, packet)
        delay, out, hangup = faults.apply(fault, packet, replies)
        if fault is not None:
            record["fault"] = fault["kind"]
        record["replies"] = [framing.summary(r) for r in out]
        self.sim.journal.write(record)
        if delay and self.sim.stopping.wait(delay / 1000.0):
            return False
        for raw in out:
            try:
                conn.send(raw)
                ctx.conn.replies += 1
            except (ConnectionError, OSError) as e:
                if e.errno not in (errno.EPIPE, errno.ECONNRESET, None):
                    self.sim.log("node %d: send failed: %s" % (self.index, e))
                return False
        return not hangup and not ctx.conn.ending
