"""Unit tests of the provider pages: the tool's root page reads with the
serving provider's type unless it holds one of its own."""
import json
import unittest

from test_services import Context, http
from zemsim.services import providers, redfish  # noqa: F401
from zemsim.state import ProcessorState

ROOT = "/redfish/v1/systems/1/qvkiv/"


def send(ctx, method, uri, body=None):
    data = json.dumps(body).encode() if body is not None else b""
    head = "%s %s HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (
        method, uri, len(data))
    return http(ctx, head + data.decode())


class ToolPages(unittest.TestCase):
    def setUp(self):
        self.ctx = Context(ProcessorState({"redfish": {"requireAuth": False}}))
        send(self.ctx, "POST", "/redfish/v1/Providers/",
             {"Name": "KIV", "Resources": [{"href": ROOT, "Type": "#KIV.v2_8_0.KIV"}]})

    def test_the_root_page_reads_with_the_providers_type_and_its_own_etag(self):
        status, headers, _, _ = send(self.ctx, "PUT", ROOT, {"Mode": "autostage"})
        self.assertEqual(status, 201)
        written = headers["ETag"]
        status, headers, body, _ = send(self.ctx, "GET", ROOT)
        self.assertEqual((status, body), (200, {"Mode": "autostage", "@odata.type": "#KIV.v2_8_0.KIV"}))
        self.assertEqual(headers["ETag"], written, "the type is not part of the page as written")
        self.assertNotIn("@odata.type", self.ctx.processor.get("redfish.resources")[ROOT])

    def test_a_type_of_its_own_and_other_pages_stay_as_written(self):
        send(self.ctx, "PUT", ROOT, {"@odata.type": "#KIV.v2_9_1.KIV"})
        send(self.ctx, "PUT", ROOT + "settings/", {"RequestStatus": "Idle"})
        self.assertEqual(send(self.ctx, "GET", ROOT)[2], {"@odata.type": "#KIV.v2_9_1.KIV"})
        self.assertEqual(send(self.ctx, "GET", ROOT + "settings/")[2], {"RequestStatus": "Idle"})


if __name__ == "__main__":
    unittest.main()
