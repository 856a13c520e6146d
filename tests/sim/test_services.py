"""Unit tests of the simulator's BLOB store, list pages, repository pieces,
Redfish service, update task queue and clock, driven through their handlers,
and of the dispatcher's answer to a request a handler cannot take."""
import json
import struct
import unittest
import zlib

from zemsim import dispatch, faults, framing, journal
from zemsim.services import blob, bloblist, managers, redfish, repository, taskqueue  # noqa: F401
from zemsim.state import NodeState, ProcessorState


class Node:
    index = 0
    connections = 1


class Context:
    def __init__(self, processor=None):
        self.processor = processor or ProcessorState()
        self.conn = NodeState()
        self.node = Node()
        self.fault = None
        self.lines = []
        self.journal = self

    def write(self, record):
        self.lines.append(journal.masked(record))


def text_field(value, width):
    data = value.encode()
    return data + bytes(width - len(data))


def blob_request(op, namespace, key, tail=b""):
    payload = bytes([op, 0, 0, 0]) + text_field(namespace, 16) + text_field(key, 32) + tail
    return framing.Packet(framing.build(7, 0x011C, payload=payload + bytes(4008 - len(payload))))


def status_of(reply):
    return struct.unpack_from("<I", reply, 8)[0]


def http(ctx, text):
    answer, record = redfish.serve(ctx, text.encode())
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:])
    return int(lines[0].split(" ")[1]), headers, json.loads(body) if body else None, record


class BlobStore(unittest.TestCase):
    def test_write_read_and_tags(self):
        ctx = Context()
        self.assertEqual(status_of(blob.blob(ctx, blob_request(1, "tmp", "K", bytes(368)))), 0)
        self.assertEqual(status_of(blob.blob(ctx, blob_request(1, "tmp", "K", bytes(368)))), 217)
        write = bytes(64) + struct.pack("<II", 0, 3) + blob.blobstore.NO_TAG + b"abc"
        self.assertEqual(status_of(blob.blob(ctx, blob_request(2, "tmp", "K", write))), 0)
        gap = bytes(64) + struct.pack("<II", 9, 1) + blob.blobstore.NO_TAG + b"x"
        self.assertEqual(status_of(blob.blob(ctx, blob_request(2, "tmp", "K", gap))), 222, "no holes")
        info = blob.blob(ctx, blob_request(3, "tmp", "K"))
        self.assertEqual(struct.unpack_from("<II", info, 8), (0, 3))
        etag = blob.blobstore.text(info, 16 + 100, 64)
        read = blob.blob(ctx, blob_request(4, "tmp", "K", struct.pack("<II", 1, 3820) + text_field(etag, 64)))
        self.assertEqual((status_of(read), read[12], read[16:]), (0, 2, b"bc"))
        wrong = blob.blob(ctx, blob_request(4, "tmp", "K", struct.pack("<II", 0, 3) + text_field("no", 64)))
        self.assertEqual(status_of(wrong), 100)
        self.assertEqual(status_of(blob.blob(ctx, blob_request(5, "nowhere", "K"))), 202)

    def test_state_shows_the_bytes_and_tags_as_text(self):
        # Pieces are kept as bytes; reading the state gives the hex text and
        # the tag of what was written, and a "hex" merged in replaces them.
        ctx = Context()
        blob.blob(ctx, blob_request(1, "tmp", "K", bytes(368)))
        for offset, piece in ((0, b"ab"), (2, b"cd"), (1, b"X")):
            write = bytes(64) + struct.pack("<II", offset, len(piece)) + blob.blobstore.NO_TAG + piece
            self.assertEqual(status_of(blob.blob(ctx, blob_request(2, "tmp", "K", write))), 0)
        shown = ctx.processor.get("blobStore.namespaces.tmp.K")
        self.assertEqual(shown["hex"], b"aXcd".hex())
        self.assertEqual(shown["etag"], "%08x" % zlib.crc32(b"aXcd"))
        json.dumps(ctx.processor.get())  # the whole state is JSON data
        ctx.processor.merge({"blobStore": {"namespaces": {"tmp": {"K": {"hex": "0102"}}}}})
        read = blob.blob(ctx, blob_request(4, "tmp", "K", struct.pack("<II", 0, 3820) + bytes(64)))
        self.assertEqual(read[16:], b"\x01\x02")

    def test_list_pages_fit_the_reply(self):
        names = ["n%04d" % i for i in range(1000)]
        chosen, more = bloblist.page(names, 0, 10000)
        self.assertTrue(more)
        self.assertLessEqual(44 + len("/".join(chosen)) + 1, 4096)
        self.assertEqual(bloblist.page(names, 998, 5), (["n0998", "n0999"], False))


