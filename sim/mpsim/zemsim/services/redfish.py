"""The Redfish service behind the Redfish operation: HTTP/1.1 request text in,
HTTP/1.1 reply text out.

Resources live in the processor state under "redfish.resources", keyed by
their URI (looked up without regard to case or a trailing "/"); GET answers
a resource with its ETag, PATCH merges into it and PUT replaces it (both
honour If-Match: 412 on a mismatch), POST to a collection (a resource with
"Members") adds a member (201 with Location), DELETE removes one. Sessions
are made by POST to "/redfish/v1/SessionService/Sessions/" (201 with
X-Auth-Token and Location; an empty user name and password are taken in the
Production security state) and ended by DELETE of their Location; every
other request needs a session's X-Auth-Token, or the connection's channel
session id, unless "redfish.requireAuth" is false. "redfish.redirects" maps
URIs to the Location of a 308 reply. Failures answer with an error body that
carries "@Message.ExtendedInfo". A body sent with "Content-Encoding: gzip" is
inflated before its JSON is read.

"redfish.answers" holds scripted replies, taken before anything else (the
session check included): {"method", "uri", "status", "body", "headers",
"count"}; method and uri (compared as routes compare paths) pick the
requests, a missing one matches any; body is a JSON value, {"text": T} for a
body that is no JSON, or missing for none; headers an object or a list of
[name, value] pairs; count how many requests it answers (default 1, 0 for
all of them); "contains", a text the request's body must hold, picks
requests by what they carry (one member of several PATCHes of one page).

Later services add behaviour with @handler(method, pattern): the handler gets
(ctx, request, match) and returns a Response, or None to leave the request to
the resource behaviour above."""
import copy
import gzip
import json
import re
import secrets
import zlib

from .. import faults
from ..state import add_defaults

SESSIONS = "/redfish/v1/SessionService/Sessions/"
PRODUCTION = 3

REASONS = {
    200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 301: "Moved Permanently",
    308: "Permanent Redirect", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
    405: "Method Not Allowed", 409: "Conflict", 412: "Precondition Failed", 415: "Unsupported Media Type",
    500: "Internal Server Error", 501: "Not Implemented", 503: "Service Unavailable",
}

add_defaults({"redfish": {
    "requireAuth": True,
    "redirects": {},
    "answers": [],
    "sessions": {},
    "resources": {
        "/redfish/v1/": {
            "@odata.id": "/redfish/v1/", "@odata.type": "#ServiceRoot.v1_5_0.ServiceRoot",
            "Id": "RootService", "Name": "Root Service", "RedfishVersion": "1.6.0",
            "Systems": {"@odata.id": "/redfish/v1/Systems/"},
            "SessionService": {"@odata.id": "/redfish/v1/SessionService/"},
            "Links": {"Sessions": {"@odata.id": SESSIONS}},
        },
        "/redfish/v1/SessionService/": {
            "@odata.id": "/redfish/v1/SessionService/", "@odata.type": "#SessionService.v1_0_0.SessionService",
            "Id": "SessionService", "ServiceEnabled": True, "Sessions": {"@odata.id": SESSIONS},
        },
        "/redfish/v1/Systems/": {
            "@odata.id": "/redfish/v1/Systems/", "Name": "Computer Systems",
            "Members": [{"@odata.id": "/redfish/v1/Systems/1/"}], "Members@odata.count": 1,
        },
        "/redfish/v1/Systems/1/": {
            "@odata.id": "/redfish/v1/Systems/1/", "@odata.type": "#ComputerSystem.v1_4_0.ComputerSystem",
            "Id": "1", "Name": "Computer System",
        },
    },
}})


def _is_redfish(fault, packet):
    return packet.base_command == 0x011C and len(packet.payload) > 0 and packet.payload[0] == 7


