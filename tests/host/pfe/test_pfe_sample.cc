// The sampling table: request normalisation and its reports, the 20-byte
// parameter messages to a forwarding engine, and the delete sent from the
// copy a deleted record keeps.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "idl/sample_idl.h"
#include "ifjournal/ifs_sample_records.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/families/pfe_sample.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "netrtsock/rtsock_sample.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_wire.h"
#include "pfe_suite_boot.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

namespace {

using namespace pfetest;

// What the routing socket would be told.
struct hook_call {
	char what;	// r report, a attach, c change, d detach
	int op;
	pfe_sample_block *block;
};
std::vector<hook_call> calls;
const rts_sample_ops fake_hooks = {
	[](int op, pfe_sample_block *b) { calls.push_back({'r', op, b}); },
	[](pfe_sample_block *b) { calls.push_back({'a', 0, b}); },
	[](pfe_sample_block *b) { calls.push_back({'c', 0, b}); },
	[](pfe_sample_block *b) { calls.push_back({'d', 0, b}); },
	nullptr,
	nullptr,
	[] { calls.push_back({'L', 0, nullptr}); },
	[] { calls.push_back({'U', 0, nullptr}); },
};

sample_msg
request(uint8_t op, uint16_t sample_class, uint8_t proto, uint16_t rate = 100)
{
	sample_msg m{};
	m.smp_hdr.rtm_op = op;
	m.sample_class = sample_class;
	m.proto = proto;
	m.rate = rate;
	m.clip_size = 0x01020304;
	m.spare = 0xbeef;
	m.pps = 700;
	m.nh_id = 0x4321;
	m.run_len = 3;
	m.pkt_cap = 1;
	return m;
}

struct PfeSampleTest : ::testing::Test {
	pfe_peer *p = nullptr;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			malloc_init(M_IFSTATE);
		});
	}

	void SetUp() override
	{
		calls.clear();
		pfe_sample_init();
		rts_sample_hooks = &fake_hooks;
		ASSERT_TRUE(fresh_engines());
		p = online_engine(0, 0);
		ASSERT_NE(p, nullptr);
		take_sampling(4);
	}

	void TearDown() override
	{
		rts_sample_hooks = nullptr;
		pfe_peer_free(p);
		pfe_listener_init();
		sent.clear();
	}

	void take_sampling(uint8_t rule)
	{
		for (int st = 0; st < 14; st++)
			p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_SAMPLE].stype_mode[st] = rule;
	}

	std::vector<wire_msg> flushed()
	{
		return flushed_from(p);
	}
};

TEST_F(PfeSampleTest, RequestsAreNormalisedAgainstTheActiveMark)
{
	struct step {
		uint8_t op;
		int want;
		const char *calls;	// the hooks' calls, in order
		int report_op;		// 0: no report
		uint16_t last_op;
		uint8_t active;
	};
	// A change of an instance never added acts as an add, a second add as
	// a change; a delete reports and detaches; a get after it fails.
	const step steps[] = {
	    {2, 0, "ra", 1, SAMPLE_LAST_ADD, 1},
	    {1, 0, "rc", 2, SAMPLE_LAST_CHG, 1},
	    {4, 0, "", 0, SAMPLE_LAST_CHG, 1},
	    {3, 0, "rd", 3, SAMPLE_LAST_DEL, 0},
	    {4, ENOENT, "", 0, SAMPLE_LAST_DEL, 0},
	    {9, EOPNOTSUPP, "", 0, SAMPLE_LAST_DEL, 0},
	    {1, 0, "ra", 1, SAMPLE_LAST_ADD, 1},
	};
	pfe_sample_block *b = &sample_blocks[2][3];
	rts_ifstate fake_record{};
	int i = 0;
	for (const step &s : steps) {
		calls.clear();
		sample_msg m = request(s.op, 2, 3, uint16_t(100 + i));
		EXPECT_EQ(pfe_sample_request(&m), s.want) << "step " << i;
		std::string got;
		for (const hook_call &c : calls) {
			got += c.what;
			EXPECT_EQ(c.block, b);
			if (c.what == 'r')
				EXPECT_EQ(c.op, s.report_op) << "step " << i;
		}
		EXPECT_EQ(got, s.calls) << "step " << i;
		EXPECT_EQ(b->last_op, s.last_op) << "step " << i;
		EXPECT_EQ(b->active, s.active) << "step " << i;
		// The routing socket's attach hangs the record on the block.
		if (!calls.empty() && calls.back().what == 'a')
			b->ifs = &fake_record;
		i++;
	}
	EXPECT_EQ(b->params.rate, 106);
	EXPECT_EQ(b->params.nh_id, 0x4321u);
	EXPECT_EQ(b->params.spare, 0xbeef);
}

