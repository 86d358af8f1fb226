// Flood next hops through the request dispatcher: result, error number,
// the state after and the publications queued, and the members'
// references across create, change and delete (also run under ASan).

#include "net_fixture.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "nh_requests.h"
#include "sys/endian.h"

namespace nettest {
namespace {

constexpr int AF_FLOOD = 55;
constexpr uint16_t TABLE = 71;
// Owner number for the members' own reference: SetUp adds them under it and TearDown must delete
// them under the same one.
constexpr uint32_t ADDER = 11;

// One member entry of a request. Entries that share a group number become a single member of the
// flood, a unicast list over them, while a group with one entry names its next hop directly. A
// type left at 0 is accepted for a unicast member, and messages give it back as RNH_UNICAST.
struct flood_ent {
	uint32_t member;
	uint16_t group;
	uint8_t type = 0;
	uint32_t list = 0;
};

// Lays the entries out as fixed-size records: length at offset 0, type at 2, member index at 8,
// list index at 16 and group at 20. MessageCarriesMemberRecords reads the kernel's records back at
// the same offsets, so the two must stay in step.
std::vector<uint8_t>
flood_entries(const std::vector<flood_ent> &es)
{
	std::vector<uint8_t> b;
	for (auto &e : es) {
		size_t at = b.size();
		// resize zero-fills the new record, so the bytes that no put below covers go out as 0.
		b.resize(at + RNH_FLOOD_ENTRY_LEN);
		uint8_t *p = b.data() + at;
		// p is taken after the resize, which may move the buffer, and is good for this round only.
		host16_put(p, RNH_FLOOD_ENTRY_LEN);
		p[2] = e.type;
		host32_put(p + 8, e.member);
		host32_put(p + 16, e.list);
		host16_put(p + 20, e.group);
	}
	return b;
}

// Option TLVs {type, length with the head, value}.
std::vector<uint8_t>
tlvs(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> &ts)
{
	std::vector<uint8_t> b;
	for (auto &[type, v] : ts) {
		size_t at = b.size();
		// The value is padded to a multiple of four but the length field leaves the padding out:
		// five bytes of value give a length of 9 and take up 12 bytes.
		b.resize(at + ((4 + v.size() + 3) & ~size_t(3)));
		host16_put(b.data() + at, type);
		host16_put(b.data() + at + 2, uint16_t(4 + v.size()));
		memcpy(b.data() + at + 4, v.data(), v.size());
	}
	return b;
}

// Delayed releases the ifstate layer would hold until its clients pass.
std::vector<std::pair<rnh *, rnh *>> delayed;
// Installed as the delay_unref hook. It records the release instead of doing it, so the test that
// installs it must unreference each old next hop itself or the members stay held.
void
hold_back(rnh *holder, rnh *old)
{
	delayed.push_back({holder, old});
}

// Gives each test a flood table and five unicast members with one reference each, and checks
// afterwards that the test gave back every member reference, table reference and next hop
// allocation it took.
class FloodNextHops : public ::testing::Test {
protected:
	rtb *t = nullptr;
	std::vector<rnh *> m;	// unicast members, held by the adder
	unsigned long records0 = 0;
	recorder rec;
	// Backing store for the request's pointers. opts is sent with each request until a test clears
	// it, including the ones del() makes.
	std::vector<uint8_t> list, opts;

