// Route statistics, the layer-3 protocol of a packet, reverse-path next
// hops, and the unicast and discard next-hop requests.

#include "net_fixture.h"
#include "net/if_list.h"
#include "net/route/route_stats.h"
#include "sys/socket.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_re.h"

namespace nettest {
namespace {


// Points the global this_re at a zeroed descriptor for the lifetime of the object. A test creates
// one where a board type must be present and destroys it to return to the earlier state, so desc
// must outlive every use of this_re in between.
struct board_typed {
	re_data desc = {};
	// The member initializer runs before the constructor body, so it captures the old pointer.
	// Saving it after the assignment would store &desc and leave this_re dangling.
	const re_data *saved = this_re;
	board_typed() { this_re = &desc; }
	~board_typed() { this_re = saved; }
};

// Builds a request for a discard route. The prefix is borrowed, not copied: the caller's key array
// has to outlive the request, because the tests pass the same request again with op 3 to delete
// the route.
rt_req
stats_route(uint16_t plen, const uint8_t *key, uint16_t flags)
{
	rt_req rq = {};
	rq.plen = plen;
	rq.prefix = key;
	rq.type = 1;
	rq.nhtype = RNH_DISCARD;
	rq.flags = flags;
	return rq;
}

int fam_stats_result;
int fam_stats_calls;
// Family statistics function for the cases that register one. It writes 77 into rsr_reserved,
// which lets the test see that the caller's own reply record was handed through, and returns
// whatever the running case put in fam_stats_result.
int
fam_stats(const net_request *, const rts_asker *, rtb *, rt *, int, int, rt_stats_reply *rec)
{
	fam_stats_calls++;
	rec->rsr_reserved = 77;
	return fam_stats_result;
}

TEST(RouteStats, RequestsByOpAndKind)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "stats");
	ASSERT_NE(t, nullptr);
	static const uint8_t k[4] = {10, 1, 0, 0}, plain[4] = {10, 2, 0, 0}, none[4] = {10, 3, 0, 0};
	// Both routes have a 16-bit prefix, but only 10.1/16 carries RTF_STATS; 10.2/16 exists to show
	// what a lookup of an uncounted route reports.
	rt_req a = stats_route(16, k, RTF_STATS), b = stats_route(16, plain, 0);
	rt *counted = nullptr;
	ASSERT_EQ(rt_request(nullptr, t, 1, &a, nullptr, &counted, 0, 0, nullptr), 0);
	ASSERT_EQ(rt_request(nullptr, t, 1, &b, nullptr, nullptr, 0, 0, nullptr), 0);
	// Two lookups of 100 and 40 bytes count in the route.
	uint8_t hdr[40] = {};
	// Bytes 2 and 3 are the IPv4 total length in network order, so 0 and 100 make a packet of 100
	// bytes; changing byte 3 to 40 makes the second one. Together they give the 140 bytes expected
	// below.
	hdr[2] = 0, hdr[3] = 100;
	memcpy(hdr + 12 + t->rtb_keyoff, "\x0a\x01\x07\x07", 4);
	rt *r;
	rtb_rt_lookup(t, hdr, &r);
	hdr[3] = 40;
	rtb_rt_lookup(t, hdr, &r);
	// Both lookups have to end at the route the request returned, or the totals in the table would
	// belong to another route.
	ASSERT_EQ(r, counted);

