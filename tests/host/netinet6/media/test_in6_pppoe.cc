// IPv6 over PPPoE: the session's link header (RFC 2516, then PPP's IPv6
// protocol 0x0057 of RFC 5072) with the length of each frame and
// fragment, the MTU the PPPoE layer decides, the family hard-down until
// IPv6CP opens, and the header rebuilt into every next hop when the
// session changes.

#include "media6_fixture.h"

#include "net/if_stats.h"
#include "netinet/media/in_pppoe.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_pppoe.h"
#include "sys/cons.h"
#include "machine/host_console.h"

namespace in6_pppoe_test {

using namespace media6test;

const bytes peer_mac = {0x00, 0x90, 0x1a, 0x42, 0x00, 0x01};
const bytes our_mac = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x09};

// Session state by unit address. pppoe_link enters its unit on construction and erases it on
// destruction; a unit with no entry is one the PPPoE layer does not know.
std::map<const ifl *, in_pppoe_unit> sessions;
const in_pppoe_module_ops fake_module = {[](const ifl *l, in_pppoe_unit *out) {
	auto i = sessions.find(l);
	if (i == sessions.end())
		return false;
	*out = i->second;
	return true;
}};

in_pppoe_unit
session(uint16_t id = 0x1234, bool src_mac = false)
{
	in_pppoe_unit u = {};
	u.configured = true;
	u.session = true;
	u.src_mac = src_mac;
	u.session_id = id;
	std::memcpy(u.peer, peer_mac.data(), 6);
	// Points into a namespace-scope constant, so the address stays valid in every copy made of the
	// unit.
	u.src = our_mac.data();
	// 1514 less 14 bytes of Ethernet header, 6 of PPPoE and 2 of PPP protocol leaves the 1492
	// expected as the default MTU.
	u.devmtu = 1514;
	return u;
}

// The session header; len is the payload length field.
bytes
header(uint16_t id, bool src, uint16_t len = 0)
{
	bytes h = peer_mac;
	if (src)
		h.insert(h.end(), our_mac.begin(), our_mac.end());
	// EtherType 0x8864, version and type 1, code 0 for session data, then id, length and PPP
	// protocol. These 10 bytes follow one or two MACs, so the header is 16 or 22 bytes long.
	const bytes rest = {0x88, 0x64, 0x11, 0x00, uint8_t(id >> 8), uint8_t(id), uint8_t(len >> 8),
	    uint8_t(len), 0x00, 0x57};
	h.insert(h.end(), rest.begin(), rest.end());
	return h;
}

bytes
head(const bytes &b, size_t n)
{
	// Clamps n to the buffer, so a short frame fails the comparison instead of being read past its
	// end.
	return bytes(b.begin(), b.begin() + long(n < b.size() ? n : b.size()));
}

