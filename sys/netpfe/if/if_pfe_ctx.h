#pragma once
// What a forwarding-engine-backed device carries: the PFE context hung off
// the device by its media module (driver record, option record, counter
// blocks, then the module's own state), the unit's forwarding extension,
// and the records media modules register with this layer.

#include "net/if_var.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

MALLOC_DECLARE(M_PFECTX);

// ----- option TLVs (host order, as the routing socket carries them)

struct if_tlv {
	uint16_t it_type;
	uint16_t it_len;	// with this header
};
static_assert(sizeof(if_tlv) == 4);

// A block of TLVs handed down by a configuration request; tb_format must
// be 1. The block is the caller's.
struct if_tlv_block {
	const uint8_t *tb_data;
	uint16_t tb_len;
	uint8_t tb_format;
};

// Device option record (40 bytes, the value of a type-4 device TLV).
struct if_pfe_ifd_opts {
	uint32_t po_bucket[6];
	uint8_t po_red[8];
	uint32_t po_trace;	// bit 0 traces, bit 1 flag and delete errors, bit 2 port type
	uint32_t po_reserved;
};
static_assert(sizeof(if_pfe_ifd_opts) == 40);
static_assert(offsetof(if_pfe_ifd_opts, po_red) == 24);
static_assert(offsetof(if_pfe_ifd_opts, po_trace) == 32);

// Unit option record (18 bytes, the value of a type-4 unit TLV): the
// fields of opcodes 8, 11, 12, ... 18 in that order.
struct if_pfe_ifl_opts {
	uint16_t pl_opt[9];
};
static_assert(sizeof(if_pfe_ifl_opts) == 18);

// ----- media modules

// Per media driver; the device's context points at it.
struct if_pfe_driver {
	int (*ifdconfig_tlv)(ifd *d, const if_tlv *tlv);
	int (*ifdstat_ipc)(ifd *d, void *reply, int index);
	int (*iflstat_ipc)(ifd *d, ifl *l, void *reply, int index);
};

// One IF-management subtype a module handles: the payload's key is a
// device index (kind 1) or a unit index (kind 2). A block ends with an
// entry whose subtype is outside 1-175.
struct if_pfe_msg_entry {
	uint32_t pm_subtype;
	uint32_t pm_keykind;
	const char *pm_name;
};
using msg_block = if_pfe_msg_entry;
constexpr uint32_t IF_PFE_MSG_SLOTS = 176;
extern const if_pfe_msg_entry *if_pfe_msg_block[IF_PFE_MSG_SLOTS];
// A later entry for a subtype replaces an earlier one.
void if_pfe_msg_register(const if_pfe_msg_entry *block);

// The module-event handler every media module uses: load runs attach
// (whose error fails the load), unload is refused.
[[nodiscard]] int if_pfe_module_event(const char *name, int event, int (*attach)());

// ----- the PFE context

struct if_pfe_context {
	const if_pfe_driver *pc_driver;
	uint32_t pc_word[3];
	void *pc_buffer;		// owned: freed with the context (M_PFECTX)
	if_pfe_ifd_opts pc_opts;
	if_pfe_counters pc_cur;		// summed replies
	if_pfe_counters pc_saved;	// the cleared baseline
	if_pfe_counters *pc_tmp;	// temporary block, or null
	if_pfe_counters *pc_rpfe;	// remote-PFE block, or null
	void *pc_peer_counters;		// per-peer blocks of the statistics peers
	void *pc_stat_tlv;		// statistics TLV buffer, owned (M_PFECTX)
	uint32_t pc_stat_tlv_len;
	uint32_t pc_size;		// bytes the module asked for
	// A root controller's channel and device maps, a channel device's
	// place in its root (netpfe/if/if_pfe_ctlr.h); owned, M_PFECTX.
	struct if_pfe_ctlr_media *pc_ctlr;
	struct if_pfe_ifc *pc_ifc;
	// The media-level blocks of a controller or TDM device
	// (netwan/if_ctlr_media.h); owned by the device's media module.
	struct if_ctlr_media_rec *pc_media;
	// The device address record readers get in statistics: a channel's
	// global index as the engines' header carries it, else zeros.
	uint8_t pc_addr[6];
	// The DLCI/VLAN channel maps (netpfe/if/if_pfe_chan.h); owned, M_DEVBUF.
	struct ifc *pc_chanmap;
	uint8_t *pc_ka;			// saved keepalive record (256 bytes), or null
	// The module's own step after a device statistics reply was published
	// in the device's counters (flag 0), or null.
	int (*pc_misc)(ifd *d, int flag);
	// the media module's own state follows
};

inline if_pfe_context *
if_pfe_ctx(const ifd *d)
{
	return d != nullptr ? static_cast<if_pfe_context *>(d->ifd_pfe_context) : nullptr;
}

// Allocates a zeroed context of size bytes (at least the head) with its
// two counter blocks and hangs it off the device; ENOMEM.
[[nodiscard]] int if_pfe_context_alloc(ifd *d, const if_pfe_driver *drv, uint32_t size);
// Frees the context, its buffers and counter blocks.
void if_pfe_context_free(ifd *d);

// Traced lines: bit 0 of the device's trace flags.
bool if_pfe_traced(const ifd *d, uint32_t bit = 1);

// ----- the unit's forwarding extension

struct if_pfe_ifl_qstats;
struct agg_stat_area;
struct agg_info_block;
struct if_pfe_ifl_ext {
	if_pfe_ifl_opts pe_opts;
	uint16_t pe_pad;
	uint32_t pe_services_opt;
	if_pfe_ifl_qstats *pe_qstats;	// M_IFLOGICAL
	uint8_t *pe_qbuf;		// statistics TLV reply buffer
	uint32_t pe_qbuf_len;
	uint32_t pe_switchover;		// switchover status of a redundant unit
	void *pe_media;			// the media module's own record of the unit, or null
	agg_stat_area *pe_aggstats;	// an aggregate unit's statistics (M_IFLOGICAL)
	agg_info_block *pe_agginfo;	// an ae unit's stored information items, or null
};

inline if_pfe_ifl_ext *
if_pfe_ext(const ifl *l)
{
	return l != nullptr ? static_cast<if_pfe_ifl_ext *>(l->ifl_pfe_ext) : nullptr;
}

// Driver record calls: EINVAL when the device, context, record or entry
// is missing.
[[nodiscard]] int if_pfe_driver_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
[[nodiscard]] int if_pfe_driver_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);
// (The device's ifdstat_ipc entry is called by the receive path.)

} // namespace kernel
