// IFD-ioctl requests on their way to the PICs: sent straight to a peer or
// queued on the bundle unit's record, the same bytes either way, and the
// deletes' completions freeing the PIC's id, channel and link next hop
// only once every engine has taken them.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ls_pic_kind.h"
#include "ls_peer_world.h"
#include "net/rnh/rnh.h"
#include "netpfe/if/if_pfe_services.h"
#include "netwan/fr/mfr_magic.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_sendmsg.h"

namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;

using LsIoctlReq = lstest::ls_peer_world;

// A body whose bytes count up from seed.
bytes
counting(uint8_t seed)
{
	bytes b(ML_IOCTL_BODY);
	for (int i = 0; i < ML_IOCTL_BODY; i++)
		b[size_t(i)] = uint8_t(seed + i);
	return b;
}

TEST_F(LsIoctlReq, SentAndQueuedRequestsCarryTheSameBytes)
{
	struct row {
		uint8_t code;
		uint8_t seed;
	};
	const row rows[] = {{IOCTL_ML_BUNDLE_CHANGE, 1}, {IOCTL_ML_BUNDLE_UP, 3},
	    {IOCTL_ML_BUNDLE_DOWN, 5}, {IOCTL_ML_LINK_ADD, 7}, {IOCTL_MFR_LINK_TX_UP, 9},
	    {IOCTL_DIALER_DISCONNECT, 11}, {40, 13}};
	for (const row &r : rows) {
		const bytes body = counting(r.seed);
		ASSERT_EQ(if_pfe_ml_ioctl_request(&pic.dev, l, r.code, body.data(), p), 0);
		const std::vector<bytes> direct = got();
		ASSERT_EQ(direct.size(), 1u) << int(r.code);
		uint8_t want[ML_IOCTL_LEN];
		if_pfe_ml_ioctl_fill(want, 42, r.code, body.data());
		EXPECT_EQ(direct[0], bytes(want, want + ML_IOCTL_LEN)) << int(r.code);

		ASSERT_EQ(if_pfe_ml_ioctl_request(&pic.dev, l, r.code, body.data(), nullptr), 0);
		EXPECT_TRUE(got().empty()) << int(r.code) << ": queued, not sent";
		EXPECT_EQ(pending(), 1u);
		ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
		EXPECT_EQ(got(), direct) << int(r.code);
		settle();
		EXPECT_EQ(pending(), 0u);
	}
}

TEST_F(LsIoctlReq, QueuedRequestsReachTheEngineInOrder)
{
	const uint8_t codes[] = {IOCTL_ML_BUNDLE_ADD, IOCTL_ML_LINK_ADD, IOCTL_ML_LINK_UP,
	    IOCTL_ML_BUNDLE_UP};
	for (uint8_t c : codes)
		ASSERT_EQ(if_pfe_ml_ioctl_request(&pic.dev, l, c, counting(c).data(), nullptr), 0);
	ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
	const std::vector<bytes> w = got();
	ASSERT_EQ(w.size(), 4u);
	for (size_t i = 0; i < w.size(); i++) {
		EXPECT_EQ(pfetest::rd32(w[i].data()), 42u);
		EXPECT_EQ(w[i][4], codes[i]);
	}
	// An engine learning the unit is resynchronised instead: what is
	// queued is only marked as taken.
	ASSERT_EQ(if_pfe_ml_ioctl_request(&pic.dev, l, IOCTL_ML_LINK_DOWN, nullptr, nullptr), 0);
	ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_ADD, p), 0);
	EXPECT_TRUE(got().empty());
	ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
	EXPECT_TRUE(got().empty());
}

// The redundancy and error-statistics requests go at once to the peers of
// the device's FPC slot, never queued.
TEST_F(LsIoctlReq, DeviceRequestsGoToTheSlotsPeersAtOnce)
{
	for (uint8_t code : {IOCTL_RLSQ_IFD_UPDATE, IOCTL_ML_GLOBAL_ERROR, IOCTL_ML_BUNDLE_ERROR}) {
		const bytes body = counting(code);
		ASSERT_EQ(if_pfe_ml_ioctl_request(&pic.dev, l, code, body.data(), nullptr), 0);
		EXPECT_EQ(pending(), 0u) << int(code);
		const std::vector<bytes> w = got();
		ASSERT_EQ(w.size(), 1u) << int(code);
		uint8_t want[ML_IOCTL_LEN];
		if_pfe_ml_ioctl_fill(want, 42, code, body.data());
		EXPECT_EQ(w[0], bytes(want, want + ML_IOCTL_LEN)) << int(code);
	}
}

