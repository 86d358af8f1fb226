// Indexed, indirect and sample next hops through the request dispatcher:
// result, error number, the state after and the publications queued, and
// references across create, derive and delete sequences (no leak, no
// early free: the program also runs under ASan).

#include <algorithm>

#include "net_fixture.h"
#include "net/rnh/rnh_kinds.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "nh_requests.h"
#include "sys/endian.h"

namespace nettest {
namespace {

// The members fixture creates and deletes under this number, and kind_req and service_req put it
// in their requests. indr_req leaves the adder at 0.
constexpr uint32_t ADDER = 9;

// Unicast members held by an adder, released again at the end.
struct members {
	// Each entry starts with a count of 1, the adder's own. The reference tables below are read
	// against that baseline: 2 means one more holder.
	std::vector<rnh *> nh;
	explicit members(int n)
	{
		for (int i = 0; i < n; i++) {
			rnh *m = nullptr;
			EXPECT_EQ(nhtest::add_unicast(ADDER, &m), 0);
			nh.push_back(m);
		}
	}
	~members()
	{
		// By now whatever a test built over the members must be gone. The count is checked before
		// the delete, because the delete gives up the adder's reference and m must not be read
		// after it.
		for (rnh *m : nh) {
			EXPECT_EQ(m->rnh_refcnt, 1u) << "member " << m->rnh_index << " still held";
			EXPECT_EQ(rnh_dc_delete_processing(ADDER, m), 0);
		}
	}
	rnh *operator[](int i) const { return nh[size_t(i)]; }
	// A snapshot in creation order, so a whole set of counts can be compared with one literal
	// vector.
	std::vector<uint32_t> refs() const
	{
		std::vector<uint32_t> v;
		for (rnh *m : nh)
			v.push_back(m->rnh_refcnt);
		return v;
	}
};

// Indexed request entries: (slot, member index, type, list index).
struct idx_ent {
	uint32_t slot;
	uint32_t member;
	uint8_t type = 0;
	uint32_t list = 0;
	uint16_t word24 = 0;
	// The length the entry states and the room it gets. A row sets it only to offer a length the
	// request must refuse.
	uint16_t len = RNHIDXD_ENTRY_LEN;
};

std::vector<uint8_t>
idx_entries(const std::vector<idx_ent> &es)
{
	std::vector<uint8_t> b;
	for (auto &e : es) {
		size_t at = b.size();
		// Entries start on 4-byte boundaries: a length of 112 takes 112 bytes, 113 would take 116.
		// The new bytes are zero, so fields not written below go out as zero.
		b.resize(at + ((e.len + 3) & ~3u));
		// Taken after the resize, which may have moved the buffer.
		uint8_t *p = b.data() + at;
		host16_put(p, e.len);
		p[2] = e.type;
		host32_put(p + 8, e.member);
		host32_put(p + 16, e.list);
		host32_put(p + 20, e.slot);
		host16_put(p + 24, e.word24);
	}
	return b;
}

rnh_req
kind_req(uint32_t op, uint8_t type, const std::vector<uint8_t> &list, rnh **res)
{
	rnh_req rq = {};
	rq.rnh_req_op = op;
	rq.af = 2;
	rq.type = type;
	// The request only borrows the vector's bytes, so the list has to stay alive and unchanged
	// until rnh_request returns.
	rq.list = list.data();
	rq.listlen = uint16_t(list.size());
	// A sample's members go out labelled as a unicast list; other types label the list with their
	// own type.
	rq.listkind = type == RNH_SAMPLE ? RNH_UNILIST : type;
	rq.adder = ADDER;
	rq.result = res;
	return rq;
}

// Frees an unreferenced shared next hop the way its last holder would.
void
let_go(rnh *nh)
{
	// The count goes from 0 to 1 and back to 0. The reference has to come first, since rnh_unref
	// takes one away, and reaching 0 is what frees the next hop and gives back its members'
	// references.
	rnh_ref(nh);
	rnh_unref(nh);
}

TEST(IndexedNextHops, RequestTable)
{
	members m(5);
	uint32_t a = m[0]->rnh_index, b = m[1]->rnh_index, c = m[2]->rnh_index,
	    d = m[3]->rnh_index, e = m[4]->rnh_index;
	constexpr uint32_t DEF = RNHIDXD_DEFAULT_SLOT;
	struct {
		const char *what;
		// Slots the board has, put into rnhidxd_board_slots before the request. The same list can
		// pass or fail by it: slot 7 is good on 8 slots, while slot 4 is refused on 4.
		int board;
		std::vector<idx_ent> ents;
		int want;
		std::vector<uint32_t> refs_after;	// the members' while it lives
	} cases[] = {
	    {"four slots on a 4-slot board", 4, {{0, a}, {1, b}, {2, c}, {3, d}}, 0,
		{2, 2, 2, 2, 1}},
	    {"three slots, no default", 4, {{0, a}, {1, b}, {2, c}}, EINVAL, {1, 1, 1, 1, 1}},
	    {"two slots and a default", 4, {{0, a}, {1, b}, {DEF, e}}, 0, {2, 2, 1, 1, 2}},
	    {"slot equal to the board's count", 4, {{0, a}, {1, b}, {2, c}, {4, d}}, EINVAL,
		{1, 1, 1, 1, 1}},
	    {"four slots and a default", 4, {{0, a}, {1, b}, {2, c}, {3, d}, {DEF, e}}, E2BIG,
		{1, 1, 1, 1, 1}},
	    {"a default alone", 4, {{DEF, a}}, EINVAL, {1, 1, 1, 1, 1}},
	    {"non-zero word at 24", 4, {{0, a, 0, 0, 1}, {DEF, b}}, EINVAL, {1, 1, 1, 1, 1}},
	    {"member type 5", 4, {{0, a, 5}, {DEF, b}}, EINVAL, {1, 1, 1, 1, 1}},
	    {"short entry", 4, {{0, a, 0, 0, 0, 112}, {DEF, b}}, EINVAL, {1, 1, 1, 1, 1}},
	    {"missing member", 4, {{0, a}, {DEF, 999999}}, ENOENT, {1, 1, 1, 1, 1}},
	    {"five slots on an 8-slot board", 8, {{0, a}, {1, b}, {2, c}, {7, d}, {DEF, e}}, 0,
		{2, 2, 2, 2, 2}},
	    {"slot 8 on an 8-slot board", 8, {{0, a}, {8, b}, {DEF, e}}, EINVAL,
		{1, 1, 1, 1, 1}},
	};
	for (auto &cs : cases) {
		rnhidxd_board_slots = cs.board;
		auto list = idx_entries(cs.ents);
		rnh *ix = nullptr;
		// Made anew for each row and before the request, so that take() returns this row's
		// publications alone.
		recorder rec;
		rnh_req rq = kind_req(1, RNH_INDEXED, list, &ix);
		EXPECT_EQ(rnh_request(&rq, nullptr), cs.want) << cs.what;
		// A refused request must also give back what it took on the way. In the "missing member"
		// row the first member is good and the second is not, and the first still has to end at 1.
		EXPECT_EQ(m.refs(), cs.refs_after) << cs.what;
		auto ev = rec.take();
		if (cs.want != 0) {
			EXPECT_TRUE(ev.empty()) << cs.what;
			// A refused row has no next hop, and the checks below would go through a null pointer.
			continue;
		}
		ASSERT_NE(ix, nullptr) << cs.what;
		// Attached, then taken by its adder.
		EXPECT_EQ(ev, (std::vector<std::string>{"nh 1 4", "nh 2 4"})) << cs.what;
		EXPECT_EQ(ix->rnh_type, RNH_INDEXED);
		EXPECT_EQ(rnh_lookup(ix->rnh_index), ix);
		auto *rec_ix = reinterpret_cast<rnhidxd *>(ix);
		// The default entry counts as a member too: two slots and a default make 3.
		EXPECT_EQ(rec_ix->ix_count, cs.ents.size()) << cs.what;
		// The first entry's member is expected, not the default slot's. For two slots and a
		// default that is a, although e sits in the default slot.
		EXPECT_EQ(rtnhidxd_get_default_fwd_nh(nullptr, ix), rnh_lookup(cs.ents[0].member));
		// Kept aside because the delete frees ix, and the lookup after it still needs the number.
		uint32_t idx = ix->rnh_index;
		rnh_req del = kind_req(3, RNH_INDEXED, {}, nullptr);
		// A delete names its next hop by index alone; the list is empty.
		del.index = idx;
		EXPECT_EQ(rnh_request(&del, nullptr), 0) << cs.what;
		EXPECT_EQ(rnh_lookup(idx), nullptr) << cs.what;
		EXPECT_EQ(m.refs(), (std::vector<uint32_t>{1, 1, 1, 1, 1})) << cs.what;
	}
	rnhidxd_board_slots = 4;
	rnh *out;
	auto list = idx_entries({{0, a}, {DEF, b}});
	// Called directly, past the dispatcher. The list is a good one for 4 slots, so the two errors
	// come from the missing table here and from the wrong type in the next call.
	EXPECT_EQ(rnhidxd_request(nullptr, RNH_INDEXED, int(list.size()), list.data(), 0, 2, &out),
	    ENOPROTOOPT);
	EXPECT_EQ(rnhidxd_request(rt_table_find(2, 0), RNH_UNILIST, int(list.size()), list.data(),
	    0, 2, &out), EINVAL);
}

// A walk over a next hop of members finds the family they send in; a
// next hop without a family, or none below it, leaves what was found.
TEST(IndexedNextHops, WalkFindsTheMembersFamily)
{
	members m(2);
	ASSERT_NE(m[0]->rnh_iff, nullptr);
	const uint8_t af = m[0]->rnh_iff->iff_af;
	// The result below starts at 0, so a family of 0 would let the walk pass without having found
	// anything.
	ASSERT_NE(af, 0);
	rnhidxd_board_slots = 4;
	auto list = idx_entries({{0, m[0]->rnh_index}, {RNHIDXD_DEFAULT_SLOT, m[1]->rnh_index}});
	rnh *ix = nullptr;
	rnh_req rq = kind_req(1, RNH_INDEXED, list, &ix);
	ASSERT_EQ(rnh_request(&rq, nullptr), 0);
	ASSERT_NE(ix, nullptr);
	// Only unicast next hops answer: the family comes from the members.
	rnh_af_info info = {};
	EXPECT_EQ(rnh_traverse(ix, &info, rnh_get_af), 0);
	EXPECT_EQ(info.af, af);
	// A unicast next hop without a family says nothing.
	rnh bare = {};
	// All other fields are zero, so rnh_iff is null. The record lives on the stack, is in no index
	// space and needs no release.
	bare.rnh_type = RNH_UNICAST;
	// Cleared again, or the family found by the walk above would still be there and hide what this
	// call does.
	info = {};
	EXPECT_EQ(rnh_get_af(&bare, &info), 0);
	EXPECT_EQ(info.af, 0);
	rnh_req del = kind_req(3, RNH_INDEXED, {}, nullptr);
	del.index = ix->rnh_index;
	EXPECT_EQ(rnh_request(&del, nullptr), 0);
}

TEST(IndexedNextHops, SharedMappingAndSlotLists)
{
	members m(4);
	rtb *t = rt_table_find(2, 0);
	uint32_t a = m[0]->rnh_index, b = m[1]->rnh_index, c = m[2]->rnh_index;
	auto list = idx_entries({{0, a}, {1, b}, {RNHIDXD_DEFAULT_SLOT, c}});
	rnh *x1, *x2;
	// A direct call leaves the result without a holder, unlike an add through rnh_request, which
	// its adder keeps. That is why this test ends with let_go and not with delete requests.
	ASSERT_EQ(rnhidxd_request(t, RNH_INDEXED, int(list.size()), list.data(), 0, 2, &x1), 0);
	ASSERT_EQ(rnhidxd_request(t, RNH_INDEXED, int(list.size()), list.data(), 0, 2, &x2), 0);
	EXPECT_EQ(x1, x2);
	// The second request found the first one's next hop and kept no references of its own: each
	// used member is at 2, not 3.
	EXPECT_EQ(m.refs(), (std::vector<uint32_t>{2, 2, 2, 1}));
	// Two entries in slot 1: that slot's member is a unicast list of both.
	auto two = idx_entries({{0, a}, {1, b}, {1, m[3]->rnh_index}, {RNHIDXD_DEFAULT_SLOT, c}});
	rnh *x3;
	ASSERT_EQ(rnhidxd_request(t, RNH_INDEXED, int(two.size()), two.data(), 0, 2, &x3), 0);
	EXPECT_NE(x3, x1);
	auto *r3 = reinterpret_cast<rnhidxd *>(x3);
	// Four entries give three members, because the two for slot 1 are folded into one list.
	ASSERT_EQ(r3->ix_count, 3);
	// ix_slots and ix_members run in parallel: position i holds the slot number and the member
	// that serves it.
	EXPECT_EQ(r3->ix_slots[1], 1u);
	rnh *slot_list = r3->ix_members[1];
	EXPECT_EQ(slot_list->rnh_type, RNH_UNILIST);
	// Held by x3 alone, so it must go when x3 goes.
	EXPECT_EQ(slot_list->rnh_refcnt, 1u);
	EXPECT_EQ(r3->ix_slots[2], uint32_t(RNHIDXD_MAXSLOTS));	// the default sorts last
	// The first member forwards by default; output picks a member.
	EXPECT_EQ(rtnhidxd_get_default_fwd_nh(nullptr, x3), m[0]);
	let_go(x1);
	let_go(x3);	// the list goes with it, then its members' references
	// m[3] was reachable only through the slot's list, so its return to 1 shows that the list was
	// freed as well.
	EXPECT_EQ(m.refs(), (std::vector<uint32_t>{1, 1, 1, 1}));
}

// Indirect next hops.

rnh_req
indr_req(uint32_t op, uint32_t index, uint8_t fwdtype, const std::vector<uint8_t> &list,
    rnh **res)
{
	rnh_req rq = {};
	rq.rnh_req_op = op;
	rq.af = 2;
	rq.type = RNH_INDIRECT;
	// An add passes 0 and learns the index through the result; change and delete name an existing
	// next hop here.
	rq.index = index;
	rq.ifindex = 1;
	rq.fwdtype = fwdtype;
	rq.list = list.data();
	rq.listlen = uint16_t(list.size());
	// The list is labelled with the forwarding type, so a bad fwdtype is a bad list kind too.
	rq.listkind = fwdtype;
	rq.result = res;
	return rq;
}

std::vector<uint8_t>
list_entries(const std::vector<uint32_t> &idx)
{
	// Entries have a fixed size and start as zeros; only the length and the member's index are
	// filled in. With 100-byte entries, two members take 200 bytes and the second index lies at
	// 108.
	std::vector<uint8_t> b(idx.size() * RNHLIST_ENTRY_LEN);
	for (size_t i = 0; i < idx.size(); i++) {
		uint8_t *p = b.data() + i * RNHLIST_ENTRY_LEN;
		host16_put(p, RNHLIST_ENTRY_LEN);
		host32_put(p + 8, idx[i]);
	}
	return b;
}

// Holds delayed unreferences until the test lets the clients pass.
struct delayed {
	// Static because the hook is a plain function that gets no pointer to the object. The second
	// of each pair carries a reference still to be dropped; the first is only noted.
	static std::vector<std::pair<rnh *, rnh *>> held;
	static void hold(rnh *holder, rnh *old) { held.push_back({holder, old}); }
	rnh_report_hooks hooks = {nullptr, nullptr, nullptr, nullptr, hold};
	// rnh_reports points into this object from here on, so the object must stay in place until its
	// destructor clears the pointer.
	delayed() { rnh_reports = &hooks; }
	~delayed()
	{
		pass_all();
		rnh_reports = nullptr;
	}
	static void pass_all()
	{
		// Copied and cleared before the walk, so that a hold reached from inside rnh_unref would
		// add to the emptied vector and not to the one being walked.
		auto h = held;
		held.clear();
		for (auto &p : h)
			rnh_unref(p.second);
	}
};
std::vector<std::pair<rnh *, rnh *>> delayed::held;

TEST(IndirectNextHops, ChangeLoopDeleteAndDelayedRelease)
{
	members m(3);
	// Declared after the members on purpose: it is destroyed first and drops the held references
	// before the members check that their counts are back at 1.
	delayed d;
	rnh *ind = nullptr;
	auto l01 = list_entries({m[0]->rnh_index, m[1]->rnh_index});
	rnh_req add = indr_req(1, 0, RNH_UNILIST, l01, &ind);
	ASSERT_EQ(rnh_request(&add, nullptr), 0);
	ASSERT_NE(ind, nullptr);
	auto *ri = reinterpret_cast<rnhindr *>(ind);
	rnh *list = ri->ind_fwd;
	ASSERT_EQ(list->rnh_type, RNH_UNILIST);
	// The indirect next hop is the list's only holder, so replacing the list leaves exactly one
	// reference to release.
	EXPECT_EQ(list->rnh_refcnt, 1u);
	EXPECT_EQ(ind->rnh_refcnt, 1u);	// the daemon's
	EXPECT_GE(ind->rnh_index, nhid_get_extended_base());
	// The index outlives the next hop and is used at the end to show that it is gone.
	uint32_t idx = ind->rnh_index;
	// A route through it forwards through whatever it points at.
	rtb *t = rt_table_find(2, 0);
	static const uint8_t k[4] = {203, 0, 113, 0};
	rt_req rr = {};
	rr.plen = 24;
	rr.prefix = k;
	rr.type = 1;
	rr.nhtype = RNH_INDIRECT;
	rr.nhindex = idx;
	rt *r;
	ASSERT_EQ(rt_request(nullptr, t, 1, &rr, nullptr, &r, 0, 0, nullptr), 0);
	EXPECT_EQ(r->rt_nh, ind);
	// One reference is the daemon's, the other the route's.
	EXPECT_EQ(ind->rnh_refcnt, 2u);

	// A named vector, like l01, because the requests in the table below keep only a pointer to its
	// bytes.
	auto with_missing = list_entries({m[0]->rnh_index, 999999});
	struct {
		const char *what;
		rnh_req rq;
		int want;
	} cases[] = {
	    {"unknown forwarding type", indr_req(2, idx, 17, {}, nullptr), EINVAL},
	    {"family 0", [&] { auto q = indr_req(2, idx, RNH_UNILIST, l01, nullptr); q.af = 0;
		return q; }(), EINVAL},
	    {"missing list member", indr_req(2, idx, RNH_UNILIST, with_missing, nullptr), ENOENT},
	};
	for (auto &c : cases) {
		rnh *res = nullptr;
		// The table's requests were built without a result pointer; each gets one here.
		c.rq.result = &res;
		EXPECT_EQ(rnh_request(&c.rq, nullptr), c.want) << c.what;
		// A failed change must leave the old list in place, as the route already forwards through
		// it.
		EXPECT_EQ(ri->ind_fwd, list) << c.what;
	}
	// A list with the indirect next hop itself in it would loop.
	auto loop = list_entries({idx, m[2]->rnh_index});
	rnh *res;
	rnh_req chg = indr_req(2, idx, RNH_UNILIST, loop, &res);
	EXPECT_EQ(rnh_request(&chg, nullptr), EINVAL);
	EXPECT_EQ(ri->ind_fwd, list);
	EXPECT_EQ(ind->rnh_refcnt, 2u) << "the refused list left a reference behind";
	// Swapped: the route follows at once; the old list waits for the clients.
	recorder rec;
	// rnh_reports takes one table at a time, so this one joins the recorder's next-hop hook with
	// the delayed hold. Both are needed: the publications are compared below and the old list must
	// stay held.
	rnh_report_hooks with_delay = {recorder::nh, nullptr, nullptr, nullptr, delayed::hold};
	rnh_reports = &with_delay;
	auto l12 = list_entries({m[1]->rnh_index, m[2]->rnh_index});
	chg = indr_req(2, idx, RNH_UNILIST, l12, &res);
	ASSERT_EQ(rnh_request(&chg, nullptr), 0);
	rnh *list2 = ri->ind_fwd;
	EXPECT_NE(list2, list);
	int depth = 0;
	EXPECT_EQ(rnhindr_get_minmtu_rnh(r->rt_nh, &depth), rnhlist_get_minmtu_rnh(list2))
	    << "the list answers for its members";
	ASSERT_EQ(delayed::held.size(), 1u);
	EXPECT_EQ(delayed::held[0].second, list);
	EXPECT_EQ(list->rnh_refcnt, 1u) << "released before the clients passed the change";
	// Both lists are alive here. m[1] is in each of them, so it has 1 for the adder and 2 for the
	// lists; m[0] and m[2] are in one list each.
	EXPECT_EQ(m.refs(), (std::vector<uint32_t>{2, 3, 2}));
	EXPECT_EQ(rec.take(), (std::vector<std::string>{"nh 1 3", "nh 2 5"}));
	delayed::pass_all();
	// With the old list freed, m[0] has only its adder left, and the other two are held by the new
	// list.
	EXPECT_EQ(m.refs(), (std::vector<uint32_t>{1, 2, 2}));
	// Deleted by the daemon, kept by the route; a second delete is refused.
	rnh_req del = indr_req(3, idx, 0, {}, nullptr);
	// The delete takes the daemon's reference away, from 2 to 1. The route keeps the next hop in
	// the index space, marked as pending.
	EXPECT_EQ(rnh_request(&del, nullptr), 0);
	EXPECT_EQ(rnh_lookup(idx), ind);
	EXPECT_TRUE(ind->rnh_kflags & RNHKF_DELETE_PENDING);
	// The lookup still finds the index, but a pending next hop counts as absent for requests.
	// Otherwise a second delete would take the route's reference.
	EXPECT_EQ(rnh_request(&del, nullptr), ENOENT);
	chg = indr_req(2, idx, RNH_UNILIST, l01, &res);
	EXPECT_EQ(rnh_request(&chg, nullptr), ENOENT);
	// Same prefix and length, but no next-hop type: the delete finds the route by its key.
	rt_req rd = rr;
	rd.nhtype = 0;
	EXPECT_EQ(rt_request(nullptr, t, 3, &rd, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(rnh_lookup(idx), nullptr);
	// Put back before with_delay goes out of scope, since the pointer would otherwise outlive that
	// local table.
	rnh_reports = &d.hooks;
	// The route's reference was the last. The new list went with the indirect next hop at once and
	// not through hold, as no further pass_all was needed.
	EXPECT_EQ(m.refs(), (std::vector<uint32_t>{1, 1, 1}));
}

TEST(IndirectNextHops, SmallestMtuStopsAtTheFifthLevel)
{
	members m(1);
	auto l = list_entries({m[0]->rnh_index, m[0]->rnh_index});
	std::vector<rnh *> chain;
	for (int i = 0; i < 6; i++) {
		rnh *ind = nullptr;
		rnh_req add = indr_req(1, 0, RNH_UNILIST, l, &ind);
		ASSERT_EQ(rnh_request(&add, nullptr), 0);
		// From the second on, each next hop is turned from its list to the previous one.
		// rnhindr_set_fwdnh hands back the old target along with the reference ind had on it,
		// which the caller has to drop.
		if (!chain.empty())
			rnh_unref(rnhindr_set_fwdnh(ind, chain.back()));
		chain.push_back(ind);
	}
	rnh *list = reinterpret_cast<rnhindr *>(chain[0])->ind_fwd;
	// A running counter that the call raises, so it is set to 0 again before the next measured
	// walk.
	int depth = 0;
	// chain[5] -> ... -> chain[0] -> list: four levels reach the list, five
	// end at the fifth.
	EXPECT_EQ(rnhindr_get_minmtu_rnh(chain[3], &depth), rnhlist_get_minmtu_rnh(list));
	depth = 0;
	// Four steps down from chain[4] is chain[0], and there the walk ends with depth 5, without
	// going on to the list. From chain[5] the same four steps end at chain[1].
	EXPECT_EQ(rnhindr_get_minmtu_rnh(chain[4], &depth), chain[0]);
	EXPECT_EQ(depth, 5);
	depth = 0;
	EXPECT_EQ(rnhindr_get_minmtu_rnh(chain[5], &depth), chain[1]);
	// Anything but an indirect next hop is its own answer, so the depth left by the call before
	// does not matter.
	EXPECT_EQ(rnhindr_get_minmtu_rnh(m[0], &depth), m[0]);
	// From the top down, because each level is held by the one above it. Once chain[i + 1] is
	// freed, chain[i] has only the daemon's reference, and its delete frees it at once instead of
	// leaving it pending.
	for (int i = 5; i >= 0; i--) {
		uint32_t idx = chain[size_t(i)]->rnh_index;
		rnh_req del = indr_req(3, idx, 0, {}, nullptr);
		EXPECT_EQ(rnh_request(&del, nullptr), 0);
		EXPECT_EQ(rnh_lookup(idx), nullptr) << "level " << i;
	}
}

// Sample next hops.

std::vector<uint8_t>
sample_entries(const std::vector<uint32_t> &idx)
{
	// Same layout as list_entries with a shorter entry: at 96 bytes each, the second member's
	// index lies at 104.
	std::vector<uint8_t> b(idx.size() * RNH_SAMPLE_ENTRY_LEN);
	for (size_t i = 0; i < idx.size(); i++) {
		uint8_t *p = b.data() + i * RNH_SAMPLE_ENTRY_LEN;
		host16_put(p, RNH_SAMPLE_ENTRY_LEN);
		host32_put(p + 8, idx[i]);
	}
	return b;
}

// Global because rnh_output is a plain function pointer. The buffers are already freed when a test
// looks here, so the pointers may be compared but not followed.
std::vector<mbuf *> outputs;
int
count_output(rnh *, mbuf *m, int)
{
	outputs.push_back(static_cast<mbuf *>(m));
	// The output function owns the packet it is given. Freeing it here is what lets the buffer
	// count come out even afterwards.
	m_freem(static_cast<mbuf *>(m));
	return 0;
}

TEST(SampleNextHops, RequestsOutputAndName)
{
	// Seventeen for the row that asks for too many; the successful requests use the first three.
	members m(17);
	std::vector<uint32_t> ids;
	for (rnh *x : m.nh)
		ids.push_back(x->rnh_index);
	// Has no terminating zero: the length comes from name_words, in units of 4 bytes. 32 words are
	// 128 bytes and fit, 33 are 132 and are refused, and both lie within these 200.
	char name[200];
	memset(name, 'n', sizeof(name));
	auto req = [&](uint32_t op, std::vector<uint32_t> which, uint8_t words, rnh **res) {
		// Static so that the bytes outlive the lambda, which returns a request pointing at them.
		// Each call overwrites them, so a request has to be sent before the next one is built.
		static std::vector<uint8_t> buf;
		buf = sample_entries(which);
		rnh_req rq = kind_req(op, RNH_SAMPLE, buf, res);
		rq.name_words = words;
		rq.name = name;
		return rq;
	};
	std::vector<uint32_t> ones(17, 1);
	// The members' device (.local.) is of type 0, which carries no sampled
	// traffic; as a device of type 1 it does.
	ifd *dev = m[0]->rnh_iff->iff_ifl->ifl_ifd;
	uint16_t devtype = dev->ifd_type;
	ASSERT_EQ(devtype, 0);
	rnh *none = nullptr;
	// The same two members would make a good request on a fitting device, so the refusal comes
	// from the device type alone.
	rnh_req refused = req(1, {ids[0], ids[1]}, 0, &none);
	EXPECT_EQ(rnh_request(&refused, nullptr), EINVAL);
	EXPECT_EQ(m.refs(), ones);
	dev->ifd_type = 1;
	struct {
		const char *what;
		uint32_t op;
		std::vector<uint32_t> which;
		uint8_t words;
		int want;
	} cases[] = {
	    {"one member", 1, {ids[0]}, 0, EINVAL},
	    {"seventeen members", 1, ids, 0, E2BIG},
	    {"a member twice", 1, {ids[0], ids[1], ids[0]}, 0, EINVAL},
	    {"a missing member", 1, {ids[0], 999999}, 0, ENOENT},
	    {"a name longer than its area", 1, {ids[0], ids[1]}, 33, EINVAL},
	    {"get of members without one", 4, {ids[0], ids[1]}, 0, ENOENT},
	    {"delete", 3, {ids[0], ids[1]}, 0, ENOENT},
	};
	for (auto &c : cases) {
		rnh *res = nullptr;
		rnh_req rq = req(c.op, c.which, c.words, &res);
		EXPECT_EQ(rnh_request(&rq, nullptr), c.want) << c.what;
		// The result stays null on a refusal, so a caller cannot take a stale pointer for a next
		// hop.
		EXPECT_EQ(res, nullptr) << c.what;
		EXPECT_EQ(m.refs(), ones) << c.what;
	}
	rnh *s = nullptr, *again = nullptr, *got = nullptr;
	rnh_req add = req(1, {ids[2], ids[0], ids[1]}, 32, &s);
	ASSERT_EQ(rnh_request(&add, nullptr), 0);
	ASSERT_NE(s, nullptr);
	// Same members in another order: the same sample next hop.
	rnh_req dup = req(1, {ids[1], ids[2], ids[0]}, 0, &again);
	// An error that still fills in the result: the caller gets the existing next hop. This request
	// carries no name and finds the named one, so the name is not part of the identity.
	EXPECT_EQ(rnh_request(&dup, nullptr), EEXIST);
	EXPECT_EQ(again, s);
	rnh_req get = req(4, {ids[0], ids[1], ids[2]}, 0, &got);
	EXPECT_EQ(rnh_request(&get, nullptr), 0);
	EXPECT_EQ(got, s);
	auto *rs = reinterpret_cast<rnh_sample *>(s);
	// The add listed m[2] first, yet m[0] comes first here: members are kept in a fixed order,
	// which is how lists in another order match. Unused places are null.
	EXPECT_EQ(rs->rs_members[0], m[0]);
	EXPECT_EQ(rs->rs_members[3], nullptr);
	char back[RNH_SAMPLE_NAMELEN + 8];
	EXPECT_EQ(rnh_sample_name(s, back, sizeof(back)), 128u);
	// One reference on each of the three members. The repeated add and the get left none behind.
	EXPECT_EQ(m.refs(), (std::vector<uint32_t>{2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	    1}));
	// Every member's output gets a packet of its own.
	host_mbuf_boot();
	for (int i = 0; i < 3; i++)
		m[i]->rnh_output = count_output;
	// Counted before the packet is made, so equality at the end means the original and its two
	// copies were all freed.
	u_int before = mbstat.m_mbufs;
	mbuf *p = m_gethdr(M_DONTWAIT, MT_DATA);
	m_pkthdr(p).len = 0;
	outputs.clear();
	EXPECT_EQ(s->rnh_output(s, p, 0), 0);
	ASSERT_EQ(outputs.size(), 3u);
	EXPECT_NE(outputs[0], outputs[1]);
	EXPECT_NE(outputs[1], outputs[2]);
	EXPECT_EQ(outputs[2], p);	// the last takes the original
	EXPECT_EQ(mbstat.m_mbufs, before);
	EXPECT_EQ(m[1]->rnh_packets, 1u);
	for (int i = 0; i < 3; i++)
		m[i]->rnh_output = ifoutput_discard;
	// The smallest MTU: the first member on a tie, else the member whose
	// family has the smallest.
	EXPECT_EQ(rnh_sample_get_minmtu_rnh(s), m[0]);
	iff *was = m[2]->rnh_iff;
	uint32_t mtu = was->iff_mtu;
	was->iff_mtu = 1500;
	// A copy with a smaller MTU, 1400 against 1500, lent to m[2] alone. Narrowing the family
	// itself would narrow it for every member that uses it.
	iff narrow = *was;
	narrow.iff_mtu = 1400;
	m[2]->rnh_iff = &narrow;
	EXPECT_EQ(rnh_sample_get_minmtu_rnh(s), m[2]);
	// The borrowed family is a local variable, so m[2] must have its own back before the members
	// are released.
	m[2]->rnh_iff = was;
	was->iff_mtu = mtu;
	// Null for another type, unlike rnhindr_get_minmtu_rnh, which returns the next hop it was
	// given.
	EXPECT_EQ(rnh_sample_get_minmtu_rnh(m[0]), nullptr);
	let_go(s);
	dev->ifd_type = devtype;
}


// A service request block: cookie, members (interface, next-hop index),
// list index, kind, flags, name and the kind's data.
std::vector<uint8_t>
service_block(uint32_t cookie, const std::vector<std::pair<uint32_t, uint32_t>> &members,
    uint8_t kind, const char *name, uint32_t listidx = 0, int count = -1)
{
	std::vector<uint8_t> b(sizeof(rnh_service_block));
	host32_put(&b[0], cookie);
	// The interfaces fill bytes 4 to 67 and the indexes 68 to 131, 16 words each. A seventeenth
	// would run into the next field.
	for (size_t i = 0; i < members.size() && i < 16; i++) {
		host32_put(&b[4 + 4 * i], members[i].first);
		host32_put(&b[68 + 4 * i], members[i].second);
	}
	host32_put(&b[132], listidx);
	// An explicit count lets a block claim 17 members while it carries one; otherwise the count is
	// the true one.
	b[136] = uint8_t(count < 0 ? int(members.size()) : count);
	b[137] = kind;
	b[138] = 0x5;
	// Fills the rest of the 64 bytes with zeros. A name of 64 characters or more would have no
	// terminator.
	strncpy(reinterpret_cast<char *>(&b[140]), name, 64);
	host16_put(&b[208], 0x1111);
	host16_put(&b[210], 0x2222);
	return b;
}

rnh_req
service_req(uint32_t op, const std::vector<uint8_t> &block, rnh **res, rnh *nh = nullptr)
{
	rnh_req rq = {};
	rq.rnh_req_op = op;
	rq.af = 2;
	rq.type = RNH_SERVICE;
	// Left at 0 for add and get, which find their next hop by what the block says.
	rq.index = nh != nullptr ? nh->rnh_index : 0;
	rq.list = block.data();
	rq.listlen = uint16_t(block.size());
	rq.listkind = RNH_SERVICE_LISTKIND;
	rq.adder = ADDER;
	rq.result = res;
	return rq;
}

TEST(ServiceNextHops, RequestsForwardingAndCookie)
{
	const uint32_t l = 1;	// a .local. unit with an IPv4 family
	// Next hops in the index space, by type: unicast, list, service.
	auto count = [] {
		std::vector<uint32_t> v(3);
		(void)rnh_walk([](void *arg, rnh *nh) {
			auto *c = static_cast<std::vector<uint32_t> *>(arg);
			if (nh->rnh_type == RNH_UNICAST)
				(*c)[0]++;
			else if (nh->rnh_type == RNH_UNILIST)
				(*c)[1]++;
			else if (nh->rnh_type == RNH_SERVICE)
				(*c)[2]++;
			return 0;
		}, NHID_ANY, &v);
		return v;
	};
	// Other next hops may exist in the process, so the checks compare growth since this point and
	// not totals.
	const std::vector<uint32_t> before = count();
	auto in_use = [&] {
		std::vector<uint32_t> v = count();
		// The subtraction is unsigned: a count below the baseline wraps to a huge number and fails
		// the comparison instead of passing as zero.
		for (size_t i = 0; i < 3; i++)
			v[i] -= before[i];
		return v;
	};
	std::vector<uint32_t> nothing = {0, 0, 0};
	struct {
		const char *what;
		std::vector<uint8_t> block;
		uint8_t af, listkind;
		uint16_t len;	// 0: the block's
		uint32_t op;
		int want;
	} cases[] = {
	    {"another family", service_block(1, {{l, 0}}, 0, "svc"), 7, 5, 0, 1, EOPNOTSUPP},
	    {"another list kind", service_block(1, {{l, 0}}, 0, "svc"), 2, 3, 0, 1, EINVAL},
	    {"a block too long", service_block(1, {{l, 0}}, 0, "svc"), 2, 5, 217, 1, EINVAL},
	    {"no members", service_block(1, {}, 0, "svc"), 2, 5, 0, 1, EINVAL},
	    {"seventeen members", service_block(1, {{l, 0}}, 0, "svc", 0, 17), 2, 5, 0, 1, EINVAL},
	    {"a member interface without the family", service_block(1, {{l, 0}, {999999, 0}}, 0,
		"svc"), 2, 5, 0, 1, ENOENT},
	    {"get of none", service_block(1, {{l, 0}}, 0, "svc"), 2, 5, 0, 4, ENOENT},
	    {"change", service_block(1, {{l, 0}}, 0, "svc"), 2, 5, 0, 2, EOPNOTSUPP},
	};
	for (auto &c : cases) {
		rnh *res = nullptr;
		rnh_req rq = service_req(c.op, c.block, &res);
		// Overrides come after a well-formed request is built, so a row differs from a good one
		// only in what it names.
		rq.af = c.af;
		rq.listkind = c.listkind;
		if (c.len != 0)
			rq.listlen = c.len;
		int got = rnh_request(&rq, nullptr);
		// For a change any error is enough; the row's expected number is not compared.
		if (c.op == 2)
			EXPECT_NE(got, 0) << c.what;
		else
			EXPECT_EQ(got, c.want) << c.what;
		EXPECT_EQ(res, nullptr) << c.what;
		// Also covers a failure halfway: the row with interface 999999 has a good first member,
		// and no next hop made for it may stay.
		EXPECT_EQ(in_use(), nothing) << c.what << ": nothing is left behind";
	}

	// One member: the forwarding next hop is the member itself.
	rnh *one = nullptr, *again = nullptr, *got = nullptr;
	// Member index 0 names no existing next hop: the service makes the unicast next hop itself, as
	// the count of 1 below shows.
	std::vector<uint8_t> b1 = service_block(0xc0c0, {{l, 0}}, 3, "one");
	rnh_req add1 = service_req(1, b1, &one);
	ASSERT_EQ(rnh_request(&add1, nullptr), 0);
	ASSERT_NE(one, nullptr);
	EXPECT_EQ(one->rnh_type, RNH_SERVICE);
	auto *s1 = reinterpret_cast<rnh_service *>(one);
	ASSERT_NE(s1->sv_fwd, nullptr);
	EXPECT_EQ(s1->sv_fwd->rnh_type, RNH_UNICAST);
	// Member and forwarding next hop are the same object here, and the service holds it once, not
	// twice.
	EXPECT_EQ(s1->sv_fwd->rnh_refcnt, 1u);
	EXPECT_EQ(one->rnh_refcnt, 1u);	// the daemon's
	rnh_req dup = service_req(1, b1, &again);
	EXPECT_EQ(rnh_request(&dup, nullptr), EEXIST);
	EXPECT_EQ(again, one);
	rnh_req get = service_req(4, b1, &got);
	EXPECT_EQ(rnh_request(&get, nullptr), 0);
	EXPECT_EQ(got, one);
	EXPECT_EQ(rnh_service_find(s1->sv_key.sk_name, 3, 0x5, 2), one);
	// The flags belong to the key: the block was built with 0x5, so 0x4 finds nothing under the
	// same name and kind.
	EXPECT_EQ(rnh_service_find(s1->sv_key.sk_name, 3, 0x4, 2), nullptr);
	EXPECT_EQ(in_use(), (std::vector<uint32_t>{1, 0, 1}));

	// Output counts on the forwarding next hop and goes through it.
	host_mbuf_boot();
	rnh *fwd = s1->sv_fwd;
	fwd->rnh_output = count_output;
	outputs.clear();
	mbuf *p = m_gethdr(M_DONTWAIT, MT_DATA);
	// The byte counter reads the header's length, so 42 bytes can be counted without any data in
	// the packet.
	m_pkthdr(p).len = 42;
	EXPECT_EQ(one->rnh_output(one, p, 0), 0);
	ASSERT_EQ(outputs.size(), 1u);
	EXPECT_EQ(outputs[0], p);
	EXPECT_EQ(fwd->rnh_packets, 1u);
	EXPECT_EQ(fwd->rnh_bytes, 42u);
	// The counting function is taken off again before the next hop is used further.
	fwd->rnh_output = ifoutput_discard;

	// Three members: through a unicast list of them.
	rnh *three = nullptr;
	std::vector<uint8_t> b3 = service_block(0xbeef, {{l, 0}, {l, 0}, {l, 0}}, 5, "three");
	rnh_req add3 = service_req(1, b3, &three);
	ASSERT_EQ(rnh_request(&add3, nullptr), 0);
	auto *s3 = reinterpret_cast<rnh_service *>(three);
	ASSERT_NE(s3->sv_fwd, nullptr);
	EXPECT_EQ(s3->sv_fwd->rnh_type, RNH_UNILIST);
	EXPECT_EQ(s3->sv_fwd->rnh_refcnt, 1u);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(s3->sv_members[i]->rnh_refcnt, 2u) << "the list's and the service's";
	// One unicast next hop from the first service and three from this one, although all name the
	// same interface; one list; two services.
	EXPECT_EQ(in_use(), (std::vector<uint32_t>{4, 1, 2}));

	// The cookie, found through the forwarding next hop or a member.
	rnh_service_info info{};
	ASSERT_EQ(rnh_service_get_cookie_info(fwd, &info), 0);
	EXPECT_EQ(info.cookie, 0xc0c0u);
	EXPECT_EQ(info.kind, 3);
	EXPECT_EQ(info.flags, 0x5);
	ASSERT_NE(info.data, nullptr);
	EXPECT_EQ(info.data->k3[0], 0x1111);
	EXPECT_EQ(info.data->k3[1], 0x2222);
	// A member behind the list, not the forwarding next hop itself, leads to the service as well.
	ASSERT_EQ(rnh_service_get_cookie_info(s3->sv_members[1], &info), 0);
	EXPECT_EQ(info.cookie, 0xbeefu);
	EXPECT_EQ(info.kind, 5);
	// The lookup goes from what a service uses to the service; the service next hop itself is no
	// starting point.
	EXPECT_EQ(rnh_service_get_cookie_info(three, &info), ENOENT);

	// Delete: the first takes it out of the tree and frees it with its
	// members; the next finds nothing.
	const uint32_t idx1 = one->rnh_index, idx3 = three->rnh_index;
	rnh *res = nullptr;
	rnh_req del1 = service_req(3, b1, &res, one);
	EXPECT_EQ(rnh_request(&del1, nullptr), 0);
	EXPECT_EQ(rnh_lookup(idx1), nullptr);
	// The second service is still found after the first has left the tree.
	EXPECT_EQ(rnh_service_find(s3->sv_key.sk_name, 5, 0x5, 2), three);
	rnh_req del3 = service_req(3, b3, &res, three);
	EXPECT_EQ(rnh_request(&del3, nullptr), 0);
	EXPECT_EQ(rnh_lookup(idx3), nullptr);
	EXPECT_EQ(in_use(), nothing);
	rnh_req gone = service_req(3, b3, &res);
	// Set by hand from the saved number, because three is freed and service_req would read its
	// index.
	gone.index = idx3;
	EXPECT_EQ(rnh_request(&gone, nullptr), ENOENT);
}

// Member entries read back for the message layer: unicast-list entries have
// a 100-byte fixed part with the token at 96, sample entries 96 with the
// token at 92. Nothing is read past the bytes given, and nothing moves on
// a refusal.
std::vector<uint8_t>
info_entry(int fixed, int token_at, uint16_t len, uint8_t type, uint32_t ifl, uint32_t idx,
    uint16_t token, int rewrite = 0, int rewrite_byte = -1)
{
	// Never fewer bytes than the fixed part: an entry that states a shorter
	// length still carries its whole fixed part.
	std::vector<uint8_t> e((std::max(int(len), fixed) + 3) & ~3, 0);
	// The stated length goes in as given, even when it is below the fixed part or beyond the bytes
	// handed over; that is how the bad entries are made.
	memcpy(&e[0], &len, 2);
	e[2] = type;
	e[3] = 7;
	memcpy(&e[4], &ifl, 4);
	memcpy(&e[8], &idx, 4);
	// Each tag byte holds its own position, so a copy shifted by one would show: byte 75 must read
	// 75.
	for (int i = 0; i < int(RNH_TAG_BYTES); i++)
		e[size_t(16 + i)] = uint8_t(i);
	memcpy(&e[size_t(token_at)], &token, 2);
	// The rewrite follows the fixed part and starts with its own length. rewrite_byte replaces
	// that first byte to state a length that does not match the entry.
	if (rewrite > 0)
		e[size_t(fixed)] = uint8_t(rewrite_byte >= 0 ? rewrite_byte : rewrite);
	return e;
}

TEST(MemberInfoEntries, ParsedOneAtATime)
{
	using parse_fn = int (*)(uint32_t *, const uint8_t **, uint8_t *, uint32_t *, uint16_t *,
	    uint8_t *, uint8_t *, int *, const uint8_t **);
	struct {
		const char *what;
		parse_fn fn;
		int fixed, token_at;
	} kinds[] = {
	    {"list", rnhlist_get_info_entry, RNHLIST_ENTRY_LEN, 96},
	    {"sample", rnh_sample_get_info_entry, RNH_SAMPLE_ENTRY_LEN, 92},
	};
	for (auto &k : kinds) {
		auto plain = info_entry(k.fixed, k.token_at, uint16_t(k.fixed), 2, 41, 501, 9);
		// For the list kind this is 100 + 6 = 106 bytes, padded to 108. The parser has to step
		// over the padding too, or the remaining count would end at 2 and not at 0.
		auto rw = info_entry(k.fixed, k.token_at, uint16_t(k.fixed + 6), 0, 42, 502, 10, 6);
		std::vector<uint8_t> two = plain;
		two.insert(two.end(), rw.begin(), rw.end());
		// Two entries walked in turn; the second one's rewrite is handed out.
		const uint8_t *cur = two.data();
		int rem = int(two.size());
		uint32_t ifl = 0, idx = 0;
		// Starts non-null, so the null seen after an entry without a rewrite was written by the
		// parser.
		const uint8_t *rewrite = &two[0];
		uint8_t kind = 0, type = 9, tag[RNH_TAG_BYTES] = {};
		uint16_t token = 0;
		ASSERT_EQ(k.fn(&ifl, &rewrite, &kind, &idx, &token, tag, &type, &rem, &cur), 0) << k.what;
		EXPECT_EQ(ifl, 41u);
		EXPECT_EQ(idx, 501u);
		EXPECT_EQ(token, 9);
		EXPECT_EQ(kind, 7);
		EXPECT_EQ(type, 2);
		EXPECT_EQ(rewrite, nullptr);
		EXPECT_EQ(tag[75], 75);
		EXPECT_EQ(cur, two.data() + plain.size());
		// The tag pointer may be null when the caller does not want those bytes.
		ASSERT_EQ(k.fn(&ifl, &rewrite, &kind, &idx, &token, nullptr, &type, &rem, &cur), 0);
		EXPECT_EQ(ifl, 42u);
		EXPECT_EQ(token, 10);
		EXPECT_EQ(type, 0);
		// Points into the caller's buffer and is no copy, so it is good only as long as that
		// buffer.
		EXPECT_EQ(rewrite, two.data() + plain.size() + k.fixed);
		EXPECT_EQ(rem, 0);
		EXPECT_EQ(k.fn(&ifl, &rewrite, &kind, &idx, &token, nullptr, &type, &rem, &cur), EINVAL)
		    << k.what << ": no entry left";
		struct {
			const char *what;
			std::vector<uint8_t> e;
			int given;	// bytes handed over (-1: all)
		} bad[] = {
		    {"fewer bytes than a fixed part", plain, k.fixed - 4},
		    {"a length below the fixed part", info_entry(k.fixed, k.token_at,
			uint16_t(k.fixed - 4), 2, 1, 1, 1), -1},
		    {"a length past the bytes given", info_entry(k.fixed, k.token_at,
			uint16_t(k.fixed + 40), 2, 1, 1, 1), k.fixed + 8},
		    {"a rewrite longer than its entry", info_entry(k.fixed, k.token_at,
			uint16_t(k.fixed + 4), 2, 1, 1, 1, 4, 9), -1},
		    {"a rewrite shorter than 2", info_entry(k.fixed, k.token_at,
			uint16_t(k.fixed + 4), 2, 1, 1, 1, 4, 1), -1},
		};
		for (auto &c : bad) {
			const uint8_t *bc = c.e.data();
			// For the length-past-the-end row the vector really has the bytes, but the parser is
			// told of fewer and must go by what it is told.
			int br = c.given < 0 ? int(c.e.size()) : c.given;
			int was = br;
			EXPECT_EQ(k.fn(&ifl, &rewrite, &kind, &idx, &token, nullptr, &type, &br, &bc),
			    EINVAL) << k.what << ": " << c.what;
			// Cursor and remaining count stay put on a refusal, so the caller still knows where
			// the bad entry begins.
			EXPECT_EQ(bc, c.e.data()) << k.what << ": " << c.what;
			EXPECT_EQ(br, was) << k.what << ": " << c.what;
		}
		const uint8_t *none = nullptr;
		// A positive count with a null cursor: the count alone must not make the parser read.
		rem = 200;
		EXPECT_EQ(k.fn(&ifl, &rewrite, &kind, &idx, &token, nullptr, &type, &rem, &none),
		    EINVAL);
	}
}

} // namespace
} // namespace nettest
