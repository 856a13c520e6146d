"""Unit tests of the simulator's journal masking, status reply, faults,
channel sealing and state removal."""
import struct
import unittest

from zemsim import faults, framing, journal, sealing
from zemsim.services import security, status
from zemsim.state import DEFAULT_STATE, NodeState, ProcessorState


class JournalMasking(unittest.TestCase):
    def test_secrets_are_masked_at_any_depth(self):
        record = {"user": "admin", "password": "s3cret", "login": {"Password": "x", "sessionId": "abc"},
                  "headers": [{"X-Auth-Token": "t0k"}], "key": "k", "keyLength": 32, "token": ""}
        out = journal.masked(record)
        self.assertEqual(out["user"], "admin")
        self.assertEqual(out["password"], "***")
        self.assertEqual(out["login"], {"Password": "***", "sessionId": "***"})
        self.assertEqual(out["headers"], [{"X-Auth-Token": "***"}])
        self.assertEqual(out["key"], "***")
        self.assertEqual(out["keyLength"], 32)
        self.assertEqual(out["token"], "", "an empty value shows that nothing was sent")


class StatusReply(unittest.TestCase):
    def test_layout(self):
        body = status.build_status(DEFAULT_STATE["processor"])
        packet = framing.Packet(framing.build(9, 2)).reply(body)
        self.assertEqual(len(packet), status.REPLY_SIZE)
        self.assertEqual(struct.unpack_from("<HHH", packet), (100, 9, 0x8002))
        self.assertEqual((packet[16], packet[17]), (72, 2))
        self.assertEqual((packet[68], packet[71], packet[72]), (6, 5, 3))
        date = struct.unpack_from("<I", packet, 18)[0] >> 16
        self.assertEqual(((date >> 1) & 31, (date >> 6) & 15, (date >> 10) + 1990), (17, 6, 2024))
        self.assertEqual(status.date_word(None), 0)


