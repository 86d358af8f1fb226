// The translational cross-connect on Ethernet: the neighbour's MAC waits
// on the retry list until an ARP reply teaches it (the discard next hop
// then turns unicast), the local address is answered for, and frames that
// fail a check are dropped without reading past their end.

#include "../nettag/tag_fixture.h"

#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/rnh/rnh.h"
#include "netccc/tcc_ether.h"
#include "sys/errno.h"
#include "sys/time.h"

namespace tcctest {
namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;

std::vector<bytes> sent;

int
capture(ifd *, mbuf *m)
{
	sent.push_back(inettest::packet_bytes(m));
	m_freem(m);
	return 0;
}

const uint8_t DEV_MAC[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t PEER_MAC[6] = {0x02, 0, 0, 0, 0, 0x99};
constexpr uint32_t LOCAL = 0x0a000001, REMOTE = 0x0a000002;

bytes
block(uint32_t remote, uint32_t local, const uint8_t *mac = nullptr)
{
	bytes b(CCC_ADDR_BLOCK, 0);
	b[0] = CCC_ADDR_BLOCK;
	be32_put(&b[12], remote);
	be32_put(&b[16], local);
	if (mac != nullptr)
		std::memcpy(&b[20], mac, 6);
	return b;
}

struct port {
	ifd dev = {};
	ifl unit = {};
	iff *fam = nullptr;
	bytes blk;
	explicit port(const bytes &b, const char *name = "ge-0/1/0") : blk(b)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ether_ifattach(&dev, DEV_MAC, DEV_MAC), 0);
		dev.ifd_m.output = capture;
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		unit.ifl_encaps = 45;
		unit.ifl_mtu = 1500;
		iff_config_req rq = {};
		rq.af = AF_TCC_RT;
		rq.lladdr = blk.data();
		rq.lladdr_len = uint16_t(blk.size());
		EXPECT_EQ(tcc_ether_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr), 0);
		unit.ifl_families = fam;
	}
	~port()
	{
		if (fam != nullptr)
			EXPECT_EQ(tcc_ether_iffconfig(&unit, fam, 3, nullptr, nullptr, nullptr), 0);
		ifl_detach(&unit);
		ifd_detach(&dev);
		ether_ifdetach(&dev);
	}
	tcc_ether_iff *t() { return tcc_of(fam); }
};

bytes
arp_frame(int op, const uint8_t *sha, uint32_t spa, uint32_t tpa)
{
	bytes f(14 + TCC_ARP_LEN, 0);
	std::memset(&f[0], 0xff, 6);
	std::memcpy(&f[6], sha, 6);
	f[12] = 0x08, f[13] = 0x06;
	uint8_t *a = &f[14];
	a[1] = 1, a[2] = 0x08, a[4] = 6, a[5] = 4, a[7] = uint8_t(op);
	std::memcpy(a + 8, sha, 6);
	be32_put(a + 14, spa);
	be32_put(a + 24, tpa);
	return f;
}

