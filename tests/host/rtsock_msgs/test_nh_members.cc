// Member records of indexed, list and interface-list next hops in route
// and next-hop messages, as a daemon decodes them: one record per member
// with its slot, list, weight and token, and the builders' sizing and
// filling agreeing.

#include "../net/model_units.h"
#include "msgs_fixture.h"
#include "net/if_list.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_backup_type.h"
#include "net/rnh/rnh_kinds.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_nhinfo.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/errno.h"

namespace msgtest {
namespace nh_members_test {

uint16_t
nhm_rd16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

uint32_t
nhm_rd32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

// A unicast next hop of .local..1 in IPv4, added through its message.
uint32_t
nhm_unicast(uint8_t flags)
{
	rnh *nh = nh_add_unicast(flags);
	EXPECT_NE(nh, nullptr);
	return nh != nullptr ? nh->rnh_index : 0;
}

void
nhm_drop_unicast(uint32_t index)
{
	EXPECT_EQ(nh_delete(RNH_UNICAST, index), 0);
}

// One indexed request entry naming an existing next hop.
void
nhm_idx_entry(uint8_t *e, uint32_t member, uint32_t slot, uint16_t weight)
{
	uint16_t len = RNHIDXD_ENTRY_LEN;
	memcpy(e, &len, 2);
	memcpy(e + 8, &member, 4);
	memcpy(e + 20, &slot, 4);
	memcpy(e + 104, &weight, 2);
}

// A route of table 0 through nh, built on the stack (no table insert).
struct nhm_route {
	alignas(8) uint8_t mem[sizeof(rt) + 16] = {};
	rt *r = reinterpret_cast<rt *>(mem);
	explicit nhm_route(rnh *nh)
	{
		r->rt_nh = nh;
		r->rt_plen = 32;
		const uint8_t key[4] = {10, 7, 7, 7};
		memcpy(r->rt_key, key, 4);
	}
};

TEST(NextHopMemberRecords, AnIndexedNextHopGivesOneRecordPerSlotMemberInRoutesAndNextHops)
{
	uint32_t a = nhm_unicast(0), b = nhm_unicast(1), c = nhm_unicast(0);
	ASSERT_NE(a, 0u);
	ASSERT_NE(b, 0u);
	ASSERT_NE(c, 0u);
	// Slot 0 holds two entries (a unicast list of a and b); the default
	// slot holds c alone.
	uint8_t entries[3 * RNHIDXD_ENTRY_LEN] = {};
	nhm_idx_entry(entries, a, 0, 5);
	nhm_idx_entry(entries + RNHIDXD_ENTRY_LEN, b, 0, 6);
	nhm_idx_entry(entries + 2 * RNHIDXD_ENTRY_LEN, c, RNHIDXD_DEFAULT_SLOT, 0);
	rnh *ix = nullptr;
	ASSERT_EQ(rnhidxd_request(rt_table_find(2, 0), RNH_INDEXED, sizeof entries, entries, 0, 2,
	    &ix), 0);
	rnh_ref(ix);
	auto *idx = reinterpret_cast<rnhidxd *>(ix);
	ASSERT_EQ(idx->ix_count, 2);
	rnh *list = idx->ix_members[0];
	ASSERT_EQ(list->rnh_type, RNH_UNILIST);
	auto *l = reinterpret_cast<rnhlist *>(list);
	ASSERT_EQ(l->rl_count, 2);

	EXPECT_EQ(rts_rtmsglen(ix), 3 * RTS_NHINFO_INDEXED_LEN);
	EXPECT_EQ(rts_rnhinfo_scan_nexthops(ix, 0), 3 * RTS_NHINFO_INDEXED_LEN / 4);
	nhm_route route(ix);
	msglist out;
	ASSERT_EQ(rts_rtmput(4, 5, 2, 0, route.r, nullptr, 0, &out.head), 0);
	decoded d;
	ASSERT_TRUE(roundtrip(out.head, d));
	auto *m = d.body<rt_msg>();
	EXPECT_EQ(m->rtm_nh_type, RNH_INDEXED);
	EXPECT_EQ(m->rtm_nhinfo_kind, 4);
	ASSERT_EQ(m->rtm_nhinfo_len, 3 * RTS_NHINFO_INDEXED_LEN);

	// The list's entries come last first, each with the list's index and
	// its entry's weight; then the default slot's member alone.
	struct want {
		const rnhlist_member *lm;
		rnh *member;
		uint32_t list_index;
		uint32_t slot;
	} rows[] = {
		{&l->rl_members[1], l->rl_members[1].nh, list->rnh_index, 0},
		{&l->rl_members[0], l->rl_members[0].nh, list->rnh_index, 0},
		{nullptr, rnh_lookup(c), 0, RNHIDXD_DEFAULT_SLOT},
	};
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		const uint8_t *e = m->rtm_nhinfo + i * RTS_NHINFO_INDEXED_LEN;
		const want &w = rows[i];
		EXPECT_EQ(nhm_rd16(e), RTS_NHINFO_INDEXED_LEN);
		EXPECT_EQ(e[2], RNH_UNICAST);
		EXPECT_EQ(e[3], w.member->rnh_flags);
		EXPECT_EQ(nhm_rd32(e + 4), 1u) << "the member's unit";
		EXPECT_EQ(nhm_rd32(e + 8), w.member->rnh_index);
		EXPECT_EQ(nhm_rd32(e + 16), w.list_index);
		EXPECT_EQ(nhm_rd32(e + 20), w.slot);
		EXPECT_EQ(nhm_rd16(e + 104), w.lm ? w.lm->weight : 0);
		EXPECT_EQ(nhm_rd16(e + 108), w.member->rnh_token);
	}
	EXPECT_NE(nhm_rd16(m->rtm_nhinfo + 104), nhm_rd16(m->rtm_nhinfo + 116 + 104))
	    << "each list entry has its own weight";

