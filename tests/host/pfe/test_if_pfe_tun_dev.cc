// Tunnel-services devices: the start refusals and their counters, one
// waiting context for starts without a done, the context made, changed
// and freed by done, the statistics method's kinds, engine replies to
// the tunnel-information question that match no request, and the rewrite
// of host frames to a logical-tunnel port.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "idl/ifdev_idl.h"
#include "machine/host_mbuf.h"
#include "net/if_stats.h"
#include "net/tunnel/if_pimd.h"
#include "net/tunnel/if_mt.h"
#include "net/tunnel/if_pime.h"
#include "net/tunnel/if_tunnel.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "net/pic.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {
namespace {

constexpr uint16_t PIC_TUNNEL = 691;

struct TunDevTest : ::testing::Test {
	uint32_t saved_fpcs = vlx_router_max_fpc_slots;
	if_pfe_media media = {};
	ifd dev = {};

	static void SetUpTestSuite()
	{
		pic_table_init(nullptr);
		ASSERT_NE(pic_alloc(2, 1, sizeof(pic)), nullptr);
		pic_find(2, 1)->pic_type = PIC_TUNNEL;
		ASSERT_NE(pic_alloc(2, 2, sizeof(pic)), nullptr);
		pic_find(2, 2)->pic_type = 619;
		if_pfe_tun_ifd_init(nullptr);
	}
	TunDevTest()
	{
		vlx_router_max_fpc_slots = 8;
		media.pm_porttype = IF_PFE_TUN_PORTTYPE;
		std::strcpy(dev.ifd_name, "gr-2/1/0");
		dev.ifd_index = 77;
		dev.ifd_fpc = 2;
		dev.ifd_picslot = 1;
		if_pfe_tun_errors = {};
	}
	~TunDevTest() override
	{
		if (dev.ifd_pfe_context != nullptr)
			if_pfe_tun_ifd_done(3, &dev, 0);
		if (if_pfe_tun_memory != nullptr) {
			free(if_pfe_tun_memory, M_PFECTX);
			if_pfe_tun_memory = nullptr;
		}
		vlx_router_max_fpc_slots = saved_fpcs;
	}
};

TEST_F(TunDevTest, AnAddIsRefusedOffATunnelPicAndEachRefusalIsCounted)
{
	struct Case {
		const char *what;
		uint16_t porttype;
		if_pfe_tun_where w;
		uint32_t if_pfe_tun_errors_t::*counter;
	} cases[] = {
	    {"port type 12", 12, {2, 1, 0, 0}, &if_pfe_tun_errors_t::bad_porttype},
	    {"FPC slot = the number of slots", 13, {8, 1, 0, 0}, &if_pfe_tun_errors_t::bad_fpc},
	    {"PIC slot 4", 13, {2, 4, 0, 0}, &if_pfe_tun_errors_t::bad_pic},
	    {"a port on a missing PIC", 13, {2, 3, 1, 0}, &if_pfe_tun_errors_t::not_tunnel_pic},
	    {"a port on a services PIC", 13, {2, 2, 1, 0}, &if_pfe_tun_errors_t::not_tunnel_pic},
	    {"channel 1", 13, {2, 1, 1, 1}, &if_pfe_tun_errors_t::bad_channel},
	};
	for (const Case &c : cases) {
		if_pfe_tun_errors = {};
		media.pm_porttype = c.porttype;
		EXPECT_EQ(if_pfe_tun_ifd_start(1, &media, &c.w), EINVAL) << c.what;
		EXPECT_EQ(if_pfe_tun_errors.*c.counter, 1u) << c.what;
		EXPECT_EQ(if_pfe_tun_errors.start[0], 1u) << c.what;
		EXPECT_EQ(if_pfe_tun_memory, nullptr) << c.what << ": nothing taken";
	}
	const if_pfe_tun_where w = {2, 1, 0, 0};
	if_pfe_tun_errors = {};
	EXPECT_EQ(if_pfe_tun_ifd_start(1, nullptr, &w), EINVAL);
	EXPECT_EQ(if_pfe_tun_errors.no_media, 1u);
	// A port on the tunnel PIC and the PIC's own port 0 are taken.
	media.pm_porttype = 13;
	const if_pfe_tun_where on_pic = {2, 1, 3, 0};
	EXPECT_EQ(if_pfe_tun_ifd_start(1, &media, &on_pic), 0);
	EXPECT_EQ(if_pfe_tun_ifd_start(1, &media, &w), 0);
}

TEST_F(TunDevTest, StartsWithoutADoneShareOneContextThatTheDoneHangsOffTheDevice)
{
	const if_pfe_tun_where w = {2, 1, 0, 0};
	ASSERT_EQ(if_pfe_tun_ifd_start(1, &media, &w), 0);
	if_pfe_tun_ctx *taken = if_pfe_tun_memory;
	ASSERT_NE(taken, nullptr);
	ASSERT_EQ(if_pfe_tun_ifd_start(1, &media, &w), 0);
	EXPECT_EQ(if_pfe_tun_memory, taken);
	if_pfe_tun_ifd_done(1, &dev, 0x7F8F);
	EXPECT_EQ(if_pfe_tun_memory, nullptr);
	ASSERT_EQ(dev.ifd_pfe_context, static_cast<void *>(taken));
	EXPECT_EQ(taken->head.pc_driver, &if_pfe_tun_driver);
	EXPECT_EQ(taken->head.pc_stat_tlv_len, IF_PFE_TUN_REPLY_BUF_LEN);
	EXPECT_NE(taken->head.pc_stat_tlv, nullptr);
	const uint8_t fpc[6] = {0x00, 0x04, 0, 0, 0, 0};	// 1 << 2
	EXPECT_EQ(std::memcmp(taken->fpc, fpc, 6), 0);
	EXPECT_EQ(if_pfe_tun_errors.start[0], 2u);
	EXPECT_EQ(if_pfe_tun_errors.done[0], 1u);
	// A change counts only on a device whose state has bit 0x1.
	if_pfe_tun_ifd_done(2, &dev, 0x4);
	EXPECT_EQ(if_pfe_tun_errors.done[1], 0u);
	dev.ifd_devflags |= 0x1;
	if_pfe_tun_ifd_done(2, &dev, 0x4);
	EXPECT_EQ(if_pfe_tun_errors.done[1], 1u);
	EXPECT_EQ(if_pfe_tun_errors.noctx_change, 0u);
	if_pfe_tun_ifd_done(3, &dev, 0);
	EXPECT_EQ(dev.ifd_pfe_context, nullptr);
	EXPECT_EQ(if_pfe_tun_errors.noctx_delete, 0u);
	// Without a context: counted, nothing else.
	if_pfe_tun_ifd_done(2, &dev, 0x4);
	if_pfe_tun_ifd_done(3, &dev, 0);
	EXPECT_EQ(if_pfe_tun_errors.noctx_change, 1u);
	EXPECT_EQ(if_pfe_tun_errors.noctx_delete, 1u);
	// A done of an add without a start allocates its own.
	if_pfe_tun_ifd_done(1, &dev, 0);
	EXPECT_NE(dev.ifd_pfe_context, nullptr);
}

TEST_F(TunDevTest, OtherOpsAreCountedAndRemembered)
{
	EXPECT_EQ(if_pfe_tun_ifd_start(2, nullptr, nullptr), 0);
	EXPECT_EQ(if_pfe_tun_ifd_start(3, nullptr, nullptr), 0);
	EXPECT_EQ(if_pfe_tun_ifd_start(9, nullptr, nullptr), 0);
	if_pfe_tun_ifd_done(7, &dev, 0);
	EXPECT_EQ(if_pfe_tun_errors.start[1], 1u);
	EXPECT_EQ(if_pfe_tun_errors.start[2], 1u);
	EXPECT_EQ(if_pfe_tun_errors.start[3], 1u);
	EXPECT_EQ(if_pfe_tun_errors.start_other_op, 9u);
	EXPECT_EQ(if_pfe_tun_errors.done[3], 1u);
	EXPECT_EQ(if_pfe_tun_errors.done_other_op, 7u);
	EXPECT_EQ(if_pfe_tun_memory, nullptr);
	EXPECT_EQ(dev.ifd_pfe_context, nullptr);
}

TEST_F(TunDevTest, StatisticsKindsAndRepliesWithoutTheirRequest)
{
	if_stats_desc desc = {};
	// No context: the kernel's own counters.
	EXPECT_EQ(if_pfe_tun_ifdstat(&dev, RTM_GET, 0, &desc), -1);
	EXPECT_EQ(if_pfe_tun_stat(&dev, RTM_GET, nullptr, IFSTAT_KIND_ALL, &desc), -1);
	if_pfe_tun_ifd_done(1, &dev, 0);
	for (int kind : {int(IFSTAT_KIND_KERNEL), 4, -1})
		EXPECT_EQ(if_pfe_tun_stat(&dev, RTM_GET, nullptr, kind, &desc), -1) << kind;

	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + IF_MSG_TUN_GET_INFO_REPLY_LEN, 0);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = 3;
	h->subtype = 65;
	h->length = IF_MSG_TUN_GET_INFO_REPLY_LEN;
	EXPECT_EQ(if_pfe_tun_ifdstat_ipc(&dev, h, 0), 0) << "another subtype is not ours";
	h->subtype = IF_MSG_TUN_GET_INFO;
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	p[4 + 3] = 0x5A;	// the value
	p[8] = 0x01;		// request id 0x0133: none outstanding
	p[9] = 0x33;
	const uint32_t drops = if_pfestat_drops.no_request;
	EXPECT_EQ(if_pfe_tun_ifdstat_ipc(&dev, h, 0), 0);
	EXPECT_EQ(if_pfestat_drops.no_request, drops + 1);
	auto *t = reinterpret_cast<if_pfe_tun_ctx *>(dev.ifd_pfe_context);
	EXPECT_EQ(t->info, 0u) << "a reply without its request changes nothing";
	h->length = IF_MSG_TUN_GET_INFO_REPLY_LEN - 4;
	EXPECT_EQ(if_pfe_tun_ifdstat_ipc(&dev, h, 0), EINVAL) << "short";
	ifd other = {};
	EXPECT_EQ(if_pfe_tun_ifdstat_ipc(&other, h, 0), EINVAL) << "no context";
}