class Faults(unittest.TestCase):
    def setUp(self):
        self.request = framing.Packet(framing.build(0x20, 2))
        self.reply = self.request.reply(bytes(8))

    def test_shapes(self):
        def shaped(options):
            return faults.apply(dict(options), self.request, [self.reply])

        self.assertEqual(shaped({"kind": "drop"}), (0, [], False))
        self.assertEqual(shaped({"kind": "hangup"}), (0, [], True))
        self.assertEqual(shaped({"kind": "delay", "ms": 250})[0], 250)
        stale = shaped({"kind": "stale", "times": 2})[1]
        self.assertEqual([struct.unpack_from("<H", p, 2)[0] for p in stale], [0x1F, 0x1E, 0x20])
        self.assertEqual(len(shaped({"kind": "runt", "size": 9})[1][0]), 7)
        self.assertEqual(len(shaped({"kind": "short", "cut": 3})[1][0]), 13)
        self.assertEqual(struct.unpack_from("<H", shaped({"kind": "oversize"})[1][0])[0], 0xFFFF)
        self.assertEqual(shaped({"kind": "error", "size": 8})[1][0], framing.build(0x20, 0xFFFF))
        error = shaped({"kind": "error", "code": framing.ERR_ACCESS_DENIED})[1][0]
        self.assertEqual(struct.unpack_from("<HHHBBI", error), (12, 0x20, 0xFFFF, 0, 0, 0xFFFF0004))
        self.assertEqual(shaped({"kind": "tamper"})[1][0][-1], self.reply[-1] ^ 0xFF)

    def test_filters_and_counts(self):
        table = faults.FaultTable()
        table.add({"kind": "drop", "command": 0x0FFF})
        table.add({"kind": "drop", "node": 3, "count": 2})
        table.add({"kind": "delay", "count": 0})
        self.assertEqual(table.take(1, self.request)["kind"], "delay")
        self.assertEqual(table.take(3, self.request)["kind"], "drop")
        self.assertEqual(table.take(3, self.request)["kind"], "drop")
        self.assertEqual(table.take(3, self.request)["kind"], "delay", "the node's fault is used up")
        ping = framing.Packet(framing.build(0xFFEE, 0x0FFF, payload=bytes(8)))
        self.assertEqual(table.take(0, ping)["kind"], "drop")
        self.assertEqual([f["kind"] for f in table.list()], ["delay"])
        with self.assertRaises(ValueError):
            table.add({"kind": "melt"})

    def test_a_fault_for_the_middle_of_a_run_waits(self):
        table = faults.FaultTable()
        table.add({"kind": "drop", "after": 2, "count": 0})
        self.assertIsNone(table.take(0, self.request))
        self.assertIsNone(table.take(0, self.request))
        self.assertEqual(table.take(0, self.request)["kind"], "drop", "after the requests it lets pass")
        table.clear()
        table.add({"kind": "delay", "when": '"RequestStatus":"Activating"', "count": 0})
        self.assertIsNone(table.take(0, self.request), "held back")
        table.trigger('PATCH /redfish/v1/systems/1/qvkiv/settings/ {"MessageID":"Success"}')
        self.assertIsNone(table.take(0, self.request), "another request's text")
        table.trigger('PATCH /redfish/v1/systems/1/qvkiv/settings/ {"RequestStatus":"Activating"}')
        self.assertEqual(table.take(0, self.request)["kind"], "delay")
        self.assertEqual(table.take(0, self.request)["kind"], "delay", "every later request")

    def test_request_kinds_are_taken_before_the_request_is_read(self):
        table = faults.FaultTable()
        table.add({"kind": "tamper-request", "command": 2})
        self.assertIsNone(table.take(0, self.request), "not a reply's fault")
        fault = table.take(0, self.request, request=True)
        self.assertEqual(fault["kind"], "tamper-request")
        self.assertEqual(table.list(), [])
        raw = self.request.raw + b"tag"
        self.assertEqual(faults.apply_to_request(fault, raw), raw[:-1] + bytes([raw[-1] ^ 0xFF]))

    def test_a_watch_arms_its_faults_once_its_records_came_in_order(self):
        table = faults.FaultTable()
        watches = faults.WatchTable(table)
        log = journal.Journal(None)
        log.observer = watches.observe
        patch = {"event": "redfish", "method": "PATCH", "uri": "/q/1/", "body": {"State": "Complete"}}
        watches.add({"match": [patch, {"event": "redfish", "method": "GET", "uri": "/q/1/"}],
                     "fault": {"kind": "drop", "count": 0}})
        log.write({"event": "redfish", "method": "GET", "uri": "/q/1/", "body": None})
        log.write(dict(patch, body={"State": "InProgress", "ResultLog": "!"}))
        self.assertEqual(table.list(), [], "the GET before the PATCH and another state do not count")
        log.write(dict(patch, body={"State": "Complete", "ResultLog": "done"}))
        self.assertEqual(table.list(), [], "the GET after it is still to come")
        log.write({"event": "redfish", "method": "GET", "uri": "/q/1/", "status": 200})
        self.assertEqual([f["kind"] for f in table.list()], ["drop"])
        self.assertEqual(watches.list(), [], "a watch fires once")
        with self.assertRaises(ValueError):
            watches.add({"match": patch, "fault": {"kind": "melt"}})
        with self.assertRaises(ValueError):
            watches.add({"match": [], "fault": {"kind": "drop"}})



