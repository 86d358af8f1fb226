// MAC filters of Ethernet ports: hardware filter indexes bound to the
// entries of a port's 802 filter, the MAC filter messages that carry them
// to an engine, the release of a removed index only once the engine was
// handed the removal, the source-filter list and the filter blocks of the
// device information.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "idl/ifdev_idl.h"
#include "ifjournal/ifs_if_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/agg/if_agg_filter.h"
#include "net/ether/if_ether.h"
#include "net/if_pointchange.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "machine/host_mbuf.h"
#include "vlx/vlx_caps.h"
#include "ge_peer_fixture.h"

namespace gefilter {

using namespace kernel;
using namespace gepeer;

// One MAC filter message as the engine reads it.
struct mf {
	uint32_t dev;
	uint16_t index, action, plen;
	uint8_t mac5;
	bool operator==(const mf &) const = default;
};

std::vector<mf>
filters(const std::vector<wire> &w)
{
	std::vector<mf> out;
	for (const wire &x : w) {
		if (x.subtype != IF_MSG_MAC_FILTER)
			continue;
		EXPECT_EQ(x.payload.size(), 24u);
		out.push_back({be32(&x.payload[0]), be16(&x.payload[4]), be16(&x.payload[6]), be16(&x.payload[8]),
		    x.payload[17]});
	}
	return out;
}

std::vector<uint8_t>
mac(uint8_t last, uint8_t first = 0x00)
{
	return {first, 0x11, 0x22, 0x33, 0x44, last};
}

// TLV 37's value: {u16 count, MACs}.
std::vector<uint8_t>
sa_list(std::initializer_list<uint8_t> lasts)
{
	std::vector<uint8_t> v(2);
	uint16_t n = uint16_t(lasts.size());
	memcpy(v.data(), &n, 2);
	for (uint8_t l : lasts) {
		std::vector<uint8_t> m = mac(l);
		v.insert(v.end(), m.begin(), m.end());
	}
	return v;
}

std::vector<uint8_t> pc_tlv(uint16_t type, std::vector<uint8_t> value) { return point_tlv(type, value); }

// TLV 32's value.
std::vector<uint8_t>
pairs(std::initializer_list<std::pair<uint16_t, uint16_t>> list)
{
	return option_pairs(list);
}

struct GeFilter : ::testing::Test {
	pfe_peer *p = nullptr;
	ifd *d = nullptr;
	port_request req;
	port_journal journal_rec;

	static void SetUpTestSuite()
	{
		host_mbuf_boot();
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		port_journal::init_registry();
	}

	ifd *make(const char *name, uint16_t porttype)
	{
		ifd *n = req.add(name, porttype);
		EXPECT_NE(n, nullptr) << name;
		return n;
	}

	void journal() { journal_rec.attach(d, p); }
	void settle() { journal_rec.settle(d); }

	void SetUp() override
	{
		p = online_peer();
		ASSERT_NE(p, nullptr);
	}

	void TearDown() override
	{
		if (d != nullptr) {
			journal_rec.detach(d);
			EXPECT_EQ(req.remove(d), 0);
		}
		rts_ifstate_registry[IFS_TYPE_IFD].interested = 0;
		pfe_peer_free(p);
		pfe_listener_init();
		wires.clear();
	}

	std::vector<mf> update(int mode = 0)
	{
		EXPECT_EQ(if_pfe_ge_ifdupdate(d, p, mode), 0);
		EXPECT_EQ(peer_flush(p), 0);
		settle();
		std::vector<mf> f = filters(wires);
		wires.clear();
		return f;
	}