	// The next-hop message carries the same records.
	msglist nout;
	ASSERT_EQ(rts_rnhmput(4, 6, ix, 0, &nout.head), 0);
	decoded nd;
	ASSERT_TRUE(roundtrip(nout.head, nd));
	auto *nm = nd.body<rnh_msg>();
	EXPECT_EQ(nm->rnhm_info_kind, 4);
	ASSERT_EQ(nm->rnhm_nh_info_len, m->rtm_nhinfo_len);
	EXPECT_EQ(memcmp(nm->rnhm_nh_info, m->rtm_nhinfo, m->rtm_nhinfo_len), 0);

	// The slot's list as a next-hop message: its 100-byte records.
	msglist lout;
	ASSERT_EQ(rts_rnhmput(4, 7, list, 0, &lout.head), 0);
	decoded ld;
	ASSERT_TRUE(roundtrip(lout.head, ld));
	EXPECT_EQ(ld.body<rnh_msg>()->rnhm_info_kind, 3);
	EXPECT_EQ(ld.body<rnh_msg>()->rnhm_nh_info_len, 2 * RTS_NHINFO_LIST_LEN);

	rnh_unref(ix);
	for (uint32_t i : {a, b, c})
		nhm_drop_unicast(i);
}

TEST(NextHopMemberRecords, AMemberAddressFollowsItsRecordPaddedToFourBytes)
{
	// A unicast member with a 6-byte gateway: 100 + 6, padded to 108.
	static uint8_t gw[6] = {6, 2, 192, 0, 2, 1};
	uint32_t with_gw = nhm_unicast(0);
	ASSERT_NE(with_gw, 0u);
	rnh_lookup(with_gw)->rnh_addr = gw;
	uint32_t plain = nhm_unicast(0);
	uint8_t entries[2 * RNHLIST_ENTRY_LEN] = {};
	uint32_t members[2] = {with_gw, plain};
	for (int i = 0; i < 2; i++) {
		uint16_t len = RNHLIST_ENTRY_LEN;
		memcpy(entries + i * RNHLIST_ENTRY_LEN, &len, 2);
		memcpy(entries + i * RNHLIST_ENTRY_LEN + 8, &members[i], 4);
	}
	rnh *list = nullptr;
	ASSERT_EQ(rnhlist_request(rt_table_find(2, 0), RNH_UNILIST, sizeof entries, entries, 0, 2,
	    &list), 0);
	rnh_ref(list);
	EXPECT_EQ(rts_rtmsglen(list), 108u + 100u);
	nhm_route route(list);
	msglist out;
	ASSERT_EQ(rts_rtmput(4, 5, 2, 0, route.r, nullptr, 0, &out.head), 0);
	decoded d;
	ASSERT_TRUE(roundtrip(out.head, d));
	auto *m = d.body<rt_msg>();
	ASSERT_EQ(m->rtm_nhinfo_len, 208u);
	// Find the gateway member's record wherever the list put it.
	const uint8_t *e = m->rtm_nhinfo;
	if (nhm_rd32(e + 8) != with_gw)
		e += 100;
	ASSERT_EQ(nhm_rd32(e + 8), with_gw);
	EXPECT_EQ(nhm_rd16(e), 106u);
	EXPECT_EQ(memcmp(e + RTS_NHINFO_LIST_LEN, gw, sizeof gw), 0);
	rnh_unref(list);
	rnh_lookup(with_gw)->rnh_addr = nullptr;
	nhm_drop_unicast(with_gw);
	nhm_drop_unicast(plain);
}

TEST(NextHopMemberRecords, AnInterfaceListNextHopCarriesItsUnits)
{
	// The first logical interfaces the model has, ascending.
	uint32_t units[3] = {};
	const int found = nettest::first_units(units, 3);
	ASSERT_GE(found, 2);
	iflist *list = nullptr;
	ASSERT_EQ(iflt_find_idl(units, found, IFLT_NH, &list, 0), 0);
	rnh *nh = nullptr;
	ASSERT_EQ(iflt_nhrequest(0, 1, list, &nh, 0), 0);
	iflt_free(list, IFLT_NH);	// the next hop holds its own
	rnh_ref(nh);
	msglist out;
	ASSERT_EQ(rts_rnhmput(4, 3, nh, 0, &out.head), 0);
	decoded d;
	ASSERT_TRUE(roundtrip(out.head, d));
	auto *m = d.body<rnh_msg>();
	EXPECT_EQ(m->rnhm_type, RNH_IFLIST);
	EXPECT_EQ(m->rnhm_info_kind, 1);
	ASSERT_EQ(m->rnhm_nh_info_len, 4u * found);
	EXPECT_EQ(memcmp(m->rnhm_nh_info, units, 4u * found), 0);
	// Kinds without members add no info.
	uint32_t u = nhm_unicast(0);
	EXPECT_EQ(rts_rnhinfo_scan_nexthops(rnh_lookup(u), 0), 0u);
	EXPECT_EQ(rts_rnhinfo_kind(rnh_lookup(u)), 0);
	nhm_drop_unicast(u);
	rnh_unref(nh);
}


int
nhm_nh_request(iff *, int, int, uint32_t, const uint8_t *, const void *, rnh **)
{
	return 0;
}

// The type the backup engine is told, by kind, route type, device flags
// and the family's procedures.
TEST(NextHopMemberRecords, TheBackupEngineIsToldTheKindANextHopForwardsLike)
{
	static const iff_procs with_request = {nullptr, nhm_nh_request, nullptr, nullptr};
	struct row {
		const char *what;
		uint8_t type;
		int for_backup;
		bool family;
		int route_type;		// -1: no route
		uint32_t devflags;
		bool local_dev;
		bool family_requests;
		uint8_t expect;
	} rows[] = {
		{"not for the backup", RNH_HOLD, 0, true, -1, 0, false, false, RNH_HOLD},
		{"no interface family", RNH_HOLD, 1, false, -1, 0, false, false, RNH_HOLD},
		{"hold", RNH_HOLD, 1, true, -1, 0, false, false, RNH_UNICAST},
		{"discard of a route of type 7", RNH_DISCARD, 1, true, 7, 1, false, false, RNH_DISCARD},
		{"discard on a device with flags", RNH_DISCARD, 1, true, 1, 0x10, false, false, RNH_UNICAST},
		{"discard on a device without", RNH_DISCARD, 1, true, 1, 0x10000, false, false, RNH_DISCARD},
		{"reject on the local device", RNH_REJECT, 1, true, -1, 0, true, false, RNH_REJECT},
		{"reject elsewhere", RNH_REJECT, 1, true, -1, 0, false, false, RNH_UNICAST},
		{"reject of a route of type 12", RNH_REJECT, 1, true, 12, 0, false, false, RNH_REJECT},
		{"reject, family makes next hops", RNH_REJECT, 1, true, 1, 0, false, true, RNH_REJECT},
		{"reject, family makes none", RNH_REJECT, 1, true, 1, 0, false, false, RNH_UNICAST},
		{"unicast", RNH_UNICAST, 1, true, 1, 0, false, false, RNH_UNICAST},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		ifd dev = {};
		dev.ifd_ifflags = c.devflags;
		ifl unit = {};
		unit.ifl_ifd = c.local_dev ? &ifd_local : &dev;
		iff fam = {};
		fam.iff_ifl = &unit;
		fam.iff_proc = c.family_requests ? &with_request : nullptr;
		rnh nh = {};
		nh.rnh_type = c.type;
		nh.rnh_iff = c.family ? &fam : nullptr;
		alignas(8) uint8_t mem[sizeof(rt) + 16] = {};
		rt *r = reinterpret_cast<rt *>(mem);
		r->rt_type = uint8_t(c.route_type);
		EXPECT_EQ(rnh_get_backup_rnh_type(c.route_type < 0 ? nullptr : r, &nh, c.for_backup),
		    c.expect);
	}
}

} // namespace nh_members_test
} // namespace msgtest
