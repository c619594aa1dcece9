"""Events through orvane.connect, from OrvaneTest.Object, which fires the
RSA key's events interface (KeyGenerationProgress, dispid 1) with the
library's connection point."""

import gc
import sys
import unittest
import weakref

import orvane
import orvane_testing as t

TEST_PROGID = "OrvaneTest.Object"


def setUpModule():
    t.register_test_object()


class Recorder:
    """A sink object with the event's method."""

    def __init__(self, log, tag):
        self.log = log
        self.tag = tag

    def KeyGenerationProgress(self, step):
        self.log.append((self.tag, step))


class EventsTest(unittest.TestCase):
    def setUp(self):
        self.source = orvane.Dispatch(TEST_PROGID)
        self.log = []

    def tearDown(self):
        del self.source
        gc.collect()

    def test_object_and_callable_sinks_receive_every_event_in_order(self):
        first = orvane.connect(self.source, Recorder(self.log, "object"))
        second = orvane.connect(self.source, lambda step: self.log.append(("callable", step)))
        self.assertEqual((first.cookie, second.cookie), (1, 2))
        self.assertEqual(first.iid, t.interface_iids()["_Iov_c_RSAKeyEvents"])
        self.assertTrue(first.connected)
        self.source.FireSequence(4)
        expected = []
        for step in range(4):
            expected += [("object", step), ("callable", step)]
        self.assertEqual(self.log, expected)
        self.assertEqual(self.source.SinkCount, 2)

    def test_disconnect_stops_delivery_and_releases_the_sink(self):
        sink = Recorder(self.log, "s")
        refs = sys.getrefcount(sink)
        with orvane.connect(self.source, sink) as connection:
            self.assertGreater(sys.getrefcount(sink), refs)
            self.source.Fire(1)
        self.assertFalse(connection.connected)
        connection.disconnect()  # again: nothing happens
        self.source.Fire(2)
        self.assertEqual(self.log, [("s", 1)])
        self.assertEqual(sys.getrefcount(sink), refs)
        self.assertEqual(self.source.SinkCount, 0)

    def test_sink_is_released_when_the_source_goes_away(self):
        sink = Recorder(self.log, "s")
        ref = weakref.ref(sink)
        orvane.connect(self.source, sink)  # the Connection is dropped: the sink stays connected
        del sink
        self.source.Fire(3)
        self.assertEqual(self.log, [("s", 3)])
        self.assertIsNotNone(ref())
        del self.source
        gc.collect()
        self.assertIsNone(ref())
        self.source = orvane.Dispatch(TEST_PROGID)

    def test_a_failing_sink_does_not_stop_delivery(self):
        unraisable = []
        old_hook = sys.unraisablehook
        sys.unraisablehook = unraisable.append

        def fail(step):
            raise RuntimeError("sink failed at %d" % step)

        try:
            orvane.connect(self.source, fail)
            orvane.connect(self.source, Recorder(self.log, "after"))
            self.source.FireSequence(2)
        finally:
            sys.unraisablehook = old_hook
        self.assertEqual(self.log, [("after", 0), ("after", 1)])
        self.assertEqual([str(u.exc_value) for u in unraisable], ["sink failed at 0", "sink failed at 1"])

    def test_sinks_may_connect_and_disconnect_while_being_called(self):
        connections = {}

        class SelfRemoving:
            def KeyGenerationProgress(inner, step):
                self.log.append(("once", step))
                connections["once"].disconnect()

        class Adding:
            def KeyGenerationProgress(inner, step):
                self.log.append(("adder", step))
                if "late" not in connections:
                    connections["late"] = orvane.connect(self.source, Recorder(self.log, "late"))

        connections["once"] = orvane.connect(self.source, SelfRemoving())
        connections["adder"] = orvane.connect(self.source, Adding())
        self.source.FireSequence(2)
        # The late sink takes the first empty place, left by the one that went.
        self.assertEqual(connections["late"].cookie, 1)
        self.assertEqual(self.log, [("once", 0), ("adder", 0), ("late", 1), ("adder", 1)])

    def test_events_fired_on_another_thread_reach_python(self):
        # The calling thread releases the GIL during the call; the firing
        # thread takes it for the sink. Were the GIL kept, this would hang.
        orvane.connect(self.source, Recorder(self.log, "thread"))
        self.source.FireOnThread(9)
        self.assertEqual(self.log, [("thread", 9)])

    def test_sink_without_the_event_method_falls_back_to_calling_it(self):
        class CallableWithoutMethod:
            def __call__(inner, step):
                self.log.append(("call", step))

        class Neither:
            pass

        orvane.connect(self.source, CallableWithoutMethod())
        with self.assertRaises(TypeError):  # it would receive nothing
            orvane.connect(self.source, Neither())
        self.source.Fire(5)
        self.assertEqual(self.log, [("call", 5)])

    def test_explicit_and_wrong_interface_ids(self):
        iid = t.interface_iids()["_Iov_c_RSAKeyEvents"]
        orvane.connect(self.source, Recorder(self.log, "explicit"), iid=iid.lower())
        self.source.Fire(0)
        self.assertEqual(self.log, [("explicit", 0)])
        with self.assertRaises(orvane.ComError) as caught:
            orvane.connect(self.source, Recorder(self.log, "x"), iid=t.interface_iids()["_Iov_c_DSAKeyEvents"])
        self.assertEqual(caught.exception.hresult, t.CONNECT_E_NOCONNECTION)
        with self.assertRaises(orvane.ComError):
            orvane.connect(self.source, Recorder(self.log, "x"), iid="{bad}")

    def test_objects_without_events(self):
        t.register_library()
        for progid in ("Orvane.ov_c_Hash", "Orvane.ov_c_Stream"):
            with self.subTest(progid=progid):
                with self.assertRaises(orvane.ComError):
                    orvane.connect(orvane.Dispatch(progid), lambda *a: None)
        with self.assertRaises(TypeError):
            orvane.connect("not an object", lambda *a: None)


if __name__ == "__main__":
    unittest.main()