class Repository(unittest.TestCase):
    def request(self, offset, name):
        payload = struct.pack("<IIII", 7, 0, offset, 0) + text_field(name, 128)
        return framing.Packet(framing.build(3, 0x0129, payload=payload))

    def test_pieces_and_the_end(self):
        ctx = Context(ProcessorState({"repository": {"files": {"f": {"size": 2049}}}}))
        first = repository.transfer(ctx, self.request(0, "f"))
        self.assertEqual((status_of(first), struct.unpack_from("<I", first, 24)[0], len(first)), (0, 2048, 2088))
        self.assertEqual(first[40:45], repository.pattern(5))
        last = repository.transfer(ctx, self.request(2048, "f"))
        self.assertEqual(struct.unpack_from("<I", last, 24)[0], 1)
        self.assertEqual(status_of(repository.transfer(ctx, self.request(0, "gone"))), 2)
        self.assertEqual(status_of(repository.transfer(ctx, self.request(0, ""))), 0)
        ctx.fault = {"kind": "long-piece"}
        long = repository.transfer(ctx, self.request(0, "f"))
        self.assertEqual((struct.unpack_from("<I", long, 24)[0], len(long)), (2049, 2088))
        # A file changed in the state between pieces is read anew.
        ctx.fault = None
        ctx.processor.set("repository.files.f", {"text": "new"})
        self.assertEqual(repository.transfer(ctx, self.request(0, "f"))[40:], b"new")
        self.assertEqual(repository.pattern(600), bytes((31 * i + 7) % 251 for i in range(600)))

    def test_a_transfer_breaks_off_where_the_file_says(self):
        ctx = Context(ProcessorState({"repository": {"files": {"f": {"size": 5000, "failAt": 2048}}}}))
        self.assertEqual(status_of(repository.transfer(ctx, self.request(0, "f"))), 0)
        self.assertEqual(status_of(repository.transfer(ctx, self.request(2048, "f"))), 222)
        ctx.processor.set("repository.files.f.failStatus", 2)
        self.assertEqual(status_of(repository.transfer(ctx, self.request(4096, "f"))), 2)