TEST_F(PfeSampleTest, GetAnswersTheCurrentParameters)
{
	sample_msg add = request(1, 5, 0, 250);
	ASSERT_EQ(pfe_sample_request(&add), 0);
	sample_msg get{};
	get.smp_hdr.rtm_op = 4;
	get.sample_class = 5;
	get.proto = 0;
	ASSERT_EQ(pfe_sample_request(&get), 0);
	EXPECT_EQ(get.rate, 250);
	EXPECT_EQ(get.clip_size, 0x01020304u);
	EXPECT_EQ(get.pps, 700);
	EXPECT_EQ(get.spare, 0xbeef);
	EXPECT_EQ(get.nh_id, 0x4321);
	EXPECT_EQ(get.run_len, 3);
	EXPECT_EQ(get.pkt_cap, 1);
	EXPECT_EQ(get.ifs_handle, 0u);
}

TEST_F(PfeSampleTest, OutOfRangeInstancesAreRefusedAndChangeNothing)
{
	struct row {
		uint16_t sample_class;
		uint8_t proto;
	};
	const row rows[] = {{6, 0}, {0, 4}, {65535, 255}, {6, 4}};
	for (const row &r : rows) {
		sample_msg m = request(1, r.sample_class, r.proto);
		EXPECT_EQ(pfe_sample_request(&m), EINVAL) << r.sample_class << "/" << int(r.proto);
		EXPECT_EQ(send_pfe_sample_parms(IPC_SAMPLE_ADD, p, r.sample_class, r.proto), EINVAL);
	}
	EXPECT_EQ(pfe_sample_request(nullptr), EINVAL);
	EXPECT_TRUE(calls.empty());
	static const pfe_sample_block zero{};
	for (auto &cls : sample_blocks)
		for (auto &b : cls)
			EXPECT_EQ(memcmp(&b, &zero, sizeof b), 0);
	EXPECT_TRUE(flushed().empty());
}

// A record of type 18 hung on an instance, as the routing socket makes it.
struct sample_record {
	rts_sample_ifstate rec{};
	explicit sample_record(pfe_sample_block *b)
	{
		b->ifs = &rec.ifs;
		rec.ifs.rts_ifs_ptr = &b->ifs;
	}
};

