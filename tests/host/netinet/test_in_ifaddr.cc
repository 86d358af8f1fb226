// IPv4 address records: list order and the subnet, family and table
// elections through adds, changes and deletes; the address checks;
// source-address selection and mask trimming.

#include "inet_fixture.h"

#include <map>
#include <string>

#include "netinet/in_var.h"

namespace {

using namespace kernel;
using namespace inettest;

// Next hops only stand for identities here: the elections never call them.
rnh subnet_a, subnet_b, local_nh[8];

// One address record to build. Rows fill it by position, so the field order matters, and trailing
// fields left out are zero: the delete step {"x1"} carries a name and nothing else.
struct addr_spec {
	const char *name;
	uint8_t local;		// 10.0.0.<local>
	rnh *subnet;		// null: no subnet
	uint8_t net;		// 10.0.<net>.0/24
	uint16_t flags;		// requested bits
};

// Fixture for the list and its elections. The device, unit, family and name map are new for each
// test, but routing table 70 outlives the test, so a test must leave no record on the list for the
// next one.
class Elections : public ::testing::Test {
public:
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	rtb *table = nullptr;
	// Maps the short names used in expectations to live records. An entry has to go when its
	// record is freed, or a stale pointer would be compared later.
	std::map<std::string, ifa *> recs;

