// The label-switched interfaces: units by label and logical router,
// their requests' refusals, and the input of their labels.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "tag_fixture.h"

#include "idl/ifl_idl.h"
#include "nettag/tag_lsi.h"
#include "nettag/tag_var.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/mbuf.h"

namespace lsi_t {

using namespace kernel;
using Bytes = std::vector<uint8_t>;

// Owns the bytes that msg points to, so it has to outlive the call it is passed to, and a copy
// would still point into the source's vectors.
struct request {
	ifl_msg msg = {};
	Bytes ll, lp;
	// label: the label's bytes, put behind the record's two length
	// bytes (a label of another length says so in the second).
	request(uint32_t unit, uint8_t lr, Bytes label, Bytes link = {}) : lp(std::move(link))
	{
		if (!label.empty()) {
			// Label 100 as four bytes gives 6, 4, 0, 0, 0, 100: the record's whole length, the
			// label's length, then the label with its high byte first.
			ll = {uint8_t(2 + label.size()), uint8_t(label.size())};
			ll.insert(ll.end(), label.begin(), label.end());
		}
		msg.iflm_unit = unit;
		msg.iflm_lr_index = lr;
		// Taken only once ll is complete, because the insert above may move its storage. An empty
		// vector is passed as null with length 0, which is how a row asks for no label.
		msg.iflm_lladdr = ll.empty() ? nullptr : ll.data();
		msg.iflm_lladdr_len = uint32_t(ll.size());
		msg.iflm_link_params = lp.empty() ? nullptr : lp.data();
		msg.iflm_link_params_len = uint32_t(lp.size());
	}
};

// The device is shared by all tests and outlives them; only its units are per test. Operation 7 in
// TearDown removes them all, so the next test can use the same unit numbers and labels.
struct Lsi : ::testing::Test {
	ifd *d = nullptr;
	void SetUp() override
	{
		lsi_initialize(nullptr);
		d = get_lsi_ifd();
	}
	void TearDown() override { ASSERT_EQ(lsi_iflconfig(d, nullptr, 7, nullptr, nullptr), 0); }
	// Creates a unit with operation 1. A caller that expects success must check the result, since
	// l stays null when the request fails before setting it.
	ifl *add(uint32_t unit, uint8_t lr, uint32_t label, int want = 0)
	{
		request r(unit, lr, {uint8_t(label >> 24), uint8_t(label >> 16), uint8_t(label >> 8),
		    uint8_t(label)});
		ifl *l = nullptr;
		EXPECT_EQ(lsi_iflconfig(d, nullptr, 1, &r.msg, &l), want);
		return l;
	}
};

TEST_F(Lsi, TheDeviceIsThereOnce)
{
	EXPECT_STREQ(d->ifd_name, "lsi");
	EXPECT_EQ(d->ifd_encaps, LSI_IFD_ENCAPS);
	EXPECT_EQ(d->ifd_m.iflconfig, lsi_iflconfig);
	// A second initialization must keep the existing device, which SetUp relies on as it calls
	// this before every test.
	lsi_initialize(nullptr);
	EXPECT_EQ(get_lsi_ifd(), d);
	EXPECT_EQ(if_lsi(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(if_lsi(nullptr, 9, nullptr), EOPNOTSUPP);
}

// The rows build on each other: the repeated label and the taken unit number are refused only
// because the first row made unit 1 with label 100. The value 0x100000 is the first that does not
// fit in 20 bits, and the MTU bytes dc 05 00 00 read as 1500 on a little-endian host.
TEST_F(Lsi, UnitsAreKeyedByLogicalRouterAndLabel)
{
	struct row {
		const char *what;
		uint32_t unit;
		uint8_t lr;
		Bytes label, link;
		int want;
	} rows[] = {
		{"label 100 in router 0", 1, 0, {0, 0, 0, 100}, {}, 0},
		{"the same label in router 3", 2, 3, {0, 0, 0, 100}, {}, 0},
		{"the same label and router again", 3, 0, {0, 0, 0, 100}, {}, EEXIST},
		{"no label", 4, 0, {}, {}, EINVAL},
		{"a short label", 5, 0, {0, 0, 100}, {}, EINVAL},
		{"a label past 20 bits", 8, 0, {0, 0x10, 0, 0}, {}, EINVAL},
		{"an encapsulation", 6, 0, {0, 0, 0, 101}, {0, 0, 0, 0, 0, 7, 0, 0}, EINVAL},
		{"an MTU alone", 7, 0, {0, 0, 0x10, 0x02}, {0xdc, 5, 0, 0}, 0},
		{"a taken unit number", 1, 0, {0, 0, 0, 103}, {}, EEXIST},
	};
	for (const row &r : rows) {
		request q(r.unit, r.lr, r.label, r.link);
		ifl *l = nullptr;
		EXPECT_EQ(lsi_iflconfig(d, nullptr, 1, &q.msg, &l), r.want) << r.what;
	}
	ASSERT_NE(lsi_find(0, 100), nullptr);
	ASSERT_NE(lsi_find(3, 100), nullptr);
	EXPECT_EQ(lsi_find(0, 100)->base.ifl_unit, 1u);
	EXPECT_EQ(lsi_find(3, 100)->base.ifl_unit, 2u);
	EXPECT_EQ(lsi_find(0, 101), nullptr) << "refused, left nothing";
	ASSERT_NE(lsi_find(0, 0x1002), nullptr);
	EXPECT_EQ(lsi_find(0, 0x1002)->base.ifl_mtu, 1500u);
	EXPECT_EQ(lsi_find(3, 100)->base.ifl_lrid, 3);

	// A unit with families stays; without them it goes, and its label
	// is free again.
	ifl *l = &lsi_find(0, 100)->base;
	iff fam = {};
	// Only a non-null pointer is needed to make the unit busy. It is cleared before the delete, as
	// fam is a local and must not stay reachable from the unit.
	l->ifl_families = &fam;
	EXPECT_EQ(lsi_iflconfig(d, l, 3, nullptr, nullptr), EBUSY);
	l->ifl_families = nullptr;
	EXPECT_EQ(lsi_iflconfig(d, l, 3, nullptr, nullptr), 0);
	EXPECT_EQ(lsi_find(0, 100), nullptr);
	// Unit number 3 is free here, because its earlier request was refused for the duplicate label.
	EXPECT_NE(add(3, 0, 100), nullptr);
	EXPECT_EQ(lsi_iflconfig(d, nullptr, 9, nullptr, nullptr), EOPNOTSUPP);
}

TEST_F(Lsi, AChangeTakesFlagsSnmpIndexAndBandwidth)
{
	ifl *l = add(1, 0, 200);
	ASSERT_NE(l, nullptr);
	// With no bandwidth in the request a new unit takes the device's speed; the change below
	// replaces it.
	EXPECT_EQ(l->ifl_bandwidth, d->ifd_speed);
	request q(1, 0, {0, 0, 0, 200});
	q.msg.iflm_flags = 0x4;
	q.msg.iflm_snmp_index.iflx_index = 77;
	q.msg.iflm_bandwidth = 1000000;
	ASSERT_EQ(lsi_iflconfig(d, l, 2, &q.msg, nullptr), 0);
	EXPECT_EQ(l->ifl_flags & 0x4, 0x4u);
	EXPECT_EQ(l->ifl_snmp, 77u);
	EXPECT_EQ(l->ifl_bandwidth, 1000000u);
	// Non-zero bytes behind the MTU word ask for an encapsulation, which a change refuses just as
	// a create does.
	request bad(1, 0, {0, 0, 0, 200}, {0, 0, 0, 0, 9, 0, 0, 0});
	EXPECT_EQ(lsi_iflconfig(d, l, 2, &bad.msg, nullptr), EINVAL);
}

mbuf *
labelled(uint32_t label, bool bottom, const Bytes &payload, uint32_t rcv)
{
	// The 20 label bits are spread over three bytes, with the bottom flag in the lowest bit of the
	// third. Label 300 at the bottom is 00 12 c1, followed by the TTL of 64.
	Bytes b = {uint8_t(label >> 12), uint8_t(label >> 4), uint8_t((label << 4) | (bottom ? 1 : 0)),
		64};
	b.insert(b.end(), payload.begin(), payload.end());
	return inettest::make_mbuf(b, rcv);
}

TEST_F(Lsi, LabelsLeadToTheirUnitOrAreCountedAndDropped)
{
	tagtest::tag_unit core("ge-0/0/0");
	// The cast relies on base being the first member of lsi_ifl, so that both pointers have the
	// same address.
	lsi_ifl *u = reinterpret_cast<lsi_ifl *>(add(1, 0, 300));
	ASSERT_NE(u, nullptr);
	const Bytes ipv4(28, 0x45), other(28, 0x55);
	struct row {
		const char *what;
		uint32_t label;
		bool bottom;
		const Bytes &payload;
		uint32_t rcv;
		uint32_t dev_errors, unit_errors, unit_packets, tags_rcvd;
	} rows[] = {
		{"a label of no unit", 301, true, ipv4, core.unit.ifl_index, 1, 0, 0, 0},
		{"from no receiving unit", 300, true, ipv4, 999999, 1, 0, 0, 0},
		{"to a unit without IPv4", 300, true, ipv4, core.unit.ifl_index, 0, 1, 0, 0},
		{"a payload of no family", 300, true, other, core.unit.ifl_index, 0, 1, 0, 0},
		{"more labels below", 300, false, other, core.unit.ifl_index, 0, 0, 1, 1},
	};
	// The device counts every packet as input. An error is charged to the device while no unit can
	// take the packet, and to the unit once one is found; only a packet with more labels below
	// counts as received by the unit and by label input.
	for (const row &r : rows) {
		const lsi_stats before = lsi_counters;
		const uint32_t unit_errors = u->ierrors;
		const uint64_t unit_packets = u->stats.iftr_ipackets;
		const uint32_t rcvd = tagstat.tags_rcvd;
		const int64_t live = inettest::mbufs_live();
		lsi_input(labelled(r.label, r.bottom, r.payload, r.rcv));
		EXPECT_EQ(lsi_counters.ipackets, before.ipackets + 1) << r.what;
		EXPECT_EQ(lsi_counters.ierrors, before.ierrors + r.dev_errors) << r.what;
		EXPECT_EQ(u->ierrors, unit_errors + r.unit_errors) << r.what;
		EXPECT_EQ(u->stats.iftr_ipackets, unit_packets + r.unit_packets) << r.what;
		EXPECT_EQ(tagstat.tags_rcvd, rcvd + r.tags_rcvd) << r.what;
		EXPECT_EQ(inettest::mbufs_live(), live) << r.what << ": the packet went";
	}
	// A unit held down takes nothing.
	u->base.ifl_flags |= 0x1;
	// Read after the rows, which have raised it. A unit that is down counts like a missing one, on
	// the device.
	const uint32_t errors = lsi_counters.ierrors;
	lsi_input(labelled(300, true, ipv4, core.unit.ifl_index));
	EXPECT_EQ(lsi_counters.ierrors, errors + 1);
}

} // namespace lsi_t
