// An engine learning an MFR bundle unit (ls_mfr_resync.h).

#include "netwan/ls/ls_mfr_resync.h"

#include "net/if_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "netwan/fr/mfr_bundle.h"
#include "netwan/fr/mfr_link.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_mfr.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "netwan/ls/ls_sendmsg.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Links counted up that bring the bundle up: its minimum, where 8 means
// every configured link.
uint32_t
links_needed(const mfr_mb *mb)
{
	uint32_t configured = 0;
	for (const mfr_mb_slot &s : mb->slots)
		configured += s.ifl_index != 0;
	const uint32_t min = mb->opt.min_links;
	return min == MFR_MB_LINKS && configured < min ? configured : min;
}

} // namespace

int
if_pfe_ls_mfr_sendmsg_link_resync(ifl *unit, uint8_t code, int lid, pfe_peer *peer)
{
	mfr_mb *mb = unit != nullptr ? ls_mfr_mb_of(unit->ifl_ifd) : nullptr;
	ml_bundle *b = ls_bundle_area(unit);
	if (mb == nullptr || b == nullptr || lid < 0 || lid >= int(MFR_MB_LINKS))
		return ENOENT;
	// The unit's copy of the slot names the device's member.
	if (const uint32_t member = mb->slots[lid].ifl_index; member != 0) {
		b->mb_slots[lid].mls_ifl = member;
		b->mb_slots[lid].mls_lindex = uint8_t(lid);
	}
	return if_pfe_ml_sendmsg_link_resync(unit, unit, code, lid, peer);
}

int
if_pfe_ls_mfr_sendmsg_bundle_resync(ifl *unit, pfe_peer *peer)
{
	ifd *d = unit != nullptr ? unit->ifl_ifd : nullptr;
	mfr_mb *mb = d != nullptr ? ls_mfr_mb_of(d) : nullptr;
	ls_bundle *lb = ls_bundle_of(unit);
	if (mb == nullptr || lb == nullptr)
		return ENOENT;
	const char *dev = d->ifd_name;
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s.%d peer=%d slot=%d bid=%d ifl_index=%u channel=%d\n",
		    "if_pfe_ls_mfr_sendmsg_bundle_resync", dev, int(unit->ifl_unit),
		    int(peer->pfe_index), int(d->ifd_fpc), int(lb->lb_bid),
		    unsigned(unit->ifl_index), int(lb->lb_channel));
	const bool enough = mfr_mb_min_links_up(mb);
	if (int e = if_pfe_ls_mfr_sendmsg_bundle_child(unit, unit, IOCTL_MFR_BUNDLE_ADD, peer)) {
		kern_log(LOG_CRIT, "%s: bundle[%d] `add' resync message failed\n", dev,
		    int(lb->lb_bid));
		return e;
	}
	uint32_t up = 0;
	for (int lid = 0; lid < int(MFR_MB_LINKS); lid++) {
		ifl *m = mb->slots[lid].ifl_index != 0 ? ifl_by_index(mb->slots[lid].ifl_index) :
		    nullptr;
		if (m == nullptr)
			continue;
		if (m->ifl_ifd == nullptr || m->ifl_ifd->ifd_encaps != IFML_MFR) {
			kern_log(LOG_CRIT, "%s: link[%d] neither mfr nor ls\n", dev, lid);
			continue;
		}
		if (int e = if_pfe_ls_mfr_sendmsg_link_resync(unit, IOCTL_ML_LINK_ADD, lid, peer)) {
			kern_log(LOG_CRIT, "%s: link[%d] `add' resync message failed\n", dev, lid);
			return e;
		}
		if (!enough || (m->ifl_flags & 0x1))
			continue;
		if (int e = if_pfe_ls_mfr_sendmsg_link_resync(unit, IOCTL_ML_LINK_UP, lid, peer)) {
			kern_log(LOG_CRIT, "%s: link[%d] `up' resync message failed\n", dev, lid);
			return e;
		}
		up++;
	}
	if (up == 0 || up < links_needed(mb))
		return 0;
	if (int e = ls_bundle_request(unit, unit, ML_BUNDLE_UP, peer)) {
		kern_log(LOG_CRIT, "%s: bundle[] `up' resync message failed\n", dev);
		return e;
	}
	mfr_mb_up(mb, MFR_MB_DOWN);
	return 0;
}

int
if_pfe_ls_mfr_ifl_update(ifl *unit, int op, pfe_peer *peer)
{
	if (peer == nullptr || unit == nullptr)
		panic("%s: peer != NULL && ifl != NULL", "if_pfe_ls_mfr_ifl_update");
	if (op == IFS_OP_ADD)
		if (int e = if_pfe_ls_mfr_sendmsg_bundle_resync(unit, peer))
			return e;
	return if_pfe_ml_ioctl_offer(unit, op, peer);
}

} // namespace kernel
