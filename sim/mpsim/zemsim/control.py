"""The control socket: one JSON command per line in, one JSON answer per line
out. See sim/README.md for the commands."""
import json
import os
import socket
import threading


class ControlServer:
    def __init__(self, sim, path):
        self.sim = sim
        self.path = path
        if os.path.exists(path):
            os.unlink(path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(8)
        self.thread = threading.Thread(target=self.run, name="control", daemon=True)

    def start(self):
        self.thread.start()

    def run(self):
        while not self.sim.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.client, args=(conn,), daemon=True).start()

    def client(self, conn):
        with conn, conn.makefile("rwb") as stream:
            for line in stream:
                line = line.strip()
                if not line:
                    continue
                try:
                    command = json.loads(line)
                    if not isinstance(command, dict):
                        raise ValueError("a command is a JSON object")
                    answer = self.sim.command(command)
                except Exception as e:  # every failure is an answer, never the end of the server
                    answer = {"ok": False, "error": str(e)}
                try:
                    stream.write((json.dumps(answer) + "\n").encode())
                    stream.flush()
                except OSError:
                    return

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