	void SetUp() override
	{
		// The family's registration outlives a single test, so it is made once per process while
		// the table is made anew each time.
		static bool registered;
		if (!registered) {
			rt_table_register(AF_FLOOD, rt_table_alloc, in_rt_table_op, nullptr, nullptr);
			registered = true;
		}
		// The message cases build packets.
		host_mbuf_boot();
		// Taken before the members are added, so that TearDown can expect the same figure once
		// they and the test's floods are gone.
		records0 = malloc_type_mem_used(M_RTNEXTHOP);
		t = make_table(AF_FLOOD, TABLE, "flood-test");
		ASSERT_NE(t, nullptr);
		for (int i = 0; i < 5; i++) {
			rnh *u = nullptr;
			ASSERT_EQ(nhtest::add_unicast(ADDER, &u), 0);
			m.push_back(u);
		}
		delayed.clear();
		// Drops the reports of the member adds, so a test sees its own events alone.
		rec.take();
	}
	void TearDown() override
	{
		for (rnh *u : m) {
			// One reference is the adder's own; a higher count means that a flood or a group's
			// list still holds the member.
			EXPECT_EQ(u->rnh_refcnt, 1u) << "member " << u->rnh_index << " still held";
			EXPECT_EQ(rnh_dc_delete_processing(ADDER, u), 0);
		}
		// A flood with a table holds a reference on it, so this must be back at 0 before the table
		// is dropped.
		EXPECT_EQ(t->rtb_refs, 0u);
		EXPECT_EQ(drop_table(t), 0);
		EXPECT_EQ(malloc_type_mem_used(M_RTNEXTHOP), records0) << "next hop leaked";
	}
	// Runs one request through the dispatcher and returns its error number. Op 1 adds, 2 changes
	// and 3 deletes; index 0 on an add leaves the choice of index to the kernel. The defaults name
	// the fixture's own table and family.
	int req(uint32_t op, uint8_t subtype, const std::vector<flood_ent> &es, rnh **res,
	    uint32_t index = 0, uint16_t table = TABLE, int af = AF_FLOOD)
	{
		// Kept in the fixture, since the request holds a bare pointer to these bytes.
		list = flood_entries(es);
		rnh_req rq = {};
		rq.rnh_req_op = op;
		rq.af = uint8_t(af);
		rq.type = RNH_FLOOD;
		rq.subtype = subtype;
		rq.index = index;
		rq.table = table;
		rq.list = list.data();
		rq.listlen = uint16_t(list.size());
		rq.listkind = RNH_FLOOD_LISTKIND;
		rq.token = 77;
		rq.options = opts.empty() ? nullptr : opts.data();
		rq.optlen = uint16_t(opts.size());
		rq.result = res;
		return rnh_request(&rq, nullptr);
	}
	uint32_t ix(int i) const { return m[size_t(i)]->rnh_index; }
	std::vector<uint32_t> refs() const
	{
		std::vector<uint32_t> v;
		for (rnh *u : m)
			v.push_back(u->rnh_refcnt);
		return v;
	}
	// Returns a copy, which stays readable after the flood is changed or deleted.
	static std::vector<uint32_t> members_of(rnh *f)
	{
		auto *r = reinterpret_cast<rnh_flood *>(f);
		return std::vector<uint32_t>(r->rf_members, r->rf_members + r->rf_count);
	}
	// Deletes by index through a request. f may be freed by it, so callers copy what they need
	// from f first, and clear opts so that no stale option block goes along.
	void del(rnh *f)
	{
		rnh *res = nullptr;
		EXPECT_EQ(req(3, 0, {}, &res, f->rnh_index), 0);
	}
};

// Refused adds must leave no result, no member reference and no report. Group numbers have to lie
// below the number of entries: group 1 with a single entry is refused, while group 3 among four
// entries is fine.
TEST_F(FloodNextHops, AddRequestTable)
{
	struct row {
		const char *what;
		uint8_t subtype;
		std::vector<flood_ent> es;
		uint16_t table;
		int af;
		int error;
	};
	const std::vector<row> rows = {
		{"subtype 0 needs a table", 0, {{ix(0), 0}}, 0, AF_FLOOD, EINVAL},
		{"subtype 2 needs a table", 2, {{ix(0), 0}}, 0, AF_FLOOD, EINVAL},
		{"no table of that family", 2, {{ix(0), 0}}, TABLE, 2, ENOENT},
		{"no such table", 3, {{ix(0), 0}}, 999, AF_FLOOD, ENOENT},
		{"group beyond the entries", 2, {{ix(0), 1}}, TABLE, AF_FLOOD, EINVAL},
		{"missing member", 2, {{0x7ffff0, 0}}, TABLE, AF_FLOOD, ENOENT},
		{"subtype 1 floods live in table 0", 1, {{ix(0), 0}}, TABLE, AF_FLOOD, ENOENT},
		{"flood entry under subtype 3", 3, {{ix(0), 0, RNH_FLOOD}}, TABLE, AF_FLOOD, EINVAL},
		{"a group naming two lists", 2, {{ix(0), 0, 0, 1}, {ix(1), 0, 0, 2}}, TABLE,
		    AF_FLOOD, EINVAL},
		{"subtype 4", 4, {{ix(0), 0}}, TABLE, AF_FLOOD, EOPNOTSUPP},
	};
	for (auto &r : rows) {
		rnh *res = nullptr;
		EXPECT_EQ(req(1, r.subtype, r.es, &res, 0, r.table, r.af), r.error) << r.what;
		EXPECT_EQ(res, nullptr) << r.what;
		EXPECT_EQ(refs(), (std::vector<uint32_t>{1, 1, 1, 1, 1})) << r.what;
		EXPECT_EQ(rec.take(), std::vector<std::string>{}) << r.what;
	}
	EXPECT_EQ(t->rtb_refs, 0u);
	// A good one: three single members and a group of two as a unicast list.
	rnh *f = nullptr;
	// Groups 0, 2 and 3 are used and group 1 is empty. The empty group leaves no gap: the flood
	// gets three members, ix(0), ix(1) and a list over ix(2) and ix(3).
	ASSERT_EQ(req(1, 2, {{ix(0), 0}, {ix(1), 2}, {ix(2), 3}, {ix(3), 3}}, &f), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->rnh_type, RNH_FLOOD);
	EXPECT_EQ(f->rnh_flags, RNHF_REFCOUNTED);
	EXPECT_EQ(f->rnh_refcnt, 1u);
	EXPECT_EQ(f->rnh_token, 77);
	EXPECT_EQ(f->rnh_table, TABLE);
	EXPECT_EQ(t->rtb_refs, 1u);
	auto mem = members_of(f);
	ASSERT_EQ(mem.size(), 3u);
	EXPECT_EQ(mem[0], ix(0));
	EXPECT_EQ(mem[1], ix(1));
	rnh *group = rnh_lookup(mem[2]);
	ASSERT_NE(group, nullptr);
	EXPECT_EQ(group->rnh_type, RNH_UNILIST);
	// The flood is the list's sole holder, which is why deleting the flood also frees the list.
	EXPECT_EQ(group->rnh_refcnt, 1u);
	// The flood holds ix(0) and ix(1) itself; the second references on ix(2) and ix(3) are the
	// list's.
	EXPECT_EQ(refs(), (std::vector<uint32_t>{2, 2, 2, 2, 1}));
	// The list is reported before the flood that names it.
	EXPECT_EQ(rec.take(), (std::vector<std::string>{"nh 1 3", "nh 1 21"}));
	// Output only drops here.
	EXPECT_EQ(f->rnh_output(f, nullptr, 0), 0);
	// The same index again exists.
	rnh *again = nullptr;
	EXPECT_EQ(req(1, 2, {{ix(4), 0}}, &again, f->rnh_index), EEXIST);
	EXPECT_EQ(again, f);
	// Read now, because f is gone after del().
	uint32_t findex = f->rnh_index;
	del(f);
	EXPECT_EQ(rnh_lookup(findex), nullptr);
	EXPECT_EQ(rnh_lookup(mem[2]), nullptr) << "the group's list goes with it";
	EXPECT_EQ(refs(), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
	EXPECT_EQ(rec.take()[0], "nh 2 21") << "the delete is reported as a change first";
	rnh *res = nullptr;
	EXPECT_EQ(req(3, 0, {}, &res, findex), ENOENT);
}

// A change takes references on the new members at once and hands the old ones to the delay hook,
// so a member in both sets is counted twice for a while.
TEST_F(FloodNextHops, ChangeKeepsOldMembersUntilClientsPass)
{
	rnh *f = nullptr;
	ASSERT_EQ(req(1, 0, {{ix(0), 0}, {ix(1), 1}, {ix(2), 2}}, &f), 0);
	rec.take();
	// The same members in another order change nothing.
	rnh *res = nullptr;
	EXPECT_EQ(req(2, 0, {{ix(2), 0}, {ix(0), 1}, {ix(1), 2}}, &res, f->rnh_index), 0);
	EXPECT_EQ(res, f);
	// The request was the same set reordered, so the stored order stays that of the add.
	EXPECT_EQ(members_of(f), (std::vector<uint32_t>{ix(0), ix(1), ix(2)}));
	EXPECT_EQ(rec.take(), std::vector<std::string>{});
	EXPECT_EQ(refs(), (std::vector<uint32_t>{2, 2, 2, 1, 1}));
	// A real change: the old members wait for the ifstate clients.
	rnh_report_hooks hooks = rec.nh_h;
	hooks.delay_unref = hold_back;
	rnh_reports = &hooks;
	EXPECT_EQ(req(2, 0, {{ix(3), 0}, {ix(0), 1}}, &res, f->rnh_index), 0);
	EXPECT_EQ(members_of(f), (std::vector<uint32_t>{ix(3), ix(0)}));
	// The new members take the flood's family first.
	EXPECT_EQ(rec.take(), (std::vector<std::string>{"nh 2 2", "nh 2 2", "nh 2 21"}));
	EXPECT_EQ(m[3]->rnh_af, AF_FLOOD);
	// ix(0) is in both sets: the adder, the old membership and the new one make 3. ix(1) and ix(2)
	// still have their old reference, and ix(3) has gained one.
	EXPECT_EQ(refs(), (std::vector<uint32_t>{3, 2, 2, 2, 1}));
	ASSERT_EQ(delayed.size(), 3u);
	for (auto &[holder, old] : delayed) {
		EXPECT_EQ(holder, f);
		rnh_unref(old);
	}
	// hooks is a local, so the pointer must be moved off it before the test returns; del() below
	// then runs with the recorder's own hooks.
	rnh_reports = &rec.nh_h;
	EXPECT_EQ(refs(), (std::vector<uint32_t>{2, 1, 1, 2, 1}));
	// The wrong type, and a delete pending.
	EXPECT_EQ(req(2, 0, {{ix(0), 0}}, &res, m[0]->rnh_index), EINVAL);
	del(f);
	EXPECT_EQ(refs(), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
}

// outer already contains inner, so putting outer into inner would let the flood reach itself. The
// check has to come out before any reference is kept or member replaced.
TEST_F(FloodNextHops, ChangeThatWouldLoopIsRefused)
{
	rnh *inner = nullptr, *outer = nullptr;
	ASSERT_EQ(req(1, 0, {{ix(0), 0}}, &inner), 0);
	ASSERT_EQ(req(1, 0, {{inner->rnh_index, 0, RNH_FLOOD}, {ix(1), 1}}, &outer), 0);
	EXPECT_EQ(inner->rnh_refcnt, 2u);
	rnh *res = nullptr;
	EXPECT_EQ(req(2, 0, {{ix(0), 0}, {outer->rnh_index, 1, RNH_FLOOD}}, &res,
	    inner->rnh_index), EINVAL);
	EXPECT_EQ(members_of(inner), std::vector<uint32_t>{ix(0)});
	EXPECT_EQ(outer->rnh_refcnt, 1u) << "the refused change took no reference";
	// A deleted member is not taken again.
	del(outer);
	EXPECT_EQ(inner->rnh_refcnt, 1u);
	rnh *x = nullptr;
	EXPECT_FALSE(inner->rnh_kflags & RNHKF_DELETE_PENDING);
	// The flag is set by hand to stand for a delete under way. It must be cleared again before
	// del(), so that the real delete finds the next hop in its normal state.
	inner->rnh_kflags |= RNHKF_DELETE_PENDING;
	EXPECT_EQ(req(1, 0, {{inner->rnh_index, 0, RNH_FLOOD}}, &x), ENOENT);
	inner->rnh_kflags &= ~RNHKF_DELETE_PENDING;
	del(inner);
}

// A flood carries opaque data under type 1 or type 6, not both, and whether it has any is settled
// at the add: a change may replace the bytes but neither drop nor introduce them.
TEST_F(FloodNextHops, OpaqueDataKeepsItsPresence)
{
	rnh *f = nullptr, *res = nullptr;
	opts = tlvs({{1, {1, 2, 3}}, {6, {4}}});
	EXPECT_EQ(req(1, 3, {{ix(0), 0}}, &f), EINVAL) << "both opaque types";
	EXPECT_EQ(f, nullptr);
	opts = tlvs({{6, {9, 8, 7, 6, 5}}});
	ASSERT_EQ(req(1, 3, {{ix(0), 0}}, &f), 0);
	auto *r = reinterpret_cast<rnh_flood *>(f);
	EXPECT_EQ(r->rf_opaque_type, 6);
	ASSERT_EQ(r->rf_opaque_len, 5);
	EXPECT_EQ(r->rf_opaque[0], 9);
	rec.take();
	opts.clear();
	EXPECT_EQ(req(2, 3, {{ix(1), 0}}, &res, f->rnh_index), EINVAL) << "opaque data dropped";
	EXPECT_EQ(members_of(f), std::vector<uint32_t>{ix(0)});
	// Same members, new opaque bytes: a change.
	opts = tlvs({{6, {1, 1}}});
	EXPECT_EQ(req(2, 3, {{ix(0), 0}}, &res, f->rnh_index), 0);
	EXPECT_EQ(r->rf_opaque_len, 2);
	// The recorder was last emptied before the refused change, so this list also shows that the
	// refusal reported nothing. The first event is the kept member, which takes the flood's family
	// on this first change.
	EXPECT_EQ(rec.take(), (std::vector<std::string>{"nh 2 2", "nh 2 21"}));
	opts.clear();
	del(f);
	// Without opaque data an option block is refused on change.
	ASSERT_EQ(req(1, 3, {{ix(0), 0}}, &f), 0);
	opts = tlvs({{1, {5}}});
	EXPECT_EQ(req(2, 3, {{ix(0), 0}}, &res, f->rnh_index), EINVAL);
	opts.clear();
	del(f);
}

// Calls the member parser directly, since the group limit, list kind and entry length are
// arguments there that req() would fill in correctly.
TEST_F(FloodNextHops, GroupLimitAndPolicers)
{
	uint32_t *mem = nullptr;
	uint16_t n = 0;
	auto es = flood_entries({{ix(0), 0}, {ix(1), 16}});
	// Group 16 is over the limit passed in, and E2BIG wins although 16 is also beyond the two
	// entries.
	EXPECT_EQ(rnh_flood_get_nhs(AF_FLOOD, es.data(), RNH_FLOOD_LISTKIND, int(es.size()), 1,
	    &mem, &n, t, RNH_FLOOD_SUBTYPE1_GROUPS), E2BIG);
	EXPECT_EQ(mem, nullptr);
	EXPECT_EQ(rnh_flood_get_nhs(AF_FLOOD, es.data(), 5, int(es.size()), 1, &mem, &n, t, 0),
	    EINVAL) << "not the flood list kind";
	EXPECT_EQ(rnh_flood_get_nhs(2, es.data(), RNH_FLOOD_LISTKIND, int(es.size()), 1, &mem, &n,
	    t, 0), EINVAL) << "not a flood family";
	auto indirect = flood_entries({{ix(0), 0, RNH_INDIRECT}});
	EXPECT_EQ(rnh_flood_get_nhs(AF_FLOOD, indirect.data(), RNH_FLOOD_LISTKIND,
	    int(indirect.size()), 1, &mem, &n, t, 0), EINVAL) << "subtype 1 takes unicast only";
	auto shortl = es;
	// One whole entry and ten bytes of a second: a list must end on an entry boundary.
	shortl.resize(RNH_FLOOD_ENTRY_LEN + 10);
	EXPECT_EQ(rnh_flood_get_nhs(AF_FLOOD, shortl.data(), RNH_FLOOD_LISTKIND,
	    int(shortl.size()), 2, &mem, &n, t, 0), EINVAL);
	// Covers all the refused calls above at once: none kept a reference.
	EXPECT_EQ(refs(), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
	// Policers travel in the tag.
	rnh *f = nullptr;
	ASSERT_EQ(req(1, 2, {{ix(0), 0}}, &f), 0);
	uint8_t tag[RNH_TAG_BYTES] = {1};
	EXPECT_TRUE(rnh_policer_is_equal(tag, f)) << "a tag without policers";
	// With the words at offsets 12 and 34 set, the tag no longer matches a flood that was added
	// without one.
	host32_put(tag + 12, 0x2);
	host32_put(tag + 28 + 6, 0xabc);
	EXPECT_FALSE(rnh_policer_is_equal(tag, f));
	del(f);
}

// The message flattens groups: this flood has two members, ix(0) and a list, but is written as
// three records, and the list's index and group number tie the last two together.
TEST_F(FloodNextHops, MessageCarriesMemberRecords)
{
	rnh *f = nullptr;
	ASSERT_EQ(req(1, 2, {{ix(0), 0}, {ix(1), 1}, {ix(2), 1}}, &f), 0);
	// Hides the fixture's list for this test; this one is a packet chain that the test must free.
	mbuf *list = nullptr;
	ASSERT_EQ(rts_rnhmput(4, 3, f, false, &list), 0);
	ASSERT_NE(list, nullptr);
	auto *msg = mtod<rnh_msg *>(list);
	EXPECT_EQ(msg->rnhm_type, RNH_FLOOD);
	EXPECT_EQ(msg->rnhm_flood_group, 2) << "the flood kind";
	EXPECT_EQ(msg->rnhm_table, TABLE);
	EXPECT_EQ(msg->rnhm_info_kind, 6);
	// One record for the single member, one per entry of the group's list.
	ASSERT_EQ(msg->rnhm_nh_info_len, 3u * RNH_FLOOD_ENTRY_LEN);
	const uint8_t *p = msg->rnhm_nh_info;
	uint32_t list_index = members_of(f)[1];
	struct want {
		uint32_t member, list;
		uint16_t group;
	} wants[] = {{ix(0), 0, 0}, {ix(1), list_index, 1}, {ix(2), list_index, 1}};
	for (auto &w : wants) {
		uint16_t len, group;
		uint32_t member, li;
		// Copied out with memcpy, as the records sit in a byte buffer with no promise of
		// alignment.
		memcpy(&len, p, 2);
		memcpy(&member, p + 8, 4);
		memcpy(&li, p + 16, 4);
		memcpy(&group, p + 20, 2);
		EXPECT_EQ(len, RNH_FLOOD_ENTRY_LEN);
		EXPECT_EQ(p[2], RNH_UNICAST);
		EXPECT_EQ(member, w.member);
		EXPECT_EQ(li, w.list);
		EXPECT_EQ(group, w.group);
		p += RNH_FLOOD_ENTRY_LEN;
	}
	rts_free_mbuf_pktlist(list);
	del(f);
}

// The daemon's option block reaches the flood through the routing
// socket's handler, and the next hop's message gives the opaque data
// back under its own type.
TEST_F(FloodNextHops, OpaqueDataThroughTheRoutingSocket)
{
	list = flood_entries({{ix(0), 0}, {ix(1), 1}});
	std::vector<uint8_t> block = tlvs({{1, {9, 8, 7, 6, 5}}});
	rts_msg_info item = {};
	item.rmi_kind = 255;
	item.rmi_u.rmi_generic.itg_data = block.data();
	item.rmi_u.rmi_generic.itg_len = uint32_t(block.size());
	rts_msg_info *items[1] = {&item};
	// Hides the fixture's member vector; ix() still reads the fixture's.
	rnh_msg m = {};
	m.rnhm_hdr.rtm_type = 10;
	m.rnhm_hdr.rtm_version = 96;
	m.rnhm_hdr.rtm_op = 8;
	m.rnhm_hdr.rtm_info = items;
	m.rnhm_hdr.rtm_ninfo = 1;
	m.rnhm_family = AF_FLOOD;
	m.rnhm_type = RNH_FLOOD;
	m.rnhm_info_kind = RNH_FLOOD_LISTKIND;
	// Carries the flood's subtype, here 3, in the same field that MessageCarriesMemberRecords
	// reads it back from.
	m.rnhm_flood_group = 3;
	m.rnhm_table = TABLE;
	m.rnhm_nh_info = list.data();
	m.rnhm_nh_info_len = uint32_t(list.size());
	mbuf *reply = nullptr;
	ASSERT_EQ(rts_rnhmproc(&m, &reply, nullptr), 0);
	ASSERT_NE(reply, nullptr);
	// The index is read out of the reply before the reply is freed; the flood itself lives on.
	rnh *f = rnh_lookup(mtod<rnh_msg *>(reply)->rnhm_nh_idx.nhx_index);
	rts_free_mbuf_pktlist(reply);
	reply = nullptr;
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(f->rnh_type, RNH_FLOOD);
	auto *r = reinterpret_cast<rnh_flood *>(f);
	EXPECT_EQ(r->rf_opaque_type, 1);
	ASSERT_EQ(r->rf_opaque_len, 5);
	mbuf *out = nullptr;
	ASSERT_EQ(rts_rnhmput(4, 3, f, false, &out), 0);
	auto *msg = mtod<rnh_msg *>(out);
	EXPECT_EQ(msg->rnhm_tlv_info_flag, 1);
	const rts_msg_info *gi = rts_msg_info_find(&msg->rnhm_hdr, 255);
	ASSERT_NE(gi, nullptr);
	// Type 1, length 9, the five bytes, then three of padding, with the 16-bit fields in
	// little-endian order. The item's length counts the padding, so it is 12 and not 9.
	const uint8_t want[12] = {1, 0, 9, 0, 9, 8, 7, 6, 5, 0, 0, 0};
	ASSERT_EQ(gi->rmi_u.rmi_generic.itg_len, sizeof(want));
	EXPECT_EQ(0, memcmp(gi->rmi_u.rmi_generic.itg_data, want, sizeof(want)));
	rts_free_mbuf_pktlist(out);
	// An option block the codecs could not have framed is refused.
	item.rmi_u.rmi_generic.itg_len = 0x10000;
	m.rnhm_hdr.rtm_op = 2;
	m.rnhm_nh_idx.nhx_index = f->rnh_index;
	EXPECT_EQ(rts_rnhmproc(&m, &reply, nullptr), EINVAL);
	// The refused change left the flood's five opaque bytes in place.
	EXPECT_EQ(r->rf_opaque_len, 5);
	del(f);
}

} // namespace
} // namespace nettest
