// IPv4 over PPPoE: the session's link header (RFC 2516: ethertype
// 0x8864, version and type 0x11, code 0, the session id, the payload
// length, then PPP's IPv4 protocol 0x0021), the MTU rules, the family's
// hard-down start, the frames that leave, and the header rebuilt into
// every next hop when the session changes.

#include "wan_fixture.h"

#include "net/route/route.h"
#include "netinet/media/in_pppoe.h"
#include "sys/cons.h"
#include "sys/errno.h"

namespace pppoe_t {

using namespace wantest;

const bytes peer = {0x00, 0x90, 0x1a, 0x42, 0x00, 0x01};
const bytes ours = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x09};

in_pppoe_unit
session(uint16_t id = 0x1234)
{
	in_pppoe_unit u = {};
	u.configured = true;
	u.session = true;
	u.src_mac = true;
	u.session_id = id;
	std::memcpy(u.peer, peer.data(), 6);
	u.src = ours.data();
	u.devmtu = 1514;
	return u;
}

bytes
session_header(uint16_t id, bool src, uint16_t len = 0)
{
	return cat({peer, src ? ours : bytes{}, {0x88, 0x64, 0x11, 0x00, uint8_t(id >> 8), uint8_t(id),
	    uint8_t(len >> 8), uint8_t(len), 0x00, 0x21}});
}

TEST(InPppoe, TheSessionHeader)
{
	in_pppoe_unit u = session();
	uint8_t area[PPPOE_RW_AREA], with[PPPOE_RW_AREA];
	ASSERT_EQ(pppoe_rewrite_build(&u, area, pppoe_ip_header, 2), 0);
	EXPECT_EQ(bytes(area, area + area[PPPOE_RW_LEN]), session_header(0x1234, false));
	ASSERT_EQ(pppoe_rewrite_add_src(&u, area, with), 0);
	EXPECT_EQ(bytes(with, with + with[PPPOE_RW_LEN]), session_header(0x1234, true));
	EXPECT_EQ(pppoe_rewrite_len(&u), 22);
	// Carried by an ATM VC: its header and bridged LLC prefix first.
	in_pppoe_unit a = session();
	const bytes prefix = {0x00, 0x01, 0x00, 0x20, 0x00, 0x10, 0x02, 0x00, 0xaa, 0xaa, 0x03,
	    0x00, 0x80, 0xc2, 0x00, 0x07, 0x00, 0x00};
	std::memcpy(a.prefix, prefix.data(), prefix.size());
	a.prefixlen = uint8_t(prefix.size());
	EXPECT_EQ(pppoe_rewrite_len(&a), 40);
	ASSERT_EQ(pppoe_rewrite_build(&a, area, pppoe_ip_header, 2), 0);
	ASSERT_EQ(pppoe_rewrite_add_src(&a, area, with), 0);
	EXPECT_EQ(bytes(with, with + with[PPPOE_RW_LEN]), cat({prefix, session_header(0x1234, true)}));
	EXPECT_EQ(with[PPPOE_RW_LEN], 40);
}

TEST(InPppoe, HeaderFailures)
{
	uint8_t area[PPPOE_RW_AREA], out[PPPOE_RW_AREA];
	in_pppoe_unit none = {};
	std::memset(area, 0xee, sizeof area);
	EXPECT_EQ(pppoe_rewrite_build(&none, area, pppoe_ip_header, 2), 0);
	EXPECT_EQ(area[PPPOE_RW_LEN], 0);
	in_pppoe_unit down = session();
	down.session = false;
	EXPECT_EQ(pppoe_rewrite_build(&down, area, pppoe_ip_header, 2), ENOENT);
	EXPECT_EQ(pppoe_rewrite_build(&down, nullptr, pppoe_ip_header, 2), EINVAL);
	in_pppoe_unit u = session();
	ASSERT_EQ(pppoe_rewrite_build(&u, area, pppoe_ip_header, 2), 0);
	EXPECT_EQ(pppoe_rewrite_add_src(&down, area, out), ENOENT);
	EXPECT_EQ(out[PPPOE_RW_LEN], 0);
	in_pppoe_unit nomac = session();
	nomac.src = nullptr;
	EXPECT_EQ(pppoe_rewrite_add_src(&nomac, area, out), ENOMEM);
	area[PPPOE_RW_LEN] = 6;
	EXPECT_EQ(pppoe_rewrite_add_src(&u, area, out), EINVAL);
}

