// PIC requests from the routing socket (type 68): the request engine's
// table walk and refusals, changes routed by their kind, and the messages
// built of a PIC and of a deleted PIC's identity.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "idl/pic_idl.h"
#include "machine/host_mbuf.h"
#include "net/pic.h"
#include "netpfe/pic/pic_vectors.h"
#include "netrtsock/rtsock_pic.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {
namespace {

std::vector<int> req_reports;
void req_report_fake(pic *, int op) { req_reports.push_back(op); }

struct PicRequestTest : ::testing::Test {
	uint32_t saved_fpcs = vlx_router_max_fpc_slots;
	mbuf *reply = nullptr;

	static void SetUpTestSuite()
	{
		cninit();
		pic_table_init(nullptr);
		host_mbuf_boot();
	}

	PicRequestTest()
	{
		vlx_router_max_fpc_slots = 8;
		pic_pfe_report_hook = req_report_fake;
		pic_request_hook = pic_request;
		req_reports.clear();
	}

	~PicRequestTest() override
	{
		drop_reply();
		for (uint32_t f = 0; f < 8; f++)
			for (uint32_t s = 0; s < PIC_PER_FPC; s++)
				if (pic *p = pic_find(f, s)) {
					p->pic_busy = 0;
					EXPECT_EQ(pic_pfe_of(p)->pic_config(3, p, nullptr), 0);
				}
		pic_pfe_report_hook = nullptr;
		pic_request_hook = nullptr;
		vlx_router_max_fpc_slots = saved_fpcs;
	}

	void drop_reply()
	{
		while (reply != nullptr) {
			mbuf *next = reply->nextpkt;
			reply->nextpkt = nullptr;
			m_freem(reply);
			reply = next;
		}
	}

	// Serves a decoded request as the routing socket hands it.
	int request(int op, uint16_t index, uint16_t type = 0, uint32_t change = 0,
	    rts_msg_info *item = nullptr)
	{
		drop_reply();
		rts_msg_info *items[1] = {item};
		pic_msg m{};
		m.pm_hdr.rtm_version = RTS_PIC_VERSION;
		m.pm_hdr.rtm_type = RTS_PIC_TYPE;
		m.pm_hdr.rtm_op = uint8_t(op);
		m.pm_hdr.rtm_seq = 77;
		m.pm_index = index;
		m.pm_type = type;
		m.pm_change = change;
		if (item != nullptr) {
			m.pm_hdr.rtm_info = items;
			m.pm_hdr.rtm_ninfo = 1;
			m.pm_has_info = 1;
		}
		return rts_picmproc(&m, &reply, nullptr);
	}

