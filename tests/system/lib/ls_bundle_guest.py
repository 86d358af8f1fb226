"""A guest whose port program (uping) makes the engine's link-services
port ls-0/0/0 (multilink PPP, on a PIC that takes bundles) with its
bundle unit 0, the IPv4 family and an address, then runs its commands;
the engine connected to it relays the bundle's packets and raises the
media of the member ports uping announces."""
import re

from systest import user_program
import em_peer
import pfe_engine
import wan_link
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, start_peer
from netwan.test_wan_fr import PORT, wan_port

BUNDLE = "ls-0/0/0"
COOKIE = wan_link.ls_cookie(0, 2, 28)
MEMBER_PORT = re.compile(r"^uping: member \S+ device index (\d+)$", re.M)


class BundleGuest:
    """The guest (g), the engine's connection (conn, subscribed with
    rules) and its relay (relay, answering with reply); stop() ends it."""

    def __init__(self, m, ours, steps, rules=(), reply=None):
        append = "selftest=pfe,pfewan pfewan.ports=" + wan_port(BUNDLE, 51, 17, None, ours, 0,
                                                              pic=wan_link.LS_PIC)
        for i, c in enumerate(steps):
            append += " uping.cmd.%d=%s" % (i, c)
        self.g = Guest(m, append, [(MAC0, None)],
                       modules=[user_program(m, "uping") + " type=exec_image"])
        try:
            self.g.wait_line("selftest: pfe ready", 240)
            eng = pfe_engine.Engine(self.g.peers[0], PEER_MAC, ENGINE_ADDR)
            become_neighbour(self.g, eng)
            self.conn = start_peer(self.g, eng, em_peer.mac_bytes(MAC0), 0x4120, rules=rules)
            self.relay = wan_link.WanRelay(self.conn, em_peer.mac_bytes(MAC0), GUEST_ADDR,
                                           reply=reply)
        except BaseException:
            self.g.stop()
            raise
        self.raised, self.bundle = set(), None

    def learn(self):
        """From the console: each new member port's media reported up, and
        the bundle port (device, unit) given to the relay."""
        text = self.g.text()
        for dev in map(int, MEMBER_PORT.findall(text)):
            if dev and dev not in self.raised:
                self.raised.add(dev)
                self.conn.send_record(pfe_engine.ipc_unit(pfe_engine.ifd_media_msg(dev, True)))
        for name, dev, unit in PORT.findall(text):
            if name == BUNDLE and self.bundle is None:
                self.bundle = (int(dev), int(unit))
                self.relay.add_port(int(dev), int(unit), COOKIE, wan_link.ls_up_header(0, 2, 28))

    def stop(self):
        self.g.stop()