TEST(InPppoe, MtuRules)
{
	struct row {
		const char *what;
		uint32_t devmtu, unit_mtu, mtu;
		bool explicit_mtu, has_session;
		int hdr, error;
		uint32_t want;
	};
	const row rows[] = {
	    {"default on an Ethernet carrier", 1514, 0, 0, false, true, 22, 0, 1492},
	    {"default on a jumbo carrier is capped", 9014, 0, 0, false, true, 22, 0, 1492},
	    {"the unit's own MTU", 1514, 1400, 0, false, true, 22, 0, 1400},
	    {"no session yet", 1514, 0, 0, false, false, 22, 0, 1492},
	    {"no header length", 1514, 0, 0, false, true, 0, 0, 1492},
	    {"explicit MTU that fits", 1514, 0, 1480, true, true, 22, 0, 1480},
	    {"explicit MTU above 1492", 9014, 0, 1500, true, true, 22, E2BIG, 0},
	    {"explicit MTU past the carrier", 1400, 0, 1480, true, true, 22, 0, 1378},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		in_pppoe_unit u = session();
		u.devmtu = r.devmtu;
		u.unit_mtu = r.unit_mtu;
		u.session = r.has_session;
		uint32_t mtu = r.mtu;
		EXPECT_EQ(pppoe_mtu_check(&u, "pp0", &mtu, r.hdr, r.explicit_mtu ? IFFF_MTU_SET : 0),
		    r.error);
		if (r.error == 0)
			EXPECT_EQ(mtu, r.want);
	}
}

struct pppoe_port : wan_port {
	std::vector<uint8_t> counters = std::vector<uint8_t>(IFSTAT_BASE_LEN, 0);
	pppoe_port(uint16_t table, const in_pppoe_unit &u, const char *name = "pp0")
	    : wan_port(name, table, 1514)
	{
		install_layers();
		pppoe_units[&unit] = u;
		ppp_units[&unit] = {};
		unit.ifl_counters = counters.data();
	}
	~pppoe_port()
	{
		if (fam != nullptr)
			EXPECT_EQ(in_pppoe_iffconfig(&unit, fam, 3, &rq0, nullptr, nullptr), 0);
		unit.ifl_counters = nullptr;
	}
	iff_config_req rq0 = {};
	int add(uint32_t mtu = 0, uint64_t flags = 0)
	{
		iff_config_req rq = request(mtu, flags);
		return in_pppoe_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr);
	}
	uint8_t *rw() { return reinterpret_cast<in_sppp_iff *>(fam)->sp_rw; }
	uint64_t opackets()
	{
		uint64_t v;
		std::memcpy(&v, counters.data() + offsetof(if_traffic, iftr_opackets), 8);
		return v;
	}
};

TEST(InPppoe, FamiliesStartHardDownOnAMaster)
{
	pppoe_port p(130, session());
	ASSERT_EQ(p.add(), 0);
	EXPECT_TRUE(p.fam->iff_flags & IFFF_HARDDOWN);
	EXPECT_EQ(p.fam->iff_mtu, 1492u);
	EXPECT_EQ(p.fam->iff_proc, &in_pppoe_procs);
	EXPECT_EQ(bytes(p.rw(), p.rw() + p.rw()[PPPOE_RW_LEN]), session_header(0x1234, false));
	pppoe_port r(131, session(), "pp1");
	vlx_cap_p->is_state_replica = 1;
	ASSERT_EQ(r.add(), 0);
	EXPECT_FALSE(r.fam->iff_flags & IFFF_HARDDOWN);
	vlx_cap_p->is_state_replica = 0;
	// An explicit MTU above what PPPoE carries is refused and logged.
	cninit();
	host_console_clear();
	pppoe_port big(132, session(), "pp2");
	pppoe_units[&big.unit].devmtu = 9014;
	EXPECT_EQ(big.add(1500, IFFF_MTU_SET), E2BIG);
	EXPECT_EQ(big.fam, nullptr);
	EXPECT_NE(std::strstr(host_console_text(), "in_pppoe_iffconfig: Check MTU failed 7"), nullptr)
	    << host_console_text();
}

