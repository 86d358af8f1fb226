// PIC records to the backup routing engine: each as its routing-socket
// PIC message (IPC 26/1) carrying the record's cookie in its handle word,
// a deleted PIC's from the identity its record kept, and a record whose
// PIC is gone acknowledged without a message.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "idl/pic_idl.h"
#include "ifjournal/ifs_pic_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "machine/host_mbuf.h"
#include "net/pic.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netrtsock/rtsock_pic.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {

namespace {

using pfetest::flushed_from;
using pfetest::wire_msg;

peertype_attr re_attr = {0x1c, 16};
peertype_t re_type = {&re_attr, "RE", 16376, 0, 0, 253, 0, nullptr, nullptr, nullptr, nullptr};
int re_init(pfe_peer *p) { p->pfe_peertype = &re_type; return 0; }

// The PIC message of an IDR payload.
pic_msg
decoded(const std::vector<uint8_t> &payload)
{
	mbuf *m = m_get(M_WAITOK, MT_DATA);
	EXPECT_LE(payload.size(), size_t(MLEN));
	memcpy(m->data, payload.data(), payload.size());
	m->len = int(payload.size());
	static uint8_t arena[512];
	size_t used = 0;
	idl_alloc_t alloc = [](uint32_t n, void *cookie) -> void * {
		auto *u = static_cast<size_t *>(cookie);
		void *p = arena + *u;
		*u += (n + 7) & ~7u;
		return *u <= sizeof arena ? p : nullptr;
	};
	rts_msg env{};
	int32_t r = idr_decode_rts_msg_0(&env, m, 0, uint32_t(payload.size()), alloc, &used);
	m_freem(m);
	EXPECT_EQ(r, int32_t(payload.size()));
	EXPECT_EQ(env.rmsg_type, RTS_PIC_TYPE);
	return env.rmsg_body != nullptr ? *static_cast<pic_msg *>(env.rmsg_body) : pic_msg{};
}

struct PicStateReTest : ::testing::Test {
	pfe_peer *p = nullptr;
	pic card{};
	rts_pic_ifstate rec{};

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			malloc_init(M_IFSTATE);
			if (rts_ifstate_client_types == nullptr)
				rts_ifstate_init(44, 4);
			rts_pic_ifstate_init(nullptr);
		});
	}

	void SetUp() override
	{
		ASSERT_TRUE(pfetest::fresh_engines());
		ASSERT_EQ(peertype_register(12, re_init, &re_attr), 12);
		p = pfetest::online_peer(PFE_PEER_CLASS_PFE, 12, 0, 0);
		ASSERT_NE(p, nullptr);
		p->pfe_rcv_info_eff.rcv_ipc_stypes[26].stype_mode[1] = 4;
		card.pic_fpc = 2;
		card.pic_slot = 3;
		card.pic_type = 0x2a8;
		card.pic_flags = 1;
		card.pic_busy = 4;
		rec.ifs.ifs_ident.type = IFS_TYPE_PIC;
		rec.ifs.rts_ifs_ptr = &card.pic_ifs;
	}

	void TearDown() override
	{
		pfe_peer_free(p);
		pfe_listener_init();
	}

	std::vector<wire_msg> flushed() { return flushed_from(p); }
};

TEST_F(PicStateReTest, TheBackupGetsEachPicWithItsCookie)
{
	const uint32_t cookie = rts_ifstate_cookie(&rec.ifs);
	ASSERT_NE(cookie, 0u);
	EXPECT_EQ(pic_state_re_update(p, IFS_OP_ADD, &rec.ifs, nullptr), 1);
	std::vector<wire_msg> w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].type, 26);
	EXPECT_EQ(w[0].subtype, 1);
	pic_msg m = decoded(w[0].payload);
	EXPECT_EQ(m.pm_hdr.rtm_op, IFS_OP_ADD);
	EXPECT_EQ(m.pm_index, 11);
	EXPECT_EQ(m.pm_type, 0x2a8);
	EXPECT_EQ(m.pm_ndevs, 4);
	EXPECT_EQ(m.pm_reserved1, cookie);

	// Deleted: the identity's index and type, flags 0, the same cookie.
	pic_del_ident id = {2, 3, 0x2a8};
	rec.del = &id;
	rec.ifs.rts_ifs_ptr = nullptr;
	EXPECT_EQ(pic_state_re_update(p, IFS_OP_DEL, &rec.ifs, nullptr), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	m = decoded(w[0].payload);
	EXPECT_EQ(m.pm_hdr.rtm_op, IFS_OP_DEL);
	EXPECT_EQ(m.pm_index, 11);
	EXPECT_EQ(m.pm_flags, 0);
	EXPECT_EQ(m.pm_reserved1, cookie);

	// A change of a PIC that is gone is seen without a message.
	EXPECT_EQ(pic_state_re_update(p, IFS_OP_CHG, &rec.ifs, nullptr), 1);
	EXPECT_TRUE(flushed().empty());
	rec.del = nullptr;
}

} // namespace
} // namespace kernel