# Reply shapes for the Redfish operation: any status ("status", "text"), another
# version in the status line ("version", default "HTTP/1.0"), a status line and
# no header, a header line without a colon.
for _kind in ("http-status", "http-version", "no-headers", "no-colon"):
    faults.register(_kind, _is_redfish)


class Request:
    def __init__(self, method, uri, version, headers, body):
        self.method = method
        self.uri = uri
        self.version = version
        self.headers = headers  # [(name, value)] in order
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    @property
    def path(self):
        return normalize(self.uri)

    @classmethod
    def parse(cls, data):
        data = bytes(data)
        end = data.find(b"\r\n\r\n")
        if end < 0:
            raise ValueError("no end of the header")
        lines = data[:end].decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3 or not parts[2].startswith("HTTP/"):
            raise ValueError("bad request line")
        headers = []
        for line in lines[1:]:
            if ":" not in line:
                raise ValueError("header line without a colon")
            name, value = line.split(":", 1)
            headers.append((name.strip(), value.strip()))
        body = data[end + 4:]
        request = cls(parts[0], parts[1], parts[2], headers, body)
        length = request.header("Content-Length")
        if length is not None:
            if not length.isdigit() or int(length) > len(body):
                raise ValueError("body shorter than its Content-Length")
            request.body = body[:int(length)]
        return request


class Response:
    def __init__(self, status, body=None, headers=None, raw=None):
        self.status = status
        self.reason = REASONS.get(status, "Status")
        self.headers = list(headers or [])
        self.value = body  # a JSON value, or None for no body
        self.raw = raw     # bytes sent as they are instead of a JSON value

    def body(self):
        if self.raw is not None:
            return self.raw
        if self.value is None:
            return b""
        return json.dumps(self.value, separators=(",", ":")).encode("utf-8")

    def fields(self, fault):
        """The header fields as sent."""
        if (fault or {}).get("kind") == "no-headers":
            return []
        fields = [("Content-Type", "application/json; charset=utf-8"), ("OData-Version", "4.0")]
        return fields + self.headers + [("Content-Length", str(len(self.body())))]

    def render(self, fault):
        kind = (fault or {}).get("kind")
        version = fault.get("version", "HTTP/1.0") if kind == "http-version" else "HTTP/1.1"
        body = self.body()
        lines = ["%s %d %s" % (version, self.status, self.reason)]
        lines += ["%s: %s" % field for field in self.fields(fault)]
        if kind == "no-colon":
            lines.insert(2, "X-Broken-Header-Line")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def normalize(uri):
    path = uri.split("?", 1)[0].split("#", 1)[0]
    if "//" in path:
        # A full URL: its path.
        rest = path.split("//", 1)[1]
        path = rest[rest.find("/"):] if "/" in rest else "/"
    return path if path.endswith("/") else path + "/"


def find_key(table, path):
    wanted = normalize(path).lower()
    for key in table:
        if normalize(key).lower() == wanted:
            return key
    return None


def etag_of(value):
    return '"%08x"' % zlib.crc32(json.dumps(value, sort_keys=True).encode("utf-8"))


def message(message_id, text=""):
    entry = {"MessageId": message_id}
    if text:
        entry["Message"] = text
    return entry


def error(status, message_id, text):
    body = {"error": {"code": "Base.1.4.GeneralError",
                      "message": "See @Message.ExtendedInfo for more information.",
                      "@Message.ExtendedInfo": [message(message_id, text)]}}
    return Response(status, body)


def success(status=200, headers=None):
    return Response(status, {"@Message.ExtendedInfo": [message("Base.1.4.Success")]}, headers)


_handlers = []


def handler(method, pattern, public=False):
    """Registers fn(ctx, request, match) for a method and a URI pattern
    (matched without regard to case against the path with a trailing "/");
    public handlers run before the session check."""
    def register(fn):
        _handlers.append((method.upper(), re.compile(pattern, re.IGNORECASE), public, fn))
        return fn
    return register


