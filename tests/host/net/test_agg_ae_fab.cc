// Fabric bundles: the remote-chassis information of TLV 202 queued for the
// engines and sent to each as "Fab set remote chassis info" once.

#include "ae_dev_fixture.h"
#include "netl2/if_agg_ae_fab.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/if/if_pfe_subs.h"
#include "sys/endian.h"
#include "machine/early_alloc.h"
#include "sys/errno.h"
#include "../ether/ge_peer_fixture.h"

namespace lacptest {
namespace {

struct fab_world : ae_dev_world {
	pfe_peer *p = nullptr;
	gepeer::port_journal journal;

	fab_world()
	{
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		gepeer::port_journal::init_registry();
		ae.ifd_type = 104;
		ae.ifd_index = 0x1234;
		p = gepeer::online_peer();
		EXPECT_NE(p, nullptr);
		if (p != nullptr)
			journal.attach(&ae, p);
	}
	~fab_world()
	{
		journal.detach(&ae);
		if (p != nullptr)
			pfe_peer_free(p);
		pfe_listener_init();
		gepeer::wires.clear();
	}
	// The engine's update: the information of each message 174 it got.
	std::vector<std::vector<uint8_t>> update()
	{
		gepeer::wires.clear();
		EXPECT_EQ(if_pfe_ae_ifdupdate(&ae, p, 2), 0);
		EXPECT_EQ(peer_flush(p), 0);
		journal.settle(&ae);
		std::vector<std::vector<uint8_t>> got;
		for (const gepeer::wire &w : gepeer::wires) {
			if (w.subtype != IF_MSG_FAB_REMOTE_CHAS || w.payload.size() < IF_MSG_FAB_REMOTE_CHAS_LEN) {
				ADD_FAILURE() << "message " << w.subtype << " of " << w.payload.size() << " bytes";
				continue;
			}
			EXPECT_EQ(gepeer::be32(w.payload.data()), 0x1234u);
			got.emplace_back(w.payload.begin() + 4, w.payload.begin() + 12);
		}
		return got;
	}
};

using info = std::vector<uint8_t>;

TEST(AeFabric, RemoteChassisInformationReachesTheEngineOnce)
{
	fab_world w;
	ASSERT_NE(w.p, nullptr);
	const info a = {1, 2, 3, 4, 5, 6, 7, 8}, b = {8, 7, 6, 5, 4, 3, 2, 1};
	struct row {
		const char *what;
		info value;
		uint32_t flags;		// device flags while the engine is updated
		int result;
		std::vector<info> sent;
	} rows[] = {
	    {"new information", a, 0, 0, {a}},
	    {"nothing queued", {}, 0, -1, {}},
	    {"the same bytes again", a, 0, 0, {}},
	    {"other bytes", b, 0, 0, {b}},
	    {"a short value", {1, 2, 3}, 0, EINVAL, {}},
	    {"the device asks for it again", {}, 0x4000, -1, {b}},
	};
	for (const row &r : rows) {
		if (r.result >= 0)
			EXPECT_EQ(w.tlv(202, r.value), r.result) << r.what;
		w.ae.ifd_ifflags = (w.ae.ifd_ifflags & ~0x4000u) | r.flags;
		EXPECT_EQ(w.update(), r.sent) << r.what;
	}
	EXPECT_EQ(info(w.dev.ad_fabric, w.dev.ad_fabric + 8), b) << "a refused value is not taken";
	// Information that could not be queued is not kept: sent again, it
	// still reaches the engine.
	w.ae.ifd_ifflags &= ~0x4000u;
	host_malloc_fail_after(0);
	EXPECT_EQ(w.tlv(202, a), ENOMEM);
	host_malloc_fail_after(-1);
	EXPECT_EQ(w.update(), std::vector<info>{});
	EXPECT_EQ(w.tlv(202, a), 0);
	EXPECT_EQ(w.update(), std::vector<info>{a});
	// A device the module did not make has no update of its own.
	EXPECT_EQ(if_pfe_ae_ifdupdate(&w.member[0], w.p, 2), EINVAL);
}

// The resend asked for by the device flag queues the information once,
// however many engine updates come before the engines acknowledge it.
TEST(AeFabric, ResendWhileFlaggedQueuesOneCopy)
{
	fab_world w;
	ASSERT_NE(w.p, nullptr);
	const info a = {1, 2, 3, 4, 5, 6, 7, 8};
	ASSERT_EQ(w.tlv(202, a), 0);
	EXPECT_EQ(w.update(), std::vector<info>{a});
	w.ae.ifd_ifflags |= 0x4000u;
	rts_ifstate *rec = if_pfe_subs_record(&w.ae);
	ASSERT_NE(rec, nullptr);
	auto queued = [&] {
		int n = 0;
		rts_ifstate_substruct_list *l = rts_ifstate_substructs(rec);
		for (rts_ifstate_substruct *s = l->first(); s != nullptr; s = rts_ifstate_substruct_list::next(s))
			n += s->subtype == AE_SUBS_FAB_REMOTE;
		return n;
	};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(if_pfe_ae_ifdupdate(&w.ae, w.p, 2), 0) << i;
	EXPECT_EQ(queued(), 1);
	w.journal.settle(&w.ae);
	EXPECT_EQ(queued(), 0);
	// Once taken, the next update while flagged queues it again.
	EXPECT_EQ(if_pfe_ae_ifdupdate(&w.ae, w.p, 2), 0);
	EXPECT_EQ(queued(), 1);
	w.ae.ifd_ifflags &= ~0x4000u;
	w.journal.settle(&w.ae);
}

} // namespace
} // namespace lacptest