class RedfishService(unittest.TestCase):
    def test_sessions_tokens_and_resources(self):
        ctx = Context()
        status, _, body, _ = http(ctx, "GET /redfish/v1/Systems/1/ HTTP/1.1\r\n\r\n")
        self.assertEqual(status, 401)
        self.assertIn("@Message.ExtendedInfo", body["error"])
        login = '{"UserName":"Administrator","Password":"kiv-sim-password"}'
        status, headers, _, record = http(ctx, "POST /redfish/v1/SessionService/Sessions HTTP/1.1\r\n"
                                               "Content-Type: application/json\r\n\r\n" + login)
        self.assertEqual(status, 201)
        self.assertEqual(headers["Location"], "/redfish/v1/SessionService/Sessions/1/")
        self.assertEqual(record["body"]["Password"], "kiv-sim-password", "masked by the journal, not here")
        self.assertEqual(journal.masked(record)["replyHeaders"]["X-Auth-Token"], "***")
        token = "X-Auth-Token: %s\r\n" % headers["X-Auth-Token"]
        status, headers, body, _ = http(ctx, "get /REDFISH/v1/systems/1 HTTP/1.1\r\n" + token + "\r\n")
        self.assertEqual((status, body["Id"]), (200, "1"))
        patch = "PATCH /redfish/v1/Systems/1/ HTTP/1.1\r\n%sIf-Match: %s\r\nContent-Type: application/json" \
                "\r\n\r\n{\"Name\":\"x\"}"
        self.assertEqual(http(ctx, patch % (token, headers["ETag"]))[0], 200)
        self.assertEqual(http(ctx, patch % (token, headers["ETag"]))[0], 412, "the ETag changed")
        broken = "PATCH /redfish/v1/Systems/1/ HTTP/1.1\r\n%sContent-Type: application/json\r\n\r\n{" % token
        self.assertEqual(http(ctx, broken)[0], 400)
        self.assertEqual(http(ctx, "DELETE /redfish/v1/SessionService/Sessions/1/ HTTP/1.1\r\n" + token +
                              "\r\n")[0], 200)
        self.assertEqual(http(ctx, "GET /redfish/v1/Systems/1/ HTTP/1.1\r\n" + token + "\r\n")[0], 401)

    def test_empty_credentials_only_in_production(self):
        ctx = Context()
        login = "POST /redfish/v1/SessionService/Sessions/ HTTP/1.1\r\nContent-Type: application/json\r\n\r\n" \
                '{"UserName":"","Password":""}'
        self.assertEqual(http(ctx, login)[0], 201)
        ctx.processor.set("processor.securityState", 4)
        self.assertEqual(http(ctx, login)[0], 401)

    def test_expanded_collections(self):
        ctx = Context()
        ctx.processor.set("redfish.requireAuth", False)
        base = "/redfish/v1/UpdateService/"
        ctx.processor.merge({"redfish": {"resources": {
            base + "UpdateTaskQueue/": {"Members": [{"@odata.id": base + "UpdateTaskQueue/1/"}],
                                        "Members@odata.count": 1},
            base + "UpdateTaskQueue/1/": {"@odata.id": base + "UpdateTaskQueue/1/", "State": "Pending"},
            base + "ComponentRepository/": {"Members": [{"@odata.id": base + "ComponentRepository/1/"},
                                                        {"@odata.id": base + "ComponentRepository/9/"}, 7],
                                            "Members@odata.count": 3},
            base + "ComponentRepository/1/": {"Filename": "a.zip", "Version": "1.0"},
            base + "Plain/": {"Name": "no members"}}}})
        status, _, body, _ = http(ctx, "GET %sUpdateTaskQueue/?$expand=. HTTP/1.1\r\n\r\n" % base)
        self.assertEqual((status, body["Members"][0]["State"]), (200, "Pending"))
        status, _, body, _ = http(ctx, "GET %scomponentrepository?$expand=. HTTP/1.1\r\n\r\n" % base)
        self.assertEqual(status, 200)
        self.assertEqual(body["Members"], [{"Filename": "a.zip", "Version": "1.0"},
                                           {"@odata.id": base + "ComponentRepository/9/"}, 7])
        self.assertEqual(body["Members@odata.count"], 3)
        status, _, body, _ = http(ctx, "GET %sComponentRepository/ HTTP/1.1\r\n\r\n" % base)
        self.assertEqual(body["Members"][0], {"@odata.id": base + "ComponentRepository/1/"}, "not expanded")
        status, _, body, _ = http(ctx, "GET %sPlain/?$expand=. HTTP/1.1\r\n\r\n" % base)
        self.assertEqual((status, body), (200, {"Name": "no members"}))

    def test_reply_shapes(self):
        ctx = Context()
        root = "GET /redfish/v1/ HTTP/1.1\r\n\r\n"
        ctx.fault = {"kind": "http-version"}
        self.assertTrue(redfish.serve(ctx, root.encode())[0].startswith(b"HTTP/1.0 200 OK\r\n"))
        ctx.fault = {"kind": "no-headers"}
        self.assertTrue(redfish.serve(ctx, root.encode())[0].startswith(b"HTTP/1.1 200 OK\r\n\r\n{"))
        ctx.fault = {"kind": "http-status", "status": 503}
        self.assertTrue(redfish.serve(ctx, root.encode())[0].startswith(b"HTTP/1.1 503 Service Unavailable"))

    def test_service_faults_match_their_requests(self):
        table = faults.FaultTable()
        table.add({"kind": "http-status", "status": 500})
        create = blob_request(1, "volatile", "K")
        self.assertIsNone(table.take(0, create), "a BLOB create is not a Redfish request")
        self.assertEqual(table.take(0, blob_request(7, "", ""))["kind"], "http-status")
        table.add({"kind": "patch", "op": 4, "at": 8, "hex": "65000000"})
        self.assertIsNone(table.take(0, create))
        read = blob_request(4, "tmp", "K")
        shaped = faults.apply(table.take(0, read), read, [read.reply(bytes(8))])[1][0]
        self.assertEqual(status_of(shaped), 101)

    def test_blob_status_answers_without_carrying_out(self):
        ctx = Context()
        table = faults.FaultTable()
        table.add({"kind": "blob-status", "status": 217, "op": 1, "key": "B", "count": 0})
        self.assertIsNone(table.take(0, blob_request(1, "tmp", "A")), "another key")
        self.assertIsNone(table.take(0, blob_request(5, "tmp", "B")), "another operation")
        self.assertIsNone(table.take(0, blob_request(7, "", "")), "not the Redfish operation")
        create = blob_request(1, "tmp", "B", bytes(368))
        ctx.fault = table.take(0, create)
        self.assertEqual(status_of(blob.blob(ctx, create)), 217)
        self.assertNotIn("B", ctx.processor.get("blobStore.namespaces.tmp"), "nothing was created")