struct pppoe_link : wan_link {
	// Initialised before the constructor body installs the fake. With two links alive the second
	// saves the fake itself, so destruction in reverse order restores the real pointer last.
	const in_pppoe_module_ops *saved = in_pppoe_module;
	std::vector<uint8_t> counters = std::vector<uint8_t>(IFSTAT_BASE_LEN, 0);
	iff *f = nullptr;
	// Adds no family: a test can still edit or erase the session before calling add().
	pppoe_link(const char *name, uint16_t table, const in_pppoe_unit &u)
	    : wan_link(name, table, P2P, in6_wan_unit{})
	{
		in_pppoe_module = &fake_module;
		sessions[&unit] = u;
		unit.ifl_counters = counters.data();
	}
	~pppoe_link()
	{
		layer = &fl;	// a second link's end cleared it
		// f stays null after a refused add, which leaves nothing to delete. The delete runs while
		// the session, counters and fake module are still in place.
		if (f != nullptr)
			EXPECT_EQ(in6_pppoe_iffconfig(&unit, f, 3, nullptr, nullptr, nullptr), 0);
		unit.ifl_counters = nullptr;
		sessions.erase(&unit);
		in_pppoe_module = saved;
	}
	int add(uint32_t mtu = 0, uint64_t flags = 0)
	{
		iff_config_req rq = req(mtu, flags);
		return in6_pppoe_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr);
	}
	// Indexing would recreate an erased entry as a zeroed unit that the fake then reports as
	// known, so do not call this after an erase.
	in_pppoe_unit &pppoe() { return sessions[&unit]; }
	const uint8_t *rw() { return reinterpret_cast<in6_pppoe_iff *>(f)->pf_rw; }
	rnh *shared()
	{
		rnh *nh = nullptr;
		EXPECT_EQ(in6_pppoe_unnum_nexthop(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		// A failure is recorded without stopping the test and can return null, so check the result
		// before using it.
		return nh;
	}
	uint64_t opackets()
	{
		uint64_t v;
		std::memcpy(&v, counters.data() + offsetof(if_traffic, iftr_opackets), 8);
		return v;
	}
};

TEST(In6Pppoe, FamilyRequestsTable)
{
	struct row {
		const char *what;
		uint32_t devmtu, mtu;
		uint64_t flags;
		bool replica;
		int error;
		uint32_t want;
	} rows[] = {
	    {"the session's room on an Ethernet carrier", 1514, 0, 0, false, 0, 1492},
	    {"a jumbo carrier is capped at 1492", 9014, 0, 0, false, 0, 1492},
	    {"an explicit MTU that fits", 1514, 1400, IFFF_MTU_SET, false, 0, 1400},
	    {"an explicit MTU above 1492", 9014, 1500, IFFF_MTU_SET, false, E2BIG, 0},
	    {"an MTU too small for IPv6", 1514, 63, IFFF_MTU_SET, false, EINVAL, 0},
	    {"a mirrored kernel takes no hard-down mark", 1514, 0, 0, true, 0, 1492},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		pppoe_link link("pp0", 150, session());
		link.pppoe().devmtu = r.devmtu;
		// The flag is global and covers just the add. It is cleared before the assertion, because
		// a failed ASSERT returns at once and would leave it set for later tests.
		vlx_cap_p->is_state_replica = r.replica;
		const int e = link.add(r.mtu, r.flags);
		vlx_cap_p->is_state_replica = 0;
		ASSERT_EQ(e, r.error);
		if (e != 0) {
			EXPECT_EQ(link.f, nullptr);
			EXPECT_EQ(link.unit.ifl_families, nullptr);
			continue;
		}
		EXPECT_EQ(link.f->iff_mtu, r.want);
		EXPECT_EQ(link.f->iff_proc, &in6_pppoe_procs);
		EXPECT_EQ(bool(link.f->iff_flags & IFFF_HARDDOWN), !r.replica);
		// The stored header carries a zero length field; the real length differs per frame and is
		// expected only in what is sent.
		EXPECT_EQ(bytes(link.rw(), link.rw() + link.rw()[PPPOE_RW_LEN]), header(0x1234, false));
	}
	// A unit the PPPoE layer does not know is no PPPoE unit.
	pppoe_link stray("pp1", 151, session());
	// Erased after construction, so the lookup made by the add finds no entry.
	sessions.erase(&stray.unit);
	EXPECT_EQ(stray.add(), ENODEV);
}

TEST(In6Pppoe, FramesCarryTheSessionHeaderWithTheirLength)
{
	pppoe_link link("pp0", 152, session(0x1234, true));
	ASSERT_EQ(link.add(), 0);
	rnh *nh = link.shared();
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(nh->rnh_output, in6_pppoe_rnhoutput);
	rnh *none = nullptr;
	EXPECT_EQ(in6_pppoe_unnum_nexthop(link.f, 1, RNH_REJECT, 0, nullptr, nullptr, &none),
	    EPFNOSUPPORT);
	EXPECT_EQ(none, nullptr);
	const addr6 far = a6({0x2001, 0xdb8, 0x23, 0, 0, 0, 0, 2});
	EXPECT_EQ(nh->rnh_output(nh, packet(far), 2), ENETDOWN);	// until IPv6CP opens
	EXPECT_TRUE(link.fl.frames.empty());
	// Clearing the flag by hand stands in for IPv6CP opening; the same next hop then sends.
	link.f->iff_flags &= ~IFFF_HARDDOWN;
	mbuf *m = packet(far, 100);
	// Taken before the send, while the test may still read the mbuf.
	const bytes pkt = packet_bytes(m);
	ASSERT_EQ(nh->rnh_output(nh, m, 2), 0);
	ASSERT_EQ(link.fl.frames.size(), 1u);
	// The PPPoE length also covers the two PPP protocol bytes, hence the packet size plus 2.
	bytes want = header(0x1234, true, uint16_t(pkt.size() + 2));
	want.insert(want.end(), pkt.begin(), pkt.end());
	EXPECT_EQ(link.fl.frames[0], want);
	// Multicast counts on the unit.
	ASSERT_EQ(in6_pppoe_moutput(link.f, packet(a6({0xff02, 0, 0, 0, 0, 0, 0, 1})), nullptr), 0);
	ASSERT_EQ(link.fl.frames.size(), 2u);
	EXPECT_EQ(head(link.fl.frames[1], 22),
	    header(0x1234, true, uint16_t(link.fl.frames[1].size() - 22 + 2)));
	// Two frames have left but the count is 1: the unicast send before it did not add to this
	// counter.
	EXPECT_EQ(link.opackets(), 1u);
	// Fragments each carry their own length.
	link.f->iff_mtu = 1280;
	link.fl.frames.clear();
	ASSERT_EQ(nh->rnh_output(nh, packet(far, 3000), 2), 0);
	// At 1280, the 40-byte IPv6 header and 8-byte fragment header leave 1232 bytes per fragment,
	// so 3000 bytes need at least three.
	ASSERT_GE(link.fl.frames.size(), 3u);
	for (const bytes &fr : link.fl.frames) {
		EXPECT_EQ(head(fr, 22), header(0x1234, true, uint16_t(fr.size() - 22 + 2)));
		EXPECT_LE(fr.size() - 22, 1280u);
	}
	// Without the source MAC the family's own header; without a session
	// there is no header and nothing leaves.
	link.pppoe().src_mac = false;
	link.fl.frames.clear();
	// No change notice precedes this send, yet it must already follow the new setting, with 16
	// header bytes instead of 22.
	ASSERT_EQ(nh->rnh_output(nh, packet(far, 20), 2), 0);
	ASSERT_EQ(link.fl.frames.size(), 1u);
	EXPECT_EQ(head(link.fl.frames[0], 16),
	    header(0x1234, false, uint16_t(link.fl.frames[0].size() - 16 + 2)));
	link.pppoe().session = false;
	// The notice reports the missing session as ENOENT, and the next hop obtained earlier must
	// then refuse to send.
	ASSERT_EQ(in6_pppoe_ifchange(link.f, 0, 0x2), ENOENT);
	EXPECT_EQ(nh->rnh_output(nh, packet(far), 2), ENETDOWN);
	EXPECT_EQ(link.fl.frames.size(), 1u);
}

TEST(In6Pppoe, TheSessionChangeRebuildsEveryNextHopsHeader)
{
	cninit();
	pppoe_link link("pp0", 153, session());
	ASSERT_EQ(link.add(), 0);
	const addr6 local = a6({0x2001, 0xdb8, 0x23, 0, 0, 0, 0, 1});
	const addr6 peer = a6({0x2001, 0xdb8, 0x23, 0, 0, 0, 0, 2});
	ifa_req ar = addr_req(&local, &peer, 128);
	ifa *a = nullptr;
	ASSERT_EQ(in6_pppoe_ifarequest(link.f, 1, &ar, &a), 0);
	rnh *d = a->ifa_remote_nh;
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->rnh_output, in6_pppoe_rnhoutput);
	EXPECT_EQ(ip6_rtfind(peer.data(), 0xa7, link.unit.ifl_index, 0, 0, link.t)->rt_nh, d);
	rnh *s = link.shared();
	const uint8_t *rw = nullptr;
	// d belongs to the address and s is the family's shared next hop; both are checked because a
	// rebuild has to reach both kinds.
	for (rnh *nh : {d, s}) {
		ASSERT_EQ(in6_pppoe_getrewrite(nh, 0, &rw), 16);
		EXPECT_EQ(bytes(rw, rw + 16), header(0x1234, false));
		// Request 2 asks for the length alone, so a null output pointer is allowed.
		EXPECT_EQ(in6_pppoe_getrewrite(nh, 2, nullptr), 16);
	}
	host_console_clear();
	// rw still points at a header from the loop, so the null check shows that the unsupported
	// request clears it.
	EXPECT_EQ(in6_pppoe_getrewrite(d, 3, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	EXPECT_NE(std::strstr(host_console_text(),
	    "in6_pppoe_getrewrite IFFP_GETREPLICATION not implemented!\n"), nullptr);
	// Only a session change (unit bit 0x2) rebuilds.
	link.pppoe().session_id = 0x0042;
	// The module already reports 0x0042, but this bit must leave the stored header at 0x1234.
	EXPECT_EQ(in6_pppoe_ifchange(link.f, 0, 0x1), 0);
	ASSERT_EQ(in6_pppoe_getrewrite(d, 0, &rw), 16);
	EXPECT_EQ(bytes(rw, rw + 16), header(0x1234, false));
	ASSERT_EQ(in6_pppoe_ifchange(link.f, 0, 0x2), 0);
	// The pointers are the ones obtained before the change: next hops are updated in place, so
	// their holders need not fetch them again.
	for (rnh *nh : {d, s}) {
		ASSERT_EQ(in6_pppoe_getrewrite(nh, 0, &rw), 16);
		EXPECT_EQ(bytes(rw, rw + 16), header(0x0042, false));
	}
	ASSERT_EQ(in6_pppoe_ifarequest(link.f, 3, &ar, nullptr), 0);
	EXPECT_EQ(ip6_rtfind(peer.data(), 0xa7, link.unit.ifl_index, 0, 0, link.t), nullptr);
}

// Each family's header is its own, not a buffer shared by the senders:
// two sessions sending in turn keep theirs (the second link's capture
// takes both links' frames).
TEST(In6Pppoe, TwoSessionsSendingInTurnKeepTheirHeaders)
{
	pppoe_link link("pp0", 155, session(0x0042));
	ASSERT_EQ(link.add(), 0);
	rnh *d = link.shared();
	pppoe_link other("pp1", 156, session(0x0777, true));
	ASSERT_EQ(other.add(), 0);
	link.f->iff_flags &= ~IFFF_HARDDOWN;
	other.f->iff_flags &= ~IFFF_HARDDOWN;
	rnh *o = other.shared();
	const addr6 peer = a6({0x2001, 0xdb8, 0x23, 0, 0, 0, 0, 2});
	// The other link sends first in each round, so even frames carry 0x0777 with 22 header bytes
	// and odd ones 0x0042 with 16. Alternating makes each header follow one of a different length
	// and id.
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(o->rnh_output(o, packet(peer), 2), 0);
		ASSERT_EQ(d->rnh_output(d, packet(peer), 2), 0);
	}
	ASSERT_EQ(other.fl.frames.size(), 4u);
	for (size_t i = 0; i < 4; i++) {
		const bytes &fr = other.fl.frames[i];
		if (i % 2 == 0)
			EXPECT_EQ(head(fr, 22), header(0x0777, true, uint16_t(fr.size() - 22 + 2)));
		else
			EXPECT_EQ(head(fr, 16), header(0x0042, false, uint16_t(fr.size() - 16 + 2)));
	}
}

} // namespace in6_pppoe_test
