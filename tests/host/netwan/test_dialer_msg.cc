// What a dialer unit tells the engines and asks of them: its idle time-out
// as "Dialer set uint32", the engine's seconds to disconnect asked with
// its statistics and reported as the larger of the kernel's and the
// engine's; the "dl" device's configuration and module rules.

#include <gtest/gtest.h>

#include <vector>

#include "../ether/ge_peer_fixture.h"
#include "dialer_world.h"
#include "wan_dev_rq.h"
#include "netwan/ls/ls_ioctl.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "machine/host_mbuf.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netwan/dialer/dialer_msg.h"
#include "sys/callout.h"
#include "sys/endian.h"

namespace {

using namespace kernel;
using dialerworld::family;
using dialerworld::lladdr;
using dialerworld::options;
using dialerworld::world;

struct DialerPeer : ::testing::Test {
	std::unique_ptr<world> w;
	pfe_peer *p = nullptr;
	gepeer::unit_journal j;
	ifl *l = nullptr;

	void SetUp() override
	{
		host_mbuf_boot();
		w = std::make_unique<world>();
		gepeer::port_journal::init_registry();
		p = gepeer::online_peer();
		ASSERT_NE(p, nullptr);
		pfestat_init();
		pfe_listeners[0] = p;
		p->pfe_listener_slot = &pfe_listeners[0];
		pfestat_timo_lifetime = 40;
		l = w->unit(lladdr());
		ASSERT_NE(l, nullptr);
		j.attach(l, p);
		gepeer::wires.clear();
	}
	void TearDown() override
	{
		if (l != nullptr) {
			j.detach(l);
			(void)w->config(3, l, lladdr());
		}
		pfe_listeners[0] = nullptr;
		if (p != nullptr)
			pfe_peer_free(p);
		pfe_listener_init();
		pfestat_init();
		gepeer::wires.clear();
		w.reset();
	}
	// The payloads of one subtype the engine got since the last look.
	std::vector<std::vector<uint8_t>> got(uint16_t subtype)
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<std::vector<uint8_t>> out;
		for (const gepeer::wire &x : gepeer::wires)
			if (x.type == IPC_MSG_TYPE_IFM && x.subtype == subtype)
				out.push_back(x.payload);
		gepeer::wires.clear();
		return out;
	}
	// A "Dialer get info" reply from listener 0.
	static std::vector<uint8_t> reply(uint32_t index, uint16_t id, uint32_t seconds,
	    uint16_t len = IF_MSG_DIALER_GET_INFO_REPLY_LEN)
	{
		std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + IF_MSG_DIALER_GET_INFO_REPLY_LEN, 0);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = IPC_MSG_TYPE_IFM;
		h->subtype = IF_MSG_DIALER_GET_INFO;
		h->length = len;
		h->marker = IPC_MSG_MARKER;
		uint8_t *b = m.data() + sizeof(ipc_msg_hdr);
		be32_put(b, index);
		be16_put(b + 4, id);
		be32_put(b + 8, seconds);
		return m;
	}
	int deliver(ifl *to, std::vector<uint8_t> m)
	{
		return if_pfe_driver_iflstat_ipc(w->dl, to, m.data(), 0);
	}
	uint32_t engine_seconds() const { return dialer_ifl_of(l)->dl_pfe_time_to_disconnect; }
};

