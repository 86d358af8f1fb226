// Ageing of addresses on units that span several engines: the queries
// the engines get, their answers, the wait's end, the refusals, and the
// batches one message's queries go out in.

#include "learn_fixture.h"

#include "../pfe/pfe_suite_boot.h"
#include "../pfe/pfe_wire.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netvpls/vpls_l2addr_msg.h"
#include "netvpls/vpls_learn_query.h"
#include "netvpls/vpls_stat.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "vlx/vlx_caps.h"

namespace vplstest {
namespace {

using namespace kernel::pfetest;

// A message as an engine sends it: big-endian, addresses padded to 4.
struct msg {
	// Four bytes of header, the first two holding the entry count, followed by 16 bytes per entry:
	// unit index (4), address length (2), operation, a zero byte and the address (8). Entry i
	// starts at 4 + 16 * i, so the first entry's operation is b[10]. The count is rewritten with
	// each entry, which keeps the message valid at any point of a chain of calls.
	std::vector<uint8_t> b = {0, 0, 0, 0};
	uint16_t n = 0;
	msg &entry(const vpls_unit &u, uint8_t op, const mac &m)
	{
		uint32_t ifl = u.unit.ifl_index;
		uint8_t h[8] = {uint8_t(ifl >> 24), uint8_t(ifl >> 16), uint8_t(ifl >> 8), uint8_t(ifl),
		    0, 8, op, 0};
		b.insert(b.end(), h, h + 8);
		b.insert(b.end(), m.b, m.b + 8);
		n++;
		b[0] = uint8_t(n >> 8);
		b[1] = uint8_t(n);
		return *this;
	}
	// Hands over b itself, and the handler rewrites it: an AGED entry that leads to a query comes
	// back as QUERY. A msg is therefore not fit to be run a second time with the same meaning,
	// unlike arrive, which works on a copy.
	int run() { return vpls_process_l2addr_msg(nullptr, b.data(), b.size()); }
	// As the receive path hands it on: the IPC header, the payload right
	// behind it, through the next-hop messages' handler.
	std::vector<uint8_t> framed(uint8_t error = 0) const
	{
		std::vector<uint8_t> m(sizeof(ipc_msg_hdr));
		// The header is in host byte order and its length covers the payload alone, while the
		// payload keeps the engine's big-endian order.
		const ipc_msg_hdr h = {IPC_MSG_TYPE_NHDB, NH_IPC_L2ADDR, uint16_t(b.size()), 0, error};
		std::memcpy(m.data(), &h, sizeof h);
		m.insert(m.end(), b.begin(), b.end());
		return m;
	}
	int arrive(pfe_peer *from, uint8_t error = 0) const
	{
		std::vector<uint8_t> m = framed(error);
		auto *h = reinterpret_cast<const ipc_msg_hdr *>(m.data());
		return rt_pfe_nh_msg_handler(from, h, m.data() + sizeof *h, uint32_t(b.size()));
	}
};

// A unit on an aggregate device, whose traffic any engine may carry.
struct spanning_unit : learning_unit {
	// The device type is what sets this unit apart from a plain learning_unit. It makes an AGED
	// entry start a round of queries where the plain unit's address is removed at once.
	spanning_unit(const char *name, uint16_t table) : learning_unit(name, table)
	{
		dev.ifd_type = 29;
	}
};

struct query : ::testing::Test {
	instance in;
	spanning_unit a{"ae0", in.index()};
	spanning_unit b{"ae1", in.index()};
	learning_unit plain{"ge-3/0/0", in.index()};
	pfe_peer *engines[3] = {};

