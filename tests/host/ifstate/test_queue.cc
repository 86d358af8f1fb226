// The ordering rules of the ifstate queue: parents first, changes move a
// record to the tail, covered deletes, unseen add-and-delete pairs, walks
// and cursors across dequeues, replay, change flags, substructures and the
// fatal misuses.

#include "ifstate_fixture.h"
#include "ifjournal/rtsock_ifstate_cookie.h"

#include <functional>

namespace ifstest {

// Records are made, changed and deleted through fixture helpers, and what clients then read is
// compared with strings such as "a2" or "d1": the operation's first letter and the record's id,
// counted from 1 within a test. A client has to be open before a record is made to find the add
// waiting, unless it asks for a replay. Deletes return true when the record was freed at once and
// false when something still holds it. The fixture's list of freed ids and its count of live
// objects then show when memory was really let go. Later tests bypass the helpers to reach
// substructures, acknowledgements, commit points and cookies.
TEST_F(IfstateTest, RegistrationErrors)
{
	// The rows run in order against one registry. Type 7 is first refused for its null methods and
	// must still be free for the last row to succeed, so a refused registration leaves nothing
	// behind.
	struct {
		int type;
		const rts_ifstate_methods *m;
		int want;
	} cases[] = {
	    {-1, &table_methods, EINVAL},
	    {44, &table_methods, EINVAL},
	    {7, nullptr, EINVAL},
	    {T_TABLE, &table_methods, EBUSY},
	    {7, &table_methods, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(rts_ifstate_register(c.type, c.m, 0), c.want) << "type " << c.type;
}

TEST_F(IfstateTest, ClientSeesRecordsInOrderOfLastChange)
{
	// Opened before the records exist, so that all three adds are pending for it.
	client *cl = open(IFSTATE_CLIENT_PFE);
	obj *a = make(T_TABLE), *b = make(T_TABLE), *c = make(T_TABLE);
	chg(a);
	EXPECT_EQ(queue_ids(), (std::vector<int>{b->id, c->id, a->id}));
	// A change after the add still reads as one add.
	EXPECT_EQ(drain(cl), (V{"a2", "a3", "a1"}));
	// The queue stands at 3, 2, 1 after these two changes. Record 3 has nothing pending for the
	// client, so it is passed over.
	chg(b);
	chg(a);
	EXPECT_EQ(drain(cl), (V{"c2", "c1"}));
}

TEST_F(IfstateTest, CursorOnChangedRecordMovesOnFirst)
{
	client *cl = open(IFSTATE_CLIENT_PFE);
	obj *a = make(T_TABLE);
	make(T_TABLE);
	// The client opened on an empty queue, so the first record added becomes its cursor.
	ASSERT_EQ(cl->c->cursor, &a->ifs);
	// The change takes the record off its place and puts it at the tail. Had the cursor gone
	// along, the client would have skipped record 2, which now stands in front.
	chg(a);
	EXPECT_NE(cl->c->cursor, &a->ifs);
	EXPECT_EQ(drain(cl), (V{"a2", "a1"}));
}

TEST_F(IfstateTest, ParentReachesClientBeforeDependant)
{
	client *cl = open(IFSTATE_CLIENT_PFE);
	// The interest mask has one bit per record type; this client takes entries and no tables.
	client *entries_only = open(IFSTATE_CLIENT_PFE, 1ull << T_ENTRY);
	obj *p = make(T_TABLE);
	obj *e = make(T_ENTRY, p);
	chg(p);	// the parent now stands behind its entry
	ASSERT_EQ(queue_ids(), (std::vector<int>{e->id, p->id}));
	// The queue order is 2, 1, but the entry cannot be delivered while its parent's add is unread,
	// so the parent is handed over first.
	EXPECT_EQ(drain(cl), (V{"a1", "a2"}));
	// A client not interested in the parent gets the entry alone.
	EXPECT_EQ(drain(entries_only), (V{"a2"}));
	// Once the parent is known, a change of the entry needs nothing first.
	chg(e);
	// The queue is again 2, 1. This time the client knows the parent, so it reads in plain queue
	// order.
	chg(p);
	EXPECT_EQ(drain(cl), (V{"c2", "c1"}));
}

TEST_F(IfstateTest, DeleteCoveredByParentIsSuppressed)
{
	client *plain = open(IFSTATE_CLIENT_PFE);
	// The third argument asks for deletes to be left out when the parent's delete covers them.
	client *suppress = open(IFSTATE_CLIENT_PFE, ALL_TYPES, 1);
	obj *p = make(T_TABLE);
	obj *e = make(T_ENTRY, p);
	EXPECT_EQ(drain(plain), (V{"a1", "a2"}));
	EXPECT_EQ(drain(suppress), (V{"a1", "a2"}));
	// Both clients have read the add, so the delete has to wait for them and del reports that
	// nothing was freed.
	EXPECT_FALSE(del(e));
	EXPECT_FALSE(del(p));
	// A deleted child counts against its parent until it is freed, not just until it is deleted.
	EXPECT_EQ(p->ifs.rts_ifs_childcnt, 1);
	// The child's d2 is left out, since a client told that the parent is gone can drop what hung
	// below it.
	EXPECT_EQ(drain(suppress), (V{"d1"}));
	// The other client has read neither delete yet, so both records must stay in memory.
	EXPECT_TRUE(freed.empty());
	EXPECT_EQ(drain(plain), (V{"d2", "d1"}));
	// The parent outlives its deleted child.
	EXPECT_EQ(freed, (std::vector<int>{2, 1}));
}

TEST_F(IfstateTest, AddThenDeleteBeforeReading)
{
	// An add and a delete that a client has read neither of normally cancel out. The delete is
	// delivered all the same if the client asked for unseen deletes, or if the record carries the
	// PFE delete flag and the client is of the PFE type; the last row shows that the flag does
	// nothing for an RE client.
	struct {
		uint32_t type;
		uint8_t client_flags;
		int record_flags;
		bool sees_delete;
	} cases[] = {
	    {IFSTATE_CLIENT_USER_DAEMON, 0, 0, false},
	    {IFSTATE_CLIENT_USER_DAEMON, IFCL_FLAG_UNSEEN_DEL, 0, true},
	    {IFSTATE_CLIENT_PFE, 0, RTS_IFS_FLAG_PFE_DEL, true},
	    {IFSTATE_CLIENT_PFE, 0, 0, false},
	    {IFSTATE_CLIENT_RE, 0, RTS_IFS_FLAG_PFE_DEL, false},
	};
	for (auto &c : cases) {
		client *cl = open(c.type);
		rts_ifstate_client_update_flags(cl->c, c.client_flags, 0);
		obj *o = make(T_TABLE, nullptr, c.record_flags);
		// The id is copied because del may free the object, and the checks below still need it.
		int id = o->id;
		EXPECT_EQ(del(o), !c.sees_delete) << "released at once";
		V want;
		if (c.sees_delete)
			want.push_back("d" + std::to_string(id));
		EXPECT_EQ(drain(cl), want) << "client type " << c.type;
		// The list of freed ids grows over all rows, so this row's record is counted by its id. It
		// must be freed once, whether by del or by the read.
		EXPECT_EQ(std::count(freed.begin(), freed.end(), id), 1);
		// A client left open would gather the next row's records and hold back their release.
		close(cl);
	}
}

TEST_F(IfstateTest, UnreadAddAndDeleteFreedAtOnceWhenNobodyCares)
{
	// The client takes entries only, so a table's delete has no reader to wait for.
	client *cl = open(IFSTATE_CLIENT_PFE, 1ull << T_ENTRY);
	obj *o = make(T_TABLE);
	EXPECT_TRUE(del(o));
	EXPECT_EQ(freed, (std::vector<int>{1}));
	EXPECT_EQ(rts_ifstate_get_next(cl->c), nullptr);
}

TEST_F(IfstateTest, WalkSurvivesDequeueAndRelease)
{
	// Nobody is interested in tables: a delete is released at once unless
	// the walk holds the record.
	client *walker = open(IFSTATE_CLIENT_PFE, 1ull << T_ENTRY);
	obj *a = make(T_TABLE), *b = make(T_TABLE), *c = make(T_TABLE), *d = make(T_TABLE);
	rts_ifstate_walk_init(walker->c, nullptr);
	// The walk now stands on record 1, which it holds, and remembers record 2 as the next one.
	EXPECT_EQ(rts_ifstate_walk_get_next(walker->c), &a->ifs);
	chg(b);		// b moves to the tail: the walk's next becomes c
	EXPECT_EQ(walker->c->rts_ifcl_walk_next, &c->ifs);
	EXPECT_FALSE(del(a));	// held by the walk
	EXPECT_TRUE(freed.empty());
	// Stepping to record 3 drops the walk's hold on record 1, which was all that kept the deleted
	// record alive.
	EXPECT_EQ(rts_ifstate_walk_get_next(walker->c), &c->ifs);
	EXPECT_EQ(freed, (std::vector<int>{1}));
	// The order is now 3, 4, 2, with the walk on 3 and its next at 4. The next record is
	// remembered but not held, so it can be freed at once, provided the walk's next is first moved
	// on to 2.
	EXPECT_TRUE(del(d));
	EXPECT_EQ(walker->c->rts_ifcl_walk_next, &b->ifs);
	EXPECT_EQ(rts_ifstate_walk_get_next(walker->c), &b->ifs);
	EXPECT_EQ(rts_ifstate_walk_get_next(walker->c), nullptr);
	rts_ifstate_walk_done(walker->c);
	EXPECT_EQ(rts_ifstate_walk_inprogress, 0);
}

TEST_F(IfstateTest, TypeWithoutMethodsDeliveredDirectly)
{
	client *cl = open(IFSTATE_CLIENT_PFE);
	auto *r = static_cast<rts_ifstate *>(kernel::malloc(sizeof(rts_ifstate), M_IFSTATE,
	    M_WAITOK | M_ZERO));
	// The record keeps the address of its owner's pointer, so this local has to outlive the
	// record.
	rts_ifstate *slot = r;
	r->ifs_ident.type = T_PLAIN;
	r->rts_ifs_ptr = &slot;
	rts_ifstate_enqueue(r, IFS_ENQ_ADD, IFS_MODE_TAIL, nullptr);
	EXPECT_EQ(rts_ifstate_get_next(cl->c), r);
	rts_ifstate_dispose(r, cl->c);
	// The client has already read the add, so the record stays queued until the delete is read
	// too.
	rts_ifstate_selective_del(r, ifstate_all_clients_mask, 1);
	EXPECT_EQ(rts_ifstate_get_next(cl->c), r);
	rts_ifstate_dispose(r, cl->c);	// released to M_IFSTATE
	EXPECT_EQ(rts_ifstate_head, nullptr);
}

TEST_F(IfstateTest, ResyncReplaysLiveRecordsOnly)
{
	client *holder = open(IFSTATE_CLIENT_PFE);
	obj *a = make(T_TABLE);
	make(T_TABLE);
	obj *c = make(T_TABLE);
	drain(holder);
	EXPECT_FALSE(del(c));	// kept until holder has seen the delete
	// The fourth argument asks for a replay: the cursor starts at the first record and live
	// records read as adds. Record 3 is still queued for the other client, but it is deleted and
	// must not appear.
	client *late = open(IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 1);
	EXPECT_EQ(late->c->cursor, &a->ifs);
	EXPECT_EQ(drain(late), (V{"a1", "a2"}));
	// Without a replay a client starts with nothing pending, whatever the queue holds.
	client *nosync = open(IFSTATE_CLIENT_PFE);
	EXPECT_EQ(drain(nosync), V{});
	EXPECT_EQ(drain(holder), V{"d3"});
	EXPECT_EQ(freed, (std::vector<int>{3}));
}

TEST_F(IfstateTest, ChangeFlagsPerClient)
{
	client *a = open(IFSTATE_CLIENT_PFE);
	client *b = open(IFSTATE_CLIENT_USER_DAEMON);
	obj *o = make(T_FLAGS);
	drain(a);
	drain(b);
	// The change is aimed at one client type by its mask, so the daemon client has neither flags
	// nor an operation pending.
	rts_ifstate_selective_chg(&o->ifs, nullptr, 1u << IFSTATE_CLIENT_PFE, 0x5, T_FLAGS);
	EXPECT_EQ(rts_ifstate_flags_get(&o->ifs, a->c), 0x5u);
	EXPECT_EQ(rts_ifstate_flags_get(&o->ifs, b->c), 0u);
	EXPECT_EQ(drain(b), V{});
	// Flags gather until they are read: the first client has 0x5 | 0x2 = 0x7, the second just 0x2.
	chg(o, 0x2);
	EXPECT_EQ(rts_ifstate_flags_get(&o->ifs, a->c), 0x7u);
	EXPECT_EQ(rts_ifstate_flags_get(&o->ifs, b->c), 0x2u);
	// Two changes read as one, and reading it clears this client's flags.
	EXPECT_EQ(drain(a), V{"c1"});
	EXPECT_EQ(rts_ifstate_flags_get(&o->ifs, a->c), 0u);
	// A new client replayed from the start learns every changed flag.
	client *late = open(IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 1);
	// The record also remembers the union of its changed flags apart from the clients' own, so 0x7
	// is still there after the first client's read cleared its copy.
	EXPECT_EQ(rts_ifstate_flags_get(&o->ifs, late->c), 0x7u);
}

TEST_F(IfstateTest, QueriesOnMasks)
{
	client *a = open(IFSTATE_CLIENT_PFE);
	client *b = open(IFSTATE_CLIENT_USER_DAEMON);
	obj *o = make(T_TABLE);
	// The client whose id is passed is left out of the question. The daemon client's add is
	// pending, so asking with the other client's id finds it, while asking with its own id finds
	// nobody.
	EXPECT_TRUE(rts_ifstate_ops_overall(&o->ifs, IFS_OP_ADD, a->c->id, 1u << IFSTATE_CLIENT_USER_DAEMON));
	EXPECT_FALSE(rts_ifstate_ops_overall(&o->ifs, IFS_OP_ADD, b->c->id, 1u << IFSTATE_CLIENT_USER_DAEMON));
	EXPECT_FALSE(rts_ifstate_client_seen_add(&o->ifs, a->c));
	EXPECT_TRUE(rts_ifstate_ops_per_client(&o->ifs.rts_ifs_ops, IFS_OP_ADD, a->c->id));
	EXPECT_FALSE(rts_ifstate_ops_per_client(&o->ifs.rts_ifs_ops, IFS_OP_DEL, a->c->id));
	// The first client has its bit in all three masks and reads as a delete, so the delete wins.
	// The second has its bit in the middle mask alone and reads as a change.
	rts_ifsops m = {rts_ifs_bit(a->c), rts_ifs_bit(a->c) | rts_ifs_bit(b->c), rts_ifs_bit(a->c)};
	EXPECT_EQ(rts_ifsops_to_op(&m, a->c), IFS_OP_DEL);
	EXPECT_EQ(rts_ifsops_to_op(&m, b->c), IFS_OP_CHG);
	obj *p = make(T_TABLE);
	// This clears the first client's adds on both records, so that the copy below can show it
	// touches none but the daemon type.
	drain(a);
	rts_ifstate_copy_ifstate_ops(&o->ifs, &p->ifs, IFS_OP_ADD, 1u << IFSTATE_CLIENT_USER_DAEMON);
	EXPECT_EQ(rts_ifstate_ops(&p->ifs, b->c), IFSOPS_ADD);
	EXPECT_EQ(rts_ifstate_ops(&p->ifs, a->c), 0);
	rts_ifstate_selective_clear_ops(&p->ifs, 1u << IFSTATE_CLIENT_USER_DAEMON);
	EXPECT_EQ(rts_ifstate_ops(&p->ifs, b->c), 0);
	EXPECT_TRUE(rts_ifstate_is_private(nullptr));
	EXPECT_FALSE(rts_ifstate_is_private(&o->ifs.ifs_ident));
	EXPECT_EQ(rts_ifstate_interest_mask(T_TABLE, ifstate_all_clients_mask),
	    rts_ifs_bit(a->c) | rts_ifs_bit(b->c));
	EXPECT_EQ(rts_ifstate_interest_mask(T_TABLE, 1u << IFSTATE_CLIENT_PFE), rts_ifs_bit(a->c));
}

TEST_F(IfstateTest, StatisticsCountQueuedRecords)
{
	open(IFSTATE_CLIENT_PFE);
	obj *a = make(T_TABLE);
	obj *e = make(T_ENTRY, a);
	EXPECT_EQ(rts_ifs_stats.queued_owned, 2u);
	EXPECT_EQ(rts_ifs_stats.per_type_owned[T_ENTRY], 1u);
	// The add must be read first; otherwise the delete would cancel it and free the entry without
	// its ever being counted as an orphan.
	drain(clients[0].get());
	EXPECT_FALSE(del(e));
	// A deleted record that still waits for a reader moves from the owned counts to the orphan
	// counts, in the total and per type alike.
	EXPECT_EQ(rts_ifs_stats.queued_owned, 1u);
	EXPECT_EQ(rts_ifs_stats.queued_orphan, 1u);
	EXPECT_EQ(rts_ifs_stats.per_type_orphan[T_ENTRY], 1u);
}

struct subs_seen {
	std::vector<std::pair<int, int>> ops;	// (subtype, op)
	// The callback fails once this many operations are recorded. The list's size is never -1, so
	// the default means no failure.
	int fail_at = -1;
};

// Records the node's present value with the operation: {1, IFS_OP_ADD} for a member that is there,
// {0, IFS_OP_DEL} for one that is gone. A failing call returns before it records, so a retry
// starts from an unchanged list.
static int
record_update(void *arg, rts_ifstate_substruct *node, int op)
{
	auto *s = static_cast<subs_seen *>(arg);
	if (static_cast<int>(s->ops.size()) == s->fail_at)
		return EIO;
	s->ops.push_back({node->present, op});
	return 0;
}

// The node is allocated from M_IFSTATE because the queue code frees it once the member is gone.
static rts_ifstate_substruct *
new_node(uint8_t subtype)
{
	auto *n = static_cast<rts_ifstate_substruct *>(
	    kernel::malloc(sizeof(rts_ifstate_substruct), M_IFSTATE, M_WAITOK | M_ZERO));
	n->subtype = subtype;
	return n;
}

TEST_F(IfstateTest, SubstructuresCarryMemberChanges)
{
	client *early = open(IFSTATE_CLIENT_PFE);
	obj *o = make(T_TABLE);
	drain(early);
	rts_ifstate_substruct *n1 = new_node(1), *n2 = new_node(1);
	rts_ifstate_substruct_request(&o->ifs, n1, IFS_OP_ADD);
	subs_seen s;
	ASSERT_EQ(rts_ifstate_substruct_update(&o->ifs, early->c, 1, record_update, &s), 0);
	EXPECT_EQ(s.ops, (std::vector<std::pair<int, int>>{{1, IFS_OP_ADD}}));
	// Opened after n1 was added and without a replay, so that add is not pending for it.
	client *late = open(IFSTATE_CLIENT_PFE);
	rts_ifstate_substruct_request(&o->ifs, n2, IFS_OP_ADD);
	rts_ifstate_substruct_request(&o->ifs, n1, IFS_OP_CHG);
	// The early client's add of n2 is still pending: it gets no delete.
	rts_ifstate_substruct_request(&o->ifs, n2, IFS_OP_DEL);
	s = {};
	// The very first callback fails. The change must stay pending, or the retry below would find
	// nothing to deliver.
	s.fail_at = 0;
	EXPECT_EQ(rts_ifstate_substruct_update(&o->ifs, early->c, 1, record_update, &s), EIO);
	s.fail_at = -1;
	ASSERT_EQ(rts_ifstate_substruct_update(&o->ifs, early->c, 1, record_update, &s), 0);
	EXPECT_EQ(s.ops, (std::vector<std::pair<int, int>>{{1, IFS_OP_CHG}}));
	s = {};
	ASSERT_EQ(rts_ifstate_substruct_update(&o->ifs, late->c, 1, record_update, &s), 0);
	EXPECT_EQ(s.ops, (std::vector<std::pair<int, int>>{{1, IFS_OP_CHG}}));
	// n2 went before any client saw it: it is released.
	EXPECT_EQ(o->subs.tqh_first, n1);
	EXPECT_EQ(o->subs.next(n1), nullptr);
	obj *other = make(T_TABLE);
	EXPECT_EQ(rts_ifstate_substruct_replace_parent(&o->ifs, &other->ifs, n1), 0);
	EXPECT_EQ(other->subs.tqh_first, n1);
	EXPECT_TRUE(o->subs.empty());
	// Deleting the record releases its members, forced.
	drain(early);
	drain(late);
	int other_id = other->id;
	// Static because the completion is a plain function pointer, and a lambda that captures
	// nothing can reach only such variables.
	static int done_op, done_forced;
	n1->rts_subs_op_done = [](rts_ifstate_substruct *, int op, int forced) {
		done_op = op;
		done_forced = forced;
	};
	del(other);
	drain(early);
	drain(late);
	EXPECT_EQ(std::count(freed.begin(), freed.end(), other_id), 1);
	EXPECT_EQ(done_op, IFS_OP_ADD) << "the member was still present";
	EXPECT_EQ(done_forced, 1);
}

// A member's completion runs in the acknowledgement path: a gone member
// stays on its record, completion not run, until every acknowledging engine
// that was handed its delete has acknowledged it, so that what the member
// held (a filter index, a VLAN channel) is not given again while an engine
// may still use it.
TEST_F(IfstateTest, AGoneMembersCompletionWaitsForEveryAcknowledgement)
{
	// The fifth argument makes the client an acknowledging one: reading a record and acknowledging
	// it become two separate steps.
	client *fast = open(IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 0, 1);
	client *slow = open(IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 0, 1);
	obj *o = make(T_TABLE);
	drain(fast, true);
	drain(slow, true);
	static std::vector<int> done;
	// The list is static and would keep its contents if the test were run again in one process.
	done.clear();
	rts_ifstate_substruct *n = new_node(1);
	n->rts_subs_op_done = [](rts_ifstate_substruct *, int op, int) { done.push_back(op); };
	// An engine's proxy: it is handed the record's members, then lets the
	// record go, acknowledging or not yet.
	auto engine_reads = [&](client *cl, bool ack) {
		subs_seen s;
		while (rts_ifstate *r = rts_ifstate_get_next(cl->c)) {
			EXPECT_EQ(rts_ifstate_substruct_update(r, cl->c, 1, record_update, &s), 0);
			// With ack set the acknowledgement is given while the record is still in hand. Without
			// it the client lets the record go and still owes the acknowledgement, the state the
			// second half of the test needs.
			if (ack)
				rts_ifstate_clear_client_ack_mask(r, cl->c);
			rts_ifstate_dispose(r, cl->c);
		}
		return s.ops;
	};
	using ops = std::vector<std::pair<int, int>>;
	rts_ifstate_substruct_request(&o->ifs, n, IFS_OP_ADD);
	// Both engines have read the record already, so it is changed to bring them back to it and its
	// members.
	chg(o);
	EXPECT_EQ(engine_reads(fast, true), (ops{{1, IFS_OP_ADD}}));
	EXPECT_EQ(engine_reads(slow, true), (ops{{1, IFS_OP_ADD}}));
	// A present member's completion may run at each release of its record.
	EXPECT_FALSE(done.empty()) << "both engines have the member";
	EXPECT_EQ(std::count(done.begin(), done.end(), IFS_OP_ADD), long(done.size()));
	// Emptied so that whatever is recorded from here on belongs to the delete.
	done.clear();

	rts_ifstate_substruct_request(&o->ifs, n, IFS_OP_DEL);
	chg(o);
	EXPECT_EQ(engine_reads(fast, false), (ops{{0, IFS_OP_DEL}}));
	EXPECT_EQ(engine_reads(slow, false), (ops{{0, IFS_OP_DEL}}));
	EXPECT_TRUE(done.empty()) << "handed, not yet acknowledged";
	EXPECT_EQ(o->subs.tqh_first, n);
	rts_ifstate_clear_client_ack(fast->c, nullptr);
	EXPECT_TRUE(done.empty()) << "the slow engine has not acknowledged";
	EXPECT_EQ(o->subs.tqh_first, n);
	// The last outstanding acknowledgement runs the completion, once and with the delete.
	rts_ifstate_clear_client_ack(slow->c, nullptr);
	EXPECT_EQ(done, (std::vector<int>{IFS_OP_DEL}));
	EXPECT_TRUE(o->subs.empty()) << "the gone member is freed at its completion";
}

TEST_F(IfstateTest, MisuseIsFatal)
{
	client *cl = open(IFSTATE_CLIENT_PFE);
	obj *o = make(T_TABLE);
	struct {
		const char *name;
		std::function<void()> f;
		const char *text;
	} cases[] = {
	    {"change before add", [] { rts_ifstate_chg(nullptr, nullptr, 0); },
		"possible change called before add"},
	    {"unregistered type", [] {
		    // The record lives on this frame, so the panic has to come before it is linked into
		    // the queue.
		    rts_ifstate r = {};
		    rts_ifstate *slot = nullptr;
		    rts_ifstate_new(&r, T_PLAIN, &slot, nullptr, 0, 0);
	    }, "without any methods"},
	    {"slot in use", [&] {
		    rts_ifstate r = {};
		    rts_ifstate_new(&r, T_TABLE, &o->slot, nullptr, 0, 0);
	    }, "already in ifstate chain"},
	    {"second walk", [&] {
		    // The first call is valid and starts a walk; the second must refuse to overwrite it.
		    // The walk stays open after the panic and is ended below the loop.
		    rts_ifstate_walk_init(cl->c, nullptr);
		    rts_ifstate_walk_init(cl->c, nullptr);
	    }, "!client->rts_ifcl_walk_curr && !client->rts_ifcl_walk_next"},
	    {"head of a route", [&] {
		    // The record is off the queue when the enqueue panics, so it has to be put back after
		    // the loop.
		    rts_ifstate_dequeue(&o->ifs);
		    rts_ifstate_enqueue(&o->ifs, IFS_ENQ_CHG, IFS_MODE_HEAD, nullptr);
	    }, "rts_ifstate_enqueue_at_head: unsupported ifstate type 4"},
	    {"client type", [] {
		    rts_ifstate_client *c;
		    (void)rts_ifstate_client_open(&c, 4, 0, 0, 0, 0, "x");
	    }, "Invalid client type 4"},
	};
	for (auto &c : cases) {
		host_reset_panic();
		try {
			c.f();
			ADD_FAILURE() << c.name << ": no panic";
		} catch (const host_panic &p) {
			EXPECT_NE(std::string(p.message).find(c.text), std::string::npos)
			    << c.name << ": " << p.message;
		}
	}
	host_reset_panic();
	// Put back what the cases left half done.
	rts_ifstate_walk_done(cl->c);
	// A null back link means the record is on no queue. The check keeps it from being queued twice
	// if the case did not get as far as its dequeue.
	if (o->ifs.rts_ifs_prev == nullptr)
		rts_ifstate_enqueue(&o->ifs, IFS_ENQ_CHG, IFS_MODE_TAIL, nullptr);
}

TEST_F(IfstateTest, CommitPointsAtHeadAndBehindAnchor)
{
	static const rts_ifstate_methods commit_methods = {
	    nullptr, nullptr, nullptr, t_free, nullptr, nullptr, nullptr, nullptr, nullptr};
	ASSERT_EQ(rts_ifstate_register(IFS_TYPE_COMMIT, &commit_methods, 0), 0);
	ASSERT_EQ(rts_ifstate_register(IFS_TYPE_COMMIT_PROPOSAL, &commit_methods, 0), 0);
	open(IFSTATE_CLIENT_PFE, 1ull << IFS_TYPE_COMMIT);
	obj *a = make(T_TABLE);
	obj *b = make(T_TABLE);
	// Built by hand because it needs the commit type and the head mode; the two fixture lists are
	// updated to match, as the object is to be tracked like the others.
	auto *mk = static_cast<obj *>(kernel::malloc(sizeof(obj), M_IFSTATE, M_WAITOK | M_ZERO));
	mk->id = 100;
	live_objects++;
	objects.push_back(mk);
	rts_ifstate_new(&mk->ifs, IFS_TYPE_COMMIT, &mk->slot, nullptr, 0, IFS_MODE_HEAD);
	EXPECT_EQ(queue_ids(), (std::vector<int>{100, a->id, b->id}));
	EXPECT_EQ(rts_ifs_stats.queued_owned, 2u) << "commit points are not counted";
	// A record has to leave the queue before it can be queued in another place. Behind the anchor,
	// record 1, the order becomes 1, 100, 2.
	rts_ifstate_dequeue(&mk->ifs);
	rts_ifstate_enqueue(&mk->ifs, IFS_ENQ_CHG, IFS_MODE_AFTER, &a->ifs);
	EXPECT_EQ(queue_ids(), (std::vector<int>{a->id, 100, b->id}));
}

// The acknowledgement entry lives in its requester's region and is found
// by the record's pid: while the record holds one, a later change or the
// delete by another sender leaves the record naming the entry's owner.
TEST_F(IfstateTest, ARecordWithAnAcknowledgementEntryKeepsNamingItsRequester)
{
	// Static because the two hooks are lambdas without captures. Assigning to req changes who
	// appears to send the next operation.
	static rts_ifstate_request req;
	static std::vector<uint32_t> notified;	// the pid each notice names
	rts_ifstate_current_request = [](rts_ifstate_request *r) {
		*r = req;
		return true;
	};
	rts_ifstate_ack_notify_hook = [](rts_ifstate *r) { notified.push_back(r->ifs_ident.pid); };
	const rts_ifstate_request first = {500, 1, 3, 0, 0, 0}, other = {600, 2, 4, 0, 0, 0};
	enum { CHG, ONE_TYPE, DEL };
	struct row {
		const char *what;
		int op;
		uint16_t entry;
		uint32_t pid;
		uint8_t rtsid;
	};
	// With an entry the record must keep pid 500 and rtsid 3 from its maker; with an offset of 0
	// it takes 600 and 4 from the later sender.
	const row rows[] = {
	    {"a change by another sender", CHG, 16, 500, 3},
	    {"another sender's change for one client type", ONE_TYPE, 16, 500, 3},
	    {"a delete by another sender", DEL, 16, 500, 3},
	    {"without an entry a change names its sender", CHG, 0, 600, 4},
	    {"without an entry a delete names its sender", DEL, 0, 600, 4},
	};
	for (const row &r : rows) {
		req = first;
		obj *o = make(T_TABLE);
		ASSERT_EQ(o->ifs.ifs_ident.pid, 500u) << r.what;
		o->ifs.ifs_ident.ack_offset = r.entry;
		req = other;
		// Drops the notices from making the record, so that those left come from the operation
		// under test.
		notified.clear();
		switch (r.op) {
		case CHG:
			chg(o);
			break;
		case ONE_TYPE:
			rts_ifstate_selective_chg(&o->ifs, nullptr, 1ull << IFSTATE_CLIENT_PFE, 0,
			    T_TABLE);
			break;
		case DEL: {
			// No client holds the delete back: it is released at once.
			client *cl = open(IFSTATE_CLIENT_PFE);
			drain(cl);
			rts_ifstate_ident *id = &o->ifs.ifs_ident;
			// The false result shows that the record still waits for this client, so id points at
			// live memory until the client is closed.
			EXPECT_FALSE(del(o)) << r.what;
			EXPECT_EQ(id->pid, r.pid) << r.what;
			EXPECT_EQ(id->rtsid, r.rtsid) << r.what;
			close(cl);
			if (r.entry != 0) {
				EXPECT_FALSE(notified.empty()) << r.what;
				for (uint32_t pid : notified)
					EXPECT_EQ(pid, r.pid) << r.what << ": the notice names the requester";
			}
			// The checks after the switch read the record and delete it, which must not happen
			// again for a record that is already deleted and released.
			continue;
		}
		}
		EXPECT_EQ(o->ifs.ifs_ident.pid, r.pid) << r.what;
		EXPECT_EQ(o->ifs.ifs_ident.rtsid, r.rtsid) << r.what;
		EXPECT_EQ(o->ifs.ifs_ident.ack_offset, r.entry) << r.what;
		// The entry is taken away first, so that this clean-up delete has none to deal with.
		o->ifs.ifs_ident.ack_offset = 0;
		del(o);
	}
}

// Records go to peers under opaque cookies, never their addresses: each
// named record has its own non-zero cookie, the same on every use, that
// names it back; a freed record's cookie names nothing.
TEST_F(IfstateTest, CookiesNameRecordsUntilTheyAreFreed)
{
	// The count covers the whole process, so the test compares against its starting value.
	const uint32_t before = rts_ifstate_cookie_count();
	obj *a = make(T_TABLE);
	obj *b = make(T_TABLE);
	const uint32_t ca = rts_ifstate_cookie(&a->ifs), cb = rts_ifstate_cookie(&b->ifs);
	EXPECT_NE(ca, 0u);
	EXPECT_NE(cb, 0u);
	EXPECT_NE(ca, cb);
	EXPECT_NE(ca, uint32_t(uintptr_t(&a->ifs))) << "not the address";
	EXPECT_EQ(rts_ifstate_cookie(&a->ifs), ca) << "made once";
	EXPECT_EQ(rts_ifstate_cookie_lookup(ca), &a->ifs);
	EXPECT_EQ(rts_ifstate_cookie_lookup(cb), &b->ifs);
	EXPECT_EQ(rts_ifstate_cookie_lookup(0), nullptr);
	EXPECT_EQ(rts_ifstate_cookie_lookup(cb + 1000), nullptr);
	EXPECT_EQ(rts_ifstate_cookie(nullptr), 0u);
	EXPECT_EQ(rts_ifstate_cookie_count(), before + 2);
	EXPECT_TRUE(del(a)) << "released at once: no client";
	EXPECT_EQ(rts_ifstate_cookie_lookup(ca), nullptr) << "the freed record's cookie";
	EXPECT_EQ(rts_ifstate_cookie_lookup(cb), &b->ifs);
	EXPECT_EQ(rts_ifstate_cookie_count(), before + 1);
	EXPECT_TRUE(del(b));
	EXPECT_EQ(rts_ifstate_cookie_count(), before);
}

// Every way a record comes to be freed forgets its cookie, so that a late
// acknowledgement naming it finds nothing. Each case names its records and
// lets them go; afterwards none of their cookies names anything.
TEST_F(IfstateTest, EveryFreedRecordForgetsItsCookie)
{
	using named_fn = std::function<void(rts_ifstate *)>;
	// A named table its reader has seen added.
	auto seen = [&](client *reader, const named_fn &name) {
		// The order matters: with the add read before the case deletes the record, the delete has
		// to wait instead of cancelling out.
		obj *o = make(T_TABLE);
		name(&o->ifs);
		drain(reader);
		return o;
	};
	struct {
		const char *how;
		std::function<void(const named_fn &)> run;
	} cases[] = {
	    {"deleted with no reader", [&](const named_fn &name) {
		    obj *o = make(T_TABLE);
		    name(&o->ifs);
		    EXPECT_TRUE(del(o));
	    }},
	    {"added and deleted before its reader looked", [&](const named_fn &name) {
		    client *r = open(IFSTATE_CLIENT_PFE);
		    obj *o = make(T_TABLE);
		    name(&o->ifs);
		    EXPECT_TRUE(del(o)) << "the pair cancels out";
		    EXPECT_EQ(drain(r), V{});
		    close(r);
	    }},
	    {"deleted, then read", [&](const named_fn &name) {
		    client *r = open(IFSTATE_CLIENT_PFE);
		    obj *o = seen(r, name);
		    EXPECT_FALSE(del(o)) << "waits for its reader";
		    EXPECT_EQ(drain(r).size(), 1u);
		    close(r);
	    }},
	    {"let go by the last reference", [&](const named_fn &name) {
		    client *r = open(IFSTATE_CLIENT_PFE);
		    obj *o = seen(r, name);
		    // The extra reference outlasts the reader, so the free happens in the unref and not in
		    // the drain.
		    rts_ifstate_ref(&o->ifs);
		    EXPECT_FALSE(del(o));
		    drain(r);
		    EXPECT_EQ(live_objects, 1) << "still held";
		    rts_ifstate_unref(&o->ifs);
		    close(r);
	    }},
	    {"left by a closing client", [&](const named_fn &name) {
		    client *r = open(IFSTATE_CLIENT_PFE);
		    obj *o = seen(r, name);
		    EXPECT_FALSE(del(o));
		    // Closing drops the client's claim on the unread delete, and as the last claim it
		    // frees the record.
		    close(r);
	    }},
	    {"passed by a walk", [&](const named_fn &name) {
		    client *w = open(IFSTATE_CLIENT_PFE, 1ull << T_ENTRY);
		    obj *o = make(T_TABLE);
		    name(&o->ifs);
		    rts_ifstate_walk_init(w->c, nullptr);
		    EXPECT_EQ(rts_ifstate_walk_get_next(w->c), &o->ifs);
		    EXPECT_FALSE(del(o)) << "held by the walk";
		    EXPECT_EQ(rts_ifstate_walk_get_next(w->c), nullptr);
		    rts_ifstate_walk_done(w->c);
		    close(w);
	    }},
	    {"a parent freed behind its deleted child", [&](const named_fn &name) {
		    client *r = open(IFSTATE_CLIENT_PFE);
		    obj *p = make(T_TABLE);
		    obj *c = make(T_ENTRY, p);
		    name(&p->ifs);
		    name(&c->ifs);
		    drain(r);
		    EXPECT_FALSE(del(c));
		    // Closing the reader then has to free both: the child's release drops the parent's
		    // child count, which lets the parent go as well.
		    EXPECT_FALSE(del(p)) << "held by its deleted child";
		    close(r);
	    }},
	    {"a type without methods", [&](const named_fn &name) {
		    client *r = open(IFSTATE_CLIENT_PFE);
		    auto *rec = static_cast<rts_ifstate *>(kernel::malloc(sizeof(rts_ifstate),
			M_IFSTATE, M_WAITOK | M_ZERO));
		    rts_ifstate *slot = rec;
		    rec->ifs_ident.type = T_PLAIN;
		    rec->rts_ifs_ptr = &slot;
		    rts_ifstate_enqueue(rec, IFS_ENQ_ADD, IFS_MODE_TAIL, nullptr);
		    name(rec);
		    // Read by hand: the record is no test object.
		    EXPECT_EQ(rts_ifstate_get_next(r->c), rec);
		    rts_ifstate_dispose(rec, r->c);
		    EXPECT_NE(rts_ifstate_selective_del(rec, ifstate_all_clients_mask, 1), nullptr);
		    EXPECT_EQ(rts_ifstate_get_next(r->c), rec);
		    rts_ifstate_dispose(rec, r->c);	// freed to plain memory
		    close(r);
	    }},
	};
	const uint32_t before = rts_ifstate_cookie_count();
	for (auto &c : cases) {
		std::vector<uint32_t> cookies;
		// Handed to each case as its naming step. It keeps the cookie's number and not the record,
		// which is gone by the time the cookies are looked up again.
		c.run([&](rts_ifstate *record) {
			const uint32_t cookie = rts_ifstate_cookie(record);
			EXPECT_NE(cookie, 0u) << c.how;
			EXPECT_EQ(rts_ifstate_cookie_lookup(cookie), record) << c.how;
			cookies.push_back(cookie);
		});
		EXPECT_EQ(live_objects, 0) << c.how;
		// The record without methods is not in the live object count, so the empty queue is what
		// shows that it is gone too.
		EXPECT_EQ(rts_ifstate_head, nullptr) << c.how;
		for (uint32_t cookie : cookies)
			EXPECT_EQ(rts_ifstate_cookie_lookup(cookie), nullptr) << c.how;
		EXPECT_EQ(rts_ifstate_cookie_count(), before) << c.how;
	}
}

} // namespace ifstest