	int da(uint8_t last, bool add, int plen = 48)
	{
		std::vector<uint8_t> m = mac(last, 0x01);
		return if_pfe_ge_set_ifd_da_mac_filter(d, m.data(), plen, add);
	}
};

TEST(GeFilterLimits, ByPortType)
{
	struct row {
		uint16_t type;
		uint32_t dst, src;
	} rows[] = {
	    {6, 512, 32}, {7, 1024, 64}, {50, 1024, 64}, {101, 1024, 64}, {24, 20, 4},
	    {29, 20, 0}, {104, 20, 0}, {77, 4096, 64}, {89, 4096, 64}, {81, 16384, 64},
	    {99, 16384, 64}, {5, 0, 0}, {102, 0, 0},
	};
	for (const row &r : rows) {
		EXPECT_EQ(if_pfe_gether_max_mfilters(r.type), r.dst) << r.type;
		EXPECT_EQ(if_pfe_gether_max_src_mfilters(r.type), r.src) << r.type;
	}
}

TEST_F(GeFilter, IndexesRunOutAtThePortTypesLimit)
{
	d = make("fe-0/0/1", 24);
	ASSERT_NE(d, nullptr);
	for (uint8_t i = 0; i < 20; i++)
		ASSERT_EQ(da(i, true), 0) << int(i);
	EXPECT_EQ(ge_options_of(d)->go_filter_count, 20u);
	EXPECT_EQ(da(20, true), ENOSPC);
	// The refused entry left the filter again.
	std::vector<uint8_t> m = mac(20, 0x01);
	EXPECT_EQ(i802_filter_find(&ether_of(d)->ed_filter, 48, m.data()), nullptr);
	// A second reference to a bound entry takes no index.
	EXPECT_EQ(da(3, true), 0);
	EXPECT_EQ(ge_options_of(d)->go_filter_count, 20u);
	// Without an engine to tell, a removed index is free at once and the
	// next add takes the lowest free one.
	EXPECT_EQ(da(7, false), 0);
	EXPECT_EQ(da(21, true), 0);
	m = mac(21, 0x01);
	EXPECT_EQ(i802_filter_find(&ether_of(d)->ed_filter, 48, m.data())->hwindex, 7);
	// The PIC's indexes are taken while the port's own count is low: 12.
	EXPECT_EQ(da(7, false), ENOENT) << "entry 7 went already";
	EXPECT_EQ(da(8, false), 0);
	ge_state_of(d)->gs_filter_bits[1] |= 0x01;	// index 8 held for another port
	EXPECT_EQ(da(22, true), ENOMEM);
	for (uint8_t i = 0; i < 22; i++)
		(void)da(i, false);
	(void)da(3, false);
}

TEST_F(GeFilter, ARemovedIndexWaitsForTheEngine)
{
	d = make("ge-0/1/0", 7);
	ASSERT_NE(d, nullptr);
	journal();
	ASSERT_EQ(da(1, true), 0);
	ASSERT_EQ(da(2, true), 0);
	const uint32_t dev = d->ifd_index;
	EXPECT_EQ(update(), (std::vector<mf>{{dev, 0, 17, 48, 1}, {dev, 1, 17, 48, 2}}));
	// Removing 1 queues its deletion: index 0 stays taken until the engine
	// is handed it.
	ASSERT_EQ(da(1, false), 0);
	EXPECT_EQ(ge_options_of(d)->go_filter_count, 1u);
	ASSERT_EQ(da(3, true), 0);
	EXPECT_EQ(update(), (std::vector<mf>{{dev, 0, 2, 48, 1}, {dev, 2, 17, 48, 3}}));
	ASSERT_EQ(da(4, true), 0);
	EXPECT_EQ(update(), (std::vector<mf>{{dev, 0, 17, 48, 4}})) << "index 0 is free again";
	// An add and its removal before the engine heard of either: nothing
	// is sent and the index is free.
	ASSERT_EQ(da(5, true), 0);
	ASSERT_EQ(da(5, false), 0);
	EXPECT_EQ(update(), (std::vector<mf>{}));
	ASSERT_EQ(da(6, true), 0);
	EXPECT_EQ(update(), (std::vector<mf>{{dev, 3, 17, 48, 6}}));
	// A full resynchronisation sends every bound filter, in filter order.
	std::vector<mf> all = update(1);
	ASSERT_EQ(all.size(), 4u);
	for (const mf &f : all)
		EXPECT_EQ(f.action, 17);
	for (uint8_t i : {2, 3, 4, 6})
		(void)da(i, false);
	EXPECT_EQ(update().size(), 4u);
}

TEST_F(GeFilter, SourceListReplacesTheSet)
{
	d = make("fe-0/0/2", 24);
	ASSERT_NE(d, nullptr);
	journal();
	auto apply = [&](const std::vector<uint8_t> &v) {
		return if_pfe_ge_sa_proc(d, v.data(), uint32_t(v.size()));
	};
	ASSERT_EQ(apply(sa_list({0xa1, 0xa2})), 0);
	const uint32_t dev = d->ifd_index;
	EXPECT_EQ(update(), (std::vector<mf>{{dev, 0, 9, 48, 0xa1}, {dev, 1, 9, 48, 0xa2}}));
	EXPECT_EQ(sa_cntlen(d), 14u);
	// The device information carries them in TLV 37: count 2, length 18.
	std::vector<uint8_t> blk(64, 0xee);
	uint8_t *cur = blk.data();
	uint32_t total = 0;
	iftlv_sa_putblk(d, &cur, &total);
	EXPECT_EQ(total, 20u);
	uint16_t type, len, n;
	memcpy(&type, &blk[0], 2);
	memcpy(&len, &blk[2], 2);
	memcpy(&n, &blk[4], 2);
	EXPECT_EQ(type, 37);
	EXPECT_EQ(len, 18);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(blk[6 + 5], 0xa1);
	// A multicast group in the address filter is in TLV 109, not 37, and
	// the station and broadcast entries in neither.
	ASSERT_EQ(da(9, true), 0);
	EXPECT_EQ(sa_cntlen(d), 14u);
	EXPECT_EQ(ea_cntlen(d), 34u);
	cur = blk.data();
	total = 0;
	iftlv_ea_putblk(d, &cur, &total);
	memcpy(&len, &blk[2], 2);
	EXPECT_EQ(len, 38);
	uint16_t ns, np;
	memcpy(&ns, &blk[4], 2);
	memcpy(&np, &blk[6], 2);
	EXPECT_EQ(ns, 2);
	EXPECT_EQ(np, 1);
	EXPECT_EQ(blk[8], 48) << "prefix length";
	EXPECT_EQ(blk[8 + 20 + 9], 9) << "the plain entry last";
	// Refusals: over the limit (nothing changed), a group address, a count
	// running past the list.
	EXPECT_EQ(apply(sa_list({1, 2, 3, 4, 5})), ENOSPC);
	std::vector<uint8_t> grp = sa_list({0xa1});
	grp[2] = 0x01;
	EXPECT_EQ(apply(grp), EINVAL);
	std::vector<uint8_t> cut = sa_list({0xa1, 0xa2});
	cut.resize(cut.size() - 1);
	EXPECT_EQ(apply(cut), EINVAL);
	EXPECT_EQ(update(), (std::vector<mf>{{dev, 2, 17, 48, 9}}));
	// One replaced: the new one added first, then the old one removed.
	ASSERT_EQ(apply(sa_list({0xa2, 0xa3})), 0);
	EXPECT_EQ(update(), (std::vector<mf>{{dev, 3, 9, 48, 0xa3}, {dev, 0, 2, 48, 0xa1}}));
	// An empty list removes every source entry.
	ASSERT_EQ(apply(sa_list({})), 0);
	EXPECT_EQ(update(), (std::vector<mf>{{dev, 1, 2, 48, 0xa2}, {dev, 3, 2, 48, 0xa3}}));
	EXPECT_EQ(sa_cntlen(d), 2u);
	(void)da(9, false);
	(void)update();
	// Queued ports take no legacy source filters.
	ifd *q = make("ge-0/2/0", 77);
	ASSERT_NE(q, nullptr);
	std::vector<uint8_t> one = sa_list({0xb1});
	EXPECT_EQ(if_pfe_ge_sa_proc(q, one.data(), uint32_t(one.size())), 0);
	EXPECT_EQ(sa_cntlen(q), 2u);
	EXPECT_EQ(req.remove(q), 0);
}

TEST_F(GeFilter, SourceListThroughTheOptionParser)
{
	d = make("ge-0/1/3", 7);
	ASSERT_NE(d, nullptr);
	std::vector<uint8_t> v = sa_list({0xc1});
	std::vector<uint8_t> t(4 + v.size());
	uint16_t type = 37, len = uint16_t(t.size());
	memcpy(t.data(), &type, 2);
	memcpy(t.data() + 2, &len, 2);
	memcpy(t.data() + 4, v.data(), v.size());
	t.resize((t.size() + 3) & ~size_t(3));
	EXPECT_EQ(if_pfe_ge_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(t.data())), 0);
	EXPECT_EQ(sa_cntlen(d), 8u);
	// The device information grows by the block and replays it.
	EXPECT_EQ(if_pfe_ge_devinfo(d, nullptr), 452 - 8 + 12);
	std::vector<uint8_t> empty = sa_list({});
	EXPECT_EQ(if_pfe_ge_sa_proc(d, empty.data(), uint32_t(empty.size())), 0);
	EXPECT_EQ(if_pfe_ge_devinfo(d, nullptr), 452);
}