class Sealing(unittest.TestCase):
    KEY = bytes(range(32))

    def test_chan_kdf_golden_vector(self):
        # NIST P-384 CDH vector (COUNT 0 of the SHA384 set); the client's test keeps the same value.
        z = bytes.fromhex("a781430e6078a179df3f9ee27cd8fdc6188f161b6c4ccc4053ef6c6ca6fc2229"
                          "46883a53c06db08f0a020023ced055aa")
        self.assertEqual(security.chan_kdf(z).hex(),
                         "8d653e341a12cc3fa46557b4434679762295b511ce7d3bc7e310bee39c41c351")

    def test_counters_advance_even_when_opening_fails(self):
        iv = bytes(range(12))
        client = sealing.SealContext(self.KEY, bytes(12), iv, b"")  # sends with iv
        processor = sealing.SealContext(self.KEY, iv, bytes(12), b"")
        request = framing.build(7, 0x0124, payload=b"plain")
        # The client's form: GCM of the payload and the session id, then the tag.
        sealed = client.seal(request + bytes(32))
        packet, session_id = processor.open(sealed)
        self.assertEqual(packet, request)
        self.assertEqual(session_id, bytes(32))
        self.assertEqual(struct.unpack_from("<I", processor.recv_iv, 8)[0], 0x0B0A0908 + 1)
        self.assertIsNone(processor.open(sealed), "a replay does not open with the next counter")
        self.assertEqual(struct.unpack_from("<I", processor.recv_iv, 8)[0], 0x0B0A0908 + 2)
        with self.assertRaises(ValueError):
            processor.seal(framing.build(1, 0x8124, payload=bytes(sealing.MAX_SEALED_PLAIN)))

    def test_policy_before_the_services(self):
        class Ctx:
            pass

        ctx = Ctx()
        ctx.conn = NodeState()
        ctx.processor = ProcessorState({"processor": {"securityState": 4}})
        layer = sealing.ChannelLayer()
        command = framing.Packet(framing.build(3, 0x0124))
        _, refusal, fields = layer.receive(ctx, command)
        self.assertEqual(fields, {"refused": "unsealed"})
        self.assertEqual(struct.unpack_from("<I", refusal[0], 8)[0], framing.ERR_ACCESS_DENIED)
        status_request = framing.Packet(framing.build(4, 0x0002))
        self.assertEqual(layer.receive(ctx, status_request)[1], None, "status is never sealed")
        ctx.processor.set("processor.securityState", 3)
        self.assertEqual(layer.receive(ctx, command)[1], None, "Production takes unsealed commands")

    def test_requests_that_cannot_be_opened_reach_no_service(self):
        class Ctx:
            pass

        iv = bytes(range(12))
        ctx = Ctx()
        ctx.conn = NodeState()
        ctx.processor = ProcessorState()  # Production
        ctx.conn.security = sealing.SealContext(self.KEY, iv, bytes(12), b"")
        client = sealing.SealContext(self.KEY, bytes(12), iv, b"")
        layer = sealing.ChannelLayer()
        sealed = bytearray(client.seal(framing.build(5, 0x011C, payload=b"create") + bytes(32)))
        sealed[-1] ^= 0xFF
        _, refusal, fields = layer.receive(ctx, framing.Packet(bytes(sealed)))
        self.assertEqual(fields, {"sealed": True, "refused": "bad-tag"})
        self.assertTrue(ctx.conn.ending, "the connection ends after the refusal")
        self.assertIsNone(ctx.conn.security)
        # The refusal opens with the client's receive counter: an access-denied error reply.
        reply = refusal[0]
        self.assertEqual(struct.unpack_from("<HHHBB", reply), (28, 5, 0xFFFF, 0, framing.FLAG_SEALED))
        plain = sealing.AESGCM(self.KEY).decrypt(bytes(12), reply[8:], None)
        self.assertEqual(struct.unpack("<I", plain), (framing.ERR_ACCESS_DENIED,))

        # Flagged sealed with no agreement held: refused in clear, never run as plain.
        ctx.conn = NodeState()
        _, refusal, fields = layer.receive(ctx, framing.Packet(bytes(sealed)))
        self.assertEqual(fields, {"sealed": True, "refused": "no-agreement"})
        self.assertEqual(refusal, [framing.error_reply(5, framing.ERR_ACCESS_DENIED)])



class StateRemoval(unittest.TestCase):
    def test_a_resource_is_dropped_and_a_missing_one_is_no_error(self):
        state = ProcessorState({"redfish": {"resources": {"/a/": {"x": 1}, "/b/": {}}}})
        state.remove("redfish.resources./a/")
        state.remove("redfish.resources./a/")
        state.remove("nothing.here")
        resources = state.get("redfish.resources")
        self.assertNotIn("/a/", resources)
        self.assertIn("/b/", resources)


if __name__ == "__main__":
    unittest.main()
