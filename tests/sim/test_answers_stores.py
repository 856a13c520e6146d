"""Unit tests of the Redfish service's scripted answers, its gzip-encoded
bodies, the journal's reply headers and the registry and schema stores."""
import gzip
import json
import unittest

from test_services import Context, http
from zemsim import journal
from zemsim.services import redfish, stores  # noqa: F401
from zemsim.state import ProcessorState

OPEN = {"redfish": {"requireAuth": False}}
REGISTRY = "/redfish/v1/registrystore/registries/en/kivreg.v2_9_1.kivreg/"


def put(ctx, uri, body, encoding="gzip"):
    head = "PUT %s HTTP/1.1\r\nContent-Type: application/json\r\n" % uri
    if encoding:
        head += "Content-Encoding: %s\r\n" % encoding
    data = json.dumps(body).encode()
    if encoding == "gzip":
        data = gzip.compress(data)
    head += "Content-Length: %d\r\n\r\n" % len(data)
    answer, record = redfish.serve(ctx, head.encode() + data)
    return int(answer.split(b" ", 2)[1]), record


class Answers(unittest.TestCase):
    def test_taken_first_in_order_and_counted(self):
        ctx = Context(ProcessorState(OPEN))
        ctx.processor.set("redfish.answers", [
            {"method": "get", "uri": "/REDFISH/v1/systems/1", "status": 404, "count": 2},
            {"uri": "/redfish/v1/Systems/1/", "status": 200, "body": {"text": "plain"},
             "headers": [["ETag", "W/\"a\""], ["ETag", "\"b\""]]},
        ])
        get = "GET /redfish/v1/Systems/1/ HTTP/1.1\r\n\r\n"
        for _ in range(2):
            status, _, body, record = http(ctx, get)
            self.assertEqual((status, record["answer"]), (404, True))
            self.assertIsNone(body, "an answer without a body has none")
        answer, record = redfish.serve(ctx, get.encode())
        self.assertTrue(answer.endswith(b"\r\n\r\nplain"))
        self.assertEqual(record["replyHeaders"]["ETag"], ["W/\"a\"", "\"b\""])
        self.assertEqual(record["replyHeaders"]["Content-Length"], "5", "every header sent is journalled")
        self.assertEqual(ctx.processor.get("redfish.answers"), [])
        status, _, body, record = http(ctx, get)
        self.assertEqual((status, body["Id"]), (200, "1"))
        self.assertNotIn("answer", record)

    def test_before_the_session_check_and_for_every_request(self):
        ctx = Context()
        ctx.processor.set("redfish.answers", [{"method": "PATCH", "status": 204, "count": 0}])
        patch = "PATCH /redfish/v1/Anything/ HTTP/1.1\r\n\r\n"
        for _ in range(3):
            self.assertEqual(http(ctx, patch)[0], 204)
        self.assertEqual(http(ctx, "GET /redfish/v1/Systems/1/ HTTP/1.1\r\n\r\n")[0], 401)


class GzipBodies(unittest.TestCase):
    def test_inflated_before_the_json_is_read(self):
        ctx = Context(ProcessorState(OPEN))
        data = gzip.compress(b'{"Name":"zipped"}')
        patch = ("PATCH /redfish/v1/Systems/1/ HTTP/1.1\r\nContent-Type: application/json\r\n"
                 "Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(data)).encode() + data
        answer, record = redfish.serve(ctx, patch)
        self.assertEqual((record["status"], record["body"]), (200, {"Name": "zipped"}))
        self.assertEqual(ctx.processor.get("redfish.resources./redfish/v1/Systems/1/.Name"), "zipped")
        broken = patch[:-4]
        broken = broken.replace(b"Content-Length: %d" % len(data), b"Content-Length: %d" % (len(data) - 4))
        self.assertEqual(redfish.serve(ctx, broken)[1]["status"], 400)


class Stores(unittest.TestCase):
    def test_put_creates_replaces_and_reads_back(self):
        ctx = Context(ProcessorState(OPEN))
        document = {"Id": "kivreg", "Messages": {"Success": {"Message": "Done."}}}
        self.assertEqual(put(ctx, REGISTRY, document)[0], 201)
        document["Messages"]["Other"] = {"Message": "Again."}
        status, record = put(ctx, REGISTRY.upper().replace("REDFISH/V1", "redfish/v1"), document)
        self.assertEqual(status, 200, "the same URI in other letters is replaced")
        self.assertEqual(journal.masked(record)["body"], document)
        status, _, body, _ = http(ctx, "GET %s HTTP/1.1\r\n\r\n" % REGISTRY)
        self.assertEqual((status, body), (200, document))
        schema = "/redfish/v1/schemastore/jp/KIV.v2_9_1.json/"
        self.assertEqual(put(ctx, schema, {"title": "#KIV"})[0], 201)
        self.assertEqual(put(ctx, schema, {"title": "#KIV"}, encoding=None)[0], 415)
        self.assertEqual(put(ctx, schema, {"title": "#KIV"}, encoding="identity")[0], 415)
        self.assertEqual(put(ctx, "/redfish/v1/schemastore/", {"title": "#KIV"})[0], 404, "the store itself")


if __name__ == "__main__":
    unittest.main()
