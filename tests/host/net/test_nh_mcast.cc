// Multicast route next hops behind indirect next hops: sharing per
// interface list, child counts, and the make-before-break replacement with
// its acknowledgements, references and delayed releases.

#include "net_fixture.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "vlx/vlx_caps.h"

#include <tuple>

namespace nettest {
namespace {

// Requests enter through rnh_request, which yields an indirect next hop, and fwd_of steps from it
// to the multicast next hop behind it. From there the tests play the outside parties by hand:
// mnh_change starts a replacement, simulated acknowledgements stand for the engines, and
// pass_clients drops the references that hold_old collected. Replacement therefore moves only when
// a test moves it, and each intermediate state can be checked. Hooks, interfaces and the member
// list are process-wide, so the environment structs install them on entry and undo them on exit.
std::vector<rnh *> held_old;
void
hold_old(rnh *, rnh *old)
{
	held_old.push_back(old);
}
void
pass_clients()
{
	// The list is copied and emptied before the first release. Dropping a reference can complete a
	// switch and start another replacement, so a hook call made meanwhile adds to the emptied list
	// instead of the one being iterated.
	auto v = held_old;
	held_old.clear();
	for (rnh *o : v)
		rnh_unref(o);
}

// Reports to next-hop listeners.
int nh_reports;
void
count_report(int, rnh *)
{
	nh_reports++;
}

// Installs the report hooks and an engine count of three, so every acknowledgement round in these
// tests takes exactly three calls. rnh_reports points into this object, which must therefore
// outlive all next-hop activity of its test.
struct mcast_env {
	rnh_report_hooks hooks = {count_report, nullptr, nullptr, nullptr, hold_old};
	static int three() { return 3; }
	mcast_env()
	{
		rnh_reports = &hooks;
		mnh_pfe_peers_hook = three;
	}
	~mcast_env()
	{
		// Held references go first, while the hooks are still installed, because a release can
		// itself make reports. The settings that single tests change are reset afterwards, so the
		// next test starts from the defaults.
		pass_clients();
		rnh_reports = nullptr;
		mnh_pfe_peers_hook = nullptr;
		mnh_pfe_max_ifls = 0;
		platform_has_mcast_ext = 0;
		mnh_ifl_member_links = nullptr;
	}
};

// Units of one device, attached once per process: the members of the
// lists. U(n) is the index of unit n.
uint32_t
U(int n)
{
	// Static because the attached device and units stay known to the stack after the call returns.
	// Later calls reuse them, so an index is the same in every test of the process.
	static ifd dev;
	static ifl units[16];
	static bool up;
	if (!up) {
		strcpy(dev.ifd_name, "mct0");
		EXPECT_EQ(ifd_attach(&dev), 0);
		for (uint32_t u = 0; u < 16; u++) {
			units[u].ifl_unit = u;
			EXPECT_EQ(ifl_attach(&dev, &units[u], 0), 0);
		}
		up = true;
	}
	// Numbers of 16 and above give an index that no unit here was attached with: U(99) is 0xfffff0
	// + 99 = 0x1000053. The request table uses it as the missing interface.
	return n < 16 ? units[n].ifl_index : 0xfffff0u + uint32_t(n);
}

// An indirect next hop over the multicast next hop of these interfaces.
int
add_indirect(int af, const std::vector<uint32_t> &ifls, rnh **out, int lendelta = 0,
    const std::vector<uint8_t> &opts = {})
{
	rnh_req rq = {};
	rq.options = opts.empty() ? nullptr : opts.data();
	rq.optlen = uint16_t(opts.size());
	rq.rnh_req_op = 1;
	rq.af = uint8_t(af);
	rq.type = RNH_INDIRECT;
	rq.fwdtype = RNH_MULTIRT;
	rq.listkind = 1;
	rq.list = ifls.data();
	// The length is in bytes, four per interface. Two interfaces with a lendelta of -2 give 6,
	// which is not a whole number of entries.
	rq.listlen = uint16_t(4 * ifls.size() + lendelta);
	rq.result = out;
	return rnh_request(&rq, nullptr);
}

int
del(int type, uint32_t index)
{
	rnh_req rq = {};
	rq.rnh_req_op = 3;
	// The family is 2 even when the next hop was made for family 28, as made[2] is below; that
	// deletion is still expected to succeed.
	rq.af = 2;
	rq.type = type;
	rq.index = index;
	return rnh_request(&rq, nullptr);
}

int
del(rnh *nh)
{
	return del(nh->rnh_type, nh->rnh_index);
}

// Counts the entries that a walk over all next-hop ids visits. Taken before and after a refused
// request, equal counts show that nothing half-built stayed behind.
uint32_t
nhid_count_for_tests()
{
	uint32_t n = 0;
	(void)rnh_walk([](void *arg, rnh *) { ++*static_cast<uint32_t *>(arg); return 0; },
	    NHID_ANY, &n);
	return n;
}

// Takes an indirect next hop and gives the multicast one it forwards to, or null if there is none
// or it is of another type. No reference is taken, so the pointer is good only while something
// else holds the next hop.
mnh *
fwd_of(rnh *ind)
{
	rnh *f = reinterpret_cast<rnhindr *>(ind)->ind_fwd;
	return f != nullptr && f->rnh_type == RNH_MULTIRT ? reinterpret_cast<mnh *>(f) : nullptr;
}

TEST(MulticastNextHops, RequestTableAndSharing)
{
	mcast_env env;
	struct {
		const char *what;
		int af;
		std::vector<uint32_t> ifls;
		int lendelta;
		int max_ifls;
		int want;
		std::vector<uint8_t> opts;
	} cases[] = {
	    {"two interfaces", 2, {U(1), U(2)}, 0, 0, 0},
	    {"unsorted, the same set", 2, {U(2), U(1)}, 0, 0, 0},
	    {"IPv6 table", 28, {U(1), U(2)}, 0, 0, 0},
	    {"a repeated interface", 2, {U(1), U(1)}, 0, 0, EINVAL},
	    {"a missing interface", 2, {U(1), U(99)}, 0, 0, EINVAL},
	    {"length not in words", 2, {U(1), U(2)}, -2, 0, EINVAL},
	    {"more than the engines take", 2, {U(1), U(2), U(3)}, 0, 2, E2BIG},
	    {"as many as the engines take", 2, {U(4), U(5)}, 0, 2, 0},
	    // A logical-interface option of 2 bytes: {type 4, length 6, value}.
	    {"a short interface option", 2, {U(6), U(7)}, 0, 0, EINVAL,
		{4, 0, 6, 0, 1, 0, 0, 0}},
	};
	// Only the rows that want 0 add an entry, so the indices used after the loop are: 0 the first
	// pair, 1 the same pair unsorted, 2 the IPv6 pair, 3 the pair U(4), U(5).
	std::vector<rnh *> made;
	for (auto &c : cases) {
		// A limit of 0 lets two interfaces through like no limit at all, while a limit of 2
		// accepts two and refuses three with E2BIG.
		mnh_pfe_max_ifls = c.max_ifls;
		rnh *ind = nullptr;
		uint32_t before = nhid_count_for_tests();
		nh_reports = 0;
		EXPECT_EQ(add_indirect(c.af, c.ifls, &ind, c.lendelta, c.opts), c.want) << c.what;
		if (c.want != 0) {
			EXPECT_EQ(nhid_count_for_tests(), before) << c.what << ": left a next hop";
			EXPECT_EQ(nh_reports, 0) << c.what << ": reported a next hop";
			continue;
		}
		ASSERT_NE(ind, nullptr);
		mnh *m = fwd_of(ind);
		ASSERT_NE(m, nullptr) << c.what;
		EXPECT_EQ(m->mnh_flags, MNH_FLAGS_ACTIVE) << c.what;
		EXPECT_EQ(m->base.rnh_kflags & RNHKF_MCAST_STANDBY, 0) << c.what;
		// In the unsorted row the multicast next hop already serves made[0], yet the new indirect
		// next hop is expected here: the back pointer and the table lookup below name the latest
		// one.
		EXPECT_EQ(m->mnh_indirect, ind);
		EXPECT_EQ(mnh_getmnh(m->mnh_iflist->ifle_index, c.af), &m->base) << c.what;
		EXPECT_EQ(mnh_getinh(m->mnh_iflist->ifle_index, c.af), ind) << c.what;
		EXPECT_EQ(m->mnh_nchildren, 0u) << c.what;
		made.push_back(ind);
	}
	ASSERT_EQ(made.size(), 4u);
	// One per list and family: the unsorted request shares the first.
	EXPECT_EQ(fwd_of(made[0]), fwd_of(made[1]));
	EXPECT_NE(fwd_of(made[0]), fwd_of(made[2]));
	mnh *shared = fwd_of(made[0]);
	// One reference for each of made[0] and made[1].
	EXPECT_EQ(shared->base.rnh_refcnt, 2u);
	// The IPv6 next hop covers the same two interfaces but adds nothing to this count, so the
	// families do not share a list.
	EXPECT_EQ(shared->mnh_iflist->ifle_refcnt, 1u) << "only the next hop holds its list";
	// List index and next-hop index are copied now, because the second deletion below frees the
	// object they are read from.
	uint16_t li = shared->mnh_iflist->ifle_index;
	uint32_t si = shared->base.rnh_index;
	EXPECT_EQ(del(made[0]), 0);
	EXPECT_EQ(rnh_lookup(si), &shared->base) << "the other indirect next hop still uses it";
	EXPECT_EQ(del(made[1]), 0);
	EXPECT_EQ(rnh_lookup(si), nullptr);
	EXPECT_EQ(mnh_getmnh(li, 2), nullptr);
	EXPECT_EQ(del(made[2]), 0);
	// Type and index are saved first, since made[3] must not be read once deleted. Repeating the
	// deletion by number then has to report ENOENT.
	int last_type = made[3]->rnh_type;
	uint32_t last = made[3]->rnh_index;
	EXPECT_EQ(del(made[3]), 0);
	EXPECT_EQ(del(last_type, last), ENOENT);
}

// Unit 7 acts as an aggregate of four links and every other unit as a plain interface.
int four_links(uint32_t ifl) { return ifl == U(7) ? 4 : 0; }

// Four member links give 4 children, and the platform extension doubles that to 8. Without member
// links the extension alone still gives 2, and without either there are none.
TEST(MulticastNextHops, ChildCounts)
{
	mcast_env env;
	struct {
		bool ext;
		std::vector<uint32_t> ifls;
		uint32_t children;
	} cases[] = {
	    {true, {U(6), U(7)}, 8},
	    {false, {U(6), U(7)}, 4},
	    {true, {U(6), U(8)}, 2},
	    {false, {U(6), U(8)}, 0},
	};
	mnh_ifl_member_links = four_links;
	for (auto &c : cases) {
		platform_has_mcast_ext = c.ext;
		rnh *ind = nullptr;
		ASSERT_EQ(add_indirect(2, c.ifls, &ind), 0);
		mnh *m = fwd_of(ind);
		EXPECT_EQ(m->mnh_nchildren, c.children) << c.ext << " " << c.ifls[1];
		// Child indices are kept by value because the children and the array that lists them go
		// away with the parent.
		std::vector<uint32_t> kids;
		for (uint32_t i = 0; i < m->mnh_nchildren; i++) {
			EXPECT_EQ(m->mnh_children[i]->rnh_type, RNH_MCHILD);
			EXPECT_EQ(m->mnh_children[i]->rnh_flags, 0);
			kids.push_back(m->mnh_children[i]->rnh_index);
		}
		EXPECT_EQ(del(ind), 0);
		for (uint32_t k : kids)
			EXPECT_EQ(rnh_lookup(k), nullptr) << "child " << k << " outlived its parent";
	}
}

TEST(MulticastNextHops, ReplacementWaitsForEveryEngine)
{
	mcast_env env;
	platform_has_mcast_ext = 1;
	rnh *ind = nullptr;
	ASSERT_EQ(add_indirect(2, {U(9), U(10)}, &ind), 0);
	mnh *old = fwd_of(ind);
	uint16_t li = old->mnh_iflist->ifle_index;
	uint32_t oldidx = old->base.rnh_index;
	uint32_t changes = mnh_stats.changes;
	mnh_change(oldidx);
	EXPECT_EQ(mnh_stats.changes, changes + 1);
	mnh *nw = old->mnh_partner;
	ASSERT_NE(nw, nullptr);
	EXPECT_EQ(nw->mnh_partner, old);
	EXPECT_EQ(nw->base.rnh_kflags, RNHKF_MCAST_STANDBY);
	EXPECT_EQ(nw->mnh_flags, MNH_FLAGS_STANDBY | MNH_FLAGS_AWAIT_ACKS);
	EXPECT_EQ(nw->mnh_nchildren, old->mnh_nchildren);
	EXPECT_EQ(nw->mnh_iflist, old->mnh_iflist);
	// The standby shares the interface list instead of copying it, so the list now has one
	// reference from each of the pair.
	EXPECT_EQ(old->mnh_iflist->ifle_refcnt, 2u);
	EXPECT_EQ(mnh_getmnh(li, 2), &old->base) << "a standby is not in the table";
	// Two more changes while building: only one more replacement later.
	mnh_change(oldidx);
	mnh_change(oldidx);
	EXPECT_EQ(mnh_stats.changes, changes + 1);
	// Requests made during a build are remembered as a single flag, not counted, so the two calls
	// above lead to one further replacement.
	EXPECT_TRUE(old->mnh_flags & MNH_FLAGS_CHANGE_AGAIN);
	// The third engine's acknowledgement completes the first replacement,
	// which the remembered change supersedes at once.
	mnh_simulated_change_ack(nw);
	mnh_simulated_change_ack(nw);
	EXPECT_EQ(fwd_of(ind), old) << "switched before every engine took it";
	mnh_simulated_change_ack(nw);
	EXPECT_EQ(mnh_stats.changes, changes + 2);
	mnh *nw2 = old->mnh_partner;
	ASSERT_NE(nw2, nw);
	EXPECT_EQ(old->mnh_garbage, nw) << "the superseded replacement waits as garbage";
	EXPECT_EQ(fwd_of(ind), old);
	// Read while nw is still allocated; the acknowledgements that follow release it.
	uint32_t nwidx = nw->base.rnh_index;
	for (int i = 0; i < 3; i++)
		mnh_simulated_change_ack(nw2);
	EXPECT_EQ(rnh_lookup(nwidx), nullptr) << "garbage released at the next completion";
	EXPECT_EQ(fwd_of(ind), nw2);
	EXPECT_EQ(mnh_getmnh(li, 2), &nw2->base);
	EXPECT_EQ(old->mnh_flags, MNH_FLAGS_STANDBY);
	EXPECT_EQ(old->base.rnh_kflags & RNHKF_MCAST_STANDBY, RNHKF_MCAST_STANDBY);
	EXPECT_EQ(nw2->base.rnh_kflags & RNHKF_MCAST_STANDBY, 0);
	// The second round begins here: the table and the indirect next hop already use nw2, but it is
	// not plainly active until each engine has also acknowledged the switch.
	EXPECT_EQ(nw2->mnh_flags, MNH_FLAGS_INDIRECT_PENDING | MNH_FLAGS_AWAIT_ACKS);
	// This is the reference the indirect next hop used to hold. The switch handed it to hold_old,
	// so old stays allocated until pass_clients drops it.
	EXPECT_EQ(old->base.rnh_refcnt, 1u) << "the indirect next hop's, until clients pass";
	EXPECT_EQ(nw2->base.rnh_refcnt, 1u);
	// The engines take the switch; then the clients pass and old goes.
	for (int i = 0; i < 3; i++)
		mnh_simulated_indirect_ack(nw2);
	EXPECT_EQ(nw2->mnh_flags, MNH_FLAGS_ACTIVE);
	EXPECT_EQ(nw2->mnh_partner, nullptr);
	pass_clients();
	EXPECT_EQ(rnh_lookup(oldidx), nullptr);
	EXPECT_EQ(nw2->mnh_iflist->ifle_refcnt, 1u);
	EXPECT_EQ(del(ind), 0);
	EXPECT_EQ(mnh_getmnh(li, 2), nullptr);
}

TEST(MulticastNextHops, ReleasingTheStandbyCompletesTheSwitch)
{
	mcast_env env;
	rnh *ind = nullptr;
	ASSERT_EQ(add_indirect(2, {U(11)}, &ind), 0);
	mnh *old = fwd_of(ind);
	uint32_t oldidx = old->base.rnh_index;
	mnh_change(oldidx);
	mnh *nw = old->mnh_partner;
	for (int i = 0; i < 3; i++)
		mnh_simulated_change_ack(nw);
	EXPECT_EQ(nw->mnh_flags, MNH_FLAGS_INDIRECT_PENDING | MNH_FLAGS_AWAIT_ACKS);
	// A further change while the switch is pending waits for it.
	mnh_change(nw->base.rnh_index);
	EXPECT_TRUE(nw->mnh_flags & MNH_FLAGS_CHANGE_AGAIN);
	EXPECT_EQ(nw->mnh_partner, old);
	// The clients pass before the engines answer: old's release completes
	// the switch, and the remembered change starts the next replacement.
	uint32_t changes = mnh_stats.changes;
	pass_clients();
	EXPECT_EQ(rnh_lookup(oldidx), nullptr);
	// Tested as a bit, not for equality, because nw is already being replaced again and may carry
	// other flags.
	EXPECT_TRUE(nw->mnh_flags & MNH_FLAGS_ACTIVE);
	EXPECT_EQ(mnh_stats.changes, changes + 1);
	mnh *nw2 = nw->mnh_partner;
	ASSERT_NE(nw2, nullptr);
	uint32_t nwidx = nw->base.rnh_index, nw2idx = nw2->base.rnh_index;
	EXPECT_EQ(del(ind), 0);
	EXPECT_EQ(rnh_lookup(nwidx), nullptr);
	EXPECT_EQ(rnh_lookup(nw2idx), nullptr) << "the unreferenced standby went with its pair";
}

// What the device of the list's interfaces was told: (interface, new
// index or 0, old index or 0).
std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> told;
// Null pointers are recorded as index 0, so a start reads (interface, new, 0) and a stop
// (interface, 0, old).
void
note_mnh(ifl *l, rnh *nw, rnh *old)
{
	told.push_back({l->ifl_index, nw ? nw->rnh_index : 0, old ? old->rnh_index : 0});
}

// The device of the list's interfaces hears of every multicast next hop
// that starts or stops sending through them; the smallest MTU is the
// smallest of the list's IPv4 families.
TEST(MulticastNextHops, DevicesAreToldAndTheSmallestMtuIsTheFamilies)
{
	mcast_env env;
	ifd *dev = ifl_by_index(U(12))->ifl_ifd;
	// All units belong to one device shared by the whole process, so the hook has to be removed at
	// the end. The families below live on this stack frame and must be detached for the same
	// reason.
	dev->ifd_m.ifd_mnh_attach = note_mnh;
	told.clear();
	iff fams[2] = {};
	const uint32_t mtus[2] = {1500, 1400};
	for (int i = 0; i < 2; i++) {
		fams[i].iff_af = 2;
		fams[i].iff_mtu = mtus[i];
		ASSERT_EQ(iff_attach(ifl_by_index(U(12 + i)), &fams[i]), 0);
	}
	rnh *ind = nullptr;
	// Unit 14 has no IPv4 family: it does not count for the MTU.
	ASSERT_EQ(add_indirect(2, {U(12), U(13), U(14)}, &ind), 0);
	mnh *m = fwd_of(ind);
	ASSERT_NE(m, nullptr);
	uint32_t mi = m->base.rnh_index;
	EXPECT_EQ(mnh_minmtu(&m->base), 1400u);
	EXPECT_EQ(mnh_minmtu(ind), 0u) << "not a multicast next hop";
	using t3 = std::tuple<uint32_t, uint32_t, uint32_t>;
	EXPECT_EQ(told, (std::vector<t3>{{U(12), mi, 0}, {U(13), mi, 0}, {U(14), mi, 0}}));
	// Emptied so that the second comparison sees only what the deletion reports.
	told.clear();
	EXPECT_EQ(del(ind), 0);
	pass_clients();
	EXPECT_EQ(rnh_lookup(mi), nullptr);
	EXPECT_EQ(told, (std::vector<t3>{{U(12), 0, mi}, {U(13), 0, mi}, {U(14), 0, mi}}));
	for (iff &f : fams)
		iff_detach(&f);
	dev->ifd_m.ifd_mnh_attach = nullptr;
}

// An interface whose membership changes (an aggregate, an IRB unit) keeps
// the multicast next hops sending through it, as its device's notifier
// hears of them.
mnh_member_head member_head;
ifl *member_owner;
void
note_member(ifl *l, rnh *nw, rnh *old)
{
	// The device reports each interface of a list, for instance U(6) beside U(15), and the records
	// are kept for one owner only. A null old adds a record, a null new removes one, and with both
	// the new next hop takes the old one's place.
	if (l == member_owner)
		(void)mnh_attach(&member_head, l, reinterpret_cast<mnh *>(nw),
		    reinterpret_cast<mnh *>(old));
}

// Adds a member list, kept for unit 15, to the base environment. The base is built first and torn
// down last.
struct member_env : mcast_env {
	ifd *dev;
	member_env()
	{
		mnh_init(&member_head);
		member_owner = ifl_by_index(U(15));
		// Unit 15 outlives each test, so a flag left by an earlier one is cleared here.
		member_owner->ifl_flags &= ~IFL_MNH_CHANGE_PENDING;
		dev = member_owner->ifl_ifd;
		dev->ifd_m.ifd_mnh_attach = note_member;
	}
	~member_env()
	{
		// The notifier goes before the records do, and both before the base destructor releases
		// held next hops. Those late releases no longer reach the list, so tests that check for an
		// empty list call pass_clients themselves.
		dev->ifd_m.ifd_mnh_attach = nullptr;
		mnh_ifl_cleanup(&member_head);
	}
	static std::vector<mnh *> members()
	{
		std::vector<mnh *> v;
		for (mnh_member *r = member_head.mmh_first; r != nullptr; r = r->mm_next)
			v.push_back(r->mm_mnh);
		return v;
	}
	static bool pending() { return member_owner->ifl_flags & IFL_MNH_CHANGE_PENDING; }
};

// Runs both acknowledgement rounds for a replacement already under way: three calls finish the
// build and switch over, three more confirm the switch. No further change may be remembered on
// old, or the first round would start another replacement instead of switching.
void
complete_replacement(mnh *old)
{
	mnh *nw = old->mnh_partner;
	ASSERT_NE(nw, nullptr);
	for (int i = 0; i < 3; i++)
		mnh_simulated_change_ack(nw);
	for (int i = 0; i < 3; i++)
		mnh_simulated_indirect_ack(nw);
	EXPECT_EQ(nw->mnh_flags, MNH_FLAGS_ACTIVE);
}

TEST(MulticastMembership, AChangeReplacesEveryNextHopAndThePendingFlagClearsWithTheLast)
{
	member_env env;
	rnh *i1 = nullptr, *i2 = nullptr;
	ASSERT_EQ(add_indirect(2, {U(15)}, &i1), 0);
	ASSERT_EQ(add_indirect(2, {U(15), U(6)}, &i2), 0);
	mnh *m1 = fwd_of(i1), *m2 = fwd_of(i2);
	// New records go to the front, so the next hop made second comes first.
	EXPECT_EQ(env.members(), (std::vector<mnh *>{m2, m1}));
	EXPECT_FALSE(mnh_still_pending(&member_head));
	uint32_t changes = mnh_stats.changes;
	mnh_report_membership_change(member_owner, &member_head, true);
	// One replacement for each of the two next hops in the list.
	EXPECT_EQ(mnh_stats.changes, changes + 2);
	EXPECT_TRUE(env.pending());
	EXPECT_TRUE(mnh_still_pending(&member_head));
	complete_replacement(m1);
	mnh *n1 = fwd_of(i1);
	// The replacement keeps its predecessor's position, so a change does not reorder the list.
	EXPECT_EQ(env.members(), (std::vector<mnh *>{m2, n1}));
	EXPECT_TRUE(env.pending()) << "cleared while the other next hop still changes";
	complete_replacement(m2);
	mnh *n2 = fwd_of(i2);
	EXPECT_EQ(env.members(), (std::vector<mnh *>{n2, n1}));
	EXPECT_FALSE(env.pending());
	EXPECT_FALSE(mnh_still_pending(&member_head));
	pass_clients();
	EXPECT_EQ(del(i1), 0);
	EXPECT_EQ(del(i2), 0);
	pass_clients();
	EXPECT_TRUE(env.members().empty()) << "a released next hop kept its record";
}

TEST(MulticastMembership, ABackupHoldsChangesInFlightUntilItIsMaster)
{
	member_env env;
	rnh *ind = nullptr;
	ASSERT_EQ(add_indirect(2, {U(15)}, &ind), 0);
	mnh *m = fwd_of(ind);
	uint32_t changes = mnh_stats.changes;
	{
		// Backup state lasts for this block; leaving it destroys the object and makes the test
		// master again.
		as_backup backup;
		// A change that begins and ends on the backup leaves nothing.
		mnh_report_membership_change(member_owner, &member_head, true);
		EXPECT_TRUE(env.pending());
		EXPECT_NE(mnh_flight_list, nullptr);
		mnh_report_membership_change(member_owner, &member_head, false);
		EXPECT_FALSE(env.pending());
		EXPECT_EQ(mnh_flight_list, nullptr);
		// One that is still going at the switchover waits in flight, once.
		mnh_report_membership_change(member_owner, &member_head, true);
		mnh_report_membership_change(member_owner, &member_head, true);
		ASSERT_NE(mnh_flight_list, nullptr);
		// The second report finds the head already in flight and does not queue it twice.
		EXPECT_EQ(mnh_flight_list->mf_next, nullptr);
		EXPECT_EQ(mnh_flight_list->mf_head, &member_head);
		EXPECT_EQ(mnh_stats.changes, changes) << "a backup replaced a next hop";
		EXPECT_EQ(m->mnh_partner, nullptr);
	}
	// Now master: the held change is made, through the test control.
	int one = 1;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "debug.net.mnh_in_flight", nullptr, nullptr, &one,
	    sizeof(one), nullptr, 0), 0);
	EXPECT_EQ(mnh_flight_list, nullptr);
	EXPECT_EQ(mnh_stats.changes, changes + 1);
	EXPECT_NE(m->mnh_partner, nullptr);
	// Starting the replacement does not clear the flag. It stays set until the last
	// acknowledgement in complete_replacement.
	EXPECT_TRUE(env.pending());
	complete_replacement(m);
	EXPECT_FALSE(env.pending());
	pass_clients();
	EXPECT_EQ(del(ind), 0);
	pass_clients();
	EXPECT_TRUE(env.members().empty());
}

TEST(MulticastMembership, TestControls)
{
	struct {
		const char *name;
		int value;
		int want;
	} cases[] = {
	    {"debug.net.mnh_member_change", int(U(15)), 0},
	    {"debug.net.mnh_member_change", 0x7ffffff0, ENOENT},
	    {"debug.net.mnh_change_ack", 0x7ffffff0, ENOENT},
	    {"debug.net.mnh_indirect_ack", 0x7ffffff0, ENOENT},
	    {"debug.net.mnh_in_flight", 1, 0},
	};
	// Each control is written first and then read. A write acts on the index it is given and fails
	// with ENOENT if nothing has that index, while a read succeeds for every name, including those
	// whose write was refused.
	for (auto &c : cases) {
		int v = c.value;
		EXPECT_EQ(kernel_sysctlbyname(nullptr, c.name, nullptr, nullptr, &v, sizeof(v),
		    nullptr, 0), c.want) << c.name << " " << c.value;
		int got = 0;
		size_t len = sizeof(got);
		EXPECT_EQ(kernel_sysctlbyname(nullptr, c.name, &got, &len, nullptr, 0, nullptr, 0), 0)
		    << c.name << ": reading does nothing";
	}
}

} // namespace
} // namespace nettest
