// The kernel-synchronisation barrier on a fresh ifstate queue: a point
// reaches every client as the ksync record's substructure, the writer is
// told "done" only after the slowest acknowledging client let the record
// go, and the routing sockets then read the record with the done flag.

#include "../ifstate/ifstate_fixture.h"
#include <cstring>
#include <vector>
#include "idl/ksync_idl.h"
#include "machine/host_mbuf.h"
#include "netrtsock/rtsock_ksync.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "vlx/vlx_caps.h"

namespace ifstest {
namespace {

struct report {
	int op;
	uint16_t extra;
	uint32_t seqno, cookie;
	uint16_t flags;
};
std::vector<report> reports;

void
note_report(void *, int op, uint16_t extra, const ksync_state_t *s)
{
	reports.push_back({op, extra, s->seqno, s->cp_cookie_id, s->flags});
}

int
take_point(void *, rts_ifstate_substruct *, int)
{
	return 0;
}

class KsyncTest : public IfstateTest {
protected:
	vlx_kernel_caps saved_caps{};
	int saved_mc = 0;

	void SetUp() override
	{
		IfstateTest::SetUp();
		static bool once;
		if (!once) {
			once = true;
			host_mbuf_boot();
		}
		saved_caps = *vlx_cap_p;
		saved_mc = pfe_multi_chassis;
		pfe_multi_chassis = 0;
		*vlx_cap_p = {};
		rts_ksync_ifstate_init(nullptr);
		rts_ksync_init(nullptr);
		reports.clear();
	}

	void TearDown() override
	{
		while (rts_ksync_listeners != 0)
			(void)rts_ksync_register(1, rts_ksync_reporters[0].fn, rts_ksync_reporters[0].arg);
		if (ksync_state.ifs != nullptr)
			(void)rts_ifstate_selective_del(ksync_state.ifs, ifstate_all_clients_mask, 1);
		ksync_state = {};
		*vlx_cap_p = saved_caps;
		pfe_multi_chassis = saved_mc;
		IfstateTest::TearDown();
	}

	int point(uint32_t seq, uint32_t cookie, uint16_t flags = 0)
	{
		ksync_msg m{};
		m.ksm_hdr.rtm_type = RTS_KSYNC_TYPE;
		m.ksm_hdr.rtm_op = RTM_CHANGE;
		m.ksm_flags = flags;
		m.ksm_seqno = seq;
		m.ksm_cp_cookie_id = cookie;
		return ksync_request(RTM_CHANGE, &m);
	}

	// An engine's proxy: it takes the point's substructure and keeps the
	// record until it acknowledges.
	int engine_reads(client *cl)
	{
		int n = 0;
		while (rts_ifstate *r = rts_ifstate_get_next(cl->c)) {
			if (r->ifs_ident.type == IFS_TYPE_KSYNC) {
				n++;
				EXPECT_EQ(rts_ifstate_substruct_update(r, cl->c, IFS_SUBTYPE_KSYNC_POINT,
				    take_point, nullptr), 0);
			}
			rts_ifstate_dispose(r, cl->c);
		}
		return n;
	}