def _redfish(ctx):
    return ctx.processor.data.setdefault("redfish", {})


def _channel_session(ctx):
    """The connection's channel session id as a token text, or None."""
    session = ctx.conn.session
    if isinstance(session, dict):
        session = session.get("id")
    elif session is not None and hasattr(session, "id"):
        session = session.id
    if isinstance(session, (bytes, bytearray)):
        if not session or session[0] == 0:
            return None
        session = bytes(session).decode("latin-1")
    return session or None


def authorized(ctx, request):
    service = _redfish(ctx)
    if not service.get("requireAuth", True):
        return True
    token = request.header("X-Auth-Token")
    if not token:
        return False
    if any(s.get("token") == token for s in service.get("sessions", {}).values()):
        return True
    return token == _channel_session(ctx)


def is_gzip(request):
    return (request.header("Content-Encoding") or "").strip().lower() == "gzip"


def inflated(request):
    """The request's body, inflated when it came gzip-encoded (ValueError when
    it does not inflate)."""
    if not is_gzip(request):
        return request.body
    try:
        return gzip.decompress(request.body)
    except (OSError, EOFError, zlib.error) as e:
        raise ValueError("the body does not inflate: %s" % e)


def json_body(request):
    """The request's JSON body, or a failure Response."""
    kind = (request.header("Content-Type") or "").split(";", 1)[0].strip().lower()
    if kind != "application/json":
        return None, error(415, "Base.1.4.UnsupportedMediaType", "The body must be application/json.")
    try:
        return json.loads(inflated(request).decode("utf-8")), None
    except (UnicodeDecodeError, ValueError):
        return None, error(400, "Base.1.4.MalformedJSON", "The request body is not valid JSON.")


def merge_patch(target, patch):
    for key, value in patch.items():
        if isinstance(value, dict) and isinstance(target.get(key), dict):
            merge_patch(target[key], value)
        else:
            target[key] = copy.deepcopy(value)


# -- sessions ------------------------------------------------------------------

def _sessions_view(service):
    members = [{"@odata.id": SESSIONS + sid + "/"} for sid in service.get("sessions", {})]
    return {"@odata.id": SESSIONS, "Name": "Sessions", "Members": members, "Members@odata.count": len(members)}


@handler("POST", r"^/redfish/v1/SessionService/Sessions/$", public=True)
def create_session(ctx, request, match):
    value, failure = json_body(request)
    if failure:
        return failure
    if not isinstance(value, dict) or not isinstance(value.get("UserName"), str) or \
            not isinstance(value.get("Password"), str):
        return error(400, "Base.1.4.PropertyMissing", "UserName and Password are required.")
    user, password = value["UserName"], value["Password"]
    processor = ctx.processor.data.get("processor", {})
    known = any(u.get("name") == user and u.get("password") == password for u in processor.get("users", []))
    production_default = not user and not password and processor.get("securityState") == PRODUCTION
    if not known and not production_default:
        return error(401, "Base.1.4.NoValidSession", "Invalid user name or password.")
    service = _redfish(ctx)
    sessions = service.setdefault("sessions", {})
    number = 1
    while str(number) in sessions:
        number += 1
    sid = str(number)
    token = secrets.token_hex(16)
    sessions[sid] = {"token": token, "user": user}
    location = SESSIONS + sid + "/"
    return Response(201, {"@odata.id": location, "Id": sid, "UserName": user},
                    [("X-Auth-Token", token), ("Location", location)])


@handler("GET", r"^/redfish/v1/SessionService/Sessions/$")
def list_sessions(ctx, request, match):
    return Response(200, _sessions_view(_redfish(ctx)))


@handler("GET", r"^/redfish/v1/SessionService/Sessions/([^/]+)/$")
def get_session(ctx, request, match):
    session = _redfish(ctx).get("sessions", {}).get(match.group(1))
    if session is None:
        return error(404, "Base.1.4.ResourceMissingAtURI", "No such session.")
    return Response(200, {"@odata.id": request.path, "Id": match.group(1), "UserName": session.get("user")})


