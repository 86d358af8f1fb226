// STP indexes through the routing socket and the peers: requests of type
// 82 (add, change, delete, get and get-next), the records of type 41 that
// ifstate clients read, the classic listeners' reports, the 8-byte state
// messages to an engine and the routing-socket form for the backup.

#include "../ifstate/ifstate_fixture.h"
#include <cstring>
#include <vector>
#include "idl/stp_idl.h"
#include "ifjournal/ifs_stp_records.h"
#include "machine/host_mbuf.h"
#include "net/if_stp.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netrtsock/rtsock_ifstate_kern.h"
#include "netrtsock/rtsock_stp.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {
extern int vlx_product_type;
} // namespace kernel

namespace ifstest {
namespace {

using kernel::pfetest::rd16;
auto &wire = kernel::pfetest::sent;

// A classic listener's reports: operation and the message it was given.
struct heard {
	int op;
	uint16_t index, ifinst_len;
};
std::vector<heard> classic;

void
listener(void *, int op, stp_forw_state *r)
{
	mbuf *m = nullptr;
	ASSERT_EQ(rts_stpmput(op, 0, r, true, &m), 0);
	auto *msg = reinterpret_cast<stp_msg *>(rtsm_hdr(m));
	classic.push_back({op, msg->stm_index, msg->stm_ifinst_len});
	m_freem(m);
}

class StpRelayTest : public IfstateTest {
protected:
	int saved_product = 0;

	void SetUp() override
	{
		IfstateTest::SetUp();
		kernel::pfe_suite_boot([] {});
		saved_product = vlx_product_type;
		vlx_product_type = 21;
		rts_stp_ifstate_init(nullptr);
		pfe_stp_init(nullptr);
		stp_init_idx();
		classic.clear();
		wire.clear();
	}

	void TearDown() override
	{
		while (rts_stp_listeners != 0)
			(void)rts_stp_register(1, rts_stp_reporters[0].fn, rts_stp_reporters[0].arg);
		stp_destroy(true);
		// What no client holds any more frees its index.
		stp_reports = nullptr;
		for (uint16_t i = 0; i <= STP_MAX_INDEX; i++)
			stp_remove_idx(i);
		vlx_product_type = saved_product;
		IfstateTest::TearDown();
	}

	stp_msg request(uint8_t op, const char *name, uint8_t instance, bool with_instance = true)
	{
		stp_msg m{};
		m.stm_hdr.rtm_type = RTS_STP_TYPE;
		m.stm_hdr.rtm_op = op;
		m.stm_hdr.rtm_seq = 77;
		m.stm_state = STP_FORWARDING;
		if (with_instance) {
			m.stm_ifinst_len = RTS_STP_IFINST_LEN;
			memcpy(m.stm_if_inst.sii_name, name, std::min(std::strlen(name), size_t(STP_NAME_LEN)));
			m.stm_if_inst.sii_instance = instance;
		}
		return m;
	}

	// The request's result and its reply (none: op 0).
	int ask(stp_msg m, stp_msg *reply = nullptr)
	{
		mbuf *out = nullptr;
		int e = rts_stpmproc(&m, &out, nullptr);
		if (reply != nullptr)
			*reply = out != nullptr ? *reinterpret_cast<stp_msg *>(rtsm_hdr(out)) : stp_msg{};
		if (out != nullptr)
			m_freem(out);
		return e;
	}

	uint16_t add(const char *name, uint8_t instance)
	{
		stp_msg reply;
		EXPECT_EQ(ask(request(8, name, instance), &reply), 0) << name;
		return reply.stm_index;
	}

