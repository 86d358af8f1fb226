// Media state from the engines: a port went up or down, its data units
// went up or down, its health changed, its negotiated speed. Each change
// is recorded in the device and published with ifd_change; a report about
// a device that is not the sending engine's is dropped.

#include "ifjournal/ifs_if_records.h"
#include "netpfe/if/if_pfe_rx.h"

#include "netpfe/if/if_pfe_ctlr.h"

#include "net/agg/if_agg_linkstate.h"
#include "net/if_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_ore.h"

namespace kernel {

namespace {

const char *
name_of(const ipc_msg_hdr *msg)
{
	return if_pfe_msg_name(msg->subtype);
}

} // namespace

void
if_pfe_ifd_stamp(ifd *d)
{
	timeval up;
	getmicrouptime(&up);
	d->ifd_chtime.tv_sec = up.tv_sec + boottime.tv_sec;
	d->ifd_chtime.tv_usec = up.tv_usec;
}

bool
if_pfe_issu_active()
{
	return sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
}

int
is_issu_propogate_okay(const ipc_msg_hdr *msg)
{
	switch (msg->subtype) {
	case 8: case 9: case 16: case 17: case 90: case 91: case 92:
		return 1;
	default:
		return 0;
	}
}

void
peer_set_ifd_mstate_peer(ifd *d, const pfe_peer *peer, int skip)
{
	if (skip)
		return;
	if (peer != nullptr)
		rts_ifd_mstate_ifstate_change(d, uint8_t(peer->pfe_type), uint16_t(peer->pfe_index));
	else
		rts_ifd_mstate_ifstate_change(d, 7, 255);
}

bool
ifd_is_not_local_to_fpc(uint32_t ptype, const ifd *d, uint32_t listener_index)
{
	const pfe_peer *p = pfe_listener_index_to_peer(listener_index);
	return p != nullptr && uint8_t(p->pfe_type) == uint8_t(ptype) && d->ifd_fpc != p->pfe_slot;
}

bool
if_pfe_ifd_foreign(const ifd *d, uint32_t listener_index)
{
	const pfe_peer *p = pfe_listener_index_to_peer(listener_index);
	if (p == nullptr)
		return false;
	// Inside the upgrade window the backup routing engine relays the
	// reports of the engines it serves.
	if (peer_is_slave(p) && if_pfe_issu_active())
		return false;
	// A line-card chassis speaks for the slots behind it.
	if (p->pfe_type == PEER_TYPE_LCC)
		return peer_type_slot_to_peer(PEER_TYPE_LCC, d->ifd_fpc) != p;
	return ifd_is_not_local_to_fpc(p->pfe_type, d, listener_index);
}

int
if_pfe_ifd_status_drop_or_forward(ifd *d, ipc_msg_hdr *msg, uint32_t,
    uint32_t listener_index)
{
	pfe_peer *peer = pfe_listener_index_to_peer(listener_index);
	if (d != nullptr && if_pfe_ifd_foreign(d, listener_index)) {
		if_pfe_rx_stats.dropped_not_local++;
		kern_log(LOG_ERR, "Received %s for ifd %d(%s) from FPC %d\n", name_of(msg),
		    int(d->ifd_index), d->ifd_name, int(pfe_listener_index_to_peer_index(listener_index)));
		return 1;
	}
	if (vlx_cap_p->is_lcc_master_mc) {
		(void)if_pfe_message_forward_to_master(peer, msg);
		return 1;
	}
	if (!vlx_cap_p->is_master && if_pfe_issu_active() && peer != nullptr &&
	    peer->pfe_issu_peer && is_issu_propogate_okay(msg)) {
		(void)if_pfe_message_issu_forward_to_master(peer, msg);
		return 1;
	}
	return 0;
}

int
if_pfe_msg_ifd_mup(ifd *d, ipc_msg_hdr *msg, uint32_t listener_index)
{
	uint32_t ptype = pfe_listener_index_to_type(listener_index);
	if (if_pfe_ifd_status_drop_or_forward(d, msg, ptype, listener_index))
		return 0;
	ifd *parent = d->ifd_controller;
	if (parent != nullptr && parent->ifd_encaps == IFD_ENCAPS_PARENT_TRACKED) {
		d->ifd_hwstate &= uint16_t(~IFD_HW_PARENT_DOWN);
		if (parent->ifd_ifflags & IFD_HARD_DOWN)
			return 0;
	}
	d->ifd_ifflags &= ~IFD_HARD_DOWN;
	d->ifd_hwstate &= uint16_t(~IFD_HW_MEDIA_DOWN);
	if_pfe_ifd_stamp(d);
	peer_set_ifd_mstate_peer(d, pfe_listener_index_to_peer(listener_index), 0);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "ifd %s #%d MARKED UP (not HARDDOWN) TIME %lu %lu\n",
		    d->ifd_name, int(d->ifd_index), (unsigned long)d->ifd_chtime.tv_sec,
		    (unsigned long)d->ifd_chtime.tv_usec);
	ifd_change(d, 2);
	agg_linkstate_ifd_change(d);
	if_pfe_ctlr_mup(d, pfe_listener_index_to_peer(listener_index));
	return 0;
}