// The creators of the tunnel PIC's devices: a GRE device the start
// refuses is not made, an IP-IP one is; a made device has its context,
// its cookie range, the tunnel methods, and goes with its delete.
TEST_F(TunDevTest, GreAndIpIpDevicesAreMadeByNameAroundTheirContext)
{
	struct Case {
		const char *name;
		uint16_t porttype;
		int result;
		bool made;
	} cases[] = {
	    {"gr-2/1/0", 13, 0, true},
	    {"ip-2/1/1", 13, 0, true},
	    {"gr-2/1/2", 12, EINVAL, false},
	    {"ip-2/1/3", 12, 0, true},	// made all the same, its done takes a context
	    {"gr-2/1", 13, EINVAL, false},
	    {"gr-2/1/0x", 13, EINVAL, false},
	    {"pe-2/1/4", 13, 0, true},
	    {"pd-2/1/5", 13, 0, true},
	    {"pe-2/1/6", 12, EINVAL, false},
	    {"pd-2/1/7", 12, EINVAL, false},
	    {"pd-2/1/8", 0, EINVAL, false},
	    {"mt-2/1/11", 13, 0, true},
	};
	uint16_t index = 300;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ifd_creator *cr = ifd_add_find(int(std::strlen(c.name)), c.name);
		ASSERT_NE(cr, nullptr);
		uint8_t rec[IF_PFE_MEDIA_REC_LEN] = {};
		if_pfe_media m = {};
		m.pm_porttype = c.porttype;
		std::memcpy(rec, &m, sizeof m);
		ifdev_msg msg = {};
		msg.ifdm_index = index++;
		msg.ifdm_media = rec;
		msg.ifdm_media_len = sizeof rec;
		ifd *d = nullptr;
		const int e = cr->ifc_create(nullptr, 1, int(std::strlen(c.name)), c.name, &msg, &d);
		EXPECT_EQ(e, c.result);
		if (!c.made) {
			EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), nullptr);
			continue;
		}
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->ifd_fpc, 2);
		EXPECT_EQ(d->ifd_picslot, 1);
		EXPECT_EQ(d->ifd_type, 131);
		EXPECT_EQ(d->ifd_speed, 800000000ull);
		EXPECT_EQ(d->ifd_m.stat, if_pfe_tun_stat);
		EXPECT_EQ(d->ifd_ifflags & 0x11, c.name[0] == 'g' ? 0x11u : 0x1u) << "GRE adds 0x10";
		EXPECT_NE(d->ifd_pfe_context, nullptr);
		EXPECT_EQ(if_pfe_tun_memory, nullptr);
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
		EXPECT_EQ(ifd_find(c.name, int(std::strlen(c.name))), nullptr);
	}
	EXPECT_EQ(if_pfe_tun_errors.bad_porttype, 4u);
	EXPECT_EQ(if_pfe_tun_errors.done[0], 6u);
	EXPECT_EQ(if_pfe_tun_errors.done[2], 6u);
	EXPECT_EQ(if_pfe_tun_errors.noctx_delete, 0u);
}