TEST_F(GeFilter, Ipv6AllMulticastTlv)
{
	d = make("ge-0/1/4", 7);
	ASSERT_NE(d, nullptr);
	auto tlv = [](uint16_t type, uint16_t len, uint8_t v) {
		std::vector<uint8_t> t(8, 0);
		memcpy(t.data(), &type, 2);
		memcpy(t.data() + 2, &len, 2);
		t[4] = v;
		return t;
	};
	auto apply = [&](const std::vector<uint8_t> &t) {
		return if_pfe_ge_ethv6_allmcast_tlv(d, reinterpret_cast<const if_tlv *>(t.data()),
		    uint32_t(t.size()));
	};
	const uint8_t all6[6] = {0x33, 0x33, 0, 0, 0, 0};
	EXPECT_EQ(apply(tlv(206, 5, 1)), EINVAL);
	EXPECT_EQ(apply(tlv(207, 4, 1)), EINVAL) << "short";
	EXPECT_EQ(apply(tlv(207, 200, 1)), EINVAL) << "past the received bytes";
	EXPECT_EQ(i802_filter_find(&ether_of(d)->ed_filter, 16, all6), nullptr);
	EXPECT_EQ(apply(tlv(207, 5, 1)), 0);
	const i802_entry *e = i802_filter_find(&ether_of(d)->ed_filter, 16, all6);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->hwindex, 0);
	EXPECT_EQ(apply(tlv(207, 5, 0)), 0);
	EXPECT_EQ(i802_filter_find(&ether_of(d)->ed_filter, 16, all6), nullptr);
}