	const pic_msg *answer() const
	{
		return reply != nullptr ? reinterpret_cast<const pic_msg *>(rtsm_hdr(reply)) : nullptr;
	}
};

TEST_F(PicRequestTest, TheTableIsWalkedBySlots)
{
	// Index 9 is FPC slot 2, PIC slot 1.
	for (uint16_t index : {0, 9, 23})
		ASSERT_EQ(request(1, index, 634), 0) << index;
	ASSERT_NE(pic_find(2, 1), nullptr);
	EXPECT_EQ(req_reports, (std::vector<int>{1, 1, 1}));
	EXPECT_EQ(request(1, 9, 634), EEXIST);
	EXPECT_EQ(request(4, 8), ENOENT);
	EXPECT_EQ(reply, nullptr);
	ASSERT_EQ(request(4, 9), 0);
	ASSERT_NE(answer(), nullptr);
	EXPECT_EQ(answer()->pm_hdr.rtm_op, 4);
	EXPECT_EQ(answer()->pm_hdr.rtm_seq, 77u);
	EXPECT_EQ(answer()->pm_index, 9);
	EXPECT_EQ(answer()->pm_type, 634);
	EXPECT_EQ(answer()->pm_flags, PIC_FLAG_UP);
	// A get-next from 0 passes the PIC at 0 itself; past the last, nothing.
	const struct { uint16_t from; int error; uint16_t next; } walk[] = {
	    {0, 0, 9}, {9, 0, 23}, {10, 0, 23}, {23, ENOENT, 0}, {31, ENOENT, 0}};
	for (const auto &w : walk) {
		ASSERT_EQ(request(5, w.from), w.error) << w.from;
		if (w.error == 0) {
			ASSERT_NE(answer(), nullptr);
			EXPECT_EQ(answer()->pm_index, w.next) << w.from;
		}
	}
	for (int op : {0, 6, 8})
		EXPECT_EQ(request(op, 9), EOPNOTSUPP) << op;
	EXPECT_EQ(pic_request(4, nullptr, nullptr), EINVAL);
}

TEST_F(PicRequestTest, ChangesGoByTheirKind)
{
	ASSERT_EQ(request(1, 6, 634), 0);
	pic *p = pic_find(1, 2);
	ASSERT_NE(p, nullptr);
	rts_msg_info down{};
	down.rmi_kind = 2;
	down.rmi_u.rmi_presence.presence = 0;
	// A presence change reaches the point change, which reads the item.
	req_reports.clear();
	ASSERT_EQ(request(2, 6, 634, RTS_PIC_CHANGE_PRESENCE, &down), 0);
	EXPECT_EQ(p->pic_flags & PIC_FLAG_UP, 0);
	EXPECT_EQ(req_reports, std::vector<int>{2});
	// Without the presence bit it is the PIC's configuration change, which
	// a master that replicates nothing refuses.
	EXPECT_EQ(request(2, 6, 634, 0, &down), EPERM);
	EXPECT_EQ(request(2, 5, 634, RTS_PIC_CHANGE_PRESENCE, &down), ENOENT);
	req_reports.clear();
	ASSERT_EQ(request(3, 6), 0);
	EXPECT_EQ(req_reports, std::vector<int>{3});
	EXPECT_EQ(pic_find(1, 2), nullptr);
	EXPECT_EQ(request(3, 6), ENOENT);
}

TEST_F(PicRequestTest, MessagesOfAPicAndOfItsIdentity)
{
	rts_msg_info cores{};
	cores.rmi_kind = 3;
	cores.rmi_u.rmi_tesca_options = {6, 9};
	pic_item mode_items[1] = {{PIC_ITEM_CORES, 6 | 9 << 8}};
	pic_req services = {3, 1, 680, 0, 0, RTS_PIC_CLASS_SERVICES, 0, 1, mode_items};
	ASSERT_EQ(pic_pfe_get_vectors(680)->add(&services), 0);
	pic_req plain = {3, 2, 634, 0, 0, 0, 0, 0, nullptr};
	ASSERT_EQ(pic_pfe_get_vectors(634)->add(&plain), 0);

	ASSERT_EQ(rts_picmput(2, 5, pic_find(3, 1), &reply), 0);
	ASSERT_EQ(rts_picmput(2, 6, pic_find(3, 2), &reply), 0);
	ASSERT_NE(reply, nullptr);
	ASSERT_NE(reply->nextpkt, nullptr);
	const auto *s = reinterpret_cast<const pic_msg *>(rtsm_hdr(reply));
	const auto *g = reinterpret_cast<const pic_msg *>(rtsm_hdr(reply->nextpkt));
	EXPECT_EQ(s->pm_hdr.rtm_msglen, RTS_PIC_MSGLEN);
	EXPECT_EQ(s->pm_hdr.rtm_version, RTS_PIC_VERSION);
	EXPECT_EQ(s->pm_index, 13);
	EXPECT_EQ(s->pm_class, RTS_PIC_CLASS_SERVICES);
	EXPECT_EQ(s->pm_has_info, 1);
	ASSERT_EQ(s->pm_hdr.rtm_ninfo, 1u);
	EXPECT_EQ(s->pm_hdr.rtm_info[0]->rmi_kind, 3u);
	EXPECT_EQ(s->pm_hdr.rtm_info[0]->rmi_u.rmi_tesca_options.sdk_cores_a, 6);
	EXPECT_EQ(s->pm_hdr.rtm_info[0]->rmi_u.rmi_tesca_options.sdk_cores_b, 9);
	EXPECT_EQ(g->pm_index, 14);
	EXPECT_EQ(g->pm_has_info, 0);
	EXPECT_EQ(g->pm_hdr.rtm_ninfo, 0u);
	drop_reply();

	// A deleted PIC's message: its index and type from the identity, flags 0.
	pic_del_ident id = {5, 3, 680};
	rts_pic_ifstate rec{};
	rec.del = &id;
	ASSERT_EQ(rts_picdelmput(&rec.ifs, &reply), 0);
	ASSERT_NE(answer(), nullptr);
	EXPECT_EQ(answer()->pm_hdr.rtm_op, 3);
	EXPECT_EQ(answer()->pm_hdr.rtm_seq, 0u);
	EXPECT_EQ(answer()->pm_index, 23);
	EXPECT_EQ(answer()->pm_type, 680);
	EXPECT_EQ(answer()->pm_flags, 0);
}

} // namespace
} // namespace kernel