// Each kind takes its own device flags at add and replaces only the bits
// it compares on a change: PIM decapsulation keeps the low 16 bits under
// 0x8c0e, so 0x100 and 0x200, compared but never taken, are cleared by a
// change (reported as change 2); a multicast tunnel's does the same under
// 0x8e0e, clearing 0x100, and adds 0x200; PIM encapsulation takes the
// request's bits under 0x26808c0e. Each kind's device gets its own unit
// methods.
TEST_F(TunDevTest, PimDevicesTakeTheirOwnFlagsAndMethods)
{
	struct Case {
		const char *name;
		uint32_t requested, at_add;
		uint32_t stored, after_change;
		int (*iflconfig)(ifd *, ifl *, int, const void *, ifl **);
		uint8_t media0;
		ifd_creator *creator;
		int (*linfo)(ifl *, void *, int);
		int (*iffinfo)(int, iff *, void *, int);
	} cases[] = {
		{"pd-2/1/9", 0x8d1f, 0x8c0f, 0x0300, 0x8c0f, pimd_iflconfig, 12, &ifd_pimd_add,
		    pimd_iflinfo, pimd_iffinfo},
		{"pe-2/1/10", 0x0f1f, 0x0c0f, 0x0200, 0x0c0f, pime_iflconfig, 11, &ifd_pime_add,
		    pime_iflinfo, nullptr},
		{"mt-2/1/12", 0x0d1f, 0x0e0f, 0x0100, 0x0c0f, mt_iflconfig, 10, &ifd_mt_add,
		    mt_iflinfo, nullptr},
	};
	uint16_t index = 400;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const int len = int(std::strlen(c.name));
		ifd_creator *cr = ifd_add_find(len, c.name);
		ASSERT_EQ(cr, c.creator);
		uint8_t rec[IF_PFE_MEDIA_REC_LEN] = {};
		if_pfe_media m = {};
		m.pm_porttype = 13;
		std::memcpy(rec, &m, sizeof m);
		ifdev_msg msg = {};
		msg.ifdm_index = index++;
		msg.ifdm_flags = c.requested;
		msg.ifdm_media = rec;
		msg.ifdm_media_len = sizeof rec;
		ifd *d = nullptr;
		ASSERT_EQ(cr->ifc_create(nullptr, 1, len, c.name, &msg, &d), 0);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->ifd_ifflags, c.at_add);
		EXPECT_EQ(d->ifd_media[0], c.media0);
		EXPECT_EQ(d->ifd_m.iflconfig, c.iflconfig);
		EXPECT_EQ(d->ifd_m.linfo, c.linfo);
		EXPECT_EQ(d->ifd_m.iffinfo, c.iffinfo);
		EXPECT_EQ(d->ifd_m.ifdupdate, mt_ifd_update);
		// Bits compared but not taken go with the next change.
		d->ifd_ifflags |= c.stored;
		const uint32_t done_before = if_pfe_tun_errors.done[1];
		ASSERT_EQ(d->ifd_m.ifdconfig(d, 2, &msg), 0);
		EXPECT_EQ(d->ifd_ifflags & ~1u, c.after_change & ~1u);
		EXPECT_EQ(if_pfe_tun_errors.done[1], done_before + 1) << "the change is reported";
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
		EXPECT_EQ(ifd_find(c.name, len), nullptr);
	}
}