TEST_F(GeFilter, CfmGroupsInOrder)
{
	d = make("ge-0/1/5", 7);
	ASSERT_NE(d, nullptr);
	journal();
	ASSERT_EQ(if_pfe_ge_set_oam_cfm_filters(d, true), 0);
	std::vector<mf> f = update();
	ASSERT_EQ(f.size(), 16u);
	for (size_t i = 0; i < f.size(); i++) {
		EXPECT_EQ(f[i].mac5, 0x30 + i);
		EXPECT_EQ(f[i].index, i);
	}
	ASSERT_EQ(if_pfe_ge_set_oam_cfm_filters(d, false), 0);
	EXPECT_EQ(update().size(), 16u);
	EXPECT_EQ(ge_options_of(d)->go_filter_count, 0u);
}

// A point change that wants the CFM groups where the port has indexes for
// only some of them: none stays, the control byte keeps its old value, and
// a later try once indexes are free takes all sixteen.
TEST_F(GeFilter, AFailedCfmAddLeavesNoGroupBehind)
{
	d = make("fe-0/1/9", 24);	// 20 destination filters
	ASSERT_NE(d, nullptr);
	for (uint8_t i = 0; i < 10; i++)
		ASSERT_EQ(da(i, true), 0);
	const std::vector<uint8_t> info = pc_tlv(32, pairs({{111, 0x0b}}));
	if_pointchange pc{};
	pc.info = info.data();
	pc.infolen = uint32_t(info.size());
	EXPECT_EQ(if_pfe_ge_ifdpointchange(d, &pc), ENOSPC);
	EXPECT_EQ(ge_options_of(d)->go_filter_count, 10u);
	EXPECT_EQ(ge_options_of(d)->go_bytes[GE_OPT_OAM_CFM], 0);
	const uint8_t first[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x30};
	EXPECT_EQ(i802_filter_find(&ether_of(d)->ed_filter, 48, first), nullptr);
	for (uint8_t i = 0; i < 10; i++)
		ASSERT_EQ(da(i, false), 0);
	EXPECT_EQ(if_pfe_ge_ifdpointchange(d, &pc), 0);
	EXPECT_EQ(ge_options_of(d)->go_filter_count, 16u);
	EXPECT_EQ(ge_options_of(d)->go_bytes[GE_OPT_OAM_CFM], 0x0b);
}