	void SetUp() override
	{
		// Looked up first because TearDown does not drop the table: the first test makes it and
		// later ones find it.
		table = rt_table_find(AF_INET_RT, 70);
		if (table == nullptr)
			table = make_ipv4_table(70, "addrs");
		ASSERT_NE(table, nullptr);
		unit.ifl_index = 40;
		fam.iff_ifl = &unit;
		fam.iff_af = AF_INET_RT;
		fam.iff_rtbindex = 70;
	}
	void TearDown() override
	{
		// The head is read again on each pass, since the delete unlinks it. Unlinking comes before
		// freeing, so that neither the list nor the table's primary still points at the record
		// when its memory goes.
		while (fam.iff_addrs != nullptr) {
			ifa *a = fam.iff_addrs;
			(void)in_ifadelete(&fam, a);
			in_ifa_free(a);
		}
	}
	// Builds a record and files it under its name but does not link it; that is left to in_ifaadd.
	// Using a name again would replace the earlier map entry.
	ifa *make(const addr_spec &s)
	{
		in_ifa *a = in_ifa_alloc(&fam);
		a->ia.ifa_local_nh = &local_nh[s.local % 8];
		uint8_t l[4] = {10, 0, s.net, s.local};
		std::memcpy(a->ia.ifa_addr, l, 4);
		if (s.subnet != nullptr) {
			a->ia.ifa_remote_nh = s.subnet;
			uint8_t d[4] = {10, 0, s.net, 0};
			std::memcpy(a->ia.ifa_dest, d, 4);
			a->ia.ifa_plen = 24;
		}
		a->ia.ifa_flags = s.flags;
		recs[s.name] = &a->ia;
		return &a->ia;
	}
	// Spells the list from head to tail as names, such as "x1 x2 x3". The outer walk follows the
	// list, so the map's alphabetical order does not affect the result.
	std::string order() const
	{
		std::string s;
		for (ifa *a = fam.iff_addrs; a != nullptr; a = a->ifa_next)
			for (auto &[n, r] : recs)
				if (r == a)
					s += (s.empty() ? "" : " ") + n;
		return s;
	}
	// Names every listed record with the bit, not just the first. Two holders where one is
	// expected therefore show as "x1 x2" and fail the comparison, while two subnets can properly
	// give "a2 b1".
	std::string holder(uint16_t bit) const
	{
		std::string s;
		for (ifa *a = fam.iff_addrs; a != nullptr; a = a->ifa_next)
			if (a->ifa_flags & bit)
				for (auto &[n, r] : recs)
					if (r == a)
						s += (s.empty() ? "" : " ") + n;
		return s;
	}
	// Finds a record's name by its pointer. Null is not in the map, so an election without a
	// result reads as "-".
	std::string name(const ifa *a) const
	{
		for (auto &[n, r] : recs)
			if (r == a)
				return n;
		return "-";
	}
};

// One step: add, delete or change the named record, then what holds.
struct step {
	// Any letter other than 'a' and 'd' is run as a change.
	char op;		// 'a' add, 'd' delete, 'c' set requested flags
	addr_spec spec;		// add: the record; others: name and new flags
	// In the rows below, an add or delete gives the preferred record of the affected subnet
	// afterwards, and a change gives the record that newly took the preference, or "-" when it
	// stayed where it was.
	const char *result;	// the election's result ("-" none)
	// The whole list, then the holders of the three elected flags. An empty table_primary also
	// means that the table must point at no record.
	const char *order, *pref, *primary, *table_primary;
};

// Plays the steps on one fixture and checks the full state after each. Steps build on one another,
// so inserting or moving one changes what the later rows must expect.
void
run(Elections &e, const std::vector<step> &steps)
{
	for (size_t i = 0; i < steps.size(); i++) {
		const step &s = steps[i];
		// Labels a failure with the zero-based step, its letter and the record: the second row of
		// the first test reads "step 1 a x1".
		SCOPED_TRACE("step " + std::to_string(i) + " " + s.op + " " + s.spec.name);
		ifa *r = nullptr;
		if (s.op == 'a') {
			r = in_ifaadd(&e.fam, e.make(s.spec));
		} else if (s.op == 'd') {
			// The name must belong to a record added earlier, because the map's [] would make a
			// null entry for an unknown one.
			ifa *a = e.recs[s.spec.name];
			r = in_ifadelete(&e.fam, a);
			// The entry goes before the memory does, so the lookups below never compare against a
			// freed record.
			e.recs.erase(s.spec.name);
			in_ifa_free(a);
		} else {
			ifa *a = e.recs[s.spec.name];
			// Replaces the requested bits and keeps the others, so in_ifachangef starts from the
			// flags that earlier elections left. New flags of 0 withdraw every request. The cast
			// undoes the promotion to int.
			a->ifa_flags = uint16_t((a->ifa_flags & ~IFAF_REQUESTED) | s.spec.flags);
			r = in_ifachangef(&e.fam, a);
		}
		EXPECT_EQ(e.name(r), s.result);
		EXPECT_EQ(e.order(), s.order);
		EXPECT_EQ(e.holder(IFAF_PREFERRED), s.pref);
		EXPECT_EQ(e.holder(IFAF_CURRENT_PRIMARY), s.primary);
		EXPECT_EQ(e.holder(IFAF_RTB_PRIMARY), s.table_primary);
		// The table's pointer must agree with the flag checked just above; the two are separate
		// state that could drift apart.
		EXPECT_EQ(e.name(e.table->rtb_ifa), *s.table_primary ? s.table_primary : "-");
		// The table's IPv4 data holds its own copy of the primary's address. It must follow each
		// election and return to zeros once no primary is left.
		auto *aux = static_cast<in_rtb_aux *>(e.table->rtb_afdata);
		uint8_t want[4] = {};
		if (e.table->rtb_ifa != nullptr)
			std::memcpy(want, e.table->rtb_ifa->ifa_addr, 4);
		EXPECT_EQ(std::memcmp(aux->sin_addr, want, 4), 0);
	}
}

// Adding 2, 1, 3 covers an insert at the head and one at the tail. The deletes then take the head
// each time, until the last one must clear all three roles.
TEST_F(Elections, LowerAddressTakesSubnetFamilyAndTable)
{
	run(*this, {
	    {'a', {"x2", 2, &subnet_a, 0, 0}, "x2", "x2", "x2", "x2", "x2"},
	    // The lower address starts the group and wins all three.
	    {'a', {"x1", 1, &subnet_a, 0, 0}, "x1", "x1 x2", "x1", "x1", "x1"},
	    {'a', {"x3", 3, &subnet_a, 0, 0}, "x1", "x1 x2 x3", "x1", "x1", "x1"},
	    // The owner goes: its successor owns the group and is preferred.
	    {'d', {"x1"}, "x2", "x2 x3", "x2", "x2", "x2"},
	    {'d', {"x2"}, "x3", "x3", "x3", "x3", "x3"},
	    {'d', {"x3"}, "-", "", "", "", ""},
	});
}

// Pulls the roles apart: after x7 is added, x1 leads the list, x5 is preferred and x7 is primary.
// Each role must then fall back to x1 separately as its request is dropped or its holder deleted.
TEST_F(Elections, RequestedPreferenceAndPrimary)
{
	run(*this, {
	    {'a', {"x1", 1, &subnet_a, 0, 0}, "x1", "x1", "x1", "x1", "x1"},
	    // Requested preference after the owner takes it; plain does not.
	    {'a', {"x5", 5, &subnet_a, 0, IFAF_PREFERRED_REQ}, "x5", "x1 x5", "x5", "x1", "x1"},
	    {'a', {"x6", 6, &subnet_a, 0, 0}, "x5", "x1 x5 x6", "x5", "x1", "x1"},
	    // A requested primary wins over a lower address, and the table follows.
	    {'a', {"x7", 7, &subnet_a, 0, IFAF_PRIMARY_REQ}, "x5", "x1 x5 x6 x7", "x5", "x7", "x7"},
	    // A lower address without the request does not displace it.
	    {'a', {"x4", 4, &subnet_a, 0, 0}, "x5", "x1 x4 x5 x6 x7", "x5", "x7", "x7"},
	    // Dropping the request hands the primary to the first address.
	    {'c', {"x7", 0, nullptr, 0, 0}, "-", "x1 x4 x5 x6 x7", "x5", "x1", "x1"},
	    // Dropping the subnet request moves the preference to the owner.
	    {'c', {"x5", 0, nullptr, 0, 0}, "x1", "x1 x4 x5 x6 x7", "x1", "x1", "x1"},
	    // Requesting it on the last record takes it.
	    {'c', {"x6", 0, nullptr, 0, IFAF_PREFERRED_REQ}, "x6", "x1 x4 x5 x6 x7", "x6", "x1", "x1"},
	    {'d', {"x6"}, "x1", "x1 x4 x5 x7", "x1", "x1", "x1"},
	});
}

TEST_F(Elections, TwoSubnetsKeepTheirOwnPreferred)
{
	run(*this, {
	    {'a', {"a3", 3, &subnet_a, 0, 0}, "a3", "a3", "a3", "a3", "a3"},
	    {'a', {"b1", 1, &subnet_b, 1, 0}, "b1", "a3 b1", "a3 b1", "a3", "a3"},
	    {'a', {"a2", 2, &subnet_a, 0, 0}, "a2", "a2 a3 b1", "a2 b1", "a2", "a2"},
	    // A record with its own link-layer address is never elected.
	    {'a', {"b0", 0, &subnet_b, 1, IFAF_OWN_LLADDR}, "b1", "a2 a3 b0 b1", "a2 b1", "a2", "a2"},
	    {'d', {"a2"}, "a3", "a3 b0 b1", "a3 b1", "a3", "a3"},
	    {'d', {"a3"}, "-", "b0 b1", "b1", "b1", "b1"},
	});
}

TEST_F(Elections, LookupsFollowTheListOrder)
{
	// The name points into a temporary string that lives until the statement ends; make copies it
	// into the map key before then.
	for (uint8_t l : {3, 1, 2})
		(void)in_ifaadd(&fam, make({("r" + std::to_string(l)).c_str(), l, &subnet_a, 0, 0}));
	ASSERT_EQ(order(), "r1 r2 r3");
	uint8_t net[4] = {10, 0, 0, 0}, l2[4] = {10, 0, 0, 2}, l9[4] = {10, 0, 0, 9};
	EXPECT_EQ(name(in_ifaget(&fam, net, 24, l2, 32)), "r2");
	EXPECT_EQ(name(in_ifaget(&fam, nullptr, 0, l2, 32)), "-");	// subnet part differs
	EXPECT_EQ(name(in_ifaget(&fam, net, 24, l9, 32)), "-");
	// Null keys start the walk at the head. Later calls give the current record's own keys and get
	// its successor; keys that match no record end the walk instead of finding the next higher
	// address.
	EXPECT_EQ(name(in_ifagetnext(&fam, nullptr, 0, nullptr, 0)), "r1");
	EXPECT_EQ(name(in_ifagetnext(&fam, net, 24, l2, 32)), "r3");
	EXPECT_EQ(name(in_ifagetnext(&fam, net, 24, l9, 32)), "-");
}

TEST(InChkaddrs, Table)
{
	struct {
		const char *what;
		int cls;
		uint16_t cfg, dlen;
		uint32_t dst;
		uint16_t llen;
		uint32_t local;
		uint16_t blen;
		uint32_t bcast;
		int error;
		uint32_t out_b, out_n;
	} cases[] = {
	    {"subnet", 1, 24, 24, 0x0a000000, 32, 0x0a000001, 0, 0, 0, 0x0a0000ff, 0x0a000000},
	    {"subnet without local", 1, 24, 24, 0x0a000000, 0, 0, 0, 0, 39, 0, 0},
	    {"subnet without destination", 1, 24, 0, 0, 32, 0x0a000001, 0, 0, 39, 0, 0},
	    {"local is the network", 1, 24, 24, 0x0a000000, 32, 0x0a000000, 0, 0, 49, 0, 0},
	    {"local is the broadcast", 1, 24, 24, 0x0a000000, 32, 0x0a0000ff, 0, 0, 49, 0, 0},
	    {"local outside", 1, 24, 24, 0x0a000000, 32, 0x0a000101, 0, 0, 49, 0, 0},
	    {"configured length differs", 1, 25, 24, 0x0a000000, 32, 0x0a000001, 0, 0, 49, 0, 0},
	    {"destination /32 on a subnet", 1, 0, 32, 0x0a000001, 32, 0x0a000001, 0, 0, 49, 0, 0},
	    {"multicast local", 1, 24, 24, 0x0a000000, 32, 0xe0000001, 0, 0, 49, 0, 0},
	    {"multicast destination", 1, 24, 24, 0xe0000000, 32, 0xe0000001, 0, 0, 49, 0, 0},
	    {"local not /32", 1, 24, 24, 0x0a000000, 24, 0x0a000001, 0, 0, 49, 0, 0},
	    {"/31 low end", 1, 31, 31, 0x0a000000, 32, 0x0a000000, 0, 0, 0, 0x0a000001, 0x0a000000},
	    {"/31 high end", 1, 31, 31, 0x0a000000, 32, 0x0a000001, 0, 0, 0, 0x0a000001, 0x0a000000},
	    {"/31 with a broadcast", 1, 31, 31, 0x0a000000, 32, 0x0a000001, 32, 0x0a000001, 49, 0, 0},
	    {"broadcast at the network", 1, 24, 24, 0x0a000000, 32, 0x0a000001, 32, 0x0a000000, 0,
		0x0a000000, 0x0a0000ff},
	    {"all-ones broadcast", 1, 24, 24, 0x0a000000, 32, 0x0a000001, 32, 0xffffffff, 0,
		0xffffffff, 0xffffff00},	// the network is the mask itself
	    {"other broadcast", 1, 24, 24, 0x0a000000, 32, 0x0a000001, 32, 0x0a000007, 49, 0, 0},
	    {"broadcast not /32", 1, 24, 24, 0x0a000000, 32, 0x0a000001, 24, 0x0a0000ff, 49, 0, 0},
	    {"point to point", 2, 32, 32, 0x0a000002, 32, 0x0a000001, 0, 0, 0, 0, 0},
	    {"local only", 2, 32, 0, 0, 32, 0x0a000001, 0, 0, 0, 0, 0},
	    {"nothing", 2, 32, 0, 0, 0, 0, 0, 0, 39, 0, 0},
	    {"peer subnet", 2, 0, 30, 0x0a000000, 32, 0x0a000001, 0, 0, 0, 0, 0},
	    {"peer subnet with host bits", 2, 0, 30, 0x0a000001, 32, 0x0a000002, 0, 0, 49, 0, 0},
	    {"local is the peer", 2, 0, 30, 0x0a000000, 32, 0x0a000000, 0, 0, 49, 0, 0},
	    {"local outside the peer subnet", 2, 0, 30, 0x0a000000, 32, 0x0a000009, 0, 0, 49, 0, 0},
	    {"configured prefix not shared", 2, 24, 32, 0x0a000102, 32, 0x0a000001, 0, 0, 49, 0, 0},
	    {"host", 3, 32, 32, 0x0a000001, 32, 0x0a000001, 0, 0, 0, 0, 0},
	    {"host with another destination", 3, 32, 32, 0x0a000002, 32, 0x0a000001, 0, 0, 49, 0, 0},
	    {"host destination not /32", 3, 32, 24, 0x0a000000, 32, 0x0a000001, 0, 0, 49, 0, 0},
	    {"host with a broadcast", 3, 32, 0, 0, 32, 0x0a000001, 32, 0x0a0000ff, 49, 0, 0},
	    {"host without addresses", 3, 32, 0, 0, 0, 0, 0, 0, 39, 0, 0},
	    // A class no binding uses is refused, not fatal.
	    {"unknown class", 4, 24, 24, 0x0a000000, 32, 0x0a000001, 0, 0, 22, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		uint8_t d[4], l[4], b[4], ob[4] = {1, 1, 1, 1}, on[4] = {1, 1, 1, 1};
		be32_put(d, c.dst);
		be32_put(l, c.local);
		be32_put(b, c.bcast);
		EXPECT_EQ(in_chkaddrs(c.cls, nullptr, c.cfg, c.dlen, d, c.llen, l, c.blen, b, ob, on),
		    c.error);
		// The outputs are compared on success alone; nothing is required of them after a refusal.
		if (c.error == 0) {
			EXPECT_EQ(be32_get(ob), c.out_b);
			EXPECT_EQ(be32_get(on), c.out_n);
		}
	}
	// An owner's subnet fixes the destination length.
	ifa owner = {};
	// With cfg 0, the owner's 24 is the one length to match, so 24 passes and 25 is refused. These
	// calls also show that null is accepted for an absent broadcast and for unwanted outputs.
	owner.ifa_remote_nh = &subnet_a;
	owner.ifa_plen = 24;
	uint8_t d[4] = {10, 0, 0, 0}, l[4] = {10, 0, 0, 9};
	EXPECT_EQ(in_chkaddrs(1, &owner, 0, 24, d, 32, l, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(in_chkaddrs(1, &owner, 0, 25, d, 32, l, 0, nullptr, nullptr, nullptr), 49);
}

TEST(InSocktrim, LastNonzeroByte)
{
	struct {
		uint8_t mask[4];
		uint8_t len;
	} cases[] = {{{255, 255, 0, 0}, 6}, {{0, 0, 0, 0}, 0}, {{255, 255, 255, 255}, 8},
	    {{255, 0, 0, 0}, 5}};
	for (auto &c : cases) {
		uint8_t sa[16] = {16, 2};
		std::memcpy(sa + 4, c.mask, 4);
		in_socktrim(sa);
		EXPECT_EQ(sa[0], c.len);
	}
}

TEST_F(Elections, SourceSelection)
{
	(void)in_ifaadd(&fam, make({"x1", 1, &subnet_a, 0, 0}));
	(void)in_ifaadd(&fam, make({"x2", 2, &subnet_a, 0, 0}));
	// Copied as raw bytes with no swap, so they compare directly with what in_primary returns.
	uint32_t x1, x2;
	std::memcpy(&x1, recs["x1"]->ifa_addr, 4);
	std::memcpy(&x2, recs["x2"]->ifa_addr, 4);
	rnh uni = {};
	uni.rnh_type = RNH_UNICAST;
	uni.rnh_iff = &fam;
	// The next hop carries the higher address, x2, while the table elects x1, so each result shows
	// which source was used.
	uni.rnh_ifa = recs["x2"];
	rnh local = uni;
	local.rnh_type = RNH_LOCAL;
	// Off: the next hop's own address.
	EXPECT_EQ(in_primary(table, &uni, 0, 0, 0), x2);
	// A global switch. It goes back to 0 below so that other tests run with it off.
	in_local_address_sel = 1;
	// On: the table's primary, except for the local-delivery types.
	EXPECT_EQ(in_primary(table, &uni, 0, 0, 0), x1);
	EXPECT_EQ(in_primary(table, &local, 0, 0, 0), x2);
	// With the last argument set, even a unicast next hop keeps its own address while the switch
	// is on.
	EXPECT_EQ(in_primary(table, &uni, 0, 0, 1), x2);
	in_local_address_sel = 0;
	// Without a next hop the table's primary is used although the switch is off; without a table
	// as well, the result is 0.
	EXPECT_EQ(in_primary(table, nullptr, 0, 0, 0), x1);
	EXPECT_EQ(in_primary(nullptr, nullptr, 0, 0, 0), 0u);
}

} // namespace

namespace {

TEST_F(Elections, LocalFamilyRequests)
{
	(void)in_ifaadd(&fam, make({"x1", 1, nullptr, 0, 0}));
	uint8_t x1[4] = {10, 0, 0, 1}, mc[4] = {224, 0, 0, 1}, x9[4] = {10, 0, 0, 9};
	// Builds a request with a single /32 pair. It keeps the pointer, so the address array must
	// outlive the request.
	auto rq = [](const uint8_t *local) {
		ifa_req r = {};
		r.a[0] = {32, local};
		r.word = 32;
		return r;
	};
	ifa_req exists = rq(x1), bad = rq(mc), miss = rq(x9), fifth = rq(x9);
	// A pair in this slot makes the add fail with 22, even though the first pair alone would be
	// acceptable.
	fifth.a[3] = {32, x1};
	ifa *out = nullptr;
	// Operation 1 adds, 2 changes, 3 deletes and 4 gets. A change is refused with 45 even for an
	// address that exists, while delete and get answer 2 for one that does not.
	EXPECT_EQ(in_ifalrequest(&fam, 1, &exists, &out), 17);
	EXPECT_EQ(in_ifalrequest(&fam, 1, &bad, &out), 49);
	EXPECT_EQ(in_ifalrequest(&fam, 1, &fifth, &out), 22);
	EXPECT_EQ(in_ifalrequest(&fam, 2, &exists, &out), 45);
	EXPECT_EQ(in_ifalrequest(&fam, 3, &miss, &out), 2);
	EXPECT_EQ(in_ifalrequest(&fam, 4, &miss, &out), 2);
	EXPECT_EQ(in_ifalrequest(&fam, 4, &exists, &out), 0);
	EXPECT_EQ(out, recs["x1"]);
	EXPECT_EQ(ipnull_procs.ifa_proc, in_ifalrequest);
}

} // namespace