TEST(InPppoe, FramesCarryTheSessionHeaderWithTheirLength)
{
	pppoe_port p(133, session());
	ASSERT_EQ(p.add(), 0);
	rnh *nh = nullptr;
	ASSERT_EQ(in_pppoe_unnum_nexthop(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), 2), ENETDOWN);	// until PPP opens
	p.fam->iff_flags &= ~IFFF_HARDDOWN;
	ASSERT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}, 100), 2), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(head(sent[0].b, 22), session_header(0x1234, true, 120 + 2));
	EXPECT_EQ(sent[0].b.size(), 22u + 120u);
	// Multicast counts on the unit.
	ASSERT_EQ(in_pppoe_moutput(p.fam, ip_to({224, 0, 0, 9}), nullptr), 0);
	EXPECT_EQ(head(sent[1].b, 22), session_header(0x1234, true, 28 + 2));
	EXPECT_EQ(p.opackets(), 1u);
	// Fragments each carry their own length.
	p.fam->iff_mtu = 576;
	sent.clear();
	ASSERT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}, 1000), 2), 0);
	ASSERT_EQ(sent.size(), 2u);
	for (const frame &f : sent)
		EXPECT_EQ(head(f.b, 22), session_header(0x1234, true, uint16_t(f.b.size() - 22 + 2)));
	// Without a session there is no header: dropped.
	pppoe_units[&p.unit].session = false;
	p.rw()[PPPOE_RW_LEN] = 0;
	EXPECT_EQ(nh->rnh_output(nh, ip_to({10, 9, 0, 2}), 2), ENETDOWN);
	rnh_unref(nh);
}

TEST(InPppoe, RewritesAndTheSessionChange)
{
	cninit();
	pppoe_port p(134, session());
	ASSERT_EQ(p.add(), 0);
	areq a{{10, 11, 0, 1}, 30, {10, 11, 0, 0}};
	ifa *out = nullptr;
	ASSERT_EQ(in_pppoe_ifarequest(p.fam, 1, a.get(), &out), 0);
	ifa *addr = out;
	rnh *s = out->ifa_remote_nh;
	ASSERT_NE(s, nullptr);
	const uint8_t *rw = nullptr;
	ASSERT_EQ(in_pppoe_getrewrite(s, 0, &rw), 16);
	EXPECT_EQ(bytes(rw, rw + 16), session_header(0x1234, false));
	EXPECT_EQ(in_pppoe_getrewrite(s, 2, nullptr), 16);
	host_console_clear();
	EXPECT_EQ(in_pppoe_getrewrite(s, 3, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	EXPECT_NE(std::strstr(host_console_text(), "in_pppoe_getrewrite IFFP_GETREPLICATION not "
	    "implemented!\n"), nullptr);
	// A new session id: the family's header and every next hop's copy.
	rnh *fnh = nullptr;
	ASSERT_EQ(in_pppoe_unnum_nexthop(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &fnh), 0);
	pppoe_units[&p.unit].session_id = 0x0042;
	EXPECT_EQ(in_pppoe_ifchange(p.fam, 0, 0), 0);
	ASSERT_EQ(in_pppoe_getrewrite(s, 0, &rw), 16);
	EXPECT_EQ(bytes(rw, rw + 16), session_header(0x1234, false));
	ASSERT_EQ(in_pppoe_ifchange(p.fam, 0, 0x2), 0);
	ASSERT_EQ(in_pppoe_getrewrite(s, 0, &rw), 16);
	EXPECT_EQ(bytes(rw, rw + 16), session_header(0x0042, false));
	ASSERT_EQ(in_pppoe_getrewrite(fnh, 0, &rw), 16);
	EXPECT_EQ(bytes(rw, rw + 16), session_header(0x0042, false));
	pppoe_units[&p.unit].session = false;
	host_console_clear();
	EXPECT_EQ(in_pppoe_ifchange(p.fam, 0, 0x2), ENOENT);
	EXPECT_NE(std::strstr(host_console_text(), "in_pppoe_ifchange: Setrewrite failed err 2"),
	    nullptr);
	// Address flags never change on PPPoE.
	ppp_runnable = true;
	a.flags = IFAF_PRIMARY_REQ;
	EXPECT_EQ(in_pppoe_ifarequest(p.fam, 2, a.get(), &out), EOPNOTSUPP);
	EXPECT_EQ(addr->ifa_flags & IFAF_PRIMARY_REQ, 0);
	ASSERT_EQ(in_pppoe_ifarequest(p.fam, 3, a.get(), &out), 0);
	rnh_unref(fnh);
}

} // namespace pppoe_t