TEST_F(DialerPeer, TheUnitUpdateGivesTheEngineTheIdleTimeOut)
{
	ASSERT_EQ(w->set_options(l, options(nullptr, 120)), 0);
	ASSERT_EQ(w->dl->ifd_m.iflupdate(l, 2, p), 0);
	auto sent = got(IF_MSG_DIALER_SET_UINT32);
	ASSERT_EQ(sent.size(), 1u);
	ASSERT_GE(sent[0].size(), IF_MSG_DIALER_SET_UINT32_LEN);
	EXPECT_EQ(gepeer::be32(&sent[0][0]), l->ifl_index);
	EXPECT_EQ(gepeer::be32(&sent[0][4]), DIALER_KEY_IDLE_TIMEOUT);
	EXPECT_EQ(gepeer::be32(&sent[0][8]), 120u);

	// The multilink module's form sends the block it is given.
	const dialer_options other = options(nullptr, 45);
	ASSERT_EQ(if_pfe_dialer_ml_update(l, 2, p, &other), 0);
	sent = got(IF_MSG_DIALER_SET_UINT32);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(gepeer::be32(&sent[0][8]), 45u);

	// Without a peer, or for a unit that is no dialer's, nothing is sent.
	EXPECT_EQ(if_pfe_dl_iflupdate(l, 2, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_dl_iflupdate(&w->sub, 2, p), EINVAL);
	EXPECT_EQ(if_pfe_dialer_ml_update(l, 2, p, nullptr), EINVAL);
	EXPECT_TRUE(got(IF_MSG_DIALER_SET_UINT32).empty());
}

// The multilink dialer dl7 with its bundle unit 0 (and its dialer
// block), held by engine p; drop() deletes both.
struct ml_dialer {
	ifd *ml = nullptr;
	wantest::unit_rq rq{0};
	ifl *b = nullptr;
	gepeer::unit_journal bj;

	void make(pfe_peer *p)
	{
		ml = world::make("dl7", ML_DIALER_PORTTYPE);
		ASSERT_NE(ml, nullptr);
		ASSERT_EQ(rq.add(ml, &b), 0);
		ASSERT_NE(ml_dialer_block_of(b), nullptr);
		bj.attach(b, p);
		gepeer::wires.clear();
	}
	void drop()
	{
		bj.detach(b);
		ASSERT_EQ(ml->ifd_m.iflconfig(ml, b, 3, &rq.msg, nullptr), 0);
		frworld::delete_dev(ml);
	}
};

// An engine updated with a multilink dialer's bundle unit hears the
// bundle's idle time-out after what the link-services module sends, and
// the bundle's give-up as the link-services dialer disconnect.
TEST_F(DialerPeer, AMultilinkDialerBundleTellsTheEngineItsIdleTimeOutAndItsGivingUp)
{
	ml_dialer md;
	ASSERT_NO_FATAL_FAILURE(md.make(p));
	ifd *ml = md.ml;
	ifl *b = md.b;
	ml_dialer_block *blk = ml_dialer_block_of(b);
	blk->options.idle_timeout = 75;
	ASSERT_EQ(ml->ifd_m.iflupdate(b, 2, p), 0);
	auto sent = got(IF_MSG_DIALER_SET_UINT32);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(gepeer::be32(&sent[0][0]), b->ifl_index);
	EXPECT_EQ(gepeer::be32(&sent[0][4]), DIALER_KEY_IDLE_TIMEOUT);
	EXPECT_EQ(gepeer::be32(&sent[0][8]), 75u);

	// Giving up the bundle before it has a member sends the engine the
	// link-services module's dialer disconnect (request 25, the unit's
	// index, then 2).
	dialer_check_reset_multilink_timeout(b);
	ASSERT_EQ(ml->ifd_m.iflupdate(b, 2, p), 0);
	const auto ioctls = got(IF_PFE_IFD_IOCTL);
	ASSERT_EQ(ioctls.size(), 1u);
	ASSERT_GE(ioctls[0].size(), 16u);
	EXPECT_EQ(ioctls[0][4], IOCTL_DIALER_DISCONNECT);
	EXPECT_EQ(gepeer::be32(&ioctls[0][8]), b->ifl_index);
	EXPECT_EQ(gepeer::be32(&ioctls[0][12]), 2u);
	md.drop();
}

TEST_F(DialerPeer, AnEngineNotTakingTheSubtypeIsNotSentIt)
{
	p->pfe_rcv_info_eff.rcv_if_stypes[IF_MSG_DIALER_SET_UINT32] = 0;
	EXPECT_EQ(if_msg_ifl_dialer_set_uint32(l, DIALER_KEY_IDLE_TIMEOUT, 30, p), 0);
	EXPECT_TRUE(got(IF_MSG_DIALER_SET_UINT32).empty());
}

TEST_F(DialerPeer, OnlyAnExpectedReplyForItsUnitStoresTheEnginesSeconds)
{
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l), 0);
	dialer_ifl_of(l)->dl_pfe_time_to_disconnect = 99;
	ASSERT_EQ(if_msg_dialer_get_info(w->dl, l, req), 0);
	EXPECT_EQ(engine_seconds(), 0u) << "zeroed until the engine answers";
	auto asked = got(IF_MSG_DIALER_GET_INFO);
	ASSERT_EQ(asked.size(), 1u);
	EXPECT_EQ(gepeer::be32(&asked[0][0]), l->ifl_index);
	EXPECT_EQ(gepeer::be16(&asked[0][4]), req->id);
	EXPECT_EQ(gepeer::be16(&asked[0][6]), 0u);

	// A short reply, one for an unknown request and one naming another
	// unit change nothing.
	EXPECT_EQ(deliver(l, reply(l->ifl_index, req->id, 7, IF_MSG_DIALER_GET_INFO_REPLY_LEN - 4)),
	    EINVAL);
	EXPECT_EQ(deliver(l, reply(l->ifl_index, uint16_t(req->id ^ 0x400), 7)), 0);
	EXPECT_EQ(engine_seconds(), 0u);
	EXPECT_EQ(deliver(&w->sub, reply(l->ifl_index, req->id, 7)), EINVAL);
	EXPECT_EQ(engine_seconds(), 0u);
	// The answer is taken once; a repeat is dropped.
	EXPECT_EQ(deliver(l, reply(l->ifl_index, req->id, 70)), 0);
	EXPECT_EQ(engine_seconds(), 70u);
	EXPECT_EQ(deliver(l, reply(l->ifl_index, req->id, 5)), 0);
	EXPECT_EQ(engine_seconds(), 70u);
	ifl_pfestat_req_free(req);
}