TEST_F(GeFilter, MethodRefusals)
{
	d = make("ge-0/1/6", 7);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(if_pfe_ge_mfilter(d, nullptr, 1), EINVAL);
	ether_mfilter_req rq = {ETHER_MFILTER_ADD, -1, 48, nullptr, 0, nullptr, 0, nullptr, nullptr};
	EXPECT_EQ(if_pfe_ge_mfilter(d, &rq, 1), EINVAL) << "no entry";
	const uint8_t m[6] = {0x01, 0, 0x5e, 0, 0, 9};
	rq = {ETHER_MFILTER_DELETE, 5, 48, m, 0, nullptr, 0, nullptr, nullptr};
	EXPECT_EQ(if_pfe_ge_mfilter(d, &rq, 3), ENOENT) << "index not held";
	rq.index = 2000;
	EXPECT_EQ(if_pfe_ge_mfilter(d, &rq, 3), ENOENT) << "past the limit";
	rq.op = 2;
	EXPECT_EQ(if_pfe_ge_mfilter(d, &rq, 2), EINVAL);
	EXPECT_EQ(if_pfe_ge_filter_mod(d, 2, 0, m, 48, -1), EINVAL);
}

// A replica binds no index of its own: a protocol's filter waits for the
// master's list, which names every index.
TEST_F(GeFilter, ReplicaTakesTheMastersIndexes)
{
	d = make("ge-0/1/7", 7);
	ASSERT_NE(d, nullptr);
	const int32_t saved = vlx_cap_p->is_state_replica;
	vlx_cap_p->is_state_replica = 1;
	ASSERT_EQ(da(4, true), 0);
	std::vector<uint8_t> m = mac(4, 0x01);
	const i802_entry *e = i802_filter_find(&ether_of(d)->ed_filter, 48, m.data());
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->hwindex, -1);
	// The master's list: {ns 1, np 1}, a source filter at 3, the group at 5.
	auto entry = [](uint8_t plen, int16_t idx, const std::vector<uint8_t> &mac) {
		std::vector<uint8_t> x(10, 0);
		x[0] = plen;
		memcpy(&x[2], &idx, 2);
		memcpy(&x[4], mac.data(), 6);
		return x;
	};
	auto list = [&](int16_t group_idx) {
		std::vector<uint8_t> v(4);
		const uint16_t ns = 1, np = 1;
		memcpy(&v[0], &ns, 2);
		memcpy(&v[2], &np, 2);
		for (const auto &x : {entry(48, 3, mac(0xd1)), entry(48, group_idx, mac(4, 0x01))})
			v.insert(v.end(), x.begin(), x.end());
		return v;
	};
	std::vector<uint8_t> v = list(5);
	ASSERT_EQ(if_pfe_ge_ea_proc(d, v.data(), uint32_t(v.size())), 0);
	e = i802_filter_find(&ether_of(d)->ed_filter, 48, m.data());
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->hwindex, 5);
	EXPECT_EQ(e->refs, 2) << "the protocol's and the list's";
	std::vector<uint8_t> src = mac(0xd1);
	e = i802_filter_find(&ether_of(d)->ed_filter, 48, src.data());
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->hwindex, 3);
	EXPECT_EQ(ge_options_of(d)->go_filter_count, 2u);
	// A list naming no index, or one running past its bytes, is refused.
	v = list(-1);
	EXPECT_EQ(if_pfe_ge_ea_proc(d, v.data(), uint32_t(v.size())), EINVAL);
	v = list(5);
	EXPECT_EQ(if_pfe_ge_ea_proc(d, v.data(), uint32_t(v.size()) - 1), EINVAL);
	// Sending it again takes no second reference.
	v = list(5);
	ASSERT_EQ(if_pfe_ge_ea_proc(d, v.data(), uint32_t(v.size())), 0);
	EXPECT_EQ(i802_filter_find(&ether_of(d)->ed_filter, 48, m.data())->refs, 2);
	// An empty list: the source filter goes, the group stays for its
	// protocol with the master's index.
	std::vector<uint8_t> empty(4, 0);
	EXPECT_EQ(if_pfe_ge_ea_proc(d, empty.data(), uint32_t(empty.size())), 0);
	EXPECT_EQ(sa_cntlen(d), 2u);
	e = i802_filter_find(&ether_of(d)->ed_filter, 48, m.data());
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->refs, 1);
	EXPECT_EQ(e->hwindex, 5);
	EXPECT_EQ(da(4, false), 0);
	EXPECT_EQ(ge_options_of(d)->go_filter_count, 0u);
	vlx_cap_p->is_state_replica = saved;
}