// The attach step on its own: the kind by the name's prefix, the two
// bandwidth words, the type kept at 108, and a name without a kind
// refused before anything is attached.
TEST_F(TunDevTest, AttachNamesTheDeviceAndTakesItsKind)
{
	struct Case {
		const char *name;
		uint16_t type_before, type_after;
		uint32_t flags_after;
		uint8_t media0;
		int want;
	} cases[] = {
		{"mt-3/0/1", 0, 131, 0x20F, 10, 0},
		{"pe-3/0/2", 108, 108, 0x00F, 11, 0},
		{"pd-3/0/3", 7, 131, 0x00F, 12, 0},
		{"mt-", 0, 0, 0, 0, EINVAL},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const int len = int(std::strlen(c.name));
		ifd d = {};
		d.ifd_type = c.type_before;
		ASSERT_EQ(mt_attach(&d, len, c.name, 0xF, 0x89abcdef, 0x12), c.want);
		if (c.want != 0) {
			EXPECT_EQ(d.ifd_name[0], 0);
			EXPECT_EQ(ifd_find(c.name, len), nullptr);
			continue;
		}
		EXPECT_EQ(ifd_find(c.name, len), &d);
		EXPECT_EQ(d.ifd_type, c.type_after);
		EXPECT_EQ(d.ifd_ifflags, c.flags_after);
		EXPECT_EQ(d.ifd_speed, 0x1289abcdefull);
		EXPECT_EQ(d.ifd_devflags & 0x3, 0x3);
		EXPECT_EQ(d.ifd_media[0], c.media0);
		EXPECT_NE(d.ifd_m.iflconfig, nullptr);
		ifd_detach(&d);
	}
}