	static void SetUpTestSuite()
	{
		// The memory types must exist before the first engine is created. A static local is
		// initialised once for the whole program, although the derived fixture's suite calls this
		// function again.
		static const bool once = (malloc_init(M_PFEIPC), malloc_init(M_PFEPEER), true);
		(void)once;
	}
	void SetUp() override
	{
		// Two of the three slots get an engine, so a complete round of answers is two. The
		// statistics are zeroed, which lets the tests compare them with plain numbers.
		ASSERT_TRUE(fresh_engines());
		online(0);
		online(1);
		vpls_stat = {};
	}
	void TearDown() override
	{
		// Addresses go before the engines: their waits are cancelled.
		(void)vpls_delete_iff_learnt_routes(&a.fam, -1, false);
		(void)vpls_delete_iff_learnt_routes(&b.fam, -1, false);
		EXPECT_EQ(num_vpls_aging_timers, 0u);
		for (pfe_peer *&p : engines)
			if (p != nullptr) {
				pfe_peer_free(p);
				p = nullptr;
			}
		pfe_listener_init();
		sent.clear();
	}
	void online(int i)
	{
		engines[i] = online_engine(uint32_t(i), i);
		ASSERT_NE(engines[i], nullptr);
		for (int st = 0; st < 41; st++)
			engines[i]->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_NHDB].stype_mode[st] = 4;
	}
	// Every query message each engine got, by engine.
	std::vector<std::vector<wire_msg>> queries()
	{
		// Reading takes the messages off the engines, so a call whose result is ignored serves to
		// discard what was asked so far. Empty slots are skipped; an engine that got nothing gives
		// an empty list.
		std::vector<std::vector<wire_msg>> out;
		for (pfe_peer *p : engines)
			if (p != nullptr)
				out.push_back(flushed_from(p));
		return out;
	}
	vpls_learnt_addr *record(const mac &m)
	{
		// The key is a big-endian length of 8 followed by the address. The result points at the
		// live record, which goes away with its address, so the tests look it up anew after each
		// message.
		vpls_learnt_key k;
		k.len[0] = 0;
		k.len[1] = 8;
		std::memcpy(k.addr, m.b, 8);
		vpls_learnt_addr *le = nullptr;
		return patricia_learn_op(&in.aux()->vra_learnt_tree, &le, &k, 4) == 0 ? le : nullptr;
	}
	static void wait_seconds(int s)
	{
		// Time is simulated by running the callout clock s * hz times, so waits expire without any
		// real delay.
		for (int i = 0; i < s * hz; i++)
			callout_tick();
	}
};

TEST_F(query, EveryEngineIsAskedAndAllMustAgree)
{
	// The aged report leaves the address in place with 2 answers outstanding and one timer
	// running. The first ack brings the number to 1 and changes nothing else; the second removes
	// the route, stops the timer and counts one address aged.
	const mac m(1);
	ASSERT_EQ(learn(a, m), 0);
	msg aged;
	aged.entry(a, VPLS_L2ADDR_AGED, m);
	EXPECT_EQ(aged.run(), 0);
	EXPECT_EQ(aged.b[10], VPLS_L2ADDR_QUERY) << "the entry became a query";
	ASSERT_NE(in.route(m.b), nullptr) << "kept while the engines are asked";
	EXPECT_EQ(record(m)->vla_outstanding, 2);
	EXPECT_EQ(num_vpls_aging_timers, 1u);
	for (const auto &got : queries()) {
		ASSERT_EQ(got.size(), 1u);
		const wire_msg &w = got[0];
		EXPECT_EQ(w.type, IPC_MSG_TYPE_NHDB);
		EXPECT_EQ(w.subtype, NH_IPC_L2ADDR);
		ASSERT_EQ(w.payload.size(), 4u + 16);
		EXPECT_EQ(rd16(w.payload.data()), 1);
		EXPECT_EQ(rd32(w.payload.data() + 4), a.index());
		EXPECT_EQ(rd16(w.payload.data() + 8), 8);
		EXPECT_EQ(w.payload[10], VPLS_L2ADDR_QUERY);
		EXPECT_EQ(0, std::memcmp(w.payload.data() + 12, m.b, 8));
	}
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_ACK, m).run(), 0);
	EXPECT_NE(in.route(m.b), nullptr) << "one engine still to answer";
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_ACK, m).run(), 0);
	EXPECT_EQ(in.route(m.b), nullptr);
	EXPECT_EQ(num_vpls_aging_timers, 0u);
	EXPECT_EQ(vpls_stat.vs_aged, 1u);
}