@handler("DELETE", r"^/redfish/v1/SessionService/Sessions/([^/]+)/$")
def delete_session(ctx, request, match):
    sessions = _redfish(ctx).get("sessions", {})
    if sessions.pop(match.group(1), None) is None:
        return error(404, "Base.1.4.ResourceMissingAtURI", "No such session.")
    return success()


# -- resources -----------------------------------------------------------------

def _parent(path):
    trimmed = path.rstrip("/")
    return trimmed[:trimmed.rfind("/") + 1] if "/" in trimmed else None


def resources_behaviour(ctx, request):
    resources = _redfish(ctx).setdefault("resources", {})
    method = request.method.upper()
    key = find_key(resources, request.path)
    if method == "GET":
        if key is None:
            return error(404, "Base.1.4.ResourceMissingAtURI", "The resource %s was not found." % request.path)
        value = resources[key]
        return Response(200, value, [("ETag", etag_of(value))])
    if method in ("PATCH", "PUT", "POST"):
        value, failure = json_body(request)
        if failure:
            return failure
        if method == "POST":
            if key is None or not isinstance(resources[key].get("Members"), list):
                return error(405, "Base.1.4.ActionNotSupported", "POST is not supported here.")
            if not isinstance(value, dict):
                return error(400, "Base.1.4.MalformedJSON", "A member is a JSON object.")
            collection = resources[key]
            number = len(collection["Members"]) + 1
            while find_key(resources, normalize(key) + str(number)) is not None:
                number += 1
            uri = normalize(key) + str(number) + "/"
            member = dict(value)
            member["@odata.id"] = uri
            resources[uri] = member
            collection["Members"].append({"@odata.id": uri})
            collection["Members@odata.count"] = len(collection["Members"])
            return Response(201, member, [("Location", uri), ("ETag", etag_of(member))])
        if key is None:
            return error(404, "Base.1.4.ResourceMissingAtURI", "The resource %s was not found." % request.path)
        if not isinstance(value, dict):
            return error(400, "Base.1.4.MalformedJSON", "The body must be a JSON object.")
        current = resources[key]
        condition = request.header("If-Match")
        if condition and condition != "*" and condition != etag_of(current):
            return error(412, "Base.1.4.PreconditionFailed", "The ETag does not match.")
        if method == "PATCH":
            merge_patch(current, value)
        else:
            keep = current.get("@odata.id")
            current.clear()
            current.update(copy.deepcopy(value))
            if keep and "@odata.id" not in current:
                current["@odata.id"] = keep
        return success(200, [("ETag", etag_of(current))])
    if method == "DELETE":
        if key is None:
            return error(404, "Base.1.4.ResourceMissingAtURI", "The resource %s was not found." % request.path)
        del resources[key]
        parent = find_key(resources, _parent(normalize(key)) or "")
        if parent is not None and isinstance(resources[parent].get("Members"), list):
            members = resources[parent]["Members"]
            members[:] = [m for m in members if normalize(m.get("@odata.id", "")).lower() != normalize(key).lower()]
            resources[parent]["Members@odata.count"] = len(members)
        return success()
    return error(405, "Base.1.4.ActionNotSupported", "%s is not supported." % request.method)


def _answer_matches(answer, request):
    method = answer.get("method")
    if method and str(method).upper() != request.method.upper():
        return False
    uri = answer.get("uri")
    if uri is not None and normalize(str(uri)).lower() != request.path.lower():
        return False
    contains = answer.get("contains")
    if contains is None:
        return True
    try:
        body = inflated(request).decode("utf-8", "replace")
    except ValueError:
        return False
    return str(contains) in body


