// Fuzz target for what a PIC sends the time-division media's records:
// the input is one IF-management message ("SONET get info", "SONET get rx
// j1msg", "IFD aps change", "DS1 get info", alarm assert or clear, "DS3
// get info", "DS0 get info", or,
// with bit 5, "EIA530 get info" (3) or "POS get info" (4), picked by the low three bits of the
// first byte; bit 3 makes this engine a line-card chassis master, bit 4
// leaves the channel block out), its stated length in the next two bytes,
// the rest its payload, handed to the SONET, DS1 and EIA-530 handlers and
// to a channelised OC-12 controller whose media record holds every block
// (the media layer's dispatch, as the receive path calls it) and to a POS
// port's driver. A reply long
// enough for its record carries the id of a request waiting for it, so
// that it reaches the records. Afterwards the link counts stay within the
// four links, the DS1 alarm word within its six bits, the DS3 one within
// its nine, no byte past the
// records was written (the controller's blocks are the sanitizer's to
// watch), and a line-card chassis master's APS records are unchanged.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_reply_fuzz.h"
#include "ge_fuzz_world.h"

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netwan/if_chan_ds0.h"
#include "netwan/if_chan_ds1.h"
#include "netwan/if_chan_ds3.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_pfe_sonet.h"
#include "netwan/if_pfe_pos.h"
#include "netwan/if_serial.h"
#include "netwan/if_wan.h"
#include "vlx/vlx_caps.h"

using namespace gefuzz;