TEST_F(query, OneNackOrTheWaitsEndKeepsTheAddress)
{
	const mac m(2);
	ASSERT_EQ(learn(a, m), 0);
	ASSERT_EQ(msg().entry(a, VPLS_L2ADDR_AGED, m).run(), 0);
	// The ack lowers the outstanding count from 2 to 1 and the nack in the same message sets it to
	// 0 and ends the wait: one engine that still sees traffic outweighs any number that do not.
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_ACK, m).entry(a, VPLS_L2ADDR_NACK, m).run(), 0);
	ASSERT_NE(record(m), nullptr);
	EXPECT_EQ(record(m)->vla_outstanding, 0);
	EXPECT_EQ(num_vpls_aging_timers, 0u);
	wait_seconds(int(learn_pfe_wait_timeout_sec) + 1);
	EXPECT_EQ(vpls_stat.vs_query_timeouts, 0u) << "the nack cancelled the wait";

	// Asked again: nobody answers within the wait.
	ASSERT_EQ(msg().entry(a, VPLS_L2ADDR_AGED, m).run(), 0);
	EXPECT_EQ(learn_pfe_wait_timeo.tv_sec, int32_t(learn_pfe_wait_timeout_sec));
	// Checked on both sides of the limit, one second before it and one after. When the wait ends
	// without answers the address is kept, and an ack that comes later returns 1 and must not
	// remove it.
	wait_seconds(int(learn_pfe_wait_timeout_sec) - 1);
	EXPECT_EQ(record(m)->vla_outstanding, 2) << "still waiting";
	wait_seconds(2);
	ASSERT_NE(record(m), nullptr);
	EXPECT_EQ(record(m)->vla_outstanding, 0);
	EXPECT_EQ(num_vpls_aging_timers, 0u);
	EXPECT_EQ(vpls_stat.vs_query_timeouts, 1u);
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_ACK, m).run(), 1) << "a late answer";
	EXPECT_NE(in.route(m.b), nullptr);
}

TEST_F(query, Refusals)
{
	const mac m(3), other(4);
	ASSERT_EQ(learn(a, m), 0);
	ASSERT_EQ(learn(a, other), 0);
	// This query for m stays pending to the end of the test, and it is the one timer counted in
	// the last lines. The refusals after it concern other, return 1, and must leave it learnt with
	// nothing outstanding.
	ASSERT_EQ(msg().entry(a, VPLS_L2ADDR_AGED, m).run(), 0);
	queries();
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_AGED, m).run(), 1) << "already pending";
	EXPECT_EQ(vpls_stat.vs_del_query_pending, 1u);
	for (const auto &got : queries())
		EXPECT_TRUE(got.empty()) << "nothing asked twice";

	// The bound on pending queries: engines times the per-engine limit.
	const int saved = vpls_max_outstanding_ask_delete_per_fe;
	// The bound is a product, so a limit of 0 makes it 0 whatever the number of engines, and the
	// next query is one too many. The old value is put back since the variable is global.
	vpls_max_outstanding_ask_delete_per_fe = 0;
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_AGED, other).run(), 1);
	EXPECT_EQ(vpls_stat.vs_query_too_many, 1u);
	vpls_max_outstanding_ask_delete_per_fe = saved;

	// More engines than an aggregate has links.
	const uint32_t links = agg_max_links;
	agg_max_links = 1;
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_AGED, other).run(), 1);
	EXPECT_EQ(record(other)->vla_outstanding, 0) << "no query left pending";
	agg_max_links = links;

	// No engine at all.
	pfe_listener_init();
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_AGED, other).run(), 1);
	EXPECT_EQ(vpls_stat.vs_query_no_engine, 1u);
	EXPECT_EQ(num_vpls_aging_timers, 1u);
	EXPECT_NE(in.route(other.b), nullptr);
}

TEST_F(query, AUnitOnOneEngineAgesAtOnce)
{
	const mac m(5);
	ASSERT_EQ(learn(plain, m), 0);
	EXPECT_EQ(msg().entry(plain, VPLS_L2ADDR_AGED, m).run(), 0);
	EXPECT_EQ(in.route(m.b), nullptr);
	for (const auto &got : queries())
		EXPECT_TRUE(got.empty());
}