TEST_F(LsIoctlReq, RequestsWithoutADeviceOrUnitAreRefused)
{
	EXPECT_EQ(if_pfe_ml_ioctl_request(nullptr, l, IOCTL_ML_BUNDLE_UP, nullptr, p), ENOENT);
	EXPECT_EQ(if_pfe_ml_ioctl_request(&pic.dev, nullptr, IOCTL_ML_BUNDLE_UP, nullptr,
	    nullptr), EINVAL);
	EXPECT_TRUE(got().empty());
	EXPECT_EQ(pending(), 0u);
}

// The id of a deleted bundle stays taken until every engine has seen the
// delete; so does the services channel of a port type 73 PIC.
TEST_F(LsIoctlReq, ABundleDeleteFreesItsIdAndChannelOnCompletion)
{
	struct row {
		uint16_t porttype;
		bool channel;
	};
	for (const row r : {row{64, false}, row{LS_PT_SERVICES, true}}) {
		ls_bundle_detach(l, false);
		pic.dev.ifd_type = r.porttype;
		ASSERT_EQ(ls_bundle_attach(l), 0);
		const uint16_t bid = ls_bundle_bid(l);
		// The record takes the channel: a services channel, else the id.
		const uint16_t chan = ls_bundle_of(l)->lb_channel;
		EXPECT_NE(chan, 0);
		if (!r.channel)
			EXPECT_EQ(chan, bid);
		bytes body(ML_IOCTL_BODY);
		memcpy(&body[4], &bid, 2);
		memcpy(&body[12], &chan, 2);
		ls_bundle_detach(l, true);
		EXPECT_EQ(pic.cb()->cb_pending, 1);
		ASSERT_EQ(if_pfe_ml_ioctl_request(&pic.dev, l, IOCTL_ML_BUNDLE_DELETE, body.data(),
		    nullptr), 0);
		ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
		EXPECT_EQ(got().size(), 1u);
		EXPECT_EQ(pic.cb()->cb_pending, 1) << "not before the engines took it";
		if (r.channel) {
			uint16_t again = chan;
			EXPECT_EQ(if_pfe_services_channel_op(ML_OP_DELETE, &again), 0);
			EXPECT_EQ(if_pfe_services_channel_op(ML_OP_ADD, &again), 0);
			EXPECT_EQ(again, chan);
		}
		settle();
		EXPECT_EQ(pic.cb()->cb_pending, 0) << r.porttype;
		if (r.channel) {
			uint16_t gone = chan;
			EXPECT_EQ(if_pfe_services_channel_op(ML_OP_DELETE, &gone), ENOENT)
			    << "released by the completion";
		}
	}
}

// Two children hold the link's next hop: the first completed delete
// drops one reference, the second releases it.
TEST_F(LsIoctlReq, ALinkDeleteReleasesASharedNextHopWithItsLastHolder)
{
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
	ASSERT_NE(nh, nullptr);
	rnh_attach(nh);
	const uint32_t idx = nh->rnh_index;
	ASSERT_NE(idx, 0u);
	nh->rnh_refcnt = 2;
	bytes body(ML_IOCTL_BODY);
	memcpy(&body[16], &idx, 4);
	body[10] = 3;
	for (int child = 0; child < 2; child++) {
		ASSERT_EQ(if_pfe_ml_ioctl_request(&pic.dev, l, IOCTL_ML_LINK_DELETE, body.data(),
		    nullptr), 0);
		ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
		const std::vector<bytes> w = got();
		ASSERT_EQ(w.size(), 1u);
		EXPECT_EQ(pfetest::rd32(w[0].data() + 8 + 16), idx);
		EXPECT_EQ(rnh_lookup(idx), nh) << "held until the engines took the delete";
		settle();
		if (child == 0) {
			ASSERT_EQ(rnh_lookup(idx), nh);
			EXPECT_EQ(nh->rnh_refcnt, 1u);
		}
	}
	EXPECT_EQ(rnh_lookup(idx), nullptr);
}