	// A routing socket: the change flags it reads on the ksync record, or
	// -1 when the record is not pending for it.
	int socket_reads(client *cl)
	{
		int flags = -1;
		while (rts_ifstate *r = rts_ifstate_get_next(cl->c)) {
			if (r->ifs_ident.type == IFS_TYPE_KSYNC)
				flags = int(rts_ifstate_flags_get(r, cl->c));
			rts_ifstate_dispose(r, cl->c);
		}
		return flags;
	}
};

TEST_F(KsyncTest, TheGateIsOpenOnASingleChassisFromStartUp)
{
	EXPECT_EQ(rts_pfe_ok_to_connect(), 1);
	ASSERT_NE(ksync_state.ifs, nullptr) << "the record is attached at start-up";
	EXPECT_EQ(ksync_state.ifs->ifs_ident.type, IFS_TYPE_KSYNC);
	EXPECT_EQ(rts_ksyncmlen(), 84u);
}

// The writer hears "done" only once the slowest engine acknowledged; the
// routing sockets then read the record again, with the done flag.
TEST_F(KsyncTest, DoneAfterTheSlowestEngineAcknowledged)
{
	uint64_t interest = ALL_TYPES | (1ull << IFS_TYPE_KSYNC);
	client *fast = open(IFSTATE_CLIENT_PFE, interest, 0, 0, 1);
	client *slow = open(IFSTATE_CLIENT_PFE, interest, 0, 0, 1);
	client *sock = open(IFSTATE_CLIENT_USER_DAEMON, interest);
	engine_reads(fast);
	engine_reads(slow);
	socket_reads(sock);
	rts_ifstate_clear_client_ack_mask(ksync_state.ifs, fast->c);
	rts_ifstate_clear_client_ack_mask(ksync_state.ifs, slow->c);
	ASSERT_EQ(rts_ksync_register(0, reinterpret_cast<void *>(note_report), nullptr), 1);

	ASSERT_EQ(point(5, 9), 0);
	ASSERT_NE(ksync_state.pending, nullptr);
	ASSERT_EQ(reports.size(), 1u) << "the point itself";
	EXPECT_EQ(reports[0].extra, 0);

	EXPECT_EQ(engine_reads(fast), 1);
	EXPECT_EQ(engine_reads(slow), 1);
	EXPECT_EQ(socket_reads(sock), 0) << "no done flag yet";
	rts_ifstate_clear_client_ack_mask(ksync_state.ifs, fast->c);
	EXPECT_EQ(reports.size(), 1u) << "the slow engine has not acknowledged";
	EXPECT_NE(ksync_state.pending, nullptr);

	rts_ifstate_clear_client_ack_mask(ksync_state.ifs, slow->c);
	ASSERT_EQ(reports.size(), 2u);
	EXPECT_EQ(reports[1].op, RTM_CHANGE);
	EXPECT_EQ(reports[1].extra, KSYNCM_FLAGS_SYNC_DONE);
	EXPECT_EQ(reports[1].seqno, 5u);
	EXPECT_EQ(reports[1].cookie, 9u);
	EXPECT_EQ(ksync_state.pending, nullptr);
	EXPECT_EQ(socket_reads(sock), KSYNCM_FLAGS_SYNC_DONE);
	EXPECT_EQ(engine_reads(fast), 0) << "the done flag is the sockets' only";
	EXPECT_EQ(socket_reads(sock), -1) << "read once";
}

// A second point written while the first is in flight restarts the same
// node: one done, with the second point's values.
TEST_F(KsyncTest, TwoPointsInFlightGiveOneDone)
{
	client *eng = open(IFSTATE_CLIENT_PFE, ALL_TYPES | (1ull << IFS_TYPE_KSYNC), 0, 0, 1);
	engine_reads(eng);
	rts_ifstate_clear_client_ack_mask(ksync_state.ifs, eng->c);
	ASSERT_EQ(rts_ksync_register(0, reinterpret_cast<void *>(note_report), nullptr), 1);
	ASSERT_EQ(point(1, 2), 0);
	rts_ifstate_substruct *first = ksync_state.pending;
	ASSERT_EQ(point(3, 4), 0);
	EXPECT_EQ(ksync_state.pending, first) << "the same node, as a change";
	EXPECT_EQ(engine_reads(eng), 1);
	rts_ifstate_clear_client_ack_mask(ksync_state.ifs, eng->c);
	int done = 0;
	for (const report &r : reports)
		if (r.extra & KSYNCM_FLAGS_SYNC_DONE) {
			done++;
			EXPECT_EQ(r.seqno, 3u);
			EXPECT_EQ(r.cookie, 4u);
		}
	EXPECT_EQ(done, 1);
}

// Without any client the point is done at once.
TEST_F(KsyncTest, NoClientsIsDoneAtOnce)
{
	ASSERT_EQ(rts_ksync_register(0, reinterpret_cast<void *>(note_report), nullptr), 1);
	ASSERT_EQ(point(8, 1), 0);
	ASSERT_EQ(reports.size(), 2u);
	EXPECT_EQ(reports[1].extra, KSYNCM_FLAGS_SYNC_DONE);
	EXPECT_EQ(ksync_state.pending, nullptr);
}

// On a multichassis member that is not master the point is recorded and
// reported but never published.
TEST_F(KsyncTest, AMemberThatIsNotMasterOnlyRecords)
{
	vlx_cap_p->is_multichassis = 1;
	client *eng = open(IFSTATE_CLIENT_PFE, ALL_TYPES | (1ull << IFS_TYPE_KSYNC), 0, 0, 1);
	engine_reads(eng);
	rts_ifstate_clear_client_ack_mask(ksync_state.ifs, eng->c);
	ASSERT_EQ(point(6, 7), 0);
	EXPECT_EQ(ksync_state.seqno, 6u);
	EXPECT_EQ(ksync_state.pending, nullptr);
	EXPECT_EQ(engine_reads(eng), 0);
}

// A get answers with the state: the request's number and the gate.
TEST_F(KsyncTest, GetEchoesTheSequenceAndTheGate)
{
	pfe_multi_chassis = 1;
	vlx_cap_p->is_multichassis = 1;
	ksync_state.seqno = 11;
	ksync_msg req{};
	req.ksm_hdr.rtm_type = RTS_KSYNC_TYPE;
	req.ksm_hdr.rtm_op = RTM_GET;
	req.ksm_hdr.rtm_seq = 0x4242;
	mbuf *reply = nullptr;
	ASSERT_EQ(rts_ksyncmproc(&req, &reply, nullptr), 0);
	ASSERT_NE(reply, nullptr);
	ksync_msg out;
	m_copydata(reply, 0, int(sizeof out), &out);
	m_freem(reply);
	reply = nullptr;
	EXPECT_EQ(out.ksm_hdr.rtm_op, RTM_GET);
	EXPECT_EQ(out.ksm_hdr.rtm_seq, 0x4242u);
	EXPECT_EQ(out.ksm_hdr.rtm_msglen, 84u);
	EXPECT_EQ(out.ksm_flags, KSYNCM_FLAGS_PFE_CONNECT_OK);
	EXPECT_EQ(out.ksm_seqno, 11u);

	req.ksm_hdr.rtm_op = RTM_DELETE;
	EXPECT_EQ(rts_ksyncmproc(&req, &reply, nullptr), EINVAL);
	EXPECT_EQ(reply, nullptr);
}

// The copy for the backup never carries the gate.
TEST_F(KsyncTest, TheBackupCopyNeverCarriesTheGate)
{
	ksync_state.seqno = 2;
	mbuf *list = nullptr;
	ASSERT_EQ(rts_ksyncmput(RTM_CHANGE, 0, &ksync_state, 0, 1, &list), 0);
	ksync_msg out;
	m_copydata(list, 0, int(sizeof out), &out);
	m_freem(list);
	EXPECT_EQ(out.ksm_flags, 0);
	EXPECT_EQ(out.ksm_seqno, 2u);
}

TEST_F(KsyncTest, TheRegistryHoldsEight)
{
	int args[9];
	for (int i = 0; i < 8; i++)
		ASSERT_EQ(rts_ksync_register(0, reinterpret_cast<void *>(note_report), &args[i]), 1);
	EXPECT_EQ(rts_ksync_register(0, reinterpret_cast<void *>(note_report), &args[8]), 0);
	EXPECT_EQ(rts_ksync_listeners, 8u);
	EXPECT_EQ(rts_ksync_register(1, reinterpret_cast<void *>(note_report), &args[8]), 0)
	    << "an absent entry";
	EXPECT_EQ(rts_ksync_register(1, reinterpret_cast<void *>(note_report), &args[3]), 1);
	EXPECT_EQ(rts_ksync_listeners, 7u);
	EXPECT_EQ(rts_ksync_reporters[3].arg, &args[4]) << "kept dense, in order";
	// Only ops 1 to 3 are reported.
	rts_ksync_report(4, 0, &ksync_state);
	EXPECT_TRUE(reports.empty());
	rts_ksync_report(RTM_CHANGE, 0, &ksync_state);
	EXPECT_EQ(reports.size(), 7u);
}

} // namespace
} // namespace ifstest
