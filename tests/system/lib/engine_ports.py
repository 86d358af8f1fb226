"""Our kernel behind the test forwarding engine, whose PIC's Ethernet
ports ge-11/0/0, ge-11/0/1 ... are links of the bench: a user program,
started by the "pfevpls" self-test once the engine is online, builds what
the routing daemon would on those ports through the routing socket
(argv: build 100 ge-11/0/0 ge-11/0/1 ge-11/0/2); the engine relays each
port's frames to the kernel as TTP device frames and puts the kernel's
TTP output on its ports. Shared by the layer-2 tests and benchmarks whose
peers stand on those ports."""
import contextlib

from systest import user_program  # noqa: E402
import em_peer  # noqa: E402
import pfe_engine as P  # noqa: E402
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, PFPC, bench_neighbour  # noqa: E402
from pfe.test_pfe_ether import engine_session  # noqa: E402

ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
PORTS = ["ge-%d/0/%d" % (PFPC, i) for i in range(3)]


def boot_ours(b, program, name="re"):
    """Our kernel on the bench, PROGRAM preloaded as the routing daemon's."""
    return b.ours(name, append="selftest=pfe,pfevpls",
                  modules=[user_program(b.m, program) + " type=exec_image"],
                  ready=r"^selftest: pfe ready$")


@contextlib.contextmanager
def engine_ports(b, r, engine_end, ends, units, built):
    """Once the bench is started and ready: the engine's session with our
    kernel r over ENGINE_END (link_engine's), its relay carrying the ports' ends (links or wires, in
    PORTS order) until the program printed BUILT and the engine holds
    UNITS units; (session, relay), the engine's hellos kept meanwhile."""
    eng = P.Engine(engine_end, ENGINE_MAC, ENGINE_ADDR)
    bench_neighbour(b, r, eng)
    model = P.PicModel(PFPC, {0: 4})
    conn = engine_session(r, eng, 0x4770, model, guest_mac=r.port(0).mac)
    relay = P.PortRelay(conn, model, em_peer.mac_bytes(r.port(0).mac), GUEST_ADDR)
    for name, end in zip(PORTS, ends):
        relay.add_port(name, end)

    def ready():
        relay.pump()
        return "selftest: pfevpls ready" in r.text() and \
            len(model.chan_unit) >= units and not conn.unacked
    conn.run(180, until=ready)
    b.check(ready(), "the units never reached the engine: %r %r %s" %
            (model.chans, model.faults, r.text()[-2000:]))
    b.check(built in r.text(), "the program did not build its units: %s" % r.text()[-2000:])
    with eng.hellos_kept():
        yield conn, relay


def link_engine(b, r):
    """Our kernel's port 0 to the engine's end (no capture: TNP only);
    the end."""
    end = b.wire("eng")
    b.link(r.port(0), end, capture=False)
    return end


def pump_until(conn, relay, seconds, cond):
    """The relay carries frames until cond() holds or the time is up."""
    conn.run(seconds, until=lambda: relay.pump() or cond())
    return cond()
