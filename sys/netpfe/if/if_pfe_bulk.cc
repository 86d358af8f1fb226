// The bulk device lists of the forwarding engines: decoded from their IDR
// form and applied entry by entry to the device model (media state) or
// handed to each device's media driver (alarms).

#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_ctlr.h"

#include "idl/bulk_idl.h"
#include "idl/idl_kernel.h"
#include "net/agg/if_agg_linkstate.h"
#include "net/if_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int (*if_pfe_driver_ifdstat_ipc)(ifd *d, const ipc_msg_hdr *hdr, const uint8_t *body);

namespace {

constexpr uint32_t IMUD_UP = 0x1, IMUD_DOWN = 0x2;

int
peer_type_of(const pfe_peer *peer)
{
	return peer != nullptr ? peer->pfe_type : -1;
}

int
peer_index_of(const pfe_peer *peer)
{
	return peer != nullptr ? peer->pfe_index : -1;
}

// Whether a body can be one an engine sends; longer ones are refused whole
// rather than handled in part.
bool
body_ok(const char *what, uint32_t plen)
{
	if (plen <= IF_PFE_BULK_BODY_MAX)
		return true;
	kern_log(LOG_ERR, "if_pfe_msg: %s body of %u bytes over %u, refused\n", what, plen,
	    IF_PFE_BULK_BODY_MAX);
	return false;
}

// The other routing engine forwards its engines' lists as TLV during an
// upgrade (if_pfe_message_issu_forward_to_master).
bool
from_upgrading_peer(const pfe_peer *peer)
{
	return vlx_cap_p->is_master && if_pfe_issu_active() && peer != nullptr &&
	    peer_is_slave(peer);
}

} // namespace

uint32_t
if_pfe_alarm_word(const uint8_t *entry, uint8_t kind)
{
	for (int i = 0; i < 7; i++)
		if (entry[4 + i] == kind) {
			uint32_t w;
			memcpy(&w, entry + 12 + 4 * i, sizeof(w));
			return w;
		}
	return 0;
}

const uint8_t *
if_pfe_alarm_entry(const ipc_msg_hdr *msg)
{
	if (msg->length < IF_PFE_ALARM_ENTRY_LEN)
		return nullptr;
	return reinterpret_cast<const uint8_t *>(msg + 1);
}

uint32_t
if_pfe_alarm_msg_word(const ipc_msg_hdr *msg, uint8_t kind)
{
	const uint8_t *entry = if_pfe_alarm_entry(msg);
	return entry != nullptr ? if_pfe_alarm_word(entry, kind) : 0;
}

int
if_pfe_bulk_mup_down(pfe_peer *peer, const uint8_t *payload, uint32_t plen)
{
	if (!body_ok("IF_MSG_IFD_BULK_MUP_DOWN", plen))
		return EMSGSIZE;
	if_msg_ifd_bulk_mup_down list = {};
	int32_t n = from_upgrading_peer(peer)
	    ? tlv_decode_if_msg_ifd_bulk_mup_down_0(&list, nullptr, payload, plen, kernel_idl_alloc,
		nullptr)
	    : idr_decode_if_msg_ifd_bulk_mup_down_0(&list, payload, plen, kernel_idl_alloc, nullptr);
	if (n < 1) {
		kern_log(LOG_WARNING, "if_pfe_msg: IF_MSG_IFD_BULK_MUP_DOWN decode failed\n");
		idr_release_if_msg_ifd_bulk_mup_down_0(&list, kernel_idl_free, nullptr);
		return EINVAL;
	}
	// Every entry of the list: the body bounds the count (at most 400).
	uint32_t li = peer_index(peer);
	for (uint32_t i = 0; i < list.ibmud_count; i++) {
		const if_msg_ifd_mup_down &e = list.ibmud_entries[i];
		ifd *d = e.imud_index <= 0xffff ? ifd_by_index(uint16_t(e.imud_index)) : nullptr;
		if (d == nullptr) {
			kern_log(LOG_ERR, "IF_MSG_IFD_BULK_MUP_DOWN: IFD[%u] idx %u is NULL; peer type "
			    "%d index %d ignored\n", i, e.imud_index, peer_type_of(peer),
			    peer_index_of(peer));
			continue;
		}
		// The same locality rule as a single media report.
		if (peer != nullptr && if_pfe_ifd_foreign(d, li)) {
			if_pfe_rx_stats.dropped_not_local++;
			kern_log(LOG_ERR, "Received IF_MSG_IFD_BULK_MUP_DOWN for ifd %d(%s) from FPC "
			    "%d\n", int(d->ifd_index), d->ifd_name, peer_index_of(peer));
			continue;
		}
		ifd *parent = d->ifd_controller;
		bool tracked = parent != nullptr && parent->ifd_encaps == IFD_ENCAPS_PARENT_TRACKED;
		if (e.imud_flags & IMUD_DOWN) {
			if ((d->ifd_ifflags & IFD_HARD_DOWN) && (d->ifd_hwstate & IFD_HW_MEDIA_DOWN)) {
				if (tracked)
					d->ifd_hwstate |= IFD_HW_PARENT_DOWN;
				continue;
			}
			d->ifd_ifflags |= IFD_HARD_DOWN;
			d->ifd_hwstate |= IFD_HW_MEDIA_DOWN;
			if (if_pfe_traced(d))
				kern_log(LOG_DEBUG, "ifd %s #%d MARKED HARDDOWN\n", d->ifd_name,
				    int(d->ifd_index));
		} else if (e.imud_flags & IMUD_UP) {
			if (!(d->ifd_ifflags & IFD_HARD_DOWN) && !(d->ifd_hwstate & IFD_HW_MEDIA_DOWN))
				continue;
			if (tracked) {
				d->ifd_hwstate &= uint16_t(~IFD_HW_PARENT_DOWN);
				if (parent->ifd_ifflags & IFD_HARD_DOWN)
					continue;
			}
			d->ifd_ifflags &= ~IFD_HARD_DOWN;
			d->ifd_hwstate &= uint16_t(~IFD_HW_MEDIA_DOWN);
			if (if_pfe_traced(d))
				kern_log(LOG_DEBUG, "%s #%d MARKED UP (not HARDDOWN)\n", d->ifd_name,
				    int(d->ifd_index));
		} else {
			kern_log(LOG_ERR, "IF_MSG_IFD_BULK_MUP_DOWN: bad flag 0x%x on %s\n",
			    e.imud_flags, d->ifd_name);
			continue;
		}
		if_pfe_ifd_stamp(d);
		peer_set_ifd_mstate_peer(d, peer, 0);
		agg_linkstate_ifd_change(d);
		ifd_change(d, 2);
		if (d->ifd_ifflags & IFD_HARD_DOWN)
			if_pfe_ctlr_mdown(d, peer);
		else
			if_pfe_ctlr_mup(d, peer);
	}
	idr_release_if_msg_ifd_bulk_mup_down_0(&list, kernel_idl_free, nullptr);
	return 0;
}