TEST(TccEther, UnknownMacWaitsOnTheRetryListAndDeleteCancelsIt)
{
	time_uptime = 100;
	{
		port p(block(REMOTE, LOCAL));
		ASSERT_NE(p.fam, nullptr);
		EXPECT_EQ(p.fam->iff_af, AF_TCC_RT);
		EXPECT_EQ(tcc_ether_arp_head(), p.t());
		EXPECT_EQ(tcc_ether_arp_next_due(), 105u);
		// Not due yet: nothing is sent.
		sent.clear();
		tcc_ether_arp_do_timeout();
		EXPECT_TRUE(sent.empty());
		time_uptime = 105;
		tcc_ether_arp_do_timeout();
		ASSERT_EQ(sent.size(), 1u);
		const bytes &f = sent[0];
		ASSERT_EQ(f.size(), 14u + TCC_ARP_LEN);
		EXPECT_EQ(bytes(f.begin(), f.begin() + 6), bytes(6, 0xff));
		EXPECT_EQ(bytes(f.begin() + 6, f.begin() + 12), bytes(DEV_MAC, DEV_MAC + 6));
		EXPECT_EQ(be16_get(&f[12]), 0x0806);
		EXPECT_EQ(be16_get(&f[14 + 6]), 1);
		EXPECT_EQ(be32_get(&f[14 + 14]), LOCAL);
		EXPECT_EQ(be32_get(&f[14 + 24]), REMOTE);
		EXPECT_EQ(tcc_ether_arp_next_due(), 110u);
		// A next hop before the MAC is known discards.
		rnh *nh = nullptr;
		ASSERT_EQ(tcc_ether_nhrequest(p.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		EXPECT_EQ(nh->rnh_type, RNH_DISCARD);
		// The reply teaches the MAC, the next hop turns unicast.
		sent.clear();
		EXPECT_EQ(tcc_ether_input(&p.unit,
		    inettest::make_mbuf(arp_frame(2, PEER_MAC, REMOTE, LOCAL), p.unit.ifl_index)), 0);
		EXPECT_TRUE(sent.empty());
		EXPECT_EQ(p.t()->tcc_mac_known, 1);
		EXPECT_EQ(bytes(p.t()->tcc_remote_mac, p.t()->tcc_remote_mac + 6),
		    bytes(PEER_MAC, PEER_MAC + 6));
		EXPECT_EQ(nh->rnh_type, RNH_UNICAST);
		EXPECT_EQ(tcc_ether_arp_head(), nullptr);
		EXPECT_EQ(tcc_ether_arp_next_due(), 0u);
		const uint8_t *rw = nullptr;
		ASSERT_EQ(tcc_ether_getrewrite(nh, 0, &rw), 14);
		EXPECT_EQ(bytes(rw, rw + 6), bytes(PEER_MAC, PEER_MAC + 6));
		EXPECT_EQ(be16_get(rw + 12), 0x0800);
		EXPECT_EQ(tcc_ether_getrewrite(nh, 2, &rw), 6);
		EXPECT_EQ(tcc_ether_getrewrite(nh, 1, &rw), 0);
	}
	{
		port p(block(REMOTE, LOCAL));
		EXPECT_NE(tcc_ether_arp_head(), nullptr);
		EXPECT_EQ(tcc_ether_iffconfig(&p.unit, p.fam, 3, nullptr, nullptr, nullptr), 0);
		p.fam = nullptr;
		EXPECT_EQ(tcc_ether_arp_head(), nullptr);
		EXPECT_EQ(tcc_ether_arp_next_due(), 0u) << "the last one cancels the timer";
	}
}

TEST(TccEther, ConfiguredMacIsNeverReplaced)
{
	port p(block(REMOTE, LOCAL, PEER_MAC));
	EXPECT_EQ(p.t()->tcc_mac_known, 1);
	EXPECT_EQ(tcc_ether_arp_head(), nullptr) << "no requests for a configured MAC";
	const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x77};
	EXPECT_EQ(tcc_ether_input(&p.unit,
	    inettest::make_mbuf(arp_frame(2, other, REMOTE, LOCAL), p.unit.ifl_index)), 0);
	EXPECT_EQ(bytes(p.t()->tcc_remote_mac, p.t()->tcc_remote_mac + 6),
	    bytes(PEER_MAC, PEER_MAC + 6));
}

struct arp_case {
	const char *what;
	bytes frame;
	bool answered;
};

TEST(TccEther, RequestsForTheLocalAddressAreAnsweredOthersDropped)
{
	const uint8_t group[6] = {0x03, 0, 0, 0, 0, 0x99};
	bytes bad_hln = arp_frame(1, PEER_MAC, REMOTE, LOCAL);
	bad_hln[14 + 4] = 8;
	bytes bad_pro = arp_frame(1, PEER_MAC, REMOTE, LOCAL);
	bad_pro[14 + 2] = 0x86;
	bytes tagged = arp_frame(1, PEER_MAC, REMOTE, LOCAL);
	tagged[12] = 0x81, tagged[13] = 0x00;
	bytes padded = arp_frame(1, PEER_MAC, REMOTE, LOCAL);
	padded.resize(60, 0xee);
	bytes cut = arp_frame(1, PEER_MAC, REMOTE, LOCAL);
	cut.resize(30);
	const arp_case cases[] = {
	    {"a request from the neighbour", arp_frame(1, PEER_MAC, REMOTE, LOCAL), true},
	    {"a padded request", padded, true},
	    {"another target", arp_frame(1, PEER_MAC, REMOTE, LOCAL + 5), false},
	    {"another sender", arp_frame(1, PEER_MAC, REMOTE + 1, LOCAL), false},
	    {"a group sender MAC", arp_frame(1, group, REMOTE, LOCAL), false},
	    {"hardware length 8", bad_hln, false},
	    {"another protocol", bad_pro, false},
	    {"operation 3", arp_frame(3, PEER_MAC, REMOTE, LOCAL), false},
	    {"a tag the unit does not have", tagged, false},
	    {"cut in the body", cut, false},
	    {"cut in the header", bytes(12, 0xff), false},
	};
	port p(block(REMOTE, LOCAL));
	for (const arp_case &c : cases) {
		SCOPED_TRACE(c.what);
		sent.clear();
		const int64_t live = inettest::mbufs_live();
		EXPECT_EQ(tcc_ether_input(&p.unit, inettest::make_mbuf(c.frame, p.unit.ifl_index)), 0);
		EXPECT_EQ(inettest::mbufs_live(), live);
		ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
		if (!c.answered)
			continue;
		const bytes &r = sent[0];
		ASSERT_EQ(r.size(), 14u + TCC_ARP_LEN);
		EXPECT_EQ(bytes(r.begin(), r.begin() + 6), bytes(PEER_MAC, PEER_MAC + 6));
		EXPECT_EQ(bytes(r.begin() + 6, r.begin() + 12), bytes(DEV_MAC, DEV_MAC + 6));
		EXPECT_EQ(be16_get(&r[14 + 6]), 2);
		EXPECT_EQ(bytes(r.begin() + 14 + 8, r.begin() + 14 + 14), bytes(DEV_MAC, DEV_MAC + 6));
		EXPECT_EQ(be32_get(&r[14 + 14]), LOCAL);
		EXPECT_EQ(bytes(r.begin() + 14 + 18, r.begin() + 14 + 24), bytes(PEER_MAC, PEER_MAC + 6));
		EXPECT_EQ(be32_get(&r[14 + 24]), REMOTE);
	}
	// A down unit passes nothing.
	p.unit.ifl_flags |= 0x1;
	EXPECT_EQ(tcc_ether_input(&p.unit, inettest::make_mbuf(cases[0].frame, p.unit.ifl_index)),
	    ENETDOWN);
	p.unit.ifl_flags &= ~0x1u;
}

} // namespace
} // namespace tcctest