// The PIM and multicast-tunnel drivers' modules load their template
// devices and refuse to unload.
TEST_F(TunDevTest, PimModulesRefuseToUnload)
{
	struct Case {
		const char *name;
		int (*modevent)(module *, int, void *);
		const char *device;
	} cases[] = {
		{"if_pime", if_pime_modevent, "pime"},
		{"if_pimd", if_pimd_modevent, "pimd"},
		{"if_mt", if_mt_modevent, "mtun"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
		EXPECT_EQ(c.modevent(nullptr, MOD_SHUTDOWN, nullptr), EOPNOTSUPP);
		if (ifd_find(c.device, 4) == nullptr)
			ASSERT_EQ(c.modevent(nullptr, MOD_LOAD, nullptr), 0);
		EXPECT_NE(ifd_find(c.device, 4), nullptr);
	}
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// A host frame to a logical-tunnel port of a tunnel PIC of the types that
// read it takes 0x80 and (port << 3) | 0x80 in front, in the frame's own
// leading room or a new buffer; other devices and PICs take nothing.
TEST_F(TunDevTest, HostFramesToALogicalTunnelPortTakeThePicsRewrite)
{
	struct row {
		const char *name;
		uint8_t picslot;	// 1: tunnel PIC (691), 2: type 619, 3: none
		uint8_t attr;
		uint16_t port;
		bool room;
		std::vector<uint8_t> front;
	} rows[] = {
		{"logical tunnel, port 0, in the leading room", 1, 24, 0, true, {0x80, 0x80}},
		{"logical tunnel, port 5, a new buffer", 1, 24, 5, false, {0x80, 0xa8}},
		{"logical tunnel, port 31", 1, 24, 31, true, {0x80, 0xf8}},
		{"GRE device on the same PIC", 1, 10, 5, true, {}},
		{"logical tunnel on a PIC of another type", 2, 24, 5, true, {}},
		{"logical tunnel without its PIC", 3, 24, 5, true, {}},
	};
	host_mbuf_boot();
	const uint8_t payload[4] = {0xde, 0xad, 0xbe, 0xef};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		ifd d = {};
		d.ifd_fpc = 2;
		d.ifd_picslot = w.picslot;
		d.ifd_port = w.port;
		d.ifd_media[0] = w.attr;
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		if (w.room)
			m->data += 16;
		std::memcpy(m->data, payload, 4);
		m->len = 4;
		m_pkthdr(m).len = 4;
		ASSERT_EQ(if_pfe_tun_append_rewrite_info(&m, &d), 0);
		ASSERT_NE(m, nullptr);
		std::vector<uint8_t> got(size_t(m_pkthdr(m).len));
		m_copydata(m, 0, int(got.size()), got.data());
		std::vector<uint8_t> want = w.front;
		want.insert(want.end(), payload, payload + 4);
		EXPECT_EQ(got, want);
		m_freem(m);
	}
	// No device: the frame is released, 50.
	const auto before = mbstat.m_mbufs;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(if_pfe_tun_append_rewrite_info(&m, nullptr), ENETDOWN);
	EXPECT_EQ(m, nullptr);
	EXPECT_EQ(mbstat.m_mbufs, before);
}

} // namespace
} // namespace kernel