// The engine answers the round's get info a little later.
DialerPeer *answering;

TEST_F(DialerPeer, StatisticsReportTheLargerTimeToDisconnect)
{
	auto *f = new family(l, 2, 7);
	ASSERT_EQ(w->set_options(l, options(nullptr, 100)), 0);
	ASSERT_TRUE(dflt_monitor_families(l));
	dflt_filter_of(l)->dfi_timer = 30;	// the kernel: 70 s left
	struct row {
		uint32_t engine;
		uint32_t want;
	};
	for (const row r : {row{20, 70}, row{85, 85}}) {
		SCOPED_TRACE(r.engine);
		static uint32_t seconds;
		seconds = r.engine;
		answering = this;
		static callout c;
		callout_init(&c, 0);
		callout_reset(&c, 5, [](void *) {
			DialerPeer *t = answering;
			int id = -1;
			for (const gepeer::wire &x : gepeer::wires)
				if (x.subtype == IF_MSG_DIALER_GET_INFO)
					id = gepeer::be16(&x.payload[4]);
			(void)t->deliver(t->l, reply(t->l->ifl_index, uint16_t(id), seconds));
		}, nullptr);
		if_stats_desc desc{};
		ASSERT_EQ(w->dl->ifd_m.stat(w->dl, 4, l, IFSTAT_KIND_ALL, &desc), 0);
		ASSERT_EQ(desc.tlv_len, 8u);
		const auto *t = static_cast<const uint8_t *>(desc.tlv);
		uint16_t type, len;
		uint32_t v;
		memcpy(&type, t, 2);
		memcpy(&len, t + 2, 2);
		memcpy(&v, t + 4, 4);
		EXPECT_EQ(type, DL_TLV_TIME_TO_DISCONNECT);
		EXPECT_EQ(len, 8u);
		EXPECT_EQ(v, r.want);
		EXPECT_EQ(engine_seconds(), r.engine);
		(void)got(IF_MSG_DIALER_GET_INFO);
	}
	if_stats_desc desc{};
	EXPECT_EQ(w->dl->ifd_m.stat(w->dl, 4, l, 4, &desc), -1) << "kind past 3";
	EXPECT_EQ(w->dl->ifd_m.stat(w->dl, 4, l, IFSTAT_KIND_KERNEL, &desc), -1)
	    << "the kernel's own counters";
	dflt_unmonitor(l);
	delete f;
}

// The value of TLV 140 in a bundle reply's block A, or ~0.
uint32_t
seconds_tlv(const if_stats_desc &d)
{
	const auto *a = static_cast<const uint8_t *>(d.a);
	for (uint32_t at = 0; a != nullptr && at + 4 <= d.a_len;) {
		uint16_t type, len;
		memcpy(&type, a + at, 2);
		memcpy(&len, a + at + 2, 2);
		if (len < 4)
			break;
		if (type == DL_TLV_TIME_TO_DISCONNECT && len == 8) {
			uint32_t v;
			memcpy(&v, a + at + 4, 4);
			return v;
		}
		at += (len + 3u) & ~3u;
	}
	return ~0u;
}