// A unit no engine knows has nothing to wait for.
TEST_F(LsIoctlReq, ADeleteOnAnUnpublishedUnitCompletesAtOnce)
{
	ifl *b = pic.bundle(9);
	ASSERT_NE(b, nullptr);
	const uint16_t bid = ls_bundle_bid(b);
	ls_bundle_detach(b, true);
	ASSERT_EQ(pic.cb()->cb_pending, 1);
	bytes body(ML_IOCTL_BODY);
	memcpy(&body[4], &bid, 2);
	ASSERT_EQ(if_pfe_ml_ioctl_request(&pic.dev, b, IOCTL_ML_BUNDLE_DELETE, body.data(),
	    nullptr), 0);
	EXPECT_EQ(pic.cb()->cb_pending, 0);
	EXPECT_TRUE(got().empty());
}

// An MFR bundle's add and change are the short MFR request, queued on
// the unit or sent straight to a peer with the same bytes; its delete
// stays the multilink request.
TEST_F(LsIoctlReq, MfrBundleRequestsSentAndQueuedAlike)
{
	l->ifl_encaps = 48;
	struct row {
		int op;
		uint8_t code;
		size_t len;
	};
	const row rows[] = {{ML_BUNDLE_ADD_OP, IOCTL_MFR_BUNDLE_ADD, MFR_IOCTL_LEN},
	    {ML_BUNDLE_CHANGE, IOCTL_MFR_BUNDLE_CHANGE, MFR_IOCTL_LEN},
	    {ML_BUNDLE_UP, IOCTL_ML_BUNDLE_UP, ML_IOCTL_LEN}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.op);
		ASSERT_EQ(if_pfe_ml_sendmsg_bundle(l, r.op), 0);
		EXPECT_TRUE(got().empty()) << "queued";
		ASSERT_EQ(if_pfe_ml_ioctl_offer(l, IFS_OP_CHG, p), 0);
		const std::vector<bytes> queued = got();
		settle();
		ASSERT_EQ(queued.size(), 1u);
		EXPECT_EQ(queued[0].size(), r.len);
		EXPECT_EQ(queued[0][4], r.code);
		if (r.len != MFR_IOCTL_LEN)
			continue;
		EXPECT_EQ(queued[0][5], 4);
		EXPECT_EQ(pfetest::rd16(queued[0].data() + 8 + 6), ls_bundle_bid(l));
		// A resync's add goes to the peer at once, byte for byte.
		if (r.code == IOCTL_MFR_BUNDLE_ADD) {
			ASSERT_EQ(if_pfe_ml_sendmsg_bundle_resync(l, p, false), 0);
			const std::vector<bytes> direct = got();
			ASSERT_FALSE(direct.empty());
			EXPECT_EQ(direct[0], queued[0]);
		}
	}
	EXPECT_EQ(pending(), 0u);
}

// A new magic number reaches the device of every PIC holding bundles,
// queued on the device until its engines take it.
TEST_F(LsIoctlReq, TheMagicNumberReachesThePicsWithBundles)
{
	lstest::ls_pic empty{"ls-3/2/0", 3, 2, 51, LS_TEST_PICTYPE};
	gepeer::port_journal pj, pj_empty;
	pj.attach(&pic.dev, p);
	pj_empty.attach(&empty.dev, p);
	ASSERT_NE(mfr_mn.changed, nullptr);
	mfr_mn.changed(0x12345678);	// the hook the bundle records installed
	EXPECT_TRUE(got().empty()) << "queued on the device";
	ASSERT_EQ(if_pfe_ls_mlppp_ifdupdate(&empty.dev, p, IFS_OP_CHG), 0);
	EXPECT_TRUE(got().empty()) << "a PIC without bundles hears nothing";
	ASSERT_EQ(if_pfe_ml_ifdupdate(&pic.dev, p, IFS_OP_CHG), 0);
	EXPECT_TRUE(got().empty()) << "the multilink PIC's update sends nothing";
	ASSERT_EQ(if_pfe_ls_mlppp_ifdupdate(&pic.dev, p, IFS_OP_CHG), 0);
	const std::vector<bytes> w = got();
	ASSERT_EQ(w.size(), 1u);
	ASSERT_EQ(w[0].size(), size_t(MFR_IOCTL_LEN));
	EXPECT_EQ(pfetest::rd32(w[0].data()), 42u);
	EXPECT_EQ(w[0][4], IOCTL_MFR_HELLO_MAGIC_NUM);
	EXPECT_EQ(pfetest::rd32(w[0].data() + 8), 0x12345678u);
	pj.settle(&pic.dev);
	pj.detach(&pic.dev);
	pj_empty.detach(&empty.dev);
}

} // namespace