TEST_F(query, OneMessagesQueriesGoTogether)
{
	msg aged;
	for (uint32_t i = 10; i < 13; i++) {
		ASSERT_EQ(learn(a, mac(i)), 0);
		ASSERT_EQ(learn(b, mac(i + 10)), 0);
		// The entries alternate between a and b, so the query message has to hold six in that
		// order, with b's index at offset 4 + 16. The plain unit's entry is the seventh reported,
		// but it is aged at once and appears in no query.
		aged.entry(a, VPLS_L2ADDR_AGED, mac(i)).entry(b, VPLS_L2ADDR_AGED, mac(i + 10));
	}
	ASSERT_EQ(learn(plain, mac(30)), 0);
	aged.entry(plain, VPLS_L2ADDR_AGED, mac(30));
	EXPECT_EQ(aged.run(), 0);
	EXPECT_EQ(num_vpls_aging_timers, 6u);
	EXPECT_EQ(in.route(mac(30).b), nullptr);
	for (const auto &got : queries()) {
		// The same engines carry both aggregates: one message of six.
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(rd16(got[0].payload.data()), 6);
		EXPECT_EQ(rd32(got[0].payload.data() + 4 + 16), b.index());
	}
	// Answers of both engines to all six, in one message.
	msg answers;
	// Three rounds times two engines times two units make 12 acks, two for each of the six
	// addresses, after which the instance has none learnt.
	for (uint32_t i = 10; i < 13; i++)
		for (int e = 0; e < 2; e++)
			answers.entry(a, VPLS_L2ADDR_ACK, mac(i)).entry(b, VPLS_L2ADDR_ACK, mac(i + 10));
	EXPECT_EQ(answers.run(), 0);
	EXPECT_EQ(in.aux()->vra_num_learnt, 0);
}

TEST_F(query, ForgettingCancelsTheWait)
{
	const mac m(40);
	ASSERT_EQ(learn(a, m), 0);
	ASSERT_EQ(msg().entry(a, VPLS_L2ADDR_AGED, m).run(), 0);
	ASSERT_EQ(num_vpls_aging_timers, 1u);
	ASSERT_EQ(vpls_delete_iff_learnt_routes(&a.fam, -1, false), 0);
	EXPECT_EQ(num_vpls_aging_timers, 0u);
	wait_seconds(int(learn_pfe_wait_timeout_sec) + 1);	// a stale wait would touch freed memory
	EXPECT_EQ(vpls_stat.vs_query_timeouts, 0u);
}

// The start-up of the VPLS layer installs its handler; these tests stand
// in for it.
struct engine_messages : query {
	// The old hook is read while the fixture is constructed, before SetUp replaces it, so TearDown
	// can restore it. TearDown also removes plain's addresses, which the base fixture does not do.
	int (*saved)(pfe_peer *, uint8_t *, size_t) = rt_pfe_nh_l2addr_hook;
	void SetUp() override
	{
		query::SetUp();
		rt_pfe_nh_l2addr_hook = vpls_process_l2addr_msg;
	}
	void TearDown() override
	{
		rt_pfe_nh_l2addr_hook = saved;
		(void)vpls_delete_iff_learnt_routes(&plain.fam, -1, false);
		query::TearDown();
	}
};

TEST_F(engine_messages, LearntAndAgedAddressesReachTheInstance)
{
	const mac m(60), n(61);
	EXPECT_EQ(msg().entry(plain, VPLS_L2ADDR_LEARN, m).entry(a, VPLS_L2ADDR_LEARN, n)
	    .arrive(engines[0]), 0);
	ASSERT_NE(in.route(m.b), nullptr);
	EXPECT_EQ(in.route(m.b)->rt_ifindex, plain.index());
	EXPECT_NE(in.route(n.b), nullptr);
	// A failed entry is the instance's business: the stream goes on.
	EXPECT_EQ(msg().entry(plain, VPLS_L2ADDR_LEARN, m).arrive(engines[0]), 0);
	EXPECT_EQ(in.aux()->vra_num_learnt, 2);
	// Aged on a unit of one engine: gone at once. On the aggregate: asked.
	EXPECT_EQ(msg().entry(plain, VPLS_L2ADDR_AGED, m).entry(a, VPLS_L2ADDR_AGED, n)
	    .arrive(engines[1]), 0);
	EXPECT_EQ(in.route(m.b), nullptr);
	ASSERT_NE(record(n), nullptr);
	EXPECT_EQ(record(n)->vla_outstanding, 2);
	for (const auto &got : queries())
		EXPECT_EQ(got.size(), 1u);
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_ACK, n).arrive(engines[0]), 0);
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_ACK, n).arrive(engines[1]), 0);
	EXPECT_EQ(in.route(n.b), nullptr);
}

