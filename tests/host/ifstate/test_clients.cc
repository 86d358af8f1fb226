// Clients of the ifstate queue: ids and their reuse, exhaustion and
// allocation failure, interests, acknowledgements, the routing socket's
// filter test, a client that never reads, and the trace log.

#include "ifstate_fixture.h"

#include "machine/early_alloc.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/kerneldump.h"

namespace ifstest {

// Ids double as bit numbers in a 64-bit mask. The loop takes ids 0 to 62, which sets the low 63
// bits, so one more open must fail and leave both the caller's pointer and the mask as they were.
TEST_F(IfstateTest, ClientIdsLowestFirstExhaustedAndReused)
{
	std::vector<client *> all;
	for (int i = 0; i < RTS_IFS_MAX_CLIENTS; i++) {
		all.push_back(open(i % 2 ? IFSTATE_CLIENT_PFE : IFSTATE_CLIENT_USER_DAEMON));
		EXPECT_EQ(all.back()->c->id, static_cast<uint32_t>(i));
	}
	uint64_t reserved = rts_clients_reserved;
	EXPECT_EQ(reserved, (1ull << 63) - 1);
	rts_ifstate_client *extra = nullptr;
	EXPECT_EQ(rts_ifstate_client_open(&extra, IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 0, 0, "x"),
	    EAGAIN);
	EXPECT_EQ(extra, nullptr);
	EXPECT_EQ(rts_clients_reserved, reserved);
	// Closing frees ids 5 and 40. The next two opens get 5 and then 40, so the search takes the
	// lowest free id and does not continue from the last one given out.
	close(all[5]);
	close(all[40]);
	EXPECT_EQ(open(IFSTATE_CLIENT_PIC)->c->id, 5u);
	EXPECT_EQ(open(IFSTATE_CLIENT_PIC)->c->id, 40u);
}

TEST_F(IfstateTest, OpenWithoutMemoryGivesIdBack)
{
	client *first = open(IFSTATE_CLIENT_PFE);
	uint64_t interested = rts_ifstate_registry[T_TABLE].interested;
	rts_ifstate_client *c = nullptr;
	// 0 makes the very next kernel allocation fail and -1 switches that off again. It has to be
	// off before the open at the end of the test, which needs memory.
	host_malloc_fail_after(0);
	int error = rts_ifstate_client_open(&c, IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 0, 0, "x");
	host_malloc_fail_after(-1);
	EXPECT_EQ(error, ENOMEM);
	EXPECT_EQ(c, nullptr);
	// The failed open must undo each step: the id's bit, the interest masks in the registry and
	// the client list. The next client getting id 1 confirms that the id came back.
	EXPECT_EQ(rts_clients_reserved, rts_ifs_bit(first->c));
	EXPECT_EQ(rts_ifstate_registry[T_TABLE].interested, interested);
	EXPECT_EQ(rts_ifstate_clients, first->c);
	EXPECT_EQ(open(IFSTATE_CLIENT_PFE)->c->id, 1u);
}

// A successor gets the same id and so the same bit in each record's masks. Any bit the closed
// client left behind would read as the successor's own pending work or owed acknowledgement.
TEST_F(IfstateTest, ClosedClientLeavesNothingForItsSuccessor)
{
	client *cl = open(IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 0, 1);
	client *other = open(IFSTATE_CLIENT_USER_DAEMON);
	obj *a = make(T_TABLE);
	obj *b = make(T_TABLE);
	EXPECT_EQ(drain(cl), (V{"a1", "a2"}));	// read, never acknowledged
	// At this point the client owes acknowledgements for both records and also has an unread
	// change on the first, so close has both kinds of state to clear.
	chg(a);
	uint32_t id = cl->c->id;
	close(cl);
	EXPECT_EQ(a->ackmask, 0u);
	EXPECT_EQ(b->ackmask, 0u);
	client *next = open(IFSTATE_CLIENT_PFE);
	EXPECT_EQ(next->c->id, id);
	EXPECT_EQ(rts_ifstate_ops(&a->ifs, next->c), 0);
	EXPECT_EQ(rts_ifstate_ops(&b->ifs, next->c), 0);
	// This client had read nothing, so the change merges into its pending add: still "a1", not
	// "c1". It comes after "a2" because the change moved the record to the tail.
	EXPECT_EQ(drain(other), (V{"a2", "a1"}));
}

TEST_F(IfstateTest, InterestsAddedAndRemoved)
{
	client *cl = open(IFSTATE_CLIENT_USER_DAEMON, 1ull << T_TABLE);
	make(T_TABLE);
	// With no parent, t_get_parent returns null, so the entry can be delivered without a table
	// going first.
	obj *e = make(T_ENTRY, nullptr);
	EXPECT_EQ(rts_ifstate_registry[T_ENTRY].interested, 0u);
	rts_ifstate_set_interesting(cl->c, 1ull << T_ENTRY);
	EXPECT_EQ(rts_ifstate_registry[T_ENTRY].interested, rts_ifs_bit(cl->c));
	chg(e);	// earlier records are not replayed; later ones arrive
	obj *t = make(T_TABLE);
	rts_ifstate_del_interesting(cl->c, 1ull << T_TABLE);
	EXPECT_EQ(rts_ifstate_registry[T_TABLE].interested, 0u);
	EXPECT_EQ(rts_ifstate_ops(&t->ifs, cl->c), 0);
	// Object 2 arrives as a change, since its add was queued before the client cared about
	// entries. Dropping the interest in tables also discards the pending adds of tables 1 and 3.
	EXPECT_EQ(drain(cl), V{"c2"});
	client *peer = open(IFSTATE_CLIENT_PFE);
	try {
		// The panic is thrown as host_panic, so ADD_FAILURE is reached only if the call returns.
		// The panic state is then reset for the code that follows.
		rts_ifstate_del_interesting(peer->c, 1ull << T_TABLE);
		ADD_FAILURE() << "only routing sockets drop interests";
	} catch (const host_panic &) {
	}
	host_reset_panic();
}

TEST_F(IfstateTest, AcknowledgementHoldsRecordUntilEveryClientAcks)
{
	client *pfe = open(IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 0, 1);
	client *re = open(IFSTATE_CLIENT_RE, ALL_TYPES, 0, 0, 1);
	client *sock = open(IFSTATE_CLIENT_USER_DAEMON);
	obj *o = make(T_TABLE);
	o->ifs.ifs_ident.ack_offset = 16;	// the requester waits for the acknowledgement
	EXPECT_EQ(o->ackmask, rts_ifs_bit(pfe->c) | rts_ifs_bit(re->c));
	drain(pfe, true);
	drain(re);
	drain(sock);
	// The record cannot go yet: clients have the delete to read and two of them must acknowledge
	// it. The delete sets the PFE client's bit again, although it had already acknowledged the
	// add.
	EXPECT_FALSE(del(o));
	EXPECT_EQ(o->ackmask, rts_ifs_bit(pfe->c) | rts_ifs_bit(re->c)) << "deletes are acknowledged too";
	drain(pfe, true);
	drain(sock);
	EXPECT_EQ(o->ackmask, rts_ifs_bit(re->c));
	// One of two acknowledgements is in, and the requester is told nothing until the last bit
	// clears.
	EXPECT_TRUE(acked.empty());
	EXPECT_EQ(drain(re), V{"d1"});
	EXPECT_TRUE(freed.empty()) << "the engine's acknowledgement is outstanding";
	// A null record acknowledges everything this client still owes. That clears the last bit,
	// which sends the notice and releases the object.
	rts_ifstate_clear_client_ack(re->c, nullptr);
	EXPECT_EQ(freed, (std::vector<int>{1}));
	EXPECT_FALSE(acked.empty());
	// A client not interested in the type has nothing to acknowledge.
	client *uninterested = open(IFSTATE_CLIENT_PFE, 1ull << T_ENTRY, 0, 0, 1);
	obj *p = make(T_TABLE);
	// The bit is forced on for a client without interest in tables. Clearing it through the client
	// then has no effect; once the interest is added, the release attempt drops it. Other clients'
	// bits may be set too, so the checks mask out this one.
	rts_ifstate_set_ack_expected(&p->ifs, uninterested->c, 0);
	rts_ifstate_clear_client_ack_mask(&p->ifs, uninterested->c);
	EXPECT_NE(p->ackmask & rts_ifs_bit(uninterested->c), 0u);
	rts_ifstate_set_interesting(uninterested->c, 1ull << T_TABLE);
	rts_ifstate_try_release_resources(&p->ifs, uninterested->c);
	EXPECT_EQ(p->ackmask & rts_ifs_bit(uninterested->c), 0u);
}

TEST_F(IfstateTest, AcknowledgementsCanBeSwitchedOff)
{
	rts_ifs_client_ack_enabled = 0;
	client *cl = open(IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 0, 1);
	EXPECT_EQ(cl->c->flags & IFCL_FLAG_ACK, 0);
	// The second argument sets flags and the third clears them. While acknowledgements are off,
	// ACK and UNSEEN_DEL do not stick and COMMIT does.
	rts_ifstate_client_update_flags(cl->c, IFCL_FLAG_ACK | IFCL_FLAG_UNSEEN_DEL | IFCL_FLAG_COMMIT, 0);
	EXPECT_EQ(cl->c->flags, IFCL_FLAG_COMMIT);
	obj *o = make(T_TABLE);
	EXPECT_EQ(o->ackmask, 0u);
	rts_ifs_client_ack_enabled = 1;
	rts_ifstate_client_update_flags(cl->c, IFCL_FLAG_ACK | IFCL_FLAG_CLEAR_FILTER, IFCL_FLAG_COMMIT);
	EXPECT_EQ(cl->c->flags, IFCL_FLAG_ACK) << "0x8 is not settable";
}

// A routing socket whose filter programs accept tables with even ids,
// refuse odd ones and find entries malformed.
struct fake_sock {
	static void *rtcb(rts_ifstate_client *c) { return c; }
	// No object in the tests that install these operations reaches id 99, so reading is always
	// permitted there and the filter program decides.
	static bool may_read(void *, rts_ifstate *r) { return of(r)->id != 99; }
	static bool has_filters(void *) { return true; }
	// The index must match the one filter_object hands out, or the program would not be found.
	static bool has_program(void *, int index) { return index == 7; }
	static int run(void *, int, void *object)
	{
		// The object is the record filter_object returned. The cast back works because the record
		// is the first member of obj.
		obj *o = static_cast<obj *>(object);
		if (o->ifs.ifs_ident.type == T_ENTRY)
			return -1;
		return o->id % 2 == 0 ? 1 : 0;
	}
	// The test's sockets are their clients.
	static rts_ifstate_client *client_of(socket *so)
	{
		// The pointer is only cast, never followed as a socket, so a null socket yields a null
		// client.
		return reinterpret_cast<rts_ifstate_client *>(so);
	}
};
constexpr rts_ifstate_sockops fake_sockops = {fake_sock::rtcb, fake_sock::may_read,
    fake_sock::has_filters, fake_sock::has_program, fake_sock::run, nullptr,
    fake_sock::client_of};

TEST_F(IfstateTest, SocketIsReadyWhileItsClientHasARecordAhead)
{
	client *sock = open(IFSTATE_CLIENT_USER_DAEMON);
	auto *so = reinterpret_cast<socket *>(sock->c);
	make(T_TABLE);
	EXPECT_FALSE(rts_ifstate_ready(so)) << "no routing socket installed";
	rts_ifstate_sock = &fake_sockops;
	// Object 1 has an odd id, yet it counts as readable: the plain table methods have no
	// filter_object, so the filter program is not consulted.
	EXPECT_TRUE(rts_ifstate_ready(so));
	EXPECT_FALSE(rts_ifstate_ready(nullptr)) << "a socket without a client";
	drain(sock);
	EXPECT_FALSE(rts_ifstate_ready(so));
	make(T_TABLE);
	EXPECT_TRUE(rts_ifstate_ready(so));
}

static void *
filter_object(rts_ifstate *r, int *index)
{
	*index = 7;
	return r;
}

TEST_F(IfstateTest, SocketFiltersDecideWhatIsSeen)
{
	// Copies, so that the shared method tables stay unchanged for other tests. They are static
	// because the registry keeps pointers to them, and TearDown still uses the registry after this
	// function's locals are gone.
	static rts_ifstate_methods filtered = table_methods;
	filtered.filter_object = filter_object;
	static rts_ifstate_methods filtered_entry = entry_methods;
	filtered_entry.filter_object = filter_object;
	rts_ifstate_registry[T_TABLE].methods = &filtered;
	rts_ifstate_registry[T_ENTRY].methods = &filtered_entry;
	rts_ifstate_sock = &fake_sockops;
	client *sock = open(IFSTATE_CLIENT_USER_DAEMON);
	client *pfe = open(IFSTATE_CLIENT_PFE);
	obj *odd = make(T_TABLE);	// 1
	obj *even = make(T_TABLE);	// 2
	obj *bad = make(T_ENTRY);	// 3, malformed filter
	// Table 1 is refused and table 2 accepted. Entry 3 is delivered although its filter result is
	// -1, but without the passed bit, which is why its delete does not show up further down.
	EXPECT_EQ(drain(sock), (V{"a2", "a3"}));
	EXPECT_EQ(drain(pfe), (V{"a1", "a2", "a3"})) << "peers see everything";
	EXPECT_NE(even->ifs.rts_ifs_filter_passed & rts_ifs_bit(sock->c), 0u);
	EXPECT_EQ(bad->ifs.rts_ifs_filter_passed & rts_ifs_bit(sock->c), 0u);
	del(odd);
	del(even);
	del(bad);
	EXPECT_EQ(drain(sock), V{"d2"}) << "deletes only of what passed the filters";
	EXPECT_EQ(drain(pfe), (V{"d1", "d2", "d3"}));
	// Withheld deletes must not hold records back: all three objects are released.
	EXPECT_EQ(freed.size(), 3u);
}

TEST_F(IfstateTest, ClientThatNeverReadsCostsOthersNothing)
{
	client *lazy = open(IFSTATE_CLIENT_USER_DAEMON);
	client *reader = open(IFSTATE_CLIENT_PFE);
	std::vector<obj *> objs;
	V want;
	for (int round = 0; round < 3; round++) {
		size_t old = objs.size();
		for (int i = 0; i < 50; i++)
			objs.push_back(make(T_TABLE));
		for (obj *o : objs)
			chg(o);
		V got = drain(reader);
		ASSERT_EQ(got.size(), objs.size());
		// Changing every object in order makes the queue order equal to objs. The first `old`
		// objects were read in earlier rounds and give "c"; for the 50 new ones the change merges
		// into the add.
		for (size_t i = 0; i < objs.size(); i++)
			EXPECT_EQ(got[i], (i < old ? "c" : "a") + std::to_string(objs[i]->id));
		// Deleting from the back keeps the survivors a prefix of objs, so `old` stays right in the
		// next round. The rounds end with 40, 80 and 120 live objects.
		for (int i = 0; i < 10; i++) {
			obj *o = objs.back();
			objs.pop_back();
			del(o);
		}
		EXPECT_EQ(drain(reader).size(), 10u);
	}
	// The lazy client's pending work is one bit per live record, and it
	// never learns of those added and deleted behind its back.
	size_t queued = queue_ids().size();
	EXPECT_EQ(queued, objs.size());
	EXPECT_EQ(drain(lazy).size(), objs.size());
	EXPECT_EQ(freed.size(), 30u);
}

TEST_F(IfstateTest, ProducerLogFiltersBySender)
{
	// Static, because the hook is a plain function pointer and its lambda cannot capture locals.
	static uint32_t pid;
	rts_ifstate_current_request = [](rts_ifstate_request *r) {
		*r = {pid, 77, 3, 0, 12, 1};
		return true;
	};
	// Only the low three bits are kept, so 0xff becomes 7.
	rts_ifstate_log_set(0xff);
	EXPECT_EQ(rts_ifstate_log_level, 7);
	rts_ifstate_log_set(IFS_LOG_TRACE);
	rts_ifstate_log_producer_id = 42;
	open(IFSTATE_CLIENT_PFE);
	pid = 41;
	make(T_TABLE);
	EXPECT_EQ(rts_ifstate_traces.count, 0);
	pid = 42;
	obj *o = make(T_TABLE);
	ASSERT_GT(rts_ifstate_traces.count, 0);
	rts_ifstate_trace *t = rts_ifstate_traces.last;
	EXPECT_EQ(t->serial, 77u);
	EXPECT_EQ(t->rtsid, 3);
	EXPECT_EQ(t->msgtype, 12);
	EXPECT_EQ(t->context, 2);
	// The payload comes from t_info, which writes the object's id, here 2.
	EXPECT_EQ(t->len, sizeof(int));
	EXPECT_EQ(*reinterpret_cast<int *>(t->info), o->id);
	EXPECT_EQ(o->ifs.ifs_ident.pid, 42u);
	rts_ifstate_log_producer_id = -1;
	pid = 41;
	int before = rts_ifstate_traces.count;
	chg(o);
	EXPECT_GT(rts_ifstate_traces.count, before);
	// Tracing never fails the queue: a record that cannot be had is dropped.
	before = rts_ifstate_traces.count;
	host_malloc_fail_after(0);
	chg(o);
	host_malloc_fail_after(-1);
	EXPECT_EQ(rts_ifstate_traces.count, before);
	// The lower bound takes effect when the next record is added, leaving exactly three.
	rts_ifstate_tracerec_max = 3;
	chg(o);
	EXPECT_EQ(rts_ifstate_traces.count, 3);
	// TearDown does not reset this limit, so it is put back here.
	rts_ifstate_tracerec_max = 100000;
	rts_ifstate_trace_error("replication failed");
	EXPECT_STREQ(rts_ifstate_traces.last->info, "replication failed");
	EXPECT_EQ(rts_ifstate_traces.last->event, IFS_EV_ERROR);
}

TEST_F(IfstateTest, TextLogByProducerConsumerAndType)
{
	cninit();
	static uint32_t pid;
	rts_ifstate_current_request = [](rts_ifstate_request *r) {
		*r = {pid, 1, 3, 0, 0, 0};
		return true;
	};
	client *a = open(IFSTATE_CLIENT_PFE);
	client *b = open(IFSTATE_CLIENT_PFE);
	rts_ifstate_log_set(IFS_LOG_PRODUCER | IFS_LOG_CONSUMER);
	rts_ifstate_log_producer_id = 42;
	rts_ifstate_log_consumer_id = static_cast<int>(b->c->id);
	auto count = [](const std::string &text, const std::string &what) {
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	};
	host_console_clear();
	pid = 41;
	obj *o = make(T_TABLE);
	EXPECT_EQ(count(host_console_text(), "IFS_P:"), 0u);
	pid = 42;
	chg(o);
	// Copied into a string because the console buffer is cleared before the later checks.
	std::string text = host_console_text();
	EXPECT_EQ(count(text, "IFS_P:42:Sel Chg f"), 1u) << text;
	EXPECT_NE(text.find("IFS_P " ), std::string::npos) << "the mask line follows";
	host_console_clear();
	drain(a);
	drain(b);
	text = host_console_text();
	// The colon after the id ends the match, so client 1 would not also match client 10.
	EXPECT_EQ(count(text, "IFS_C:" + std::to_string(a->c->id) + ":"), 0u) << text;
	EXPECT_GT(count(text, "IFS_C:" + std::to_string(b->c->id) + ":"), 0u) << text;
	// Every sender with -1, and a suppressed type logs nothing.
	rts_ifstate_log_producer_id = -1;
	rts_ifstate_log_consumer_id = -1;
	host_console_clear();
	pid = 7;
	chg(o);
	EXPECT_EQ(count(host_console_text(), "IFS_P:7:Sel Chg"), 1u);
	// The mask has one bit per type: type 4 is 1 << 4, or 16. It silences producer and consumer
	// lines alike.
	rts_ifstate_log_suppress_type = 1 << T_TABLE;
	host_console_clear();
	chg(o);
	drain(a);
	EXPECT_STREQ(host_console_text(), "");
	rts_ifstate_log_suppress_type = 0;
}

// Each step of a record's life logs its own line when its side logs, and
// nothing is logged when neither does.
TEST_F(IfstateTest, EveryStepLogsItsLineOnlyWhenLogged)
{
	cninit();
	struct Case {
		int level;
		std::vector<std::string> lines;	// each once, in this order
	};
	const Case cases[] = {
	    {0, {}},
	    {IFS_LOG_PRODUCER, {"Enqueue op 0", "Sel Add", "Dequeue", "Enqueue op 2", "Sel Del",
	        "Free"}},
	    {IFS_LOG_CONSUMER, {"Get ", "Dispose ", "Get ", "Dispose "}},
	    {IFS_LOG_PRODUCER | IFS_LOG_CONSUMER, {"Enqueue op 0", "Sel Add", "Get ", "Dispose ",
	        "Dequeue", "Enqueue op 2", "Sel Del", "Get ", "Dispose ", "Free"}},
	};
	client *cl = open(IFSTATE_CLIENT_PFE);
	for (const Case &c : cases) {
		rts_ifstate_log_set(c.level);
		host_console_clear();
		obj *o = make(T_TABLE);
		// Ids keep counting across the cases, 1 to 4, so the expected text is built from the
		// object.
		EXPECT_EQ(drain(cl), V{"a" + std::to_string(o->id)});
		del(o);
		EXPECT_EQ(drain(cl), V{"d" + std::to_string(o->id)});
		std::string text = host_console_text();
		size_t at = 0;
		for (const std::string &line : c.lines) {
			// Each search starts after the previous match. This enforces the order and makes the
			// repeated "Get " and "Dispose " match separate lines.
			at = text.find(line, at);
			ASSERT_NE(at, std::string::npos) << c.level << ": " << line << " in " << text;
			at += line.size();
		}
		if (!(c.level & IFS_LOG_PRODUCER))
			EXPECT_EQ(text.find("IFS_P:"), std::string::npos) << c.level << ": " << text;
		if (!(c.level & IFS_LOG_CONSUMER))
			EXPECT_EQ(text.find("IFS_C:"), std::string::npos) << c.level << ": " << text;
		if (c.level == 0)
			EXPECT_EQ(text, "");
	}
	rts_ifstate_log_set(0);
}

TEST_F(IfstateTest, SenderIdentity)
{
	EXPECT_EQ(rts_ifstate_sender_pid(), 0u);
	EXPECT_EQ(rts_ifstate_sender_global(), 0u);
	EXPECT_EQ(rts_ifstate_sender_rtsid(), 1);
	static rts_ifstate_request req;
	rts_ifstate_current_request = [](rts_ifstate_request *r) {
		*r = req;
		return true;
	};
	req = {500, 9, 3, 0, 0, 0};
	EXPECT_EQ(rts_ifstate_sender_pid(), 500u);
	EXPECT_EQ(rts_ifstate_sender_global(), 9u);
	EXPECT_EQ(rts_ifstate_sender_rtsid(), 3);
	// The request still carries pid 500, but with rtsid 1 the sender is reported as pid 0, the
	// same as with no request at all.
	req.rtsid = 1;	// the kernel's own socket
	EXPECT_EQ(rts_ifstate_sender_pid(), 0u);
}

TEST_F(IfstateTest, DumpCountsAndHoldsTraces)
{
	rts_ifstate_log_set(IFS_LOG_TRACE);
	client *cl = open(IFSTATE_CLIENT_PFE);
	// The queue's start-up registered its listener with the dump.
	dump_report(DUMP_EVENT_START, 0);	// not an ifstate-sensitive dump
	EXPECT_EQ(rts_ifs_dump_in_progress, 0);
	dump_report(DUMP_EVENT_START, DUMP_FLAG_IFSTATE);
	EXPECT_EQ(rts_ifs_dump_in_progress, 1);
	make(T_TABLE);
	drain(cl);
	open(IFSTATE_CLIENT_PIC);
	// Only steps during the dump count: the PIC client's open is included, while the PFE client
	// was opened before the start event.
	EXPECT_EQ(rts_ifsds_stats.enqueued, 1u);
	EXPECT_EQ(rts_ifsds_stats.opened, 1u);
	EXPECT_GE(rts_ifsds_stats.getnext, 1u);
	// Traces made during the dump go to the separate holding list, leaving the normal one
	// untouched.
	EXPECT_EQ(rts_ifstate_traces.count, 0);
	int held = rts_ifstate_dump_traces.count;
	EXPECT_GT(held, 0);
	dump_report(DUMP_EVENT_END, DUMP_FLAG_IFSTATE);
	EXPECT_EQ(rts_ifs_dump_in_progress, 0);
	rts_ifstate_wait_dump_end();	// returns at once
	make(T_TABLE);
	// The held traces have joined the normal list and this add contributes its own, so the count
	// exceeds `held` and the holding list is empty.
	EXPECT_GT(rts_ifstate_traces.count, held);
	EXPECT_EQ(rts_ifstate_dump_traces.count, 0);
}

} // namespace ifstest