int
if_pfe_msg_ifd_mdown(ifd *d, ipc_msg_hdr *msg, uint32_t listener_index)
{
	uint32_t ptype = pfe_listener_index_to_type(listener_index);
	if (if_pfe_ifd_status_drop_or_forward(d, msg, ptype, listener_index))
		return 0;
	d->ifd_ifflags |= IFD_HARD_DOWN;
	d->ifd_hwstate |= IFD_HW_MEDIA_DOWN;
	peer_set_ifd_mstate_peer(d, pfe_listener_index_to_peer(listener_index), 0);
	if_pfe_ifd_stamp(d);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "ifd %s #%d MARKED HARDDOWN\n", d->ifd_name, int(d->ifd_index));
	ifd_change(d, 2);
	if_pfe_ctlr_mdown(d, pfe_listener_index_to_peer(listener_index));
	agg_linkstate_ifd_change(d);
	return 0;
}

int
if_pfe_msg_ifd_data_ifls(ifd *d, ipc_msg_hdr *msg, uint32_t listener_index, bool up)
{
	if (d->ifd_type == 64 || d->ifd_type == 73)
		return 0;
	uint32_t ptype = pfe_listener_index_to_type(listener_index);
	if (if_pfe_ifd_status_drop_or_forward(d, msg, ptype, listener_index))
		return 0;
	if (up)
		d->ifd_ifflags &= ~IFD_DATA_IFLS_DOWN;
	else
		d->ifd_ifflags |= IFD_DATA_IFLS_DOWN;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, up ? "ifd %s #%d DATA IFLs UP\n" : "ifd %s #%d DATA IFLs DOWN\n",
		    d->ifd_name, int(d->ifd_index));
	ifd_change(d, 2);
	if (if_pfe_data_ifl_hook != nullptr)
		ifl_walk(d, [](void *arg, ifl *l) {
			if_pfe_data_ifl_hook(*static_cast<const bool *>(arg) ? 1 : 0, l);
		}, &up);
	return 0;
}

void (*if_pfe_ls_health_hook)(ifd *d, uint32_t status);
void (*if_pfe_services_health_hook)(ifd *d, const uint32_t *payload);
void (*if_pfe_data_ifl_hook)(int state, ifl *l);

int
if_msg_ifd_health_status_handler(ifd *d, ipc_msg_hdr *msg, uint32_t ptype,
    uint32_t listener_index)
{
	if (if_pfe_ifd_status_drop_or_forward(d, msg, ptype, listener_index))
		return 0;
	if (msg->length < 8) {
		if_pfe_rx_stats.short_payloads++;
		return EINVAL;
	}
	auto *p = reinterpret_cast<const uint8_t *>(msg + 1);
	uint32_t status = be32_get(p + 4);
	// Services and link-services ports act on it in their media modules;
	// other ports do not report health.
	switch (d->ifd_type) {
	case 53: case 72: case 64: case 73:
		break;
	default:
		return 0;
	}
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "ifd %s #%d HEALTH STATUS %s\n", d->ifd_name, int(d->ifd_index),
		    status == 1 ? "AE_CIFD_UP" : "AE_CIFD_DOWN");
	if ((d->ifd_type == 64 || d->ifd_type == 73) && if_pfe_ls_health_hook != nullptr)
		if_pfe_ls_health_hook(d, status);
	if ((d->ifd_type == 53 || d->ifd_type == 72) && if_pfe_services_health_hook != nullptr) {
		const uint32_t words[2] = {be32_get(p), status};
		if_pfe_services_health_hook(d, words);
	}
	ifd_change(d, 3);
	return 0;
}

int
if_pfe_msg_bulk_neg_media(ipc_msg_hdr *msg, uint32_t listener_index)
{
	uint32_t ptype = pfe_listener_index_to_type(listener_index);
	if (if_pfe_ifd_status_drop_or_forward(nullptr, msg, ptype, listener_index))
		return 0;
	if (msg->length < 8) {
		if_pfe_rx_stats.short_payloads++;
		return EINVAL;
	}
	auto *p = reinterpret_cast<const uint8_t *>(msg + 1);
	uint32_t count = be32_get(p);
	// Entries of 12 bytes from offset 8: as many as the count and the
	// payload both hold, at most 128.
	uint32_t held = (uint32_t(msg->length) - 8) / 12;
	if (count > held)
		count = held;
	if (count > 128)
		count = 128;
	for (uint32_t i = 0; i < count; i++) {
		const uint8_t *e = p + 8 + 12 * i;
		ifd *d = ifd_by_index(be32_get(e));
		if (d == nullptr)
			continue;
		d->ifd_speed = be64_get(e + 4);
		ifd_change(d, 4);
	}
	return 0;
}

} // namespace kernel
