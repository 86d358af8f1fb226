// Generic-configuration blobs to the engines and the backup: the 284-byte
// head and the blob in one message whose subtype is the major type (19 for
// a negative one), targeted blobs only to their slot's peers, deletes from
// the record's identity, and the backup's type-72 message.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "ifjournal/ifs_gencfg_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netrtsock/rtsock_gencfg.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_listener.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_update_slots.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

namespace {

uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct wire_msg {
	uint16_t type, subtype, length;
	std::vector<uint8_t> payload;
};
std::vector<wire_msg> sent;

int
capture_unit(pfe_peer *, mbuf *m)
{
	std::vector<uint8_t> u(m_pkthdr(m).len);
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	for (size_t off = 8; off + 8 <= u.size();) {
		wire_msg w{rd16(&u[off]), rd16(&u[off + 2]), rd16(&u[off + 4]), {}};
		w.payload.assign(u.begin() + off + 8, u.begin() + off + 8 + w.length);
		off += 8 + w.length;
		sent.push_back(w);
	}
	return 0;
}

alignas(8) uint8_t fake_socket[sizeof(socket)];
peertype_attr pfe_attr = {0x1c, 16};
peertype_t pfe_type = {&pfe_attr, "PFE", 16376, 0, 0, 253, 0, nullptr, nullptr, nullptr,
	nullptr};
int pfe_init(pfe_peer *p) { p->pfe_peertype = &pfe_type; return 0; }


// A blob hung on its record, as the store makes it.
struct blob_record {
	uint8_t data[5] = {1, 2, 3, 4, 5};
	uint8_t keybuf[8] = {0, 2, 0, 1, 'k', 'e', 'y', 0};
	gencfg_t g{};
	rts_gencfg_ifstate rec{};
	gencfg_del_ident id{};
	blob_record()
	{
		g.gencfg_blob = data;
		g.gencfg_blob_len = sizeof data;
		g.gencfg_major_type = 2;
		g.gencfg_minor_type = 1;
		g.gencfg_flags = GENCFG_F_KEY | GENCFG_F_INDEX;
		g.gencfg_index = 7;
		g.gencfg_keybuf = keybuf;
		g.gencfg_key_len = 3;
		g.gencfg_ipc_param = 0xbeef;
		g.gencfg_ifstate = &rec.ifs;
		rec.ifs.rts_ifs_ptr = &g.gencfg_ifstate;
	}
	void gone()
	{
		id = gencfg_del_ident{};
		id.major = g.gencfg_major_type;
		id.minor = g.gencfg_minor_type;
		id.index = g.gencfg_index;
		id.flags = g.gencfg_flags;
		id.keybuf = keybuf;
		id.key_len = 3;
		rec.del = &id;
		rec.ifs.rts_ifs_ptr = nullptr;
	}
};

struct PfeGencfgTest : ::testing::Test {
	pfe_peer *p = nullptr;

	static void SetUpTestSuite()
	{
		static bool done;
		if (done)
			return;
		done = true;
		host_kernel_init();
		host_mbuf_boot();
		for (malloc_type *t : {M_PFEIPC, M_PFEPEER, M_IFSTATE, M_GENCFG})
			malloc_init(t);
		if (rts_ifstate_client_types == nullptr)
			rts_ifstate_init(44, 4);
		rts_gencfg_ifstate_init(nullptr);
	}

	void SetUp() override
	{
		sent.clear();
		pfe_unit_send = capture_unit;
		pfe_listener_init();
		pfe_peer_init();
		ASSERT_EQ(peertype_register(11, pfe_init, &pfe_attr), 11);
		p = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 11, 0);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(peertype_init(p), 0);
		p->pfe_so = reinterpret_cast<socket *>(fake_socket);
		p->pfe_mgmt_state = PFE_STATE_ONLINE;
		pfe_listeners[0] = p;
		p->pfe_listener_slot = &pfe_listeners[0];
		for (int st = 0; st < 41; st++)
			p->pfe_rcv_info_eff.rcv_ipc_stypes[27].stype_mode[st] = 4;
	}

	void TearDown() override
	{
		pfe_peer_free(p);
		pfe_listener_init();
	}

	std::vector<wire_msg> flushed()
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<wire_msg> w = sent;
		sent.clear();
		return w;
	}
};

TEST_F(PfeGencfgTest, TheEngineGetsTheHeadAndTheBlobInOneMessage)
{
	blob_record b;
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].type, 27);
	EXPECT_EQ(w[0].subtype, 2) << "the major type";
	ASSERT_EQ(w[0].length, 284u + 8) << "the blob padded to 4";
	const uint8_t *q = w[0].payload.data();
	EXPECT_EQ(rd16(q), 2);
	EXPECT_EQ(rd16(q + 2), 1);
	EXPECT_EQ(rd32(q + 4), 1u);
	EXPECT_EQ(rd32(q + 8), 7u);
	EXPECT_EQ(rd32(q + 12), 5u);
	EXPECT_EQ(rd32(q + 16), 5u);
	EXPECT_EQ(rd32(q + 20), 0u);
	EXPECT_EQ(rd16(q + 28), 0xbeef);
	EXPECT_EQ(q[30], 0) << "no more pieces";
	EXPECT_EQ(rd16(q + 32), 3);
	EXPECT_EQ(memcmp(q + 34, "key", 3), 0);
	EXPECT_EQ(q[284], 1);
	EXPECT_EQ(q[288], 5);

	// A negative major type travels as 19.
	b.g.gencfg_major_type = 0x8001;
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_CHG, &b.rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, 19);
	EXPECT_EQ(rd16(w[0].payload.data()), 19);

	// The delete from the identity: no blob bytes.
	b.g.gencfg_major_type = 2;
	b.gone();
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_DEL, &b.rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(rd32(w[0].payload.data() + 4), 3u);
	EXPECT_EQ(rd32(w[0].payload.data() + 12), 0u);
	EXPECT_EQ(gencfg_pfe_update(p, 4, &b.rec.ifs, nullptr), EOPNOTSUPP);
}

TEST_F(PfeGencfgTest, TargetedBlobsGoOnlyToTheirSlot)
{
	// An engine that takes blobs of its own slot (rule 2).
	for (int st = 0; st < 41; st++)
		p->pfe_rcv_info_eff.rcv_ipc_stypes[27].stype_mode[st] = 2;
	p->pfe_slot = 0;
	blob_record b;
	b.g.gencfg_target_classes = 1;
	b.g.gencfg_target_slot = 5;
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1);
	EXPECT_TRUE(flushed().empty()) << "the engine of slot 0 is not slot 5";
	b.g.gencfg_target_slot = 0x100;	// only the low 8 bits name the slot
	EXPECT_EQ(gencfg_pfe_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1);
	EXPECT_EQ(flushed().size(), 1u);
}

TEST_F(PfeGencfgTest, TheBackupGetsTheRoutingSocketMessage)
{
	blob_record b;
	EXPECT_EQ(gencfg_re_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].type, 27);
	EXPECT_EQ(w[0].subtype, 2);
	EXPECT_GT(w[0].length, 0u);
	b.gone();
	EXPECT_EQ(gencfg_re_update(p, IFS_OP_DEL, &b.rec.ifs, nullptr), 1);
	EXPECT_EQ(flushed().size(), 1u);
	b.rec.del = nullptr;
	EXPECT_EQ(gencfg_re_update(p, IFS_OP_ADD, &b.rec.ifs, nullptr), 1) << "gone: seen";
	EXPECT_TRUE(flushed().empty());
}

} // namespace

} // namespace kernel