class TaskQueue(unittest.TestCase):
    ENTRY = "/redfish/v1/UpdateService/UpdateTaskQueue/1/"

    def setUp(self):
        self.ctx = Context()
        self.ctx.processor.set("redfish.requireAuth", False)
        self.ctx.processor.set("redfish.resources./redfish/v1/UpdateService/UpdateTaskQueue/1/",
                               {"@odata.id": self.ENTRY, "State": "Pending"})

    def get(self, uri):
        status, _, body, _ = http(self.ctx, "GET %s HTTP/1.1\r\n\r\n" % uri)
        return status, (body or {}).get("State")

    def test_an_entry_follows_its_timeline_by_gets(self):
        self.ctx.processor.set("taskQueue.timelines", {"/redfish/v1/updateservice/updatetaskqueue/1": [
            {"after": 2, "State": "InProgress"},
            {"after": 3, "gone": True},
            {"after": 5, "back": True},
            {"after": 5, "State": "Complete", "Result": {"MessageId": "Success"}}]})
        seen = [self.get("/redfish/v1/UpdateService/UpdateTaskQueue/1") for _ in range(7)]
        self.assertEqual(seen, [(200, "Pending"), (200, "Pending"), (200, "InProgress"), (404, None), (404, None),
                                (200, "Complete"), (200, "Complete")])
        self.assertEqual(self.ctx.processor.data["redfish"]["resources"][self.ENTRY]["Result"],
                         {"MessageId": "Success"})
        self.assertEqual(self.ctx.processor.get("taskQueue.gets"), {self.ENTRY.lower(): 7})
        self.assertEqual(list(self.ctx.processor.get("taskQueue.timelines").values()), [[]], "all steps taken")

    def test_the_queue_itself_is_no_entry(self):
        self.ctx.processor.set("redfish.resources./redfish/v1/UpdateService/UpdateTaskQueue/",
                               {"Members": [{"@odata.id": self.ENTRY}], "Members@odata.count": 1})
        status, _, body, _ = http(self.ctx, "GET /redfish/v1/UpdateService/UpdateTaskQueue/?$expand=. HTTP/1.1"
                                            "\r\n\r\n")
        self.assertEqual((status, body["Members"][0]["State"]), (200, "Pending"))
        self.assertEqual(self.ctx.processor.get("taskQueue.gets"), {})


class Clock(unittest.TestCase):
    def reading(self, ctx):
        return http(ctx, "GET /redfish/v1/Managers/1/DateTime/ HTTP/1.1\r\n\r\n")[2]["DateTime"]

    def test_fixed_listed_and_offset_readings(self):
        ctx = Context()
        ctx.processor.set("redfish.requireAuth", False)
        ctx.processor.set("processor.dateTime", "2031-05-06T07:08:09Z")
        self.assertEqual([self.reading(ctx) for _ in range(2)], ["2031-05-06T07:08:09Z"] * 2)
        ctx.processor.set("processor.dateTime", ["2031-01-01T00:00:00Z", "2031-01-01T01:00:00Z"])
        self.assertEqual([self.reading(ctx) for _ in range(3)],
                         ["2031-01-01T00:00:00Z", "2031-01-01T01:00:00Z", "2031-01-01T01:00:00Z"])
        ctx.processor.set("processor.dateTime", {"offsetSeconds": 86400 * 366 * 20})
        self.assertGreater(self.reading(ctx), "2040")


class Dispatch(unittest.TestCase):
    def test_requests_too_short_for_their_fields_are_refused(self):
        ctx = Context()
        for op, length in ((2, 61), (4, 57)):
            short = framing.Packet(framing.build(5, 0x011C, payload=bytes([op]) + bytes(length - 1)))
            self.assertIn("error", dispatch.describe(short))
            self.assertEqual(dispatch.dispatch(ctx, short), [short.error(framing.ERR_COMMAND_FAILED)])
            self.assertEqual((ctx.lines[-1]["event"], ctx.lines[-1]["command"]), ("failure", 0x011C))
        whole = blob_request(4, "tmp", "none")
        self.assertEqual(status_of(dispatch.dispatch(ctx, whole)[0]), 202, "the service still answers")


if __name__ == "__main__":
    unittest.main()