def take_answer(service, request):
    """The first scripted answer for the request as a Response (its count
    taken down), or None."""
    answers = service.get("answers") or []
    for index, answer in enumerate(answers):
        if not isinstance(answer, dict) or not _answer_matches(answer, request):
            continue
        count = int(answer.get("count", 1))
        if count == 1:
            del answers[index]
        elif count > 1:
            answer["count"] = count - 1
        headers = answer.get("headers") or []
        if isinstance(headers, dict):
            headers = list(headers.items())
        headers = [(str(name), str(value)) for name, value in headers]
        body = answer.get("body")
        response = Response(int(answer.get("status", 200)), None, headers)
        if isinstance(body, dict) and list(body) == ["text"]:
            response.raw = str(body["text"]).encode("utf-8")
        else:
            response.value = body
        return response
    return None


def route(ctx, request):
    service = _redfish(ctx)
    target = find_key(service.get("redirects", {}), request.path)
    if target is not None:
        return Response(308, {"@Message.ExtendedInfo": [message("Base.1.4.ResourceMoved")]},
                        [("Location", service["redirects"][target])])
    path = request.path
    method = request.method.upper()
    for public in (True, False):
        if not public and not authorized(ctx, request):
            if method == "GET" and path.lower() == "/redfish/v1/":
                break
            return error(401, "Base.1.4.NoValidSession", "A session is required.")
        for wanted, pattern, is_public, fn in _handlers:
            if is_public != public or wanted != method:
                continue
            match = pattern.match(path)
            if match:
                response = fn(ctx, request, match)
                if response is not None:
                    return response
    return resources_behaviour(ctx, request)


# -- the service -----------------------------------------------------------------

def _headers_record(pairs):
    out = {}
    for name, value in pairs:
        if name in out:
            out[name] = out[name] if isinstance(out[name], list) else [out[name]]
            out[name].append(value)
        else:
            out[name] = value
    return out


def _body_record(request):
    if not request.body:
        return None
    try:
        return json.loads(inflated(request).decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return {"bytes": len(request.body)}


def serve(ctx, data):
    """The reply text to one request text, and the journal record of the exchange."""
    fault = ctx.fault if ctx.fault and ctx.fault.get("kind") in ("http-status", "http-version", "no-headers",
                                                                  "no-colon") else None
    record = {"event": "redfish", "node": ctx.node.index, "conn": ctx.node.connections}
    try:
        request = Request.parse(data)
    except ValueError as e:
        request = None
        record["error"] = str(e)
        response = error(400, "Base.1.4.GeneralError", "The request could not be parsed.")
    if request is not None:
        record.update({"method": request.method, "uri": request.uri, "version": request.version,
                       "headers": _headers_record(request.headers),
                       "headerOrder": [name for name, _ in request.headers],
                       "body": _body_record(request)})
        with ctx.processor.lock:
            try:
                response = take_answer(_redfish(ctx), request)
                if response is not None:
                    record["answer"] = True
                else:
                    response = route(ctx, request)
            except Exception as e:  # a broken handler is the service's failure, not the simulator's
                record["error"] = repr(e)
                response = error(500, "Base.1.4.InternalError", "The service failed.")
    # The faults held back for this request (a server of the network road has none).
    sim = getattr(ctx.node, "sim", None)
    if request is not None and sim is not None:
        sim.faults.trigger("%s %s %s" % (request.method, request.uri,
                                         json.dumps(record["body"], separators=(",", ":"))))
    if fault is not None and fault["kind"] == "http-status":
        status = int(fault.get("status", 500))
        if status >= 400 and response.status < 400:
            response = error(status, "Base.1.4.GeneralError", "Failure made by a fault.")
        response.status = status
        response.reason = fault.get("text", REASONS.get(status, "Status"))
        if status == 204:
            response.value = None
    if fault is not None:
        record["fault"] = fault["kind"]
    record.update({"status": response.status, "replyHeaders": _headers_record(response.fields(fault))})
    return response.render(fault), record
