// Fuzz target for the SONET layer of a framed port: the input's first byte
// chooses a replicating engine (bit 0: TLV 177 is taken), a WAN-PHY port
// (bit 1), an ATM E3 port (bit 2) and a channelised OC-12 root controller
// (bit 3); the rest is a block of configuration TLVs, walked as the engine
// layer walks them, each handed to the SONET parser, the APS group parser
// (a group it adds is deleted again afterwards), the EIA-530 serial
// option parser and the time-division parsers (the media-level DS3, DS1
// and DS0 ones on the blocks of a media record, the media-level E3 one on
// a record of its own, the T1/E1 and T3/E3
// modules' tables on its DS1 and DS3 options), and then, read as alarm entries of 40 bytes, alarm asserts and
// clears for one link and for several. Afterwards the link count stays
// within the four links, every filtered alarm word is what the hierarchy
// makes of its raw word, and no byte past the records was written.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_reply_fuzz.h"
#include "ge_fuzz_world.h"

#include "netpfe/if/if_pfe_ctx.h"
#include "netwan/if_aps_group.h"
#include "netwan/if_chan_ds1.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"
#include "netwan/if_pfe_sonet.h"
#include "netwan/if_serial.h"
#include "sys/malloc.h"
#include "vlx/vlx_caps.h"

using namespace gefuzz;

namespace {

ifd *port;
uint16_t port_type;

// The records with guard bytes after each.
struct guarded {
	sonet_options o;
	uint8_t guard1[GUARD_LEN];
	sonet_info info;
	uint8_t guard2[GUARD_LEN];
	eia530_options so;
	uint8_t guard3[GUARD_LEN];
};

void
boot()
{
	boot_interfaces();
	port = make_port("ge-0/2/0", 7, 0x41);
	if_pfe_sonet_apsg_init();
	port_type = port->ifd_type;
}

} // namespace

FUZZ_TARGET(boot, 1, 8192)
{
	port->ifd_type = (data[0] & 8) ? 46 : (data[0] & 4) ? 21 : (data[0] & 2) ? 86 : port_type;
	apsg_conf *group = nullptr;
	vlx_cap_p->is_state_replica = (data[0] & 1) ? 1 : 0;
	auto *g = new guarded;
	memset(g, 0, sizeof(*g));
	for (uint8_t *gd : {g->guard1, g->guard2, g->guard3})
		memset(gd, GUARD_FILL, GUARD_LEN);
	g->info.si_links = 1;
	// The blocks on the heap, where the sanitizer watches their ends.
	if_ctlr_media_rec *media = nullptr;
	for (uint16_t t : {41, 43, 44})
		if (if_pfe_ctlr_mop(&media, t, CTLR_MOP_ALLOC) != 0)
			abort();
	auto *e3 = new e3_parms{};	// on the heap: its end is watched
	std::vector<uint8_t> block(data + 1, data + size);
	// The TLVs, each within the block (the engine layer's walk).
	for (size_t off = 0; off + sizeof(if_tlv) <= block.size();) {
		std::vector<uint8_t> one(block.begin() + long(off), block.end());
		auto *t = reinterpret_cast<if_tlv *>(one.data());
		if (t->it_len < sizeof(if_tlv) || t->it_len > one.size())
			break;
		one.resize(t->it_len);
		t = reinterpret_cast<if_tlv *>(one.data());
		(void)if_pfe_sonet_ifdconfig_tlv(port, &g->o, &g->info, t);
		(void)if_pfe_sonet_apsg_ifdconfig_tlv(port, &group, t);
		(void)if_pfe_eia530common_ifdconfig_tlv(port, &g->so, t);
		(void)if_pfe_mds3_ifdconfig_tlv(port, media, t);
		(void)if_pfe_mds1_ifdconfig_tlv(port, media, t);
		(void)if_pfe_mds0_ifdconfig_tlv(port, media, t);
		(void)if_pfe_me3_ifdconfig_tlv(port, e3, t);
		(void)tdm_opts_config_tlv(if_ds1_module, port, media->media_ds1->md_parms.dp_bytes, t);
		(void)tdm_opts_config_tlv(if_ds3_module, port, media->media_ds3->md_parms.dp_bytes, t);
		if (group != nullptr && if_pfe_sonet_apsg_lookup(group->ac_name) == nullptr)
			abort();	// a stored configuration always has its group
		off += (size_t(t->it_len) + 3) & ~size_t(3);
	}
	if (g->info.si_links > SONET_MAX_LINKS)
		abort();
	// The same bytes as alarm entries.
	for (size_t off = 0; off + 40 <= block.size(); off += 40) {
		uint32_t bits;
		memcpy(&bits, &block[off + 12], 4);
		if (block[off] & 1)
			if_pfe_sonet_adjust_alarms(port, &g->info, bits, block[off] & 2, "fuzz");
		else
			if_pfe_agg_ports_sonet_adjust_alarms(port, &g->info, &block[off], 40,
			    block[off] & 2, "fuzz");
	}
	for (uint32_t i = 0; i < SONET_MAX_LINKS; i++) {
		uint32_t f;
		if_pfe_sonet_filter_alarms(g->info.si_link[i].sl_raw_alarms, &f);
		if (f != g->info.si_link[i].sl_alarms)
			abort();
	}
	for (const uint8_t *gd : {g->guard1, g->guard2, g->guard3})
		if (!intact(gd, GUARD_LEN))
			abort();
	delete g;
	delete e3;
	if_pfe_ctlr_media_free(&media);
	if (group != nullptr) {
		if_pfe_sonet_apsg_delete(port, group->ac_name);
		free(group, M_DEVBUF);
	}
	port->ifd_type = port_type;
	vlx_cap_p->is_state_replica = 0;
}