TEST_F(engine_messages, WhatIsNotLearnt)
{
	const mac m(62);
	struct row {
		const char *what;
		pfe_peer *from;
		uint8_t error;
		bool hook;
	} rows[] = {
		{"no peer at the listener index", nullptr, 0, true},
		{"an engine's failure report", engines[0], 5, true},
		{"no VPLS layer", engines[0], 0, false},
	};
	for (const row &w : rows) {
		// Set anew for each row, as the last one runs without a handler. All rows expect 0 from
		// the receive path even though nothing is learnt: a message that cannot be used is dropped
		// and not reported as an error.
		rt_pfe_nh_l2addr_hook = w.hook ? vpls_process_l2addr_msg : nullptr;
		EXPECT_EQ(msg().entry(plain, VPLS_L2ADDR_LEARN, m).arrive(w.from, w.error), 0) << w.what;
		EXPECT_EQ(in.route(m.b), nullptr) << w.what;
	}
}

std::vector<uint8_t> forwarded;
int
capture_forward(ipc_msg_hdr *h)
{
	const auto *p = reinterpret_cast<const uint8_t *>(h);
	// Copied while length is still in host order, as it gives the number of payload bytes that
	// follow the header. The two swaps below then change the caller's header, which lets the test
	// check that the caller puts it back.
	forwarded.assign(p, p + sizeof *h + h->length);
	h->type = be16(h->type);	// as the real forward leaves it
	h->length = be16(h->length);
	return 0;
}

TEST_F(engine_messages, ALineCardChassisForwardsTheMessageWhole)
{
	const mac m(63);
	const msg learnt = msg().entry(plain, VPLS_L2ADDR_LEARN, m);
	const int32_t was = vlx_cap_p->is_lcc_master;
	auto *saved_forward = if_pfe_message_forward_to_scc;
	vlx_cap_p->is_lcc_master = 1;
	EXPECT_EQ(learnt.arrive(engines[0]), 0) << "nowhere to forward to: dropped";
	if_pfe_message_forward_to_scc = capture_forward;
	// The test keeps this buffer itself instead of using arrive, whose copy is gone on return, so
	// that it can compare the header before and after the call.
	std::vector<uint8_t> framed = learnt.framed();
	const std::vector<uint8_t> before = framed;
	auto *h = reinterpret_cast<const ipc_msg_hdr *>(framed.data());
	EXPECT_EQ(rt_pfe_nh_msg_handler(engines[0], h, framed.data() + sizeof *h, h->length), 0);
	if_pfe_message_forward_to_scc = saved_forward;
	vlx_cap_p->is_lcc_master = was;
	EXPECT_EQ(forwarded, before) << "header and entries as the engine sent them";
	EXPECT_EQ(framed, before) << "the header back in host order";
	EXPECT_EQ(in.route(m.b), nullptr) << "the switch-card chassis learns it";
}

TEST(query_send, AnEngineTakingNothingEndsItsTurn)
{
	const mac m(1);
	// The entry holds a pointer to m's bytes and not a copy, so m has to outlive it. A null engine
	// gives EINVAL, while an empty list of engines is no error and gives 0.
	const nh_l2addr_entry e = {1, 8, VPLS_L2ADDR_QUERY, m.b};
	pfe_peer *none[1] = {nullptr};
	EXPECT_EQ(vpls_send_query(none, 1, &e, 1), EINVAL);
	EXPECT_EQ(vpls_send_query(none, 0, &e, 1), 0);
	uint8_t n = 9;
	pfe_peer *arr[2];
	EXPECT_EQ(ifl_get_pfe_peers(nullptr, arr, &n, 2), nullptr);
}

} // namespace
} // namespace vplstest