// Point changes of an Ethernet port, through its method, one after the
// other: the option codes they take, the CFM groups that follow the
// OAM/CFM control byte (added and removed once each), option block 203,
// the IPv6 all-multicast group, and what is refused.
TEST_F(GeFilter, PointChangesTakeTheirOptionsAndFilters)
{
	d = make("ge-0/1/7", 81);
	ASSERT_NE(d, nullptr);
	journal();
	ASSERT_EQ(d->ifd_m.ifdpointchange, &if_pfe_ge_ifdpointchange);
	(void)update();
	std::vector<uint8_t> block203(60);
	for (size_t i = 0; i < block203.size(); i++)
		block203[i] = uint8_t(i + 1);
	const uint8_t all6[6] = {0x33, 0x33, 0, 0, 0, 0};
	struct row {
		const char *what;
		std::vector<uint8_t> info;
		uint32_t flags;
		int error;
		size_t filters;	// MAC filter messages of the next update
		uint8_t opt110, control;
	} rows[] = {
	    {"option 110", pc_tlv(32, pairs({{110, 1}})), 0, 0, 0, 1, 0},
	    {"CFM groups wanted", pc_tlv(32, pairs({{111, 0x0b}})), 0, 0, 16, 1, 0x0b},
	    {"still wanted: no second reference", pc_tlv(32, pairs({{111, 0x0f}})), 0, 0, 0, 1,
		0x0f},
	    {"no longer wanted", pc_tlv(32, pairs({{111, 0x03}})), 0, 0, 16, 1, 0x03},
	    {"a removal of groups not held", pc_tlv(32, pairs({{111, 0x02}})), 0, 0, 0, 1, 0x02},
	    {"an unknown code is passed over", pc_tlv(32, pairs({{999, 1}, {110, 0}})), 0, 0, 0, 0,
		0x02},
	    {"option block 203", pc_tlv(203, block203), 0, 0, 0, 0, 0x02},
	    {"a short option block 203", pc_tlv(203, {1, 2, 3, 4}), 0, EINVAL, 0, 0, 0x02},
	    {"IPv6 all-multicast", pc_tlv(207, {1}), 0, 0, 1, 0, 0x02},
	    {"another TLV", pc_tlv(99, {1}), 0, EOPNOTSUPP, 0, 0, 0x02},
	    {"a flag the port does not take", {}, 0x10, EOPNOTSUPP, 0, 0, 0x02},
	};
	for (const row &r : rows) {
		if_pointchange pc{};
		pc.items = r.flags != 0 ? IF_PC_ITEM_FLAGS : 0;
		pc.flags = r.flags;
		pc.info = r.info.data();
		pc.infolen = uint32_t(r.info.size());
		EXPECT_EQ(d->ifd_m.ifdpointchange(d, &pc), r.error) << r.what;
		EXPECT_EQ(update().size(), r.filters) << r.what;
		EXPECT_EQ(ge_options_of(d)->go_bytes[GE_OPT_110], r.opt110) << r.what;
		EXPECT_EQ(ge_options_of(d)->go_bytes[GE_OPT_OAM_CFM], r.control) << r.what;
	}
	EXPECT_EQ(memcmp(ge_options_of(d)->go_opt203, block203.data(), 60), 0);
	EXPECT_NE(i802_filter_find(&ether_of(d)->ed_filter, 16, all6), nullptr);
	const uint8_t cfm[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x30};
	EXPECT_EQ(i802_filter_find(&ether_of(d)->ed_filter, 48, cfm), nullptr);
}