namespace tcctest {
namespace {

// A double-tagged unit takes frames only with both its tags, and answers
// with its second pair as its one tag; the learnt MAC goes out in slots 5
// and 6 of an information reply.
TEST(TccEther, DoubleTaggedUnitChecksBothTagsAndAnswersWithTheSecond)
{
	port p(block(0, LOCAL));
	uint8_t cfg[ETHER_VLAN_CFG_MINLEN] = {ETHER_VLAN_CFG_MINLEN};
	auto *v = reinterpret_cast<ether_vlan_part *>(cfg + ETHER_VLAN_PART_OFF);
	be16_put(v->ev_outer, 100);
	be16_put(v->ev_inner, 200);
	be16_put(v->ev_outer_tpid, 0x88a8);
	be16_put(v->ev_inner_tpid, 0x8100);
	be16_put(v->ev_tags, 2);
	p.unit.ifl_vlan_cfg = cfg;
	const bytes plain = arp_frame(1, PEER_MAC, REMOTE, LOCAL);
	auto with_tags = [&](const bytes &tags) {
		bytes f(plain.begin(), plain.begin() + 12);
		f.insert(f.end(), tags.begin(), tags.end());
		f.insert(f.end(), plain.begin() + 12, plain.end());
		return f;
	};
	const struct {
		const char *what;
		bytes frame;
		bool answered;
	} cases[] = {
	    {"both tags", with_tags({0x88, 0xa8, 0x00, 100, 0x81, 0x00, 0x00, 200}), true},
	    {"both tags, priority bits set", with_tags({0x88, 0xa8, 0xe0, 100, 0x81, 0x00, 0xa0, 200}),
	        true},
	    {"the outer tag alone", with_tags({0x88, 0xa8, 0x00, 100}), false},
	    {"another inner tag", with_tags({0x88, 0xa8, 0x00, 100, 0x81, 0x00, 0x00, 201}), false},
	    {"untagged", plain, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sent.clear();
		EXPECT_EQ(tcc_ether_input(&p.unit, inettest::make_mbuf(c.frame, p.unit.ifl_index)), 0);
		ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
		if (!c.answered)
			continue;
		const bytes &r = sent[0];
		ASSERT_EQ(r.size(), 18u + TCC_ARP_LEN);
		EXPECT_EQ(be16_get(&r[12]), 0x8100);
		EXPECT_EQ(be16_get(&r[14]), 200);
		EXPECT_EQ(be16_get(&r[16]), 0x0806);
		EXPECT_EQ(be16_get(&r[18 + 6]), 2);
	}
	p.unit.ifl_vlan_cfg = nullptr;

	// No remote address: nothing is learnt, so no info slots.
	EXPECT_EQ(tcc_ether_iffinfo(1, p.fam, nullptr), 0);
	port q(block(REMOTE, LOCAL, PEER_MAC), "ge-0/1/1");
	const int need = tcc_ether_iffinfo(1, q.fam, nullptr);
	ASSERT_EQ(need, 84);
	std::vector<uint8_t> reply(size_t(need), 0);
	EXPECT_EQ(tcc_ether_iffinfo(1, q.fam, reply.data()), 2);
	uint32_t w[6];
	std::memcpy(w, &reply[60], sizeof(w));
	EXPECT_EQ(w[0], 5u);
	EXPECT_EQ(w[1], 5u);
	EXPECT_EQ(std::memcmp(&w[2], PEER_MAC, 4), 0);
	EXPECT_EQ(w[4], 6u);
	EXPECT_EQ(std::memcmp(&w[5], PEER_MAC + 4, 2), 0);
	EXPECT_EQ(tcc_ether_iffinfo(3, q.fam, nullptr), 0) << "nothing for a delete";
}

} // namespace
} // namespace tcctest