	struct {
		const char *what;
		int op, kind;
		const uint8_t *key;
		bool typed;
		rt_table_stats_fn fn;
		int fnresult;
		// A positive value is an errno, 0 is a finished answer, and -1 means the engines' part of
		// the answer comes later.
		int want;
		uint8_t valid;
		uint64_t bytes;
		int calls;
	} cases[] = {
	    {"local counters", 4, 1, k, false, nullptr, 0, 0, 1, 140, 0},
	    {"both, without a board type", 4, 3, k, false, fam_stats, 0, 0, 1, 140, 0},
	    {"engines, without a board type", 4, 2, k, false, fam_stats, 0, EOPNOTSUPP, 0, 0, 0},
	    {"engines, no family function", 4, 2, k, true, nullptr, 0, EPROTONOSUPPORT, 0, 0, 0},
	    {"engines answer later", 4, 2, k, true, fam_stats, 0, -1, 0, 0, 1},
	    {"engines refuse", 4, 2, k, true, fam_stats, 5, 5, 0, 0, 1},
	    {"both, answer later", 4, 3, k, true, fam_stats, 0, -1, 1, 140, 1},
	    {"both, no family function", 4, 3, k, true, nullptr, 0, EPROTONOSUPPORT, 1, 140, 0},
	    {"unknown kind: zeroed", 4, 9, k, false, nullptr, 0, 0, 0, 0, 0},
	    {"route without statistics", 4, 1, plain, false, nullptr, 0, EPROTONOSUPPORT, 0, 0, 0},
	    {"missing route", 4, 1, none, false, nullptr, 0, ENOENT, 0, 0, 0},
	    {"other op", 2, 1, k, false, nullptr, 0, EOPNOTSUPP, 0, 0, 0},
	};
	for (auto &c : cases) {
		// The object exists just for the call in this round, so a case with typed false runs with
		// the this_re that was there before the test.
		board_typed *typed = c.typed ? new board_typed : nullptr;
		rt_table_register_stats(2, c.fn);
		fam_stats_result = c.fnresult;
		fam_stats_calls = 0;
		rt_stats_reply rec;
		// A fill of 0xee makes untouched fields visible: a zero found afterwards must have been
		// written by rt_getstats, which is what the "unknown kind" row relies on.
		memset(&rec, 0xee, sizeof(rec));
		rt *out = nullptr;
		int got = rt_getstats(nullptr, nullptr, t, c.op, c.kind, 16, c.key, 1, 0, 0, 0, &out, &rec);
		delete typed;
		EXPECT_EQ(got, c.want) << c.what;
		EXPECT_EQ(fam_stats_calls, c.calls) << c.what;
		// Only real errors leave here, and they must not hand out a route. A result of -1 goes on
		// to the checks: "both, answer later" already has the route and its 140 local bytes.
		if (got > 0) {
			EXPECT_EQ(out, nullptr) << c.what;
			continue;
		}
		EXPECT_EQ(out, counted) << c.what;
		EXPECT_EQ(rec.rsr_valid, c.valid) << c.what;
		EXPECT_EQ(rec.rsr_bytes, c.bytes) << c.what;
		// The two lookups made two packets, so a record holds either 140 bytes and 2 packets or
		// zero of both.
		EXPECT_EQ(rec.rsr_packets, c.bytes ? 2u : 0u) << c.what;
		EXPECT_EQ(rec.rsr_kind, c.valid ? 3 : 0) << c.what;
		// 77 appears exactly when fam_stats ran. In the other rows the field must have been
		// cleared from 0xee to 0.
		EXPECT_EQ(rec.rsr_reserved, c.calls ? 77u : 0u) << c.what;
	}
	// The registration names a family, not this table, so it is cleared explicitly and not left to
	// drop_table.
	rt_table_register_stats(2, nullptr);
	// Get-next from the front finds the counted route first.
	static const uint8_t zero[4] = {};
	rt_stats_reply rec;
	rt *out = nullptr;
	EXPECT_EQ(rt_getstats(nullptr, nullptr, t, 5, 1, 8, zero, 1, 0, 0, 0, &out, &rec), 0);
	EXPECT_EQ(out, counted);
	EXPECT_EQ(rt_request(nullptr, t, 3, &a, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(rt_request(nullptr, t, 3, &b, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(drop_table(t), 0);
}

// The first data byte decides the protocol: 0x45 gives 2, 0x60 gives 28, 0x81 gives 7, and 0x12
// gives 0 without an error. The remaining rows cover where that byte is looked for and which
// requests are refused.
TEST(RouteStats, LayerThreeProtocol)
{
	host_mbuf_boot();
	struct {
		std::vector<uint8_t> first, second;	// data of the first two buffers
		// A length of 2 is refused with EINVAL. Offset 1 in a chain holding one byte leaves
		// nothing to read, which is ENOBUFS, the same as a chain with no data.
		int off, len;
		int want, proto;
	} cases[] = {
	    {{0x45, 0}, {}, 0, 1, 0, 2},
	    {{0x60}, {}, 0, 1, 0, 28},
	    {{0x81, 1}, {}, 0, 1, 0, 7},
	    {{0x12}, {}, 0, 1, 0, 0},
	    {{}, {0x45}, 0, 1, 0, 2},	// an empty first buffer
	    {{0x45}, {}, 0, 2, EINVAL, -1},
	    {{}, {}, 0, 1, ENOBUFS, -1},
	    {{0x45}, {}, 1, 1, ENOBUFS, -1},
	};
	for (auto &c : cases) {
		mbuf *m = m_gethdr(M_NOWAIT, MT_DATA);
		mbuf *n = m_get(M_NOWAIT, MT_DATA);
		ASSERT_TRUE(m && n);
		if (!c.first.empty())
			memcpy(m->data, c.first.data(), c.first.size());
		m->len = int(c.first.size());
		if (!c.second.empty())
			memcpy(n->data, c.second.data(), c.second.size());
		n->len = int(c.second.size());
		// From here the second buffer belongs to the chain, so the single m_freem(m) releases
		// both. It is linked even when empty, so the chain has two buffers in each row.
		m->next = n;
		// Starting at -1 shows that a failed call leaves the caller's value alone, since 0 is a
		// valid result.
		int proto = -1;
		EXPECT_EQ(get_l3_proto(m, c.off, c.len, &proto), c.want);
		EXPECT_EQ(proto, c.proto);
		EXPECT_EQ(m->next, n) << "the chain stays as it was";
		EXPECT_EQ(m->len, int(c.first.size()));
		m_freem(m);
	}
}

// Two units of one device with IPv4 families in the default table.
struct rpf_fixture {
	ifd dev = {};
	ifl units[2] = {};
	iff fams[2] = {};
	// The device is attached before its units. The families only get a pointer to their unit here;
	// a test that needs them found by interface index or listed on the unit does that itself, and
	// undoes it before the fixture goes.
	rpf_fixture()
	{
		strcpy(dev.ifd_name, "rpf0");
		EXPECT_EQ(ifd_attach(&dev), 0);
		for (uint32_t u = 0; u < 2; u++) {
			units[u].ifl_unit = u;
			EXPECT_EQ(ifl_attach(&dev, &units[u], 0), 0);
			fams[u].iff_af = 2;
			fams[u].iff_ifl = &units[u];
		}
	}
	// Teardown runs in the reverse order of the constructor: units first, then the device they sit
	// on.
	~rpf_fixture()
	{
		for (auto &u : units)
			ifl_detach(&u);
		ifd_detach(&dev);
	}
};

TEST(RouteRpf, RoutesShareTheirInterfaceListNexthop)
{
	rpf_fixture x;
	// This is the shared default table, not one made for the test, so the routes added here have
	// to be deleted at the end.
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	static const uint8_t k1[4] = {10, 9, 1, 0}, k2[4] = {10, 9, 2, 0}, k3[4] = {10, 9, 3, 0};
	rt_req rq[3] = {stats_route(24, k1, 0), stats_route(24, k2, 0), stats_route(24, k3, 0)};
	// The first two routes share unit 0 and the third uses unit 1, which gives one pair that must
	// share a next hop and one route that must not.
	rq[0].ifindex = rq[1].ifindex = x.units[0].ifl_index;
	rq[2].ifindex = x.units[1].ifl_index;
	rt *r[3];
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(rt_request(nullptr, t, 1, &rq[i], nullptr, &r[i], 0, 0, nullptr), 0);
		r[i]->rt_ifindex = rq[i].ifindex;
		// The comparison i == 2 serves as the array index: 0 for the first two routes and 1 for
		// the third, matching the interfaces set above.
		rt_rpf_info_update(1, r[i], &x.fams[i == 2], 0);
		ASSERT_NE(r[i]->rt_rpfnh, nullptr) << i;
		EXPECT_EQ(r[i]->rt_rpfnh->rnh_type, RNH_IFLIST);
	}
	EXPECT_EQ(r[0]->rt_rpfnh, r[1]->rt_rpfnh) << "one list per interface";
	EXPECT_NE(r[0]->rt_rpfnh, r[2]->rt_rpfnh);
	rnh *shared = r[0]->rt_rpfnh;
	// One hold each for r[0] and r[1]; the routes are what keep the next hop alive.
	EXPECT_EQ(shared->rnh_refcnt, 2u);
	// The cast depends on the RNH_IFLIST type checked in the loop; for another kind of next hop
	// the list pointer would be read from unrelated memory.
	auto *inh = reinterpret_cast<iflt_nh *>(shared);
	ASSERT_NE(inh->iflnh_list, nullptr);
	EXPECT_EQ(inh->iflnh_list->ifle_count, 1);
	EXPECT_EQ(inh->iflnh_list->ifle_members[0], x.units[0].ifl_index);
	EXPECT_EQ(inh->iflnh_list->ifle_refcnt, 1u) << "only the next hop holds the list";
	// Copied out now because inh is gone once the routes drop their holds, while the index is
	// still needed to show that the lookup then finds nothing.
	uint16_t li = inh->iflnh_list->ifle_index;
	EXPECT_EQ(iflt_getnh(li), shared);
	rnh *found = nullptr;
	// Op 0 finds a list next hop by its next-hop index. Index 0 is EINVAL, and the index of an
	// existing next hop of another type, here the discard one, is EDESTADDRREQ.
	EXPECT_EQ(iflt_nhrequest(shared->rnh_index, 0, nullptr, &found, 0), 0);
	EXPECT_EQ(found, shared);
	EXPECT_EQ(iflt_nhrequest(0, 0, nullptr, &found, 0), EINVAL);
	EXPECT_EQ(iflt_nhrequest(t->rtb_nh_discard->rnh_index, 0, nullptr, &found, 0),
	    EDESTADDRREQ);
	EXPECT_EQ(iflt_nhrequest(0, 2, inh->iflnh_list, &found, 0), EINVAL);
	// An update of a route that has one makes nothing new.
	rt_rpf_info_update(1, r[0], &x.fams[0], 0);
	EXPECT_EQ(shared->rnh_refcnt, 2u);
	// Dropping: the last route's drop frees the next hop and its list.
	for (int i = 0; i < 3; i++) {
		// Op 3 gives back one hold. The drop for r[0] takes the shared count from 2 to 1, the one
		// for r[1] frees it, and r[2] releases the other next hop, so the tree ends up empty.
		rt_rpf_info_update_work(3, r[i], &x.fams[i == 2], 0, nullptr);
		EXPECT_EQ(r[i]->rt_rpfnh, nullptr);
	}
	EXPECT_EQ(iflt_getnh(li), nullptr);
	EXPECT_EQ(iflt[IFLT_NH].root, nullptr);
	for (auto &q : rq)
		EXPECT_EQ(rt_request(nullptr, t, 3, &q, nullptr, nullptr, 0, 0, nullptr), 0);
}

TEST(RouteRpf, ChecksOnTheFamilyGiveRoutesTheirInformation)
{
	rpf_fixture x;
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	iff &f = x.fams[0];
	// The flag and the table entry must be in place before rt_add, which receives only the
	// interface index li and has to get from there to the family.
	f.iff_flags = IFFF_RPF;
	ASSERT_EQ(itable32_insert(iftable[2], &f, x.units[0].ifl_index), 0);
	iff_add(&x.units[0], &f);
	uint32_t li = x.units[0].ifl_index;
	// A route added over the checking family has its information at once.
	static const uint8_t k[4] = {10, 8, 1, 0}, local[4] = {10, 8, 2, 1};
	rt *r = rt_add(t, 24, k, 0, RT_DAEMON, li, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(r, nullptr);
	ASSERT_NE(r->rt_rpfnh, nullptr);
	EXPECT_EQ(r->rt_rpfnh->rnh_type, RNH_IFLIST);
	// A family's local address route: switched on by a change, dropped by
	// switching off.
	rt *lr = rt_add(t, 32, local, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(lr, nullptr);
	EXPECT_EQ(lr->rt_rpfnh, nullptr) << "no interface, no information";
	lr->rt_ifindex = li;
	// A minimal local next hop whose link is the route. It completes the chain from family to
	// address to local next hop to route, along which iff_config_change reaches lr.
	rnh lnh = {};
	lnh.rnh_link = lr;
	static ifa addr;
	addr = {};
	addr.ifa_iff = &f;
	addr.ifa_local_nh = &lnh;
	f.iff_addrs = &addr;
	// The fourth argument carries the flags from before the change. With 0 there and IFFF_RPF now
	// in iff_flags, checking has just been switched on; the later call has them the other way
	// round.
	EXPECT_EQ(iff_config_change(&f, 2, &x.units[0], 0, 0), 0);
	ASSERT_NE(lr->rt_rpfnh, nullptr);
	EXPECT_EQ(lr->rt_rpfnh, r->rt_rpfnh) << "one list per interface";
	f.iff_flags = 0;
	EXPECT_EQ(iff_config_change(&f, 2, &x.units[0], uint32_t(IFFF_RPF), 0), 0);
	EXPECT_EQ(lr->rt_rpfnh, nullptr);
	EXPECT_NE(r->rt_rpfnh, nullptr) << "only the addresses' routes";
	// The address is unhooked before the stack objects it refers to go out of scope. Since
	// switching off did not touch r, its information is dropped by hand further down.
	f.iff_addrs = nullptr;
	rt_delete(t, lr);
	rt_rpf_info_update_work(3, r, &f, 0, nullptr);
	rt_delete(t, r);
	// The family lives inside x, so both references to it, on the unit and in iftable, have to be
	// removed before x is destroyed.
	iff_remove(&f);
	itable32_remove(iftable[2], li);
}

// The kernel's own change of a route's next hop makes a new route: it keeps
// the old one's reverse-path information, holding the list next hop itself,
// and a route without any gets none.
TEST(RouteRpf, AChangeOfNextHopKeepsTheInformation)
{
	rpf_fixture x;
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	iff &f = x.fams[0];
	f.iff_flags = IFFF_RPF;
	uint32_t li = x.units[0].ifl_index;
	ASSERT_EQ(itable32_insert(iftable[2], &f, li), 0);
	iff_add(&x.units[0], &f);
	struct {
		const char *what;
		uint32_t ifindex;	// over the checking family, or over none
		bool info;
	} cases[] = {
	    {"a route with reverse-path information", li, true},
	    {"a route without", 0, false},
	};
	static const uint8_t k[4] = {10, 8, 3, 0};
	for (auto &c : cases) {
		rt *r = rt_add(t, 24, k, 0, RT_DAEMON, c.ifindex, 0, t->rtb_nh_discard, nullptr);
		ASSERT_NE(r, nullptr) << c.what;
		ASSERT_EQ(r->rt_rpfnh != nullptr, c.info) << c.what;
		rnh *rpf = r->rt_rpfnh;
		// Counting from a saved value tests the change alone: refs before, refs + 1 while old and
		// new route both exist, and refs again after the old one is freed.
		uint32_t refs = rpf != nullptr ? rpf->rnh_refcnt : 0;
		// The returned route replaces r in the table, so changed is the one deleted later, while r
		// stays readable until rt_free.
		rt *changed = rt_change(t, r, t->rtb_nh_reject);
		ASSERT_NE(changed, nullptr) << c.what;
		EXPECT_EQ(changed->rt_nh, t->rtb_nh_reject) << c.what;
		EXPECT_EQ(changed->rt_rpfnh, rpf) << c.what;
		if (rpf != nullptr)
			EXPECT_EQ(rpf->rnh_refcnt, refs + 1) << c.what << ": the new route's own hold";
		rt_free(r);	// the caller releases the old route
		if (rpf != nullptr) {
			EXPECT_EQ(rpf->rnh_refcnt, refs) << c.what;
			EXPECT_EQ(rpf->rnh_type, RNH_IFLIST) << c.what << ": still the list next hop";
			rt_rpf_info_update_work(3, changed, &f, 0, nullptr);
		}
		rt_delete(t, changed);
	}
	EXPECT_EQ(iflt[IFLT_NH].root, nullptr) << "nothing left held";
	iff_remove(&f);
	itable32_remove(iftable[2], li);
}

TEST(DiscardRequests, MasterAndBackup)
{
	rtb *t = rt_table_find(2, 0);
	rnh *nh = nullptr;
	// On the master nothing of it exists.
	EXPECT_EQ(rnh_discard_request(1, 0, 2, 3, 900001, 0x2, nullptr, &nh, nullptr), EOPNOTSUPP);
	EXPECT_EQ(rnh_alloc_dead_nexthop(t, 900001, &nh), EINVAL);
	EXPECT_EQ(rnh_unicast_change(t->rtb_nh_discard, nullptr), EOPNOTSUPP);
	// From here to the end of the test the code acts as a backup, and the kind of add that was
	// refused above is accepted.
	as_backup b;
	// The rows depend on each other's result. Adder 3 brings the count to 1, its repeat is refused
	// without a further hold, adder 4 makes it 2, and the first delete takes it to 0 at once.
	struct {
		const char *what;
		int op;
		uint32_t adder;
		uint8_t flags;
		int want;
		uint32_t refs;	// of the dead next hop afterwards
	} cases[] = {
	    {"add without the replica flag", 1, 3, 0, EOPNOTSUPP, 0},
	    {"add", 1, 3, 0x2, 0, 1},
	    {"add again by the same adder", 1, 3, 0x2, EACCES, 1},
	    {"add by a second adder", 1, 4, 0x2, 0, 2},
	    {"change without the replica flag", 2, 3, 0, EOPNOTSUPP, 2},
	    {"change", 2, 3, 0x2, 0, 2},
	    // The backup follows the master's delete: the public dead next
	    // hop's adders all go, whichever client the request names.
	    {"delete by one that never added", 3, 5, 0, 0, 0},
	    {"delete again", 3, 3, 0, 0, 0},
	    {"other op", 6, 3, 0x2, EOPNOTSUPP, 0},
	};
	rnh *dead = nullptr;
	for (auto &c : cases) {
		rnh *res = nullptr;
		EXPECT_EQ(rnh_discard_request(c.op, 0, 2, c.adder, 900001, c.flags, dead, &res,
		    nullptr), c.want) << c.what;
		// The repeated add fails with EACCES but still returns the next hop, so only EOPNOTSUPP
		// rows are left out here.
		if (c.op == 1 && c.want != EOPNOTSUPP) {
			ASSERT_NE(res, nullptr) << c.what;
			dead = res;
			EXPECT_EQ(dead->rnh_index, 900001u);
			EXPECT_EQ(dead->rnh_type, RNH_DISCARD);
			EXPECT_EQ(dead->rnh_output, ifoutput_discard);
			EXPECT_EQ(dead->rnh_flags, 7);
		}
		// Nothing exists before the first successful add. After the deletes the next hop has no
		// holders but is still there, which is why its count can be read as 0.
		if (dead != nullptr) {
			EXPECT_EQ(dead->rnh_refcnt, c.refs) << c.what;
			EXPECT_EQ(count_nh_adders(dead), int(c.refs)) << c.what;
		}
	}
	rnh *again = nullptr;
	EXPECT_EQ(rnh_alloc_dead_nexthop(t, 900001, &again), 0);
	EXPECT_EQ(again, dead) << "the existing next hop of the index";
	EXPECT_EQ(rnh_alloc_dead_nexthop(t, 0, &again), EINVAL);
	EXPECT_EQ(rnh_discard_request(3, 0, 2, 4, 0, 0, dead, &again, nullptr), 0);
	// Unheld, it waits for the master's delete, which releases it.
	rnh_req del = {};
	del.rnh_req_op = 3;
	del.af = 2;
	del.type = RNH_DISCARD;
	del.index = 900001;
	del.reqflags = 0x4;
	del.adder = 6;
	EXPECT_EQ(rnh_request(&del, nullptr), 0);
	// The index no longer resolves, so dead and again must not be dereferenced after this.
	EXPECT_EQ(rnh_lookup(900001), nullptr);
}

int agg_calls, agg_op;
// Records the op it was given and returns 0, which the request passes on as its own result.
int
agg_hook(int op, uint32_t, uint32_t, uint32_t)
{
	agg_calls++;
	agg_op = op;
	return 0;
}

TEST(UnicastRequests, AggregateMembersOnTheBackup)
{
	as_backup b;
	// A non-null start value that is never dereferenced; finding null afterwards proves the
	// request wrote to it.
	rnh *res = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(rnh_unicast_request(nullptr, 1, 0, 2, 900101, 0, nullptr, nullptr, 0, 3, nullptr,
	    &res,
	    nullptr, 1, 55), EOPNOTSUPP) << "no forwarding-engine layer";
	EXPECT_EQ(res, nullptr);
	rnhagg_request_hook = agg_hook;
	EXPECT_EQ(rnh_unicast_request(nullptr, 1, 0, 2, 900101, 0, nullptr, nullptr, 0, 3, nullptr,
	    &res,
	    nullptr, 1, 55), 0);
	EXPECT_EQ(res, nullptr);
	EXPECT_EQ(rnh_lookup(900101), nullptr) << "no next hop made";
	EXPECT_EQ(rnh_unicast_request(nullptr, 3, 0, 2, 900101, 0, nullptr, nullptr, 0, 3, nullptr,
	    &res,
	    nullptr, 1, 55), 0);
	EXPECT_EQ(agg_calls, 2);
	EXPECT_EQ(agg_op, 3);
	// The hook is global, so leaving it set would carry over into other tests.
	rnhagg_request_hook = nullptr;
}

// A list of four members over families of the given MTUs (0: no family).
struct mtu_list {
	iff fams[4] = {};
	rnh members[4] = {};
	// A list header with room for four members behind it. A plain byte array has no alignment of
	// its own, hence alignas. Since l points into this storage, a copied mtu_list would refer to
	// the original's bytes.
	alignas(rnhlist) uint8_t store[sizeof(rnhlist) + 4 * sizeof(rnhlist_member)] = {};
	rnhlist *l = reinterpret_cast<rnhlist *>(store);
	mtu_list(std::vector<uint32_t> mtus, std::vector<uint16_t> weights)
	{
		l->base.rnh_type = RNH_UNILIST;
		l->base.rnh_minmtu_fn = rnhlist_get_minmtu_rnh;	// as rnhlist_request sets it
		l->rl_count = 4;
		for (int i = 0; i < 4; i++) {
			fams[i].iff_mtu = mtus[i];
			members[i].rnh_type = RNH_UNICAST;
			members[i].rnh_iff = mtus[i] ? &fams[i] : nullptr;
			l->rl_members[i].nh = &members[i];
			l->rl_members[i].weight = weights[i];
		}
	}
};

rnh *mtu_redirect_target;
rnh *
mtu_redirect(rnh *)
{
	return mtu_redirect_target;
}

TEST(UnicastLists, SmallestMtuMember)
{
	struct {
		const char *what;
		std::vector<uint32_t> mtus;
		std::vector<uint16_t> weights;
		int want;	// member index, -1 the list itself
	} cases[] = {
	    {"all active", {1500, 9000, 1400, 4470}, {0, 0, 0, 0}, 2},
	    {"first of equal ones", {1500, 1500, 9000, 1500}, {0, 0, 0, 0}, 0},
	    {"standby members do not count", {1500, 9000, 1400, 4470}, {1, 1, 2, 1}, 0},
	    {"members without a family are skipped", {0, 9000, 0, 4470}, {0, 0, 0, 0}, 3},
	    {"none qualifies", {0, 0, 0, 0}, {0, 0, 0, 0}, -1},
	};
	// The weights decide before the MTUs do: with {1, 1, 2, 1} the 1400 of member 2 is left out,
	// and 1500 at index 0 is the smallest of the rest.
	for (auto &c : cases) {
		mtu_list x(c.mtus, c.weights);
		rnh *want = c.want < 0 ? &x.l->base : &x.members[c.want];
		EXPECT_EQ(rnhlist_get_minmtu_rnh(&x.l->base), want) << c.what;
	}
	// A member resolves through its own routine first.
	mtu_list x({1500, 9000, 1400, 4470}, {0, 0, 0, 0});
	iff small = {};
	small.iff_mtu = 576;
	rnh inner = {};
	inner.rnh_iff = &small;
	mtu_redirect_target = &inner;
	// Member 1 has 9000 of its own and would lose to 1400. Through its routine it stands for inner
	// with 576, so it wins, and the result is inner and not the member.
	x.members[1].rnh_minmtu_fn = mtu_redirect;
	EXPECT_EQ(rnhlist_get_minmtu_rnh(&x.l->base), &inner);
	mtu_redirect_target = nullptr;
	EXPECT_EQ(rnhlist_get_minmtu_rnh(&x.l->base), &x.members[2]) << "no result: skipped";
	EXPECT_EQ(rnhlist_get_minmtu_rnh(&x.members[0]), &x.members[0]) << "not a list";
	// Without a routine the next hop is its own answer; with one, the routine's result is returned
	// as it is, even null.
	EXPECT_EQ(rt_get_minmtu_nexthop(nullptr, &x.members[0]), &x.members[0]);
	EXPECT_EQ(rt_get_minmtu_nexthop(nullptr, &x.members[1]), nullptr) << "the routine's answer";
	EXPECT_EQ(rt_get_minmtu_nexthop(nullptr, &x.l->base), &x.members[2]);
}

} // namespace
} // namespace nettest

namespace nettest {
namespace {

// VPLS tables answer for routes without a statistics block: such a route
// has counted nothing, and what lies past its key is another record. (The
// table stands in for a VPLS table by its family.)
TEST(RouteStats, VplsRoutesWithoutStatisticsReportZero)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "vplsstats");
	ASSERT_NE(t, nullptr);
	constexpr int N = 8;
	rt *routes[N];
	for (int i = 0; i < N; i++) {
		const uint8_t key[4] = {10, 9, 0, uint8_t(i)};
		routes[i] = rt_add(t, 32, key, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
		ASSERT_NE(routes[i], nullptr) << i;
	}
	for (int i = 0; i < N; i++) {
		rt_stats_reply rec;
		memset(&rec, 0xee, sizeof(rec));
		rt *out = nullptr;
		// The family is changed only around the call, so adding and deleting use the table's real
		// one. It is put back before the ASSERT, which would otherwise leave the test with the
		// wrong family still set.
		t->rtb_af = AF_VPLS;
		int e = rt_getstats(nullptr, nullptr, t, 4, 1, 32, routes[i]->rt_key, RT_DAEMON, 0, 0, 0,
		    &out, &rec);
		t->rtb_af = 2;
		ASSERT_EQ(e, 0) << i;
		EXPECT_EQ(out, routes[i]);
		// The answer counts as valid with zero totals, whereas the same request on a family 2
		// table gives EPROTONOSUPPORT for a route without statistics.
		EXPECT_EQ(rec.rsr_valid, 1) << i;
		EXPECT_EQ(rec.rsr_bytes, 0u) << i;
		EXPECT_EQ(rec.rsr_packets, 0u) << i;
	}
	for (rt *r : routes)
		rt_delete(t, r);
	EXPECT_EQ(drop_table(t), 0);
}

} // namespace
} // namespace nettest