namespace {

ifd *port;
ifd *ctlr;
ifd *pos;
if_ctlr_media_rec *ctlr_media;
// The modules' own devices: T3 and OC-3 T1 channels, an E1 channel, an
// OC-12 DS3 channel and a T3 bundle.
ifd *chans[5];

ifd *
make_chan(const char *name, uint16_t type, ifd_create_fn create)
{
	static uint8_t media[5][IF_PFE_MEDIA_REC_LEN];
	static int n;
	uint8_t *m = media[n++];
	reinterpret_cast<if_pfe_media *>(m)->pm_porttype = type;
	ifdev_msg msg = {};
	msg.ifdm_media = m;
	msg.ifdm_media_len = IF_PFE_MEDIA_REC_LEN;
	ifd *d = nullptr;
	if (create(nullptr, 1, int(strlen(name)), name, &msg, &d) != 0)
		abort();
	return d;
}

struct guarded {
	sonet_info info;
	uint8_t guard1[GUARD_LEN];
	sonet_stats stats;
	uint8_t guard2[GUARD_LEN];
	ds1_rec ds1;
	uint8_t guard3[GUARD_LEN];
	ds1_chan_stats chan;
	uint8_t guard4[GUARD_LEN];
	eia530_state serial;
	uint8_t guard5[GUARD_LEN];
};

void
boot()
{
	boot_interfaces();
	port = make_port("xe-0/3/0", 89, 0x51);
	static uint8_t media[IF_PFE_MEDIA_REC_LEN];
	reinterpret_cast<if_pfe_media *>(media)->pm_porttype = 46;
	ifdev_msg msg = {};
	msg.ifdm_media = media;
	msg.ifdm_media_len = sizeof(media);
	if (if_pfe_ctlr_ifd_add(nullptr, 1, 11, "coc12-0/2/0", &msg, &ctlr) != 0)
		abort();
	ctlr_media = if_pfe_get_media(ctlr);
	for (uint16_t t : {49, 48, 44})
		if (if_pfe_ctlr_mop(&ctlr_media, t, CTLR_MOP_ALLOC) != 0)
			abort();
	if_wan_attach(nullptr);
	static uint8_t pos_media[IF_PFE_MEDIA_REC_LEN];
	reinterpret_cast<if_pfe_media *>(pos_media)->pm_porttype = 2;
	msg.ifdm_media = pos_media;
	if (if_wan_ifd_add(nullptr, 1, 8, "so-0/2/1", &msg, &pos) != 0 ||
	    if_pfe_pos_of(pos) == nullptr)
		abort();
	chans[0] = make_chan("t1-0/1/0:0", 17, if_pfe_ds1_ifd_add);
	chans[1] = make_chan("e1-0/1/1", 25, if_pfe_ds1_ifd_add);
	chans[2] = make_chan("e1-0/1/2:1", 34, if_pfe_ds1_ifd_add);
	chans[3] = make_chan("t3-0/1/3:1", 14, if_pfe_ds3_ifd_add);
	chans[4] = make_chan("ds-0/0/0:1", 33, if_pfe_nxds0_ifd_add);
}

// The records of a module's device stay within their bounds.
bool
chan_sane(ifd *d)
{
	const if_ctlr_media_rec *r = if_pfe_get_media(d);
	if (r == nullptr)
		return false;
	if (r->media_ds1 != nullptr && (r->media_ds1->md_rec.dr_state.ds_alarms & ~DS1_ALARM_MASK))
		return false;
	if (r->media_ds3 != nullptr) {
		uint32_t w;
		memcpy(&w, r->media_ds3->md_state.ds_bytes, 4);
		if (w & ~0x1ffu)
			return false;
	}
	return r->media_sonet == nullptr ||
	    (r->media_sonet->ms_info.si_links <= SONET_MAX_LINKS &&
		r->media_sonet->ms_cur.ss_links <= SONET_MAX_LINKS);
}

int
forward(ipc_msg_hdr *)
{
	return 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(boot, size, 3, 4096))
		return 0;
	static const struct {
		uint16_t subtype;
		uint32_t len, id_at;
	} kinds[] = {
	    {IF_MSG_SONET_GET_INFO, IF_MSG_SONET_INFO_LEN, 4},
	    {IF_MSG_SONET_GET_RX_J1MSG, IF_MSG_SONET_J1_LEN, 8},
	    {IF_MSG_IFD_APS_CHANGE, 0, 0},
	    {IF_MSG_DS1_GET_INFO, IF_MSG_DS1_INFO_LEN, 4},
	    {IF_MSG_IFD_ALARM_ASSERT, 0, 0},
	    {IF_MSG_IFD_ALARM_CLEAR, 0, 0},
	    {IF_MSG_DS3_GET_INFO, IF_MSG_DS3_INFO_LEN, 4},
	    {IF_MSG_DS0_GET_INFO, IF_MSG_DS0_INFO_LEN, 4},
	};
	static const decltype(kinds[0]) serial_info = {IF_MSG_EIA530_GET_INFO,
	    IF_MSG_EIA530_INFO_LEN, 4};
	static const decltype(kinds[0]) pos_info = {IF_MSG_POS_GET_INFO, POS_INFO_REPLY_LEN, 72};
	const bool other = (data[0] & 0x20) != 0;
	const auto &k = other && (data[0] & 7) == 3 ? serial_info :
	    other && (data[0] & 7) == 4 ? pos_info : kinds[data[0] & 7];
	const bool lcc_master = (data[0] & 8) != 0;
	const size_t body = size - 3;
	std::vector<uint8_t> m = engine_msg(k.subtype, data + 3, body,
	    stated_length(data + 1, body));
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	// Whether the reply is a question's answer long enough to carry its id.
	const bool answers = k.len != 0 && body >= k.len;
	pfestat_req *req = answers ? expect_reply(&k == &pos_info ? pos : port, k.subtype, m, k.id_at) :
	    nullptr;
	auto *g = new guarded;
	memset(g, 0, sizeof(*g));
	for (uint8_t *gd : {g->guard1, g->guard2, g->guard3, g->guard4, g->guard5})
		memset(gd, GUARD_FILL, GUARD_LEN);
	// Some links to overwrite, as a configured port has.
	g->info.si_links = uint16_t(body > 0 ? data[3] % 5 : 1);
	guarded before = *g;
	vlx_cap_p->is_lcc_master = lcc_master ? 1 : 0;
	auto *saved = if_pfe_message_forward_to_scc;
	if_pfe_message_forward_to_scc = forward;
	(void)if_pfe_sonet_ifdstat_ipc(h, &g->info, &g->stats, port, 0);
	// Bit 4: a plain T1 without channel block.
	(void)if_pfe_ds1common_ifdstat_ipc(port, &g->ds1, (data[0] & 16) ? nullptr : &g->chan, h,
	    0);
	(void)if_pfe_eia530common_ifdstat_ipc(port, &g->serial, h, 0);
	(void)if_pfe_ctx(ctlr)->pc_driver->ifdstat_ipc(ctlr, h, 0);
	(void)if_pfe_ctx(pos)->pc_driver->ifdstat_ipc(pos, h, 0);
	if (req != nullptr)
		pfestat_req_destroy(req);
	for (ifd *d : chans) {
		pfestat_req *own = answers && &k != &pos_info ? expect_reply(d, k.subtype, m, k.id_at) :
		    nullptr;
		(void)if_pfe_ctx(d)->pc_driver->ifdstat_ipc(d, h, 0);
		if (if_pfe_ctx(d)->pc_misc != nullptr)
			(void)if_pfe_ctx(d)->pc_misc(d, 0);
		if (own != nullptr)
			pfestat_req_destroy(own);
		if (!chan_sane(d))
			abort();
	}
	if_pfe_message_forward_to_scc = saved;
	vlx_cap_p->is_lcc_master = 0;
	if (g->info.si_links > SONET_MAX_LINKS || g->stats.ss_links > SONET_MAX_LINKS)
		abort();
	const pos_state &ps = if_pfe_pos_of(pos)->pd_state;
	if (ps.ps_sonet.si_links > SONET_MAX_LINKS || ps.ps_stats.ss_links > SONET_MAX_LINKS)
		abort();
	if ((g->ds1.dr_state.ds_alarms & ~DS1_ALARM_MASK) || (g->serial.es_alarms & ~0xffu))
		abort();
	uint32_t ds3_alarms;
	memcpy(&ds3_alarms, ctlr_media->media_ds3->md_state.ds_bytes, 4);
	if (ctlr_media->media_sonet->ms_info.si_links > SONET_MAX_LINKS ||
	    (ctlr_media->media_ds1->md_rec.dr_state.ds_alarms & ~DS1_ALARM_MASK) ||
	    (ds3_alarms & ~0x1ffu))
		abort();
	for (const uint8_t *gd : {g->guard1, g->guard2, g->guard3, g->guard4, g->guard5})
		if (!intact(gd, GUARD_LEN))
			abort();
	if (k.subtype == IF_MSG_IFD_APS_CHANGE && lcc_master &&
	    memcmp(&g->info, &before.info, sizeof(g->info)) != 0)
		abort();
	delete g;
	return 0;
}
