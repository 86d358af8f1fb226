// A family's filter block and what it asks of neighbouring layers: which
// presence bit copies which value, the dialer filter's monitor list and
// state, the multicast check at attach, the address-list reports and the
// next-hop summary of an address.

#include "net_fixture.h"
#include "net/if_dialer.h"
#include "net/if_filter.h"
#include "net/if_gen.h"
#include "net/if_pointchange.h"
#include "netinet/in_iff.h"
#include "sys/errno.h"
#include "sys/itable.h"

namespace nettest {
namespace iff_filter_test {

// What the layers were told, in order.
std::vector<std::string> told;

// Builds one log line from a name, an operation and a value: a change with mask 6 reads "ifa 2 6".
void
tell(const char *what, int op, uint32_t v)
{
	told.push_back(std::string(what) + " " + std::to_string(op) + " " + std::to_string(v));
}

// Logs the unit's number, while the dialer hooks below log its index. The number is 0 in these
// tests; the index is known only once the unit is attached.
void on_ifl(int op, ifl *l) { tell("ifl", op, l->ifl_unit); }
void on_ifa(int op, ifa *a, uint32_t mask) { tell("ifa", op, mask); }
void on_ifal(int op, ifa *a, uint32_t mask) { tell("ifal", op, mask); }

// A dialer layer with one unit's filter state.
dialer_filter_state dialer_state;
// Both switches and the state above are reset by each filter_env, so a test sets them after
// building one.
bool dialer_up;
bool dialer_has_state;
void dialer_add(uint32_t idx) { tell("dflt add", 0, idx); }
void dialer_remove(uint32_t idx) { tell("dflt remove", 0, idx); }
dialer_filter_state *dialer_info(ifl *) { return dialer_has_state ? &dialer_state : nullptr; }
bool dialer_connected(ifl *) { return dialer_up; }
const if_dialer_hooks dialer_hooks = {dialer_add, dialer_remove, dialer_info, dialer_connected};

// A multicast layer whose unit 0 has memberships in table 3.
uint32_t mif_unit_index;
// Serves as both the IPv4 and the IPv6 hook. For another unit it returns false and leaves the
// caller's index untouched.
bool
mif_lookup(uint32_t iflidx, uint16_t *index)
{
	if (iflidx != mif_unit_index)
		return false;
	*index = 3;
	return true;
}

// Swaps in the logging hooks and the dialer layer for as long as it lives. The family is tied to
// the unit by pointer only and never attached, so the destructor has no family to detach.
struct filter_env {
	if_report_hooks hooks = {nullptr, on_ifl, nullptr, on_ifa, nullptr, on_ifal};
	// Taken by the member initializer, which runs before the constructor body replaces the global
	// pointer.
	const if_report_hooks *saved = if_reports;
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	filter_env()
	{
		strcpy(dev.ifd_name, "dl-0/0/1");
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_af = 2;
		fam.iff_ifl = &unit;
		// Installed after both attaches, and the log is cleared as well, so a test starts with
		// none of the setup in it.
		if_reports = &hooks;
		if_dialer = &dialer_hooks;
		told.clear();
		dialer_state = {};
		dialer_up = false;
		dialer_has_state = true;
	}
	~filter_env()
	{
		// The hooks go before the unit and device are detached; otherwise the teardown would still
		// report through an object that is being destroyed.
		if_dialer = nullptr;
		if_reports = saved;
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

// A change record carrying one value (or the dialer index) at its place.
struct record {
	iff_filter_block b = {};
	record &with(int byte, int bit)
	{
		// Bits are added to those already set, and the record is returned so that calls can be
		// chained.
		b.iffb_present[byte] |= uint8_t(1u << bit);
		return *this;
	}
	const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(&b); }
};

TEST(FamilyFilter, EachPresenceBitCopiesItsValueOnly)
{
	// The value each presence bit stands for, in the family's order.
	struct row {
		// Bit order is not value order: bit 6 of byte 1 stands for offset 10, between bits 2 and 3
		// of byte 0. The policer has two bits, one for each half of 8 bytes.
		int byte, bit;
		size_t offset, size;
	} rows[] = {
	    {0, 0, offsetof(iff_filter_block, iffb_first), 1},
	    {0, 1, 6, 2}, {0, 2, 8, 2}, {1, 6, 10, 2}, {0, 3, 12, 2}, {0, 4, 14, 2},
	    {0, 6, 16, 2}, {2, 1, 18, 2}, {2, 2, 20, 2}, {0, 7, 22, 2}, {1, 0, 24, 2},
	    {1, 1, 26, 2}, {1, 2, 28, 2}, {1, 3, 30, 2}, {1, 4, 32, 2}, {1, 5, 34, 2},
	    {0, 5, 36, 2},
	    {1, 7, offsetof(iff_filter_block, iffb_dialer), 2},
	    {2, 0, offsetof(iff_filter_block, iffb_word17), 2},
	    {2, 3, offsetof(iff_filter_block, iffb_policer), 8},
	    {2, 4, offsetof(iff_filter_block, iffb_policer) + 8, 8},
	};
	filter_env e;
	for (const row &r : rows) {
		record rec;
		auto *raw = reinterpret_cast<uint8_t *>(&rec.b);
		// The first four bytes are left at zero because the presence bits live there and must come
		// from with() alone. The others get a value made from their offset, 0xaa at offset 10, so
		// a copy to the wrong place shows.
		for (size_t i = 4; i < sizeof rec.b; i++)
			raw[i] = uint8_t(0xa0 + i);
		rec.with(r.byte, r.bit);
		memset(e.fam.iff_filters, 0, sizeof e.fam.iff_filters);
		std::string where = std::to_string(r.byte) + "." + std::to_string(r.bit);
		// 1 means that a stored value changed. The same record a second time finds equal values
		// and gives 0.
		EXPECT_EQ(iff_copy_filter(&e.fam, rec.bytes()), 1) << where;
		for (size_t i = 0; i < sizeof e.fam.iff_filters; i++) {
			// Everything outside the value must still be 0 in the family, including the bytes
			// where the record keeps its presence bits.
			bool inside = i >= r.offset && i < r.offset + r.size;
			EXPECT_EQ(e.fam.iff_filters[i], inside ? raw[i] : 0) << where << " byte " << i;
		}
		EXPECT_EQ(iff_copy_filter(&e.fam, rec.bytes()), 0) << where << ": the same again";
	}
	record none;
	// Values are filled in but no bit is set, so nothing may be copied.
	memset(reinterpret_cast<uint8_t *>(&none.b) + 4, 0x55, sizeof none.b - 4);
	EXPECT_EQ(iff_copy_filter(&e.fam, none.bytes()), 0) << "nothing present";
	EXPECT_EQ(iff_copy_filter(&e.fam, nullptr), 0);
}

TEST(FamilyFilter, DialerIndexFollowsTheUnitsFilterState)
{
	struct step {
		const char *what;
		int af;
		uint16_t index;
		bool connected;
		uint8_t flags_before, flags_after;
		uint32_t timer_after;
		std::vector<std::string> told;	// "... " ends in the unit's index
	} steps[] = {
	    {"connected unit, IPv4 filter set", 2, 7, true, DFLT_IDLE, DFI_INET | DFI_ACTIVE, 0,
	        {"dflt add 0 ", "ifl 2 0"}},
	    {"unconnected unit: only listed", 28, 7, false, DFLT_IDLE, DFLT_IDLE, 99,
	        {"dflt add 0 "}},
	    {"family 37 on a connected unit", 37, 9, true, DFI_INET, DFI_INET | DFI_AF37 |
	        DFI_ACTIVE, 0, {"dflt add 0 ", "ifl 2 0"}},
	    {"IPv4 cleared, IPv6 remains", 2, 0, false, DFI_INET | DFI_INET6 | DFI_ACTIVE,
	        DFI_INET6 | DFI_ACTIVE, 99, {}},
	    {"last family cleared: idle, unlisted", 28, 0, false, DFI_INET6 | DFI_ACTIVE,
	        DFI_ACTIVE | DFLT_IDLE, 0, {"dflt remove 0 "}},
	    {"cleared without a family bit: nothing", 2, 0, false, DFLT_IDLE, DFLT_IDLE, 99, {}},
	};
	// Listing and activation are separate. An unconnected unit is listed while its flags stay as
	// they were. A unit is unlisted only when its last family bit goes: clearing IPv4 while IPv6
	// remains tells the layer nothing.
	for (const step &s : steps) {
		filter_env e;
		e.fam.iff_af = uint8_t(s.af);
		// The family held another index before.
		e.fam.iff_filters[offsetof(iff_filter_block, iffb_dialer)] = 3;
		dialer_up = s.connected;
		dialer_state.dfi_flags = s.flags_before;
		// 99 is a marker: a step that still expects 99 says the timer was not touched, and one
		// that expects 0 says it was restarted from zero.
		dialer_state.dfi_timer = 99;
		record rec;
		rec.b.iffb_dialer = s.index;
		rec.with(1, 7);
		std::vector<std::string> want;
		// An expected line ending in a space is completed with the unit's index, so index 5 turns
		// "dflt add 0 " into "dflt add 0 5". Other lines are compared as written.
		for (auto w : s.told)
			want.push_back(w.back() == ' ' ? w + std::to_string(e.unit.ifl_index) : w);
		// The earlier index 3 differs from every index in the steps, 0 included, so each copy
		// counts as a change and gives 1.
		EXPECT_EQ(iff_copy_filter(&e.fam, rec.bytes()), 1) << s.what;
		EXPECT_EQ(told, want) << s.what;
		EXPECT_EQ(dialer_state.dfi_flags, s.flags_after) << s.what;
		EXPECT_EQ(dialer_state.dfi_timer, s.timer_after) << s.what;
	}
	// Without a dialer layer the index is only stored.
	filter_env e;
	if_dialer = nullptr;
	record rec;
	rec.b.iffb_dialer = 4;
	rec.with(1, 7);
	EXPECT_EQ(iff_copy_filter(&e.fam, rec.bytes()), 1);
	EXPECT_TRUE(told.empty());
	uint16_t stored;
	// The family keeps its filters as plain bytes, so the 16-bit value is read back by copying.
	memcpy(&stored, e.fam.iff_filters + offsetof(iff_filter_block, iffb_dialer), 2);
	EXPECT_EQ(stored, 4);
}

TEST(FamilyFilter, MulticastMembershipsInAnotherTableRefuseTheFamily)
{
	struct row {
		const char *what;
		int af;
		uint16_t table;
		bool layer;
		int want;
	} rows[] = {
	    {"IPv4, other table", 2, 0, true, EEXIST},
	    {"IPv4, the memberships' table", 2, 3, true, 0},
	    {"IPv6, other table", 28, 0, true, EEXIST},
	    {"another family", 37, 0, true, 0},
	    {"no multicast layer", 2, 0, false, 0},
	};
	for (const row &r : rows) {
		// Built before the lookup is armed, since the unit's index does not exist until the
		// attach.
		filter_env e;
		mif_unit_index = e.unit.ifl_index;
		// The lookup answers table 3 for this unit, so a family in table 0 conflicts and one in
		// table 3 does not. Families other than IPv4 and IPv6 are not held to it.
		in_mif_rtb = r.layer ? mif_lookup : nullptr;
		in6_mif_rtb = r.layer ? mif_lookup : nullptr;
		iff *f = new iff{};
		f->iff_af = uint8_t(r.af);
		f->iff_rtbindex = r.table;
		EXPECT_EQ(iff_attach(&e.unit, f), r.want) << r.what;
		// A refused family is nowhere in the model.
		EXPECT_EQ(itable32_lookup(iftable[r.af], e.unit.ifl_index) == f, r.want == 0) << r.what;
		EXPECT_EQ(e.unit.ifl_families == f, r.want == 0) << r.what;
		// Only an accepted family is linked into the unit and the table, and it must be taken out
		// before its memory is freed.
		if (r.want == 0)
			iff_detach(f);
		delete f;
	}
	// Both pointers are global and would otherwise go on answering in later tests.
	in_mif_rtb = in6_mif_rtb = nullptr;
}

TEST(FamilyFilter, AddressListReports)
{
	filter_env e;
	iff local_fam = {};
	ifl local_unit = {};	// ifl index 0: the .local. unit
	local_fam.iff_ifl = &local_unit;
	ifa la = {}, a = {};
	la.ifa_iff = &local_fam;
	a.ifa_iff = &e.fam;
	// Read before the attach, because the address takes the value the counter had at that moment.
	uint32_t next = ifa_generation;
	ifal_attached(&la);
	EXPECT_EQ(la.ifa_gen, next);
	ifal_change(&la);
	ifa_changed(&la);
	ifa_changed_secondary(&la);
	ifal_detaching(&la);
	ifa_changed(&a);
	ifa_changed_secondary(&a);
	// The unit decides the hook: index 0 reports as "ifal", the ordinary unit as "ifa". The
	// secondary change adds 4 to the mask for the ordinary address, giving 6, but stays at 2 for
	// the local one.
	EXPECT_EQ(told, (std::vector<std::string>{"ifal 1 0", "ifal 2 2", "ifal 2 2", "ifal 2 2",
	    "ifal 3 0", "ifa 2 2", "ifa 2 6"}));
	// Without an address-list hook the address hook hears them.
	told.clear();
	// The installed pointer refers to this very object, so clearing the member takes effect at
	// once.
	e.hooks.ifal = nullptr;
	ifal_change(&la);
	EXPECT_EQ(told, (std::vector<std::string>{"ifa 2 2"}));
}

TEST(FamilyFilter, NextHopSummaryOfAnAddress)
{
	rtb *t = make_table(AF_INET6_RT, 41, "sum6");
	ASSERT_NE(t, nullptr);
	rnh local = {}, nd = {}, subnet = {};
	local.rnh_index = 11;
	nd.rnh_index = 13;
	subnet.rnh_index = 21;
	const uint8_t net[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x40};
	rt *r = rt_add(t, 42, net, 0, 9, 0, 0, &subnet, nullptr);
	ASSERT_NE(r, nullptr);
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	// The objects are linked by pointers alone; the summary follows address, family, unit and
	// device, and the family's table index leads it to the route.
	unit.ifl_ifd = &dev;
	fam.iff_ifl = &unit;
	fam.iff_af = AF_INET6_RT;
	fam.iff_rtbindex = 41;
	ifa a = {};
	a.ifa_iff = &fam;
	a.ifa_local_nh = &local;
	a.ifa_nd_nh = &nd;
	a.ifa_plen = 42;
	// A 42-bit prefix covers five bytes and the top two bits of the sixth. 0x7f masked with 0xc0
	// is 0x40, the route's byte, so the lookup must mask the address before it can match.
	const uint8_t addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x7f, 9, 9, 9};	// host bits set
	memcpy(a.ifa_addr, addr, 16);
	struct row {
		const char *what;
		uint8_t media;
		uint8_t plen;
		bool prefix_entry;
	} rows[] = {
	    {"other media: no prefix entry", 1, 42, false},
	    {"media 3: the subnet's local route", 3, 42, true},
	    {"media 3, a prefix the table lacks", 3, 16, false},
	};
	// The prefix entry needs both media 3 and a route of exactly the address's length. With length
	// 16 the table has only the 42-bit route, so slot 6 stays empty.
	for (const row &w : rows) {
		dev.ifd_media[1] = w.media;
		a.ifa_plen = w.plen;
		if_obj_entry out[IF_OBJ_IFA_SLOTS] = {};
		out[4] = {1, 4, 77};	// the caller's own slots are kept
		ifa_get_iff_nhs(&a, out);
		EXPECT_EQ((std::vector<uint32_t>{out[0].kind, out[0].slot, out[0].value}),
		    (std::vector<uint32_t>{1, 0, 11})) << w.what;
		// The kinds are joined with OR, so the result is 0 only if all three slots were left
		// empty.
		EXPECT_EQ(out[1].kind | out[2].kind | out[5].kind, 0u) << "absent next hops";
		EXPECT_EQ((std::vector<uint32_t>{out[3].kind, out[3].slot, out[3].value}),
		    (std::vector<uint32_t>{1, 3, 13})) << w.what;
		EXPECT_EQ(out[4].value, 77u);
		if (w.prefix_entry)
			EXPECT_EQ((std::vector<uint32_t>{out[6].kind, out[6].slot, out[6].value}),
			    (std::vector<uint32_t>{1, 6, 21})) << w.what;
		else
			EXPECT_EQ(out[6].kind, 0u) << w.what;
	}
	// The route leaves before the table, which is then expected to drop without an error.
	rt_delete(t, r);
	EXPECT_EQ(drop_table(t), 0);
}

} // namespace iff_filter_test
} // namespace nettest
