#!/usr/bin/python3
"""A small HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests.

    httpfixture.py [--tls CERT KEY] [--client-ca CA] [--redfish [--state JSON]]

Prints "PORT <n>" once it listens, then serves every connection from a thread
of its own until it is killed. Every reply carries "X-Conn: <n>", the number
of its connection (from 1), so a test sees when the client connected again;
"/echo" also names the port the server listens on.

Without --redfish the path picks the reply (see REPLIES and the functions
below it); with --redfish the simulator's Redfish service answers, besides
GET /html/login_cert.html, which makes a session for a client that showed a
certificate the --client-ca file trusts."""
import argparse
import itertools
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "sim", "mpsim"))

BIG = bytes((31 * i + 7) % 251 for i in range(40000))

# path: (status line, header lines, body, keep the connection)
REPLIES = {
    "/length": ("HTTP/1.1 200 OK", ["Content-Length: 5", "Connection: Keep-Alive"], b"hello", True),
    "/close": ("HTTP/1.1 200 OK", ["Content-Length: 3", "Connection: close"], b"bye", False),
    "/chunked": ("HTTP/1.1 200 OK", ["Transfer-Encoding: chunked", "Connection: keep-alive"],
                 b"7;note=first\r\nHello, \r\n5\r\nworld\r\n0\r\n\r\n", True),
    "/big": ("HTTP/1.1 200 OK", ["Content-Length: 40000", "Connection: Keep-Alive"], BIG, True),
    "/nolength": ("HTTP/1.1 200 OK", ["Connection: Keep-Alive"], b"", True),
    "/http10": ("HTTP/1.0 204 No Content", [], b"", False),
    "/status": ("HTTP/1.1 404  Not Found \x00", ["Content-Length: 0", "Connection: Keep-Alive"], b"", True),
    "/badversion": ("HTTP/2.0 200 OK", ["Content-Length: 0"], b"", False),
    "/lowstatus": ("HTTP/1.1 099 Low", ["Content-Length: 0"], b"", False),
    "/nocolon": ("HTTP/1.1 200 OK", ["Content-Length: 0", "NoColonHere"], b"", False),
    "/leadingcolon": ("HTTP/1.1 200 OK", [": value", "Content-Length: 0"], b"", False),
    "/overlong": ("HTTP/1.1 200 OK", ["Content-Length: 5", "Connection: Keep-Alive"], b"helloEXTRA", True),
    "/badlength": ("HTTP/1.1 200 OK", ["Content-Length: 5x", "Connection: Keep-Alive"], b"hello", True),
    "/badchunk": ("HTTP/1.1 200 OK", ["Transfer-Encoding: chunked", "Connection: Keep-Alive"],
                  b"zz\r\nhello\r\n0\r\n\r\n", True),
    "/hugechunk": ("HTTP/1.1 200 OK", ["Transfer-Encoding: chunked", "Connection: Keep-Alive"],
                   b"ffffffffffffffffff\r\nhello\r\n0\r\n\r\n", True),
    "/longchunk": ("HTTP/1.1 200 OK", ["Transfer-Encoding: chunked", "Connection: Keep-Alive"],
                   b"3\r\nhello\r\n0\r\n\r\n", True),
    "/shortbody": ("HTTP/1.1 200 OK", ["Content-Length: 10"], b"abc", False),
    "/cutheader": ("HTTP/1.1 200 OK", ["Content-Length: 0"], None, False),
}

counter = itertools.count(1)
PORT = 0  # the listening port, once known


def read_request(stream):
    """(method, target, [(name, value)], body) of the next request, or None."""
    head = b""
    while b"\r\n\r\n" not in head:
        data = stream.recv(4096)
        if not data:
            return None
        head += data
    head, rest = head.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    if target == "/reject":  # the connection ends before the body is read
        return None
    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
    length = next((int(v) for n, v in headers if n.lower() == "content-length"), 0)
    while len(rest) < length:
        data = stream.recv(4096)
        if not data:
            return None
        rest += data
    return method, target, headers, rest[:length]


def plain_reply(conn, method, target, headers, body):
    if target == "/silent":
        time.sleep(3600)
    if target == "/echo":
        echo = json.dumps({"method": method, "target": target, "headers": headers,
                           "body": body.decode("latin-1"), "port": PORT}).encode()
        return ("HTTP/1.1 200 OK\r\nX-Conn: %d\r\nContent-Length: %d\r\nConnection: Keep-Alive\r\n\r\n"
                % (conn, len(echo))).encode() + echo, True
    status, fields, payload, keep = REPLIES.get(
        target, ("HTTP/1.1 404 Not Found", ["Content-Length: 0", "Connection: Keep-Alive"], b"", True))
    text = "\r\n".join([status, "X-Conn: %d" % conn] + fields) + "\r\n"
    if payload is None:  # the connection ends inside the header
        return text.encode("latin-1"), False
    return (text + "\r\n").encode("latin-1") + payload, keep


class Redfish:
    def __init__(self, state):
        from zemsim import state as simstate
        from zemsim.services import redfish
        self.redfish = redfish
        self.processor = simstate.ProcessorState(state)

    def reply(self, conn, stream, method, target, headers, body):
        if method == "GET" and target.lower() == "/html/login_cert.html":
            if not (hasattr(stream, "getpeercert") and stream.getpeercert()):
                return b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", False
            token = secrets.token_hex(16)
            with self.processor.lock:
                sessions = self.processor.data["redfish"].setdefault("sessions", {})
                sessions["cert1"] = {"token": token, "user": "certificate"}
            return ("HTTP/1.1 200 OK\r\nX-Auth-Token: %s\r\nLocation: /redfish/v1/SessionService/Sessions/CERT1/"
                    "\r\nContent-Length: 0\r\n\r\n" % token).encode(), False
        text = "%s %s HTTP/1.1\r\n" % (method, target)
        text += "".join("%s: %s\r\n" % field for field in headers) + "\r\n"
        node = types.SimpleNamespace(index=0, connections=conn)
        ctx = types.SimpleNamespace(processor=self.processor, conn=types.SimpleNamespace(session=None),
                                    node=node, fault=None)
        reply, _ = self.redfish.serve(ctx, text.encode("latin-1") + body)
        return reply, False


def serve(stream, conn, context, redfish):
    try:
        if context is not None:
            stream = context.wrap_socket(stream, server_side=True)
        while True:
            request = read_request(stream)
            if request is None:
                break
            if redfish is not None:
                reply, keep = redfish.reply(conn, stream, *request)
            else:
                reply, keep = plain_reply(conn, *request)
            stream.sendall(reply)
            if not keep:
                break
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            stream.close()
        except OSError:
            pass


def main():
    global PORT
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--client-ca")
    parser.add_argument("--redfish", action="store_true")
    parser.add_argument("--state", default="{}")
    args = parser.parse_args()
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
        if args.client_ca:
            context.verify_mode = ssl.CERT_OPTIONAL
            context.load_verify_locations(args.client_ca)
    redfish = Redfish(json.loads(args.state)) if args.redfish else None
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    PORT = listener.getsockname()[1]
    print("PORT %d" % PORT, flush=True)
    while True:
        stream, _ = listener.accept()
        threading.Thread(target=serve, args=(stream, next(counter), context, redfish), daemon=True).start()


if __name__ == "__main__":
    main()