TEST_F(PfeSampleTest, EnginesGetTheParametersBigEndianAndTheDeleteFromTheSavedCopy)
{
	sample_msg add = request(1, 1, 2, 0x1234);
	ASSERT_EQ(pfe_sample_request(&add), 0);
	pfe_sample_block *b = &sample_blocks[1][2];
	sample_record r(b);

	EXPECT_EQ(sample_pfe_update(p, IFS_OP_ADD, &r.rec.ifs, nullptr), 1);
	EXPECT_EQ(sample_pfe_update(p, IFS_OP_CHG, &r.rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].subtype, IPC_SAMPLE_ADD);
	EXPECT_EQ(w[1].subtype, IPC_SAMPLE_CHANGE);
	for (const wire_msg &m : w) {
		EXPECT_EQ(m.type, IPC_MSG_TYPE_SAMPLE);
		ASSERT_EQ(m.length, IPC_SAMPLE_MSGLEN);
		const uint8_t *q = m.payload.data();
		EXPECT_EQ(rd32(q), 0x4321u);
		EXPECT_EQ(rd32(q + 4), 0x01020304u);
		EXPECT_EQ(rd16(q + 8), 0x1234);
		EXPECT_EQ(rd16(q + 10), 0xbeef);
		EXPECT_EQ(rd16(q + 12), 700);
		EXPECT_EQ(rd16(q + 14), 2);
		EXPECT_EQ(q[16], 1);
		EXPECT_EQ(q[17], 3);
		EXPECT_EQ(q[18], 1);
		EXPECT_EQ(q[19], 0);
	}

	// The delete: the record keeps its copy; the cell is then reused.
	pfe_sample_params saved = b->params;
	saved.rate = 77;
	r.rec.del = &saved;
	b->ifs = nullptr;
	r.rec.ifs.rts_ifs_ptr = nullptr;
	sample_msg again = request(1, 1, 2, 999);
	ASSERT_EQ(pfe_sample_request(&again), 0);
	EXPECT_EQ(sample_pfe_update(p, IFS_OP_DEL, &r.rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IPC_SAMPLE_DELETE);
	EXPECT_EQ(rd16(w[0].payload.data() + 8), 77);

	// An add whose instance is gone says nothing and is done; a delete
	// without its copy fails and stays pending.
	EXPECT_EQ(sample_pfe_update(p, IFS_OP_ADD, &r.rec.ifs, nullptr), 1);
	r.rec.del = nullptr;
	EXPECT_EQ(sample_pfe_update(p, IFS_OP_DEL, &r.rec.ifs, nullptr), 0);
	EXPECT_TRUE(flushed().empty());
}

TEST_F(PfeSampleTest, AnEngineThatDoesNotTakeSamplingGetsNothing)
{
	take_sampling(0);
	sample_msg add = request(1, 2, 0);
	ASSERT_EQ(pfe_sample_request(&add), 0);
	sample_record r(&sample_blocks[2][0]);
	EXPECT_EQ(send_pfe_sample_parms(IPC_SAMPLE_ADD, p, 2, 0), 0);
	EXPECT_EQ(sample_pfe_update(p, IFS_OP_ADD, &r.rec.ifs, nullptr), 1);
	EXPECT_TRUE(flushed().empty());
}

TEST_F(PfeSampleTest, TheBackupUpdateFailsWithoutTheRoutingSocketsBuilders)
{
	sample_msg add = request(1, 2, 1);
	ASSERT_EQ(pfe_sample_request(&add), 0);
	sample_record r(&sample_blocks[2][1]);
	EXPECT_EQ(sample_re_update(p, IFS_OP_ADD, &r.rec.ifs, nullptr), 0);
	EXPECT_TRUE(flushed().empty());
}

// ----- the routing socket's face

sample_msg
first_message(mbuf *list)
{
	sample_msg m{};
	EXPECT_NE(list, nullptr);
	if (list != nullptr) {
		EXPECT_EQ(list->nextpkt, nullptr);
		memcpy(&m, rtsm_hdr(list), sizeof(m));
		m_freem(list);
	}
	return m;
}

// An instance gone before the backup was told of it: nothing is sent,
// and the backup has seen the record, so no engine waits on it.
TEST_F(PfeSampleTest, TheBackupHasSeenTheRecordOfAGoneInstance)
{
	static rts_sample_ops with_builders = fake_hooks;
	static int built;
	built = 0;
	with_builders.mput = [](int, uint32_t, int, int, mbuf **) -> int { built++; return ENOBUFS; };
	with_builders.delmput = [](rts_ifstate *, mbuf **) -> int { built++; return ENOBUFS; };
	rts_sample_hooks = &with_builders;
	sample_msg add = request(1, 2, 1);
	ASSERT_EQ(pfe_sample_request(&add), 0);
	sample_record r(&sample_blocks[2][1]);
	r.rec.ifs.rts_ifs_ptr = nullptr;	// the instance went
	slave_peer = p;
	rts_slave_ack_ptr = &r.rec.ifs;
	EXPECT_EQ(sample_re_update(p, IFS_OP_CHG, &r.rec.ifs, nullptr), 1);
	EXPECT_EQ(built, 0);
	EXPECT_TRUE(r.rec.ifs.ifs_ident.flags & RTS_IFS_FLAG_SLAVE_SEEN);
	EXPECT_EQ(rts_slave_ack_ptr, nullptr) << "the backup's position moved past it";
	EXPECT_TRUE(flushed().empty());
	slave_peer = nullptr;
	rts_slave_ack_ptr = nullptr;
}

TEST_F(PfeSampleTest, TheHandlerTakesClassesOneTwoAndFiveAndAnswersAGet)
{
	struct row {
		uint16_t sample_class;
		uint8_t op;
		int want;
	};
	// A request served inside another leaves the outer one current.
	alignas(8) static uint8_t outer[sizeof(rtcb)];
	rtcb *saved = current_rtcb;
	current_rtcb = reinterpret_cast<rtcb *>(outer);
	const row rows[] = {{0, 1, EINVAL}, {3, 1, EINVAL}, {4, 1, EINVAL}, {6, 1, EINVAL},
	    {1, 0, EOPNOTSUPP}, {1, 5, EOPNOTSUPP}, {2, 4, ENOENT}, {5, 1, 0}, {1, 2, 0}};
	for (const row &r : rows) {
		sample_msg m = request(r.op, r.sample_class, 1);
		mbuf *reply = nullptr;
		EXPECT_EQ(rts_samplemproc(&m, &reply, nullptr), r.want)
		    << r.sample_class << "/" << int(r.op);
		EXPECT_EQ(reply, nullptr);
		EXPECT_EQ(current_rtcb, reinterpret_cast<rtcb *>(outer));
	}
	current_rtcb = saved;

	sample_msg get{};
	get.smp_hdr.rtm_op = 4;
	get.smp_hdr.rtm_seq = 4242;
	get.sample_class = 5;
	get.proto = 1;
	mbuf *reply = nullptr;
	ASSERT_EQ(rts_samplemproc(&get, &reply, nullptr), 0);
	sample_msg m = first_message(reply);
	EXPECT_EQ(m.smp_hdr.rtm_version, RTS_SAMPLE_VERSION);
	EXPECT_EQ(m.smp_hdr.rtm_type, RTS_SAMPLE_TYPE);
	EXPECT_EQ(m.smp_hdr.rtm_op, 4);
	EXPECT_EQ(m.smp_hdr.rtm_seq, 4242u);
	EXPECT_EQ(m.smp_hdr.rtm_msglen, RTS_SAMPLE_MSGLEN);
	EXPECT_EQ(m.sample_class, 5);
	EXPECT_EQ(m.proto, 1);
	EXPECT_EQ(m.rate, 100);
	EXPECT_EQ(m.nh_id, 0x4321);
	EXPECT_EQ(m.ifs_handle, 0u);
}

TEST_F(PfeSampleTest, TheDeleteMessageCarriesTheSavedParametersAfterReuse)
{
	sample_msg add = request(1, 2, 2, 11);
	ASSERT_EQ(pfe_sample_request(&add), 0);
	sample_record r(&sample_blocks[2][2]);
	pfe_sample_params saved = sample_blocks[2][2].params;
	r.rec.del = &saved;
	sample_msg again = request(1, 2, 2, 22);
	ASSERT_EQ(pfe_sample_request(&again), 0);
	mbuf *list = nullptr;
	ASSERT_EQ(rts_sample_delmput(&r.rec.ifs, &list), 0);
	sample_msg m = first_message(list);
	EXPECT_EQ(m.smp_hdr.rtm_op, 3);
	EXPECT_EQ(m.smp_hdr.rtm_seq, 0u);
	EXPECT_EQ(m.rate, 11);
	EXPECT_EQ(m.sample_class, 2);
	EXPECT_EQ(m.proto, 2);
	// Out-of-range cells build a message with zero parameters.
	list = nullptr;
	ASSERT_EQ(rts_sample_mput(2, 0, 6, 0, &list), 0);
	m = first_message(list);
	EXPECT_EQ(m.rate, 0);
	EXPECT_EQ(m.clip_size, 0u);
}

std::vector<std::pair<int, int>> reported;	// (argument, op)
void
fake_reporter(void *arg, int op, pfe_sample_block *)
{
	reported.emplace_back(int(reinterpret_cast<intptr_t>(arg)), op);
}
void
other_reporter(void *arg, int op, pfe_sample_block *)
{
	reported.emplace_back(100 + int(reinterpret_cast<intptr_t>(arg)), op);
}

TEST_F(PfeSampleTest, TheReporterRegistryHoldsEightInOrder)
{
	auto fn = reinterpret_cast<void *>(fake_reporter);
	auto arg = [](int i) { return reinterpret_cast<void *>(intptr_t(i)); };
	uint32_t before = rts_samp_listeners;
	ASSERT_EQ(before, 0u);
	for (int i = 0; i < RTS_MAX_REPORTERS; i++)
		EXPECT_EQ(rts_samp_register(0, fn, arg(i)), 1) << i;
	EXPECT_EQ(rts_samp_register(0, fn, arg(9)), 0);
	EXPECT_EQ(rts_samp_listeners, uint32_t(RTS_MAX_REPORTERS));
	EXPECT_EQ(rts_samp_register(1, reinterpret_cast<void *>(other_reporter), arg(3)), 0);
	EXPECT_EQ(rts_samp_register(1, fn, arg(42)), 0);
	EXPECT_EQ(rts_samp_register(1, fn, arg(3)), 1);
	reported.clear();
	rts_samp_report(2, &sample_blocks[0][0]);
	std::vector<std::pair<int, int>> want;
	for (int i : {0, 1, 2, 4, 5, 6, 7})
		want.emplace_back(i, 2);
	EXPECT_EQ(reported, want);
	for (int i : {0, 1, 2, 4, 5, 6, 7})
		EXPECT_EQ(rts_samp_register(1, fn, arg(i)), 1) << i;
	EXPECT_EQ(rts_samp_listeners, 0u);
	EXPECT_EQ(rts_samp_register(1, fn, arg(0)), 0);
}

// The lock on sampling writes goes to the routing socket's message lock;
// without the routing socket nothing happens.
TEST_F(PfeSampleTest, TheLockReachesTheRoutingSocket)
{
	sample_pfe_lock();
	sample_pfe_unlock();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].what, 'L');
	EXPECT_EQ(calls[1].what, 'U');
	rts_sample_hooks = nullptr;
	sample_pfe_lock();
	sample_pfe_unlock();
	EXPECT_EQ(calls.size(), 2u);
}

} // namespace
} // namespace kernel