int
if_pfe_bulk_alarm(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen)
{
	if (!body_ok("IF_MSG_IFD_BULK_ALARM", plen))
		return EMSGSIZE;
	if_msg_ifd_bulk_alarm_cmd list = {};
	int32_t n = from_upgrading_peer(peer)
	    ? tlv_decode_if_msg_ifd_bulk_alarm_cmd_0(&list, nullptr, payload, plen, kernel_idl_alloc,
		nullptr)
	    : idr_decode_if_msg_ifd_bulk_alarm_cmd_0(&list, payload, plen, kernel_idl_alloc, nullptr);
	if (n < 1) {
		kern_log(LOG_WARNING, "if_pfe_msg: if_msg_ifd_bulk_alarm_cmd_t (%u) decode failed\n",
		    unsigned(hdr->subtype));
		idr_release_if_msg_ifd_bulk_alarm_cmd_0(&list, kernel_idl_free, nullptr);
		return EINVAL;
	}
	// One single alarm message per entry, its header the received one's.
	ipc_msg_hdr one = *hdr;
	one.subtype = hdr->subtype == IF_MSG_IFD_BULK_ALARM_ASSERT ? IF_MSG_IFD_ALARM_ASSERT
	    : IF_MSG_IFD_ALARM_CLEAR;
	one.length = IF_PFE_ALARM_ENTRY_LEN;
	uint32_t unserved = 0;
	for (uint32_t i = 0; i < list.ibalm_count; i++) {
		const if_msg_ifd_alarm_cmd &e = list.ibalm_entries[i];
		ifd *d = e.ialm_index <= 0xffff ? ifd_by_index(uint16_t(e.ialm_index)) : nullptr;
		if (d == nullptr) {
			kern_log(LOG_ERR, "IF_MSG_IFD_BULK_ALARM: IFD is NULL (%u/%u); ignored\n", i,
			    e.ialm_index);
			continue;
		}
		uint8_t body[IF_PFE_ALARM_ENTRY_LEN];
		memset(body, 0, sizeof(body));
		memcpy(body, &e.ialm_index, 4);
		memcpy(body + 4, e.ialm_kinds, 7);
		memcpy(body + 12, e.ialm_values, 28);
		if (if_pfe_driver_ifdstat_ipc == nullptr || if_pfe_driver_ifdstat_ipc(d, &one, body) != 0)
			unserved++;
	}
	if (unserved != 0)
		kern_log(LOG_ERR, "IF_MSG_IFD_BULK_ALARM: %u of %u entries found no media driver\n",
		    unserved, list.ibalm_count);
	idr_release_if_msg_ifd_bulk_alarm_cmd_0(&list, kernel_idl_free, nullptr);
	return 0;
}

} // namespace kernel
