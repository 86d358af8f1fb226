// PIC records in the ifstate queue (type 34) and the reports of report
// bit 30: a PIC added, changed and deleted through the routing socket is
// read by an ifstate client from its add to its delete, the delete
// keeping the PIC's index and type.

#include "../ifstate/ifstate_fixture.h"
#include <cstring>
#include <string>
#include <vector>

#include "idl/pic_idl.h"
#include "ifjournal/ifs_pic_records.h"
#include "machine/host_mbuf.h"
#include "net/pic.h"
#include "netpfe/pic/pic_vectors.h"
#include "netrtsock/rtsock_pic.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "vlx/vlx_prodinfo.h"

namespace ifstest {
namespace {

std::vector<int> heard;

void
listener(void *, int op, pic *p)
{
	heard.push_back(op * 1000 + pic_index_of(p->pic_fpc, p->pic_slot));
}

class PicStateTest : public IfstateTest {
protected:
	uint32_t saved_fpcs = vlx_router_max_fpc_slots;

	void SetUp() override
	{
		IfstateTest::SetUp();
		static bool once;
		if (!once) {
			once = true;
			cninit();
			host_mbuf_boot();
			pic_table_init(nullptr);
		}
		vlx_router_max_fpc_slots = 8;
		rts_pic_ifstate_init(nullptr);
		pic_request_hook = pic_request;
		heard.clear();
	}

	void TearDown() override
	{
		while (rts_pic_listeners != 0)
			(void)rts_pic_register(1, rts_pic_reporters[0].fn, rts_pic_reporters[0].arg);
		for (uint32_t f = 0; f < 8; f++)
			for (uint32_t s = 0; s < PIC_PER_FPC; s++)
				if (pic *p = pic_find(f, s))
					EXPECT_EQ(pic_pfe_of(p)->pic_config(3, p, nullptr), 0);
		pic_pfe_report_hook = nullptr;
		pic_request_hook = nullptr;
		vlx_router_max_fpc_slots = saved_fpcs;
		IfstateTest::TearDown();
	}

	int ask(int op, uint16_t index, uint16_t type = 0, uint32_t change = 0,
	    rts_msg_info *item = nullptr)
	{
		rts_msg_info *items[1] = {item};
		pic_msg m{};
		m.pm_hdr.rtm_type = RTS_PIC_TYPE;
		m.pm_hdr.rtm_op = uint8_t(op);
		m.pm_index = index;
		m.pm_type = type;
		m.pm_change = change;
		if (item != nullptr) {
			m.pm_hdr.rtm_info = items;
			m.pm_hdr.rtm_ninfo = 1;
			m.pm_has_info = 1;
		}
		mbuf *out = nullptr;
		int e = rts_picmproc(&m, &out, nullptr);
		if (out != nullptr)
			m_freem(out);
		return e;
	}

	// What the client reads of the PIC records: {index, type, flags} and
	// the log line of each.
	struct seen {
		uint16_t index, type, flags;
		std::string log;
	};
	std::vector<seen> drain(client *sock)
	{
		std::vector<seen> out;
		while (rts_ifstate *r = rts_ifstate_get_next(sock->c)) {
			if (r->ifs_ident.type == IFS_TYPE_PIC) {
				const rts_ifstate_methods *m = rts_ifstate_registry[IFS_TYPE_PIC].methods;
				uint16_t w[3];
				EXPECT_EQ(m->ifstate_info(r, nullptr, w), 6);
				EXPECT_EQ(m->ifstate_info(r, nullptr, nullptr), 6);
				char line[128];
				m->log(r, "pfx", line, int(sizeof line), 0);
				out.push_back({w[0], w[1], w[2], line});
			}
			rts_ifstate_dispose(r, sock->c);
		}
		return out;
	}
};

TEST_F(PicStateTest, RecordsFollowThePicFromAddToDelete)
{
	ASSERT_EQ(rts_pic_register(0, reinterpret_cast<void *>(listener), nullptr), 1);
	client *sock = open(IFSTATE_CLIENT_USER_DAEMON, ALL_TYPES | (1ull << IFS_TYPE_PIC));
	ASSERT_EQ(ask(1, 9, 0x29a), 0);
	ASSERT_EQ(ask(1, 12, 0x29b), 0);
	std::vector<seen> r = drain(sock);
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].index, 9);
	EXPECT_EQ(r[0].type, 0x29a);
	EXPECT_EQ(r[0].flags, PIC_FLAG_UP);
	EXPECT_EQ(r[0].log, "pfx  PIC: idx 0x9 i2c id 0x29a flags 0x1\n");
	EXPECT_EQ(r[1].index, 12);

	// A presence change of one card, read as its change.
	rts_msg_info down{};
	down.rmi_kind = 2;
	ASSERT_EQ(ask(2, 12, 0, RTS_PIC_CHANGE_PRESENCE, &down), 0);
	r = drain(sock);
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].index, 12);
	EXPECT_EQ(r[0].flags, 0);

	// The delete is read with the identity the record kept, flags 0.
	ASSERT_EQ(ask(3, 9), 0);
	r = drain(sock);
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].index, 9);
	EXPECT_EQ(r[0].type, 0x29a);
	EXPECT_EQ(r[0].flags, 0);
	EXPECT_EQ(r[0].log, "pfx  PIC: idx 0x9 i2c id 0x29a flags 0x0\n");
	EXPECT_EQ(heard, (std::vector<int>{1009, 1012, 2012, 3009}));
	// A refused request reports nothing.
	EXPECT_EQ(ask(1, 12, 0x29b), EEXIST);
	EXPECT_EQ(heard.size(), 4u);
}

TEST_F(PicStateTest, ListenersRegisterUpToEightAndLeaveInOrder)
{
	int args[9];
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(rts_pic_register(0, reinterpret_cast<void *>(listener), &args[i]), 1) << i;
	EXPECT_EQ(rts_pic_register(0, reinterpret_cast<void *>(listener), &args[8]), 0);
	EXPECT_EQ(rts_pic_register(1, reinterpret_cast<void *>(listener), &args[8]), 0);
	EXPECT_EQ(rts_pic_register(1, reinterpret_cast<void *>(listener), &args[3]), 1);
	ASSERT_EQ(rts_pic_listeners, 7u);
	EXPECT_EQ(rts_pic_reporters[3].arg, &args[4]);
	rts_pic_report(4, nullptr);	// not an attach, change or detach: ignored
	EXPECT_TRUE(heard.empty());
}

} // namespace
} // namespace ifstest
