// A bundle unit deleted in one request: its bundle delete is queued on
// the unit's record and the unit goes at once, so an engine that had not
// yet visited the record finds only the removal. It must still take the
// requests pending on the record (an MFR unit's own ones first), the
// bundle delete last among them, before the unit's removal.

#include <gtest/gtest.h>

#include <vector>

#include "ls_peer_world.h"
#include "ifjournal/ifs_if_records.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netwan/ls/ls_sendmsg.h"

namespace {

using namespace kernel;
using lstest::bytes;
using pfetest::rd16;
using pfetest::rd32;

struct LsBundleRemoval : lstest::ls_peer_world {
	// What the engine got since the last look: subtype, and the request
	// code of an IFD ioctl (0 for anything else).
	std::vector<std::pair<uint16_t, uint8_t>> messages()
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<std::pair<uint16_t, uint8_t>> out;
		for (const gepeer::wire &w : gepeer::wires)
			if (w.type == IPC_MSG_TYPE_IFM)
				out.emplace_back(w.subtype, w.subtype == IF_PFE_IFD_IOCTL &&
				    w.payload.size() > 4 ? w.payload[4] : 0);
		return out;
	}
};

TEST_F(LsBundleRemoval, TheEngineTakesTheBundleDeleteBeforeTheUnitsRemoval)
{
	struct row {
		const char *what;
		uint8_t encaps;
		bool mfr_change;	// an MFR request queued before the delete
	};
	const row rows[] = {{"MLPPP bundle", 28, false}, {"MFR bundle", 48, true}};
	uint32_t unit = 2;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		ifl *b = pic.bundle(unit++, r.encaps);
		ASSERT_NE(b, nullptr);
		gepeer::unit_journal jr;
		jr.attach(b, p);
		if (r.mfr_change)
			ASSERT_EQ(if_pfe_ml_sendmsg_bundle(b, ML_BUNDLE_CHANGE), 0);
		const uint32_t index = b->ifl_index;
		const uint16_t bid = ls_bundle_bid(b);
		ls_bundle_retire(b);
		EXPECT_TRUE(got().empty()) << "queued, not sent";

		// The unit is gone: its record holds the removal's summary.
		rts_ifl_del_ident del{};
		del.index = index;
		del.fpc = pic.dev.ifd_fpc;
		del.pic = pic.dev.ifd_picslot;
		del.encaps = r.encaps;
		del.devindex = pic.dev.ifd_index;
		jr.rec.del = &del;
		jr.rec.ifs.rts_ifs_ptr = nullptr;
		gepeer::wires.clear();
		EXPECT_EQ(ifl_pfe_update(p, IFS_OP_DEL, &jr.rec.ifs, nullptr), 1);
		std::vector<std::pair<uint16_t, uint8_t>> want;
		if (r.mfr_change)
			want.emplace_back(IF_PFE_IFD_IOCTL, IOCTL_MFR_BUNDLE_CHANGE);
		want.emplace_back(IF_PFE_IFD_IOCTL, IOCTL_ML_BUNDLE_DELETE);
		want.emplace_back(IFM_IFL_REMOVE, 0);
		EXPECT_EQ(messages(), want);
		for (const gepeer::wire &w : gepeer::wires) {
			if (w.subtype != IF_PFE_IFD_IOCTL || w.payload[4] != IOCTL_ML_BUNDLE_DELETE)
				continue;
			EXPECT_EQ(rd32(w.payload.data()), pic.dev.ifd_index);
			EXPECT_EQ(rd32(w.payload.data() + 8), index);
			EXPECT_EQ(rd16(w.payload.data() + 8 + 4), bid);
		}
		gepeer::wires.clear();

		// Taken once: a second visit sends only the removal again.
		EXPECT_EQ(ifl_pfe_update(p, IFS_OP_DEL, &jr.rec.ifs, nullptr), 1);
		EXPECT_EQ(messages(), (std::vector<std::pair<uint16_t, uint8_t>>{{IFM_IFL_REMOVE,
		    0}}));
		gepeer::wires.clear();

		// The record goes: the delete's completion gives the id back.
		EXPECT_EQ(pic.cb()->cb_pending, 1);
		jr.rec.del = nullptr;
		jr.detach(b);
		EXPECT_EQ(pic.cb()->cb_pending, 0);
		uint16_t again = LS_BID_NONE;
		EXPECT_EQ(pic.take(9, &again), 0);
		EXPECT_EQ(again, bid);
		(void)if_pfe_ls_bid_bitstring_del(pic.dev.ifd_picslot, pic.dev.ifd_fpc, again,
		    pic.dev.ifd_type);
	}
}

} // namespace