	pfe_peer *engine()
	{
		EXPECT_TRUE(kernel::pfetest::fresh_engines());
		pfe_peer *p = kernel::pfetest::online_engine(0, 0);
		EXPECT_NE(p, nullptr);
		// It takes the STP messages.
		for (uint8_t &r : p->pfe_rcv_info_eff.rcv_ipc_stypes[31].stype_mode)
			r = 4;
		return p;
	}
};

TEST_F(StpRelayTest, RequestsAndTheirAnswers)
{
	// Add-and-get answers with operation 8 and the interface instance.
	stp_msg reply;
	ASSERT_EQ(ask(request(8, "ge-0/0/1.0", 3), &reply), 0);
	EXPECT_EQ(reply.stm_hdr.rtm_op, 8);
	EXPECT_EQ(reply.stm_hdr.rtm_seq, 77u);
	EXPECT_EQ(reply.stm_hdr.rtm_version, RTS_STP_VERSION);
	EXPECT_EQ(reply.stm_ifinst_len, RTS_STP_IFINST_LEN);
	EXPECT_STREQ(reinterpret_cast<char *>(reply.stm_if_inst.sii_name), "ge-0/0/1.0");
	EXPECT_EQ(reply.stm_if_inst.sii_instance, 3);
	const uint16_t a = reply.stm_index;
	EXPECT_NE(a, 0);
	// A plain add answers nothing; a second add of the key is refused.
	ASSERT_EQ(ask(request(1, "ge-0/0/2.0", 3), &reply), 0);
	EXPECT_EQ(reply.stm_hdr.rtm_type, 0);
	EXPECT_EQ(ask(request(1, "ge-0/0/1.0", 3)), EINVAL);
	// Without the interface instance: 22; operations 0, 6, 7, 9: 45.
	EXPECT_EQ(ask(request(1, "ge-0/0/3.0", 0, false)), EINVAL);
	EXPECT_EQ(ask(request(4, "ge-0/0/1.0", 3, false)), EINVAL);
	for (uint8_t op : {0, 6, 7, 9, 10})
		EXPECT_EQ(ask(request(op, "ge-0/0/1.0", 3)), EOPNOTSUPP) << int(op);
	// Get by key, get-next after it or at it.
	ASSERT_EQ(ask(request(4, "ge-0/0/1.0", 3), &reply), 0);
	EXPECT_EQ(reply.stm_index, a);
	EXPECT_EQ(reply.stm_hdr.rtm_op, 4);
	EXPECT_EQ(ask(request(4, "ge-0/0/1.0", 4)), ENOENT);
	ASSERT_EQ(ask(request(5, "ge-0/0/1.0", 3), &reply), 0);
	EXPECT_STREQ(reinterpret_cast<char *>(reply.stm_if_inst.sii_name), "ge-0/0/2.0");
	stp_msg at = request(5, "ge-0/0/1.0", 3);
	at.stm_get_next_or_equal = 1;
	ASSERT_EQ(ask(at, &reply), 0);
	EXPECT_EQ(reply.stm_index, a);
	// "GLOBAL" sorts first; after "ge-0/0/2.0" nothing is left.
	ASSERT_EQ(ask(request(5, "", 0), &reply), 0);
	EXPECT_STREQ(reinterpret_cast<char *>(reply.stm_if_inst.sii_name), "GLOBAL");
	EXPECT_EQ(ask(request(5, "ge-0/0/2.0", 3)), ENOENT);
	// Change: the state reaches the record.
	stp_msg ch = request(2, "", 0, false);
	ch.stm_index = a;
	ch.stm_state = STP_LEARNING;
	ASSERT_EQ(ask(ch), 0);
	EXPECT_EQ(stp_by_index(a)->state, STP_LEARNING);
	ch.stm_index = 4000;
	EXPECT_EQ(ask(ch), ENOENT);
	// Delete one; 4095 keeps the default index; 0 takes it too.
	stp_msg del = request(3, "", 0, false);
	del.stm_index = 4001;
	EXPECT_EQ(ask(del), ENOENT);
	del.stm_index = a;
	ASSERT_EQ(ask(del), 0);
	EXPECT_EQ(stp_by_index(a), nullptr);
	del.stm_index = 4095;
	ASSERT_EQ(ask(del), 0);
	EXPECT_NE(stp_get_idx("GLOBAL", STP_GLOBAL_INSTANCE), nullptr);
	EXPECT_EQ(stp_get_idx("ge-0/0/2.0", 3), nullptr);
	del.stm_index = 0;
	ASSERT_EQ(ask(del), 0);
	EXPECT_EQ(stp_get_idx("GLOBAL", STP_GLOBAL_INSTANCE), nullptr);
}

// Clients read each index in order; a queue message never carries the
// interface instance, a classic report always does; the info of a deleted
// index is its index alone; the index is given again only once every
// client saw the delete.
TEST_F(StpRelayTest, RecordsAndReports)
{
	ASSERT_EQ(rts_stp_register(0, reinterpret_cast<void *>(listener), nullptr), 1);
	client *sock = open(IFSTATE_CLIENT_USER_DAEMON, ALL_TYPES | (1ull << IFS_TYPE_STP));
	// The default index was published before the client opened.
	const uint16_t a = add("ge-0/0/1.0", 0);
	ASSERT_EQ(classic.size(), 1u);
	EXPECT_EQ(classic[0].op, 1);
	EXPECT_EQ(classic[0].index, a);
	EXPECT_EQ(classic[0].ifinst_len, RTS_STP_IFINST_LEN);
	std::vector<uint16_t> read;
	auto drain_stp = [&]() {
		read.clear();
		while (rts_ifstate *r = rts_ifstate_get_next(sock->c)) {
			if (r->ifs_ident.type == IFS_TYPE_STP) {
				uint8_t info[6];
				EXPECT_EQ(rts_ifstate_registry[IFS_TYPE_STP].methods->ifstate_info(r, nullptr,
				    info), 6);
				uint16_t idx;
				memcpy(&idx, info, 2);
				read.push_back(idx);
				if (stp_forw_state *s = stp_forw_state_of(r)) {
					mbuf *m = nullptr;
					ASSERT_EQ(rts_stpmput(2, 0, s, false, &m), 0);
					auto *msg = reinterpret_cast<stp_msg *>(rtsm_hdr(m));
					EXPECT_EQ(msg->stm_ifinst_len, 0);
					m_freem(m);
				} else {
					EXPECT_EQ(info[2] | info[3] | info[4] | info[5], 0)
					    << "a deleted index shows its index only";
				}
			}
			rts_ifstate_dispose(r, sock->c);
		}
	};
	drain_stp();
	ASSERT_FALSE(read.empty());
	EXPECT_EQ(read.back(), a);
	// A block started by a change is complete only when no client owes it.
	stp_forw_state *r = stp_by_index(a);
	r->block_pending = 1ull << 4;
	r->block_seq = 9;
	mbuf *m = nullptr;
	ASSERT_EQ(rts_stpmput(2, 0, r, true, &m), 0);
	auto *msg = reinterpret_cast<stp_msg *>(rtsm_hdr(m));
	EXPECT_EQ(msg->stm_block_complete, 0u);
	EXPECT_EQ(msg->stm_block_seq, 0u);
	EXPECT_EQ(msg->stm_block_pending, 1);
	m_freem(m);
	r->block_pending = 0;
	m = nullptr;
	ASSERT_EQ(rts_stpmput(2, 0, r, true, &m), 0);
	msg = reinterpret_cast<stp_msg *>(rtsm_hdr(m));
	EXPECT_EQ(msg->stm_block_complete, 1u);
	EXPECT_EQ(msg->stm_block_seq, 9u);
	m_freem(m);
	// The delete: the client sees the index it named; until then the
	// number is not given again.
	stp_msg del = request(3, "", 0, false);
	del.stm_index = a;
	ASSERT_EQ(ask(del), 0);
	EXPECT_EQ(classic.back().op, 3);
	EXPECT_EQ(add("ge-0/0/5.0", 0) == a, false) << "the index is held until the client saw it";
	drain_stp();
	ASSERT_FALSE(read.empty());
	EXPECT_EQ(read.front(), a);
	EXPECT_EQ(add("ge-0/0/6.0", 0), a) << "free again once the delete was read";
}

TEST_F(StpRelayTest, StateMessagesToAnEngine)
{
	const uint16_t a = add("ge-0/0/1.0", 0);
	stp_forw_state *r = stp_by_index(a);
	r->action = STP_ACT_FLUSH;
	r->epoch = 5;
	r->learning_disabled = 1;
	r->block_seq = 7;
	pfe_peer *p = engine();
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(stp_pfe_update(p, IFS_OP_ADD, r->ifs, nullptr), 1);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(wire.size(), 1u);
	EXPECT_EQ(wire[0].type, 31);
	EXPECT_EQ(wire[0].subtype, 1);
	EXPECT_EQ(wire[0].payload, (std::vector<uint8_t>{uint8_t(a >> 8), uint8_t(a), 1,
	    STP_FORWARDING, STP_ACT_FLUSH, 5, 1, 7}));
	// The delete: the index, operation 3 and five zero bytes.
	rts_ifstate *record = r->ifs;
	rts_ifstate_ref(record);
	stp_msg del = request(3, "", 0, false);
	del.stm_index = a;
	ASSERT_EQ(ask(del), 0);
	wire.clear();
	EXPECT_EQ(stp_pfe_update(p, IFS_OP_DEL, record, nullptr), 1);
	ASSERT_EQ(peer_flush(p), 0);
	ASSERT_EQ(wire.size(), 1u);
	EXPECT_EQ(wire[0].payload, (std::vector<uint8_t>{uint8_t(a >> 8), uint8_t(a), 3, 0, 0, 0,
	    0, 0}));
	// A change of a record gone is dropped as done.
	EXPECT_EQ(stp_pfe_update(p, IFS_OP_CHG, record, nullptr), 1);
	rts_ifstate_unref(record);
	pfe_peer_free(p);
	pfe_listener_init();
}

// The engines' reports reach the records: a block complete (alone, or
// inside a PFE-state report) clears that engine's bit, and the last one
// tells the daemon's sockets; a report of the wrong length changes nothing.
TEST_F(StpRelayTest, EngineReportsCompleteABlock)
{
	const uint16_t a = add("ge-0/0/1.0", 0);
	stp_forw_state *r = stp_by_index(a);
	pfe_peer *p = engine();
	ASSERT_NE(p, nullptr);
	rts_ifstate_client c{};
	c.id = 4;
	p->pfe_ifs_client = &c;
	r->block_pending = (1ull << 4) | (1ull << 6);
	r->block_seq = 3;
	auto report = [&](uint16_t subtype, std::vector<uint8_t> pl, uint16_t len = 0) {
		ipc_msg_hdr h{31, subtype, uint16_t(len != 0 ? len : pl.size()), 0, 0};
		return stp_pfe_msg_handler(p, &h, pl.data(), uint32_t(pl.size()));
	};
	const uint8_t hi = uint8_t(a >> 8), lo = uint8_t(a);
	// The wrong sequence is not this block's.
	EXPECT_EQ(report(5, {hi, lo, 2, 0}), 0);
	EXPECT_EQ(r->block_pending, (1ull << 4) | (1ull << 6));
	EXPECT_EQ(report(5, {hi, lo, 3, 0}), 0);
	EXPECT_EQ(r->block_pending, 1ull << 6);
	// The other engine, inside a PFE-state report of one entry (18 bytes
	// claimed for two entries is refused first).
	c.id = 6;
	std::vector<uint8_t> state = {0, 1, hi, lo, 0, 0x08, 0, 0, 3, 0};
	EXPECT_EQ(report(6, state, 18), 0);
	EXPECT_EQ(r->block_pending, 1ull << 6);
	EXPECT_EQ(report(6, state), 0);
	EXPECT_EQ(r->block_pending, 0u);
	// Subtype 3 is not the kernel's to handle.
	EXPECT_EQ(report(3, {hi, lo, 0, 0}), 0);
	p->pfe_ifs_client = nullptr;
	pfe_peer_free(p);
	pfe_listener_init();
}

// An engine client that takes STP records owes the block a change to
// Discarding starts; closing it counts as its acknowledgement.
TEST_F(StpRelayTest, EngineClientsOweBlocksUntilTheyLeave)
{
	stp_ifs_pfe_client = 0;
	// (The fixture's client types have no methods: the peers' call these.)
	client *eng = open(IFSTATE_CLIENT_PFE, ALL_TYPES | (1ull << IFS_TYPE_STP));
	client *other = open(IFSTATE_CLIENT_PFE, ALL_TYPES);
	stp_handle_client_open(eng->c, &eng->c->interest);
	stp_handle_client_open(other->c, &other->c->interest);
	EXPECT_EQ(stp_ifs_pfe_client, 1ull << eng->c->id) << "only the one taking STP records";
	const uint16_t a = add("ge-0/0/1.0", 0);
	stp_msg ch = request(2, "", 0, false);
	ch.stm_index = a;
	ch.stm_state = STP_DISCARDING;
	ch.stm_block_seq = 4;
	ASSERT_EQ(ask(ch), 0);
	stp_forw_state *r = stp_by_index(a);
	EXPECT_EQ(r->block_pending, 1ull << eng->c->id);
	EXPECT_EQ(r->block_seq, 4);
	stp_handle_client_close(other->c);
	close(other);
	EXPECT_EQ(r->block_pending, 1ull << eng->c->id);
	stp_handle_client_close(eng->c);
	close(eng);
	EXPECT_EQ(r->block_pending, 0u);
	EXPECT_EQ(stp_ifs_pfe_client, 0u);
}

// The layer-2 daemon's ifstate client is known by its routing socket's id
// (36), so that the epochs of the STP records it writes wait on the other
// clients only; a later client given the same number is not the daemon.
rtcb daemon_cb, other_cb;
void *
fake_rtcb(rts_ifstate_client *c)
{
	return c->name[0] == 'd' ? &daemon_cb : &other_cb;
}
const rts_ifstate_sockops fake_sock = {fake_rtcb, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};

TEST_F(StpRelayTest, TheDaemonsClientIsKnownByItsSocketsId)
{
	const rts_ifstate_sockops *saved = rts_ifstate_sock;
	rts_ifstate_sock = &fake_sock;
	daemon_cb = {};
	other_cb = {};
	daemon_cb.rtcb_rtmid = 36;
	other_cb.rtcb_rtmid = RTS_RTM_ID_DEFAULT;
	vessd_rts_ifcl_client_num = -1;
	client *other = open(0, ALL_TYPES | (1ull << IFS_TYPE_STP));
	other->c->name[0] = 'o';
	rts_ifstate_handle_client_open(&other->c, &other->c->interest);
	EXPECT_EQ(vessd_rts_ifcl_client_num, -1) << "another routing socket";
	client *daemon = open(0, ALL_TYPES | (1ull << IFS_TYPE_STP));
	daemon->c->name[0] = 'd';
	rts_ifstate_handle_client_open(&daemon->c, &daemon->c->interest);
	EXPECT_EQ(vessd_rts_ifcl_client_num, int(daemon->c->id));
	rts_ifstate_handle_client_close(&other->c);
	close(other);
	EXPECT_EQ(vessd_rts_ifcl_client_num, int(daemon->c->id)) << "another client left";
	rts_ifstate_handle_client_close(&daemon->c);
	close(daemon);
	EXPECT_EQ(vessd_rts_ifcl_client_num, -1);
	rts_ifstate_sock = saved;
}

} // namespace
} // namespace ifstest
