// ISO route tables: the table operation's checks and what a table holds,
// the next-hop getter, the choice of a table and the primary address.

#include "iso_fixture.h"
#include "../net/table_def.h"
#include "net/rnh/rnh_kinds.h"

using namespace isotest;

namespace {

// The family and the other fixed fields are filled in here, so a caller varies only index, name,
// kind, options and default type. The outcome is written through error, and callers test it or the
// pointer before using the table.
rtb *
make_iso_table(uint16_t index, const char *name, int8_t kind, uint16_t options, int deftype,
    int *error)
{
	return nettest::add_table({AF_ISO_RT, index, name, kind, options, deftype, 0, "null"}, error);
}

} // namespace

TEST(IsoRtable, DefaultTableHasItsPermanentNextHopsAndARejectDefault)
{
	rtb *t = default_table();
	ASSERT_NE(t, nullptr);
	ASSERT_NE(t->rtb_nh_receive, nullptr);
	ASSERT_NE(t->rtb_nh_discard, nullptr);
	ASSERT_NE(t->rtb_nh_reject, nullptr);
	EXPECT_EQ(t->rtb_nh_receive->rnh_type, RNH_RECEIVE);
	EXPECT_EQ(t->rtb_rtprocs, &iso_route_procs);
	EXPECT_EQ(iso_route_procs.addr_offset, 6);
	EXPECT_EQ(iso_route_procs.max_plen, 160);
	EXPECT_NE(iso_local_family(t), nullptr);
	uint8_t key[52] = {};
	rt *r = nullptr;
	// The default route answers a key that nothing more specific covers, so the expected next hop
	// is the reject one.
	EXPECT_EQ(rtb_rt_lookup(t, key, &r), t->rtb_nh_reject);
}

TEST(IsoRtable, TableKindsOptionsAndDefaultTypes)
{
	// Each refused row differs from the accepted first row in one field, so an EINVAL can be
	// traced to that kind, option or default type.
	struct row {
		int8_t kind;
		uint16_t options;
		int deftype;
		int want;
	} rows[] = {
		{0, 0, RNH_REJECT, 0}, {4, 0, RNH_DISCARD, 0}, {-2, 1, RNH_REJECT, 0},
		{1, 0, RNH_REJECT, EINVAL}, {0, 2, RNH_REJECT, EINVAL}, {0, 0, RNH_UNICAST, EINVAL},
		{0, 0, RNH_RECEIVE, EINVAL},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.kind) << "/" << r.options << "/" << r.deftype);
		int e = -1;
		rtb *t = make_iso_table(40, "iso-kinds", r.kind, r.options, r.deftype, &e);
		EXPECT_EQ(e, r.want);
		if (t != nullptr) {
			EXPECT_NE(t->rtb_afdata, nullptr);
			EXPECT_EQ(iso_primary(t)->isoa_len, 0);
			// Each accepted table goes before the next row, which uses index 40 again.
			EXPECT_EQ(nettest::drop_table(t), 0);
		}
	}
}

TEST(IsoRtable, DeleteRefusedWhileARouteBesidesTheDefaultRemains)
{
	int e = -1;
	rtb *t = make_iso_table(41, "iso-busy", 0, 0, RNH_REJECT, &e);
	ASSERT_EQ(e, 0);
	uint8_t key[20] = {0x49, 0x00, 0x02};
	rt *r = rt_add(t, 24, key, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(iso_rttable_op(t, 3, 0, 0), EBUSY);
	// A refused delete must leave the table's family data in place, since the table stays in use.
	EXPECT_NE(t->rtb_afdata, nullptr);
	rt_delete(t, r);
	EXPECT_EQ(iso_rttable_op(t, 7, 0, 0), EOPNOTSUPP);
	EXPECT_EQ(nettest::drop_table(t), 0);
}

TEST(IsoRtable, NextHopGetterAndTableChoice)
{
	rtb *t = default_table();
	rnh *nh = nullptr;
	EXPECT_EQ(iso_getnh(t, RNH_DISCARD, 0, 0, &nh), 0);
	EXPECT_EQ(nh, t->rtb_nh_discard);
	EXPECT_EQ(iso_getnh(nullptr, RNH_DISCARD, 0, 0, &nh), ENOENT);
	// nh still held the discard next hop from the first call, so null here shows that a failure
	// clears it.
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(iso_getnh(t, RNH_UNICAST, 0, 0, &nh), EOPNOTSUPP);
	// Request flags of a local family's next hop must be clear.
	EXPECT_EQ(clnp_nhrequest(iso_local_family(t), 0x12, RNH_DISCARD, 0, nullptr, nullptr, &nh), EINVAL);

	int e = -1;
	rtb *other = make_iso_table(42, "iso-other", 0, 0, RNH_REJECT, &e);
	ASSERT_EQ(e, 0);
	iso_unit u("isotbl0", &test_link_procs, 42);
	// An interface wins over a table index; neither gives the default.
	EXPECT_EQ(iso_rtb_lookup(0, 255, u.index(), 0), other);
	EXPECT_EQ(iso_rtb_lookup(0, 255, 0, 42), other);
	EXPECT_EQ(iso_rtb_lookup(42, 255, 0, -1), other);
	EXPECT_EQ(iso_rtb_lookup(0, 255, 0, -1), t);
	// An index without a table gives null and does not fall back to the default, unlike -1, which
	// stands for no index.
	EXPECT_EQ(iso_rtb_lookup(0, 255, 0, 999), nullptr);
	EXPECT_EQ(nettest::drop_table(other), 0);
}

TEST(IsoRtable, PrimaryWithoutTableIsOneZeroByte)
{
	const iso_address *a = iso_primary(nullptr);
	// Length 1 here differs from the length 0 of a table that has no address yet.
	EXPECT_EQ(a->isoa_len, 1);
	EXPECT_EQ(a->isoa_genaddr[0], 0);
}
