// The multipoint entries of a frame-relay multipoint unit: a static map's
// DLCI reaches the engines of the unit's record as multipoint add and
// delete messages, keyed by the DLCI's channel where the device's channel
// context has an operation, else by the DLCI; an engine meeting the unit
// is sent every entry at once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ether/ge_peer_fixture.h"
#include "fr_world.h"
#include "net/if_fr_dlci.h"
#include "net/if_wan_media.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/errno.h"

namespace frmpt {

using namespace frworld;

// The channel context gives DLCI n the channel 1000 + n.
int
give_chan(ifl *, int op, void *, void *request)
{
	auto *rq = static_cast<dlci_request *>(request);
	if (op == DLCI_IOCTL_ADD)
		*rq->chan = 1000 + fr_key_dlci(rq->addr);
	return 0;
}

// The address word of a two-byte DLCI.
uint32_t
word(uint32_t dlci)
{
	return fr_key_hdlci(fr_dlci_key_of(dlci));
}

struct entry {
	uint16_t subtype;
	uint32_t key, index;
	bool operator==(const entry &) const = default;
};

class FrMpt : public ::testing::Test {
protected:
	static void SetUpTestSuite() { boot(); }
	pfe_peer *p = nullptr;
	ifd *dev = nullptr;
	ifl *l = nullptr;
	gepeer::unit_journal j;

	void SetUp() override
	{
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		gepeer::port_journal::init_registry();
		p = gepeer::online_peer();
		ASSERT_NE(p, nullptr);
		static int n;
		dev = make_dev(("t1-3/0/" + std::to_string(n++)).c_str());
		ASSERT_NE(dev, nullptr);
	}
	void TearDown() override
	{
		if (l != nullptr)
			j.detach(l);
		delete_dev(dev);
		pfe_peer_free(p);
		pfe_listener_init();
		gepeer::wires.clear();
	}
	// A multipoint unit (its own DLCI 100) with the engine on its record.
	void multipoint_unit()
	{
		ASSERT_EQ(make_unit(dev, 1, q922(100), 0, 0, &l), 0);
		j.attach(l, p);
		gepeer::wires.clear();
	}
	// The multipoint messages the engine got since the last look.
	std::vector<entry> got()
	{
		std::vector<entry> out;
		for (const gepeer::wire &w : pfetest::flushed_from(p))
			if (w.type == IPC_MSG_TYPE_IFM && (w.subtype == 80 || w.subtype == 81))
				out.push_back({w.subtype, be32_get(w.payload.data()),
			    be32_get(w.payload.data() + 4)});
		return out;
	}
	int deliver()
	{
		return if_pfe_subs_deliver(p, l->ifl_ifstate, IF_PFE_SUBS_MPT,
		    if_msg_ifl_multipoint_update);
	}
	// A static map's DLCI added and told, or told and taken away.
	int map(uint32_t dlci)
	{
		if (int e = wan_media->dlci_add(l, word(dlci)))
			return e;
		return fr_dlci_notify(l, word(dlci), 1);
	}
	void unmap(uint32_t dlci)
	{
		EXPECT_EQ(fr_dlci_notify(l, word(dlci), 2), 0);
		wan_media->dlci_delete(l, word(dlci));
	}
};

TEST_F(FrMpt, AStaticMapsDlciReachesTheEngineByNumberOrChannel)
{
	for (bool chans : {false, true}) {
		SCOPED_TRACE(chans ? "channels" : "numbers");
		if (chans)
			ASSERT_EQ(if_pfe_alloc_ifc(dev, 0, give_chan), 0);
		multipoint_unit();
		const uint32_t key = chans ? 1200 : 200;
		ASSERT_EQ(map(200), 0);
		fr_dlci *n = dlci_node_from_dlci_tree(l, word(200));
		ASSERT_NE(n, nullptr);
		EXPECT_NE(n->dn_mpt, nullptr);
		ASSERT_EQ(deliver(), 0);
		EXPECT_EQ(got(), (std::vector<entry>{{80, key, l->ifl_index}}));
		unmap(200);
		ASSERT_EQ(deliver(), 0);
		EXPECT_EQ(got(), (std::vector<entry>{{81, key, l->ifl_index}}));
		// Other operations queue nothing.
		EXPECT_EQ(if_pfe_mpt_send_msg(l, word(100), 3), 0);
		EXPECT_EQ(dlci_node_from_dlci_tree(l, word(100))->dn_mpt, nullptr);
		j.detach(l);
		l->ifl_families = nullptr;
		ASSERT_EQ(delete_unit(l), 0);
		l = nullptr;
	}
	(void)if_pfe_free_ifc(dev);
}

TEST_F(FrMpt, ASeenEntryLetsTheNextChangeMakeANewOne)
{
	multipoint_unit();
	ASSERT_EQ(map(300), 0);
	fr_dlci *n = dlci_node_from_dlci_tree(l, word(300));
	rts_ifstate_substruct *first = n->dn_mpt;
	ASSERT_NE(first, nullptr);
	// Every client has seen it: the DLCI forgets it.
	dlci_mpt_update_all_done(first, IFS_OP_ADD, 0);
	EXPECT_EQ(n->dn_mpt, nullptr);
	// An entry whose DLCI went first is left alone.
	ASSERT_EQ(deliver(), 0);
	(void)got();
	unmap(300);
	dlci_mpt_update_all_done(first, IFS_OP_DEL, 0);
}

TEST_F(FrMpt, AnEngineMeetingTheUnitIsSentEveryEntryOnce)
{
	multipoint_unit();
	ASSERT_EQ(map(500), 0);
	ASSERT_EQ(map(17), 0);
	ASSERT_TRUE(peer_receives_ifl(p));
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_ADD, l->ifl_ifstate, nullptr), 1);
	const uint32_t i = l->ifl_index;
	EXPECT_EQ(got(), (std::vector<entry>{{80, 17, i}, {80, 100, i}, {80, 500, i}}))
	    << "in DLCI order, the pending ones not again";
	ASSERT_EQ(deliver(), 0);
	EXPECT_TRUE(got().empty());
	// A change sends none; a point-to-point unit has no entries.
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_CHG, l->ifl_ifstate, nullptr), 1);
	EXPECT_TRUE(got().empty());
	l->ifl_flags |= FR_IFL_P2P;
	EXPECT_EQ(ifl_pfe_update(p, IFS_OP_ADD, l->ifl_ifstate, nullptr), 1);
	EXPECT_TRUE(got().empty());
	l->ifl_flags &= ~FR_IFL_P2P;
	unmap(500);
	unmap(17);
}

} // namespace frmpt