// Flags of a point change, with their new values in the request's flag
// word: the hard-down flag and 0x2000000 as asked; the OAM flag with the
// slow-protocols group (one hardware filter, one reference whatever the
// repeats); an OAM flag whose group finds no filter index left stays off.
TEST_F(GeFilter, PointChangeFlagsTakeTheirNewValues)
{
	d = make("fe-0/1/9", 24);
	ASSERT_NE(d, nullptr);
	journal();
	(void)update();
	struct row {
		const char *what;
		uint32_t flags, values;
		int error;
		size_t filters;
		uint32_t set;	// of the three flags, those set afterwards
	} rows[] = {
	    {"hard down", 0x8, 0x8, 0, 0, 0x8},
	    {"0x2000000 too", 0x2000000, 0x2000008, 0, 0, 0x2000008},
	    {"OAM on", 0x4000000, 0x6000008, 0, 1, 0x6000008},
	    {"OAM on again: no second reference", 0x4000000, 0x6000008, 0, 0, 0x6000008},
	    {"hard down cleared", 0x8, 0x6000000, 0, 0, 0x6000000},
	    {"OAM off", 0x4000000, 0x2000000, 0, 1, 0x2000000},
	    {"OAM off again", 0x4000000, 0x2000000, 0, 0, 0x2000000},
	    {"all cleared", 0x2000000, 0, 0, 0, 0},
	};
	for (const row &r : rows) {
		if_pointchange pc{};
		pc.items = IF_PC_ITEM_FLAGS;
		pc.flags = r.flags;
		pc.values = r.values;
		EXPECT_EQ(d->ifd_m.ifdpointchange(d, &pc), r.error) << r.what;
		EXPECT_EQ(update().size(), r.filters) << r.what;
		EXPECT_EQ(d->ifd_ifflags & 0x6000008u, r.set) << r.what;
		EXPECT_EQ(i802_filter_find(&ether_of(d)->ed_filter, 48, slow_proto_macaddr) != nullptr,
		    (r.set & 0x4000000) != 0) << r.what;
	}
	// The port's twenty indexes taken: the group cannot be accepted.
	for (uint8_t i = 0; i < 20; i++)
		ASSERT_EQ(da(i, true), 0) << int(i);
	if_pointchange pc{};
	pc.items = IF_PC_ITEM_FLAGS;
	pc.flags = 0x4000000;
	pc.values = 0x4000000;
	EXPECT_EQ(if_pfe_ge_ifdpointchange(d, &pc), ENOSPC);
	EXPECT_EQ(d->ifd_ifflags & 0x4000000u, 0u) << "the flag stays as it was";
	EXPECT_EQ(i802_filter_find(&ether_of(d)->ed_filter, 48, slow_proto_macaddr), nullptr);
	for (uint8_t i = 0; i < 20; i++)
		(void)da(i, false);
}