// A multilink dialer bundle's statistics round asks the engine for its
// seconds to disconnect with the round's own request id; the engine's
// answer to that id is kept and reported in TLV 140, one naming another
// id is not.
TEST_F(DialerPeer, AMultilinkDialerBundlesRoundAsksWithItsIdAndReportsTheAnswer)
{
	ml_dialer md;
	ASSERT_NO_FATAL_FAILURE(md.make(p));
	ifd *ml = md.ml;
	ifl *b = md.b;
	ml_dialer_block *blk = ml_dialer_block_of(b);
	struct row {
		bool right_id;
		uint32_t engine;
		uint32_t want;
	};
	static ifl *bundle;
	static ifd *dev;
	static row now;
	bundle = b;
	dev = ml;
	for (const row r : {row{true, 42, 42}, row{false, 77, 0}}) {
		SCOPED_TRACE(r.engine);
		now = r;
		// The engine answers once the question is out (after the PIC
		// replies the round waits for first).
		static callout c;
		static void (*answer)(void *);
		answer = [](void *) {
			int id = -1;
			for (const gepeer::wire &x : gepeer::wires)
				if (x.subtype == IF_MSG_DIALER_GET_INFO)
					id = gepeer::be16(&x.payload[4]);
			if (id < 0) {
				callout_reset(&c, 5, answer, nullptr);
				return;
			}
			auto m = reply(bundle->ifl_index, uint16_t(now.right_id ? id : id + 1),
			    now.engine);
			(void)if_pfe_driver_iflstat_ipc(dev, bundle, m.data(), 0);
		};
		callout_init(&c, 0);
		callout_reset(&c, 5, answer, nullptr);
		blk->pfe_time_to_disconnect = 99;
		if_stats_desc desc{};
		ASSERT_EQ(ml->ifd_m.stat(ml, 4, b, IFSTAT_KIND_ALL, &desc), 0);
		const auto asked = got(IF_MSG_DIALER_GET_INFO);
		ASSERT_EQ(asked.size(), 1u);
		EXPECT_EQ(gepeer::be32(&asked[0][0]), b->ifl_index);
		EXPECT_NE(gepeer::be16(&asked[0][4]), 0u) << "a request id a reply can name";
		EXPECT_EQ(blk->pfe_time_to_disconnect, r.want);
		EXPECT_EQ(seconds_tlv(desc), r.want);
		callout_stop(&c);
	}
	md.drop();
}

TEST(DialerDevice, AChangeKeepsADialersEncapsulation)
{
	world w;
	struct row {
		uint8_t link;
		int error;
	};
	for (const row r : {row{WAN_IFE_PPP, 0}, row{WAN_IFE_CHDLC, 0}, row{WAN_IFE_FR, EINVAL},
		 row{WAN_IFE_ATM, EINVAL}}) {
		SCOPED_TRACE(int(r.link));
		uint8_t rec[IF_PFE_MEDIA_REC_LEN] = {};
		auto *m = reinterpret_cast<if_pfe_media *>(rec);
		m->pm_link = r.link;
		m->pm_porttype = DIALER_PORTTYPE;
		m->pm_mtu = 1504;
		ifdev_msg msg = {};
		msg.ifdm_media = rec;
		msg.ifdm_media_len = sizeof rec;
		EXPECT_EQ(w.dl->ifd_m.ifdconfig(w.dl, 2, &msg), r.error);
		if (r.error != 0)
			EXPECT_NE(w.dl->ifd_encaps, r.link) << "a refused change changes nothing";
	}
	// Other devices are not the dialer's to judge.
	uint8_t rec[IF_PFE_MEDIA_REC_LEN] = {};
	reinterpret_cast<if_pfe_media *>(rec)->pm_link = WAN_IFE_FR;
	EXPECT_EQ(dl_ifdconfig_check(w.bc, reinterpret_cast<if_pfe_media *>(rec)), 0);
}

TEST(DialerDevice, DeviceOptionTlvsAreRefused)
{
	world w;
	const if_tlv tlv = {4, 8};
	EXPECT_EQ(if_pfe_driver_ifdconfig_tlv(w.dl, &tlv), EINVAL);
}

TEST(DialerDevice, AMultilinkDialerIsALinkServicesDevice)
{
	dialerworld::boot();
	int e = -1;
	ifd *d = world::make("dl5", ML_DIALER_PORTTYPE, WAN_IFE_PPP, &e);
	ASSERT_EQ(e, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->ifd_type, ML_DIALER_PORTTYPE);
	EXPECT_NE(d->ifd_m.iflconfig, dialer_iflconfig) << "no dialer unit of its own";
	EXPECT_NE(d->ifd_m.stat, world::make("dl6", DIALER_PORTTYPE)->ifd_m.stat);
	frworld::delete_dev(d);
	frworld::delete_dev(ifd_find("dl6", 3));
}

TEST(DialerDevice, TheModuleCannotBeUnloaded)
{
	dialerworld::boot();
	EXPECT_EQ(if_pfe_dialer_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_dialer_modevent(nullptr, MOD_LOAD, nullptr), 0) << "a second load";
	ASSERT_NE(if_pfe_msg_block[IF_MSG_DIALER_GET_INFO], nullptr);
	EXPECT_STREQ(if_pfe_msg_block[IF_MSG_DIALER_GET_INFO]->pm_name, "Dialer get info");
	EXPECT_STREQ(if_pfe_msg_block[IF_MSG_DIALER_SET_UINT32]->pm_name, "Dialer set uint32");
}

} // namespace
