// A device's media-level state sent whole to one engine (its full
// update), block by block, then the one-shot option commands still
// queued on the device's record, its class-of-service configuration and
// its DLCI channels.

#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_msg.h"
#include "netwan/if_media_set.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_dlci.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Indexed by the media class number, so the position of an entry matters: slots 3, 4 and 5 carry
// the handlers. A null slot makes medium() return 0 without sending anything.
media_update_handler if_pfe_media_update_handlers[MEDIA_TLV_CLASSES] = {nullptr, nullptr,
	nullptr, if_pfe_mds3_ifdupdate_tlvs, if_pfe_update_mds1_tlvs, if_pfe_update_mds0_tlvs, nullptr};

namespace {

bool
prefixed(const char *name, const char *prefix)
{
	return strncmp(name, prefix, strlen(prefix)) == 0;
}

int
medium(size_t cls, bool present, ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer)
{
	const media_update_handler h = if_pfe_media_update_handlers[cls];
	return present && h != nullptr ? h(d, rec, peer) : 0;
}

// The time-slot records still owed to the peer.
int
input_ioctls(ifd *d, pfe_peer *peer)
{
	return if_pfe_subs_deliver(peer, d->ifd_ifstate, IF_PFE_SUBS_INPUT_IOCTL,
	    if_msg_input_if_ioctl_update);
}

} // namespace

// Looks at the immediate controller and no higher. A device named "t3-..." or "ct3-..." matches
// when the controller right above it is named "cau4-..."; a null device or one without a
// controller gives false.
bool
if_pfe_is_cau4_t3_ct3(const ifd *d)
{
	return d != nullptr && d->ifd_controller != nullptr &&
	    (prefixed(d->ifd_name, "t3-") || prefixed(d->ifd_name, "ct3-")) &&
	    prefixed(d->ifd_controller->ifd_name, "cau4-");
}

// The queued node's word picks the sender. The args' value must be the ifd itself, which is what
// if_pfe_media_ifdupdate passes; a word without a sender returns 0, not an error.
int
if_msg_send_mdsx_pass_thru(void *arg, rts_ifstate_substruct *node, int)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *s = reinterpret_cast<if_pfe_pass_thru_subs *>(node);
	auto *d = static_cast<ifd *>(a->value);
	const tdm_msg_sender send = if_tdm_media_pass_thru(s->word);
	return d != nullptr && send != nullptr ? send(d, s->option, s->value, a->peer) : 0;
}

int
if_msg_send_sonet_mdsx_pass_thru(void *arg, rts_ifstate_substruct *node, int op)
{
	const auto *s = reinterpret_cast<if_pfe_pass_thru_subs *>(node);
	// These two words belong to the SONET sender, which takes the same walker arguments. The rest
	// go through the TDM lookup by word.
	if (s->word == IF_MSG_SONET_SET_UINT8 || s->word == IF_MSG_SONET_SET_BOOLEAN)
		return if_msg_send_sonet_pass_thru(arg, node, op);
	return if_msg_send_mdsx_pass_thru(arg, node, op);
}

int
if_pfe_media_ifdupdate(ifd *d, pfe_peer *peer, int resync)
{
	kassert(peer != nullptr && d != nullptr);
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	// This return comes before the steps further down too, so a device without a media record gets
	// no queued options, class-of-service or DLCI messages from here.
	if (rec == nullptr)
		return 0;
	if (media_sonet_block *b = rec->media_sonet) {
		if (int e = if_pfe_sonet_ifdupdate_no_ifs_subs_update(d, &b->ms_opts,
		    b->ms_update_flags, peer))
			return e;
		// Ports whose path trace is the controller's own.
		if (prefixed(d->ifd_name, "coc1-") || prefixed(d->ifd_name, "cau4-") ||
		    if_pfe_is_cau4_t3_ct3(d))
			if (int e = if_msg_sonet_set_tx_j1msg(d, b->ms_opts.so_tx_trace, peer))
				return e;
	}
	// The blocks go out in the order DS3, DS1, DS0, and the first error ends the update with the
	// later steps unsent. The time-slot records follow the DS1 and DS0 blocks.
	if (int e = medium(MEDIA_CLASS_DS3, rec->media_ds3 != nullptr, d, rec, peer))
		return e;
	if (int e = medium(MEDIA_CLASS_DS1, rec->media_ds1 != nullptr, d, rec, peer))
		return e;
	if (int e = medium(MEDIA_CLASS_DS0, rec->media_ds0 != nullptr, d, rec, peer))
		return e;
	// The time-slot records the blocks took, whatever the port: one left
	// queued would never leave.
	if (rec->media_ds1 != nullptr || rec->media_ds0 != nullptr)
		if (int e = input_ioctls(d, peer))
			return e;
	if (int e = medium(MEDIA_CLASS_ISDN, rec->media_br != nullptr, d, rec, peer))
		return e;
	if (d->ifd_ifstate != nullptr)
		if (int e = peer_ifs_substruct_update_with_args(peer, d->ifd_ifstate,
		    IF_PFE_SUBS_PASS_THRU, d, if_msg_send_sonet_mdsx_pass_thru))
			return e;
	if (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT)
		if (int e = if_pfe_ifd_update_cos(d, peer))
			return e;
	// Reached with or without IFD_MEDIA_OPTS_SENT: the flag gates the class-of-service step alone.
	return if_msg_dlci_map_ifdupdate(d, peer, resync);
}

} // namespace kernel