// A changed option reaches the engine with the device's next update.
TEST_F(GeFilter, AnOptionOfAPointChangeTravelsWithTheNextUpdate)
{
	d = make("ge-0/1/8", 81);
	ASSERT_NE(d, nullptr);
	const std::vector<uint8_t> info = pc_tlv(32, pairs({{110, 1}}));
	if_pointchange pc{};
	pc.info = info.data();
	pc.infolen = uint32_t(info.size());
	ASSERT_EQ(if_pfe_ge_ifdpointchange(d, &pc), 0);
	wires.clear();
	ASSERT_EQ(if_pfe_ge_ifdupdate(d, p, 0), 0);
	ASSERT_EQ(peer_flush(p), 0);
	bool sent = false;
	for (const wire &w : wires)
		if (w.subtype == IF_MSG_GE_SET_BOOLEAN && w.payload.size() >= 9 && be32(&w.payload[4]) == 110)
			sent = w.payload[8] == 1;
	EXPECT_TRUE(sent);
}

// A port's address reaches the engines only in its whole configuration:
// a member port taking its bundle's address, or a port changed to a new
// one, leaves that configuration pending and the next update carries the
// address; the same address again leaves nothing for the engines.
TEST_F(GeFilter, ANewAddressReachesTheEnginesInTheWholeConfiguration)
{
	d = make("ge-0/1/9", 57);
	ASSERT_NE(d, nullptr);
	journal();
	// The device's reported change becomes the engine client's pending
	// flags, as the journal hands them on.
	static rts_ifstate_client *engine;
	engine = &journal_rec.client;
	static const if_report_hooks journal_hooks = {[](int op, ifd *dev, uint32_t mask) {
		rts_ifstate_chgflags *cf = rts_ifstate_chgflags_of(dev->ifd_ifstate);
		for (int i = 0; op == 2 && cf != nullptr && i < 6; i++)
			if (mask & (1u << i))
				cf->masks[i] |= rts_ifs_bit(engine);
	}};
	const if_report_hooks *before = if_reports;
	if_reports = &journal_hooks;
	const uint8_t bundle[6] = {0x02, 0x05, 0x85, 0, 0, 0xae};
	const uint8_t next[6] = {0x02, 0x05, 0x85, 0, 0, 0x99};
	struct row {
		const char *what;
		const uint8_t *mac;
		bool member;	// through the bundle's member path
		bool sent;
	} rows[] = {
	    {"a member taking its bundle's address", bundle, true, true},
	    {"the bundle's address again", bundle, true, false},
	    {"a port's own change", next, false, true},
	};
	for (const row &r : rows) {
		rts_ifstate_flags_unset_interesting(d->ifd_ifstate, &journal_rec.client, 0x3f);
		wires.clear();
		if (r.member) {
			ASSERT_EQ(ae_cifd_set_macaddr(d, r.mac), 0) << r.what;
		} else {
			sockaddr_dl sdl;
			ether_sdl_init(&sdl, r.mac);
			ifdev_msg msg = {};
			msg.ifdm_flags = uint16_t(d->ifd_ifflags & IFD_PFE_FLAG_MASK);
			msg.ifdm_lladdr = reinterpret_cast<uint8_t *>(&sdl);
			msg.ifdm_lladdr_len = sizeof(sdl);
			ASSERT_EQ(if_pfe_ge_ifdconfig(d, 2, &msg), 0) << r.what;
		}
		const uint32_t pending = rts_ifstate_flags_get(d->ifd_ifstate, &journal_rec.client);
		EXPECT_EQ((pending & IFD_PFE_CHG_FULL) == IFD_PFE_CHG_FULL, r.sent) << r.what;
		ASSERT_EQ(ifd_pfe_update_ifstate(p, IFS_OP_CHG, d->ifd_ifstate, nullptr), 0) << r.what;
		ASSERT_EQ(peer_flush(p), 0);
		int configs = 0;
		for (const wire &w : wires) {
			if (w.subtype != IFM_IFD_CONFIG)
				continue;
			configs++;
			ASSERT_GE(w.payload.size(), 24u);
			EXPECT_EQ(be32(&w.payload[0]), d->ifd_index) << r.what;
			EXPECT_EQ(w.payload[16], 6) << r.what;
			EXPECT_EQ(memcmp(&w.payload[18], r.mac, 6), 0) << r.what;
		}
		EXPECT_EQ(configs, r.sent ? 1 : 0) << r.what;
	}
	if_reports = before;
}

} // namespace gefilter
