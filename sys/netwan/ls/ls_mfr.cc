// MFR bundle requests and the magic number (ls_mfr.h).

#include "netwan/ls/ls_mfr.h"

#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netwan/fr/fr_dlci.h"
#include "netwan/fr/mfr_bundle.h"
#include "netwan/fr/mfr_link.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_pathmap.h"
#include "netwan/ls/lsx_bid.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

// The device's MFR options, the defaults for a device without its own.
const mfr_mb_options &
options_of(const ifd *d)
{
	// Built once, on the first call, and shared from then on. mfr_mb_init is run without an
	// environment or device, purely to obtain its options.
	static const mfr_mb_options defaults = [] {
		mfr_mb mb;
		mfr_mb_init(&mb, nullptr, nullptr);
		return mb.opt;
	}();
	// mfr_mb_of is a hook that stays null until ls_mfr_mb_attach sets it; before that, every
	// device gets the defaults.
	const mfr_mb *mb = mfr_mb_of != nullptr && d != nullptr ? mfr_mb_of(d) : nullptr;
	return mb != nullptr ? mb->opt : defaults;
}

} // namespace

uint16_t
ls_mfr_dlci(const ifl *l)
{
	return uint16_t(fr_key_dlci(fr_dlci_key(wan_unit_field(l, &wan_unit::wu_addr))));
}

int
if_pfe_ls_mfr_sendmsg_bundle_child(ifl *parent, ifl *child, uint8_t code, pfe_peer *peer)
{
	ls_bundle *c = ls_bundle_of(child);
	const ml_bundle *pb = ls_bundle_area(parent);
	if (c == nullptr || pb == nullptr || child->ifl_ifd == nullptr)
		return ENOENT;
	// Options, DLCI and fragmentation threshold come from the parent; index, bundle id, channel
	// and the two path values come from the child, since that is the unit the PIC knows. The
	// options are passed by address and only need to last until the body is built.
	const mfr_bundle_in in = {&options_of(parent->ifl_ifd), child->ifl_index, c->lb_bid,
	    c->lb_channel, ls_mfr_dlci(parent), pb->mb_frag_internal, if_pfe_lsq_get_qpath(child),
	    if_pfe_lsq_get_rpath(child)};
	uint8_t body[MFR_IOCTL_BODY];
	mfr_bundle_body(in, code, body);
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s.%d %s mfr_dlci=%x bundle_id=%d bundle_ifindex=%d\n",
		    "if_pfe_ls_mfr_sendmsg_bundle", child->ifl_ifd->ifd_name, int(child->ifl_unit),
		    code == IOCTL_MFR_BUNDLE_ADD ? "ML_MFR_BUNDLE_ADD" : "ML_MFR_BUNDLE_CHANGE",
		    unsigned(in.dlci), int(in.bid), int(in.ifl_index));
	return if_pfe_ls_mfr_send_ioctl(child->ifl_ifd, child, code, body, peer);
}

int
if_pfe_ls_mfr_set_magic_num(ifd *d, uint32_t magic)
{
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s magic=%x\n", "if_pfe_ls_mfr_set_magic_num",
		    d != nullptr ? d->ifd_name : "", unsigned(magic));
	// The magic number fills the first four bytes in host order and the rest of the body stays
	// zero.
	uint8_t body[MFR_IOCTL_BODY] = {};
	memcpy(body, &magic, sizeof magic);
	// A null peer means the request is queued, and a null unit is allowed because this code goes
	// on the device's record. A null device comes back as ENOENT.
	return if_pfe_ls_mfr_send_ioctl(d, nullptr, IOCTL_MFR_HELLO_MAGIC_NUM, body, nullptr);
}

int
if_pfe_ls_mfr_change_magic_num(uint32_t magic)
{
	for (uint32_t fpc = 0; fpc < vlx_router_max_fpc_slots; fpc++) {
		for (uint32_t pic = 0; pic < LS_PICS_PER_FPC; pic++) {
			bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(fpc, pic);
			if (cb == nullptr) {
				kern_log(LOG_ERR, "%s: Null bundle control block. fpc=%u pic=%u\n",
				    "if_pfe_ls_mfr_change_magic_num", unsigned(fpc), unsigned(pic));
				return 0;
			}
			// A PIC with bundles: its ls-/lsq- device, else (MFR bundle
			// devices alone) the owner of a bundle of its tree. The
			// extended module's block, when it holds bundles, is the PIC's.
			const lsx_bdl_cb *x = if_pfe_lsx_get_bdl_cb_from_pic(fpc, pic);
			// An extended block without a bundle does not count; the walk then falls back to the
			// plain control block for both the tree and the device.
			const bool lsx = x != nullptr && x->root != nullptr;
			const ls_bn *n = lsx ? x->root : cb->cb_root;
			ifd *const owner = lsx ? x->dev : cb->cb_ifd;
			ifd *d = n == nullptr ? nullptr : owner != nullptr ? owner :
			    n->bn_ifd != nullptr ? n->bn_ifd :
			    n->bn_ifl != nullptr ? n->bn_ifl->ifl_ifd : nullptr;
			if (d == nullptr)
				continue;
			// Requests already queued for earlier PICs stay queued when a later one fails, so
			// after an error some PICs get the new number and others do not.
			if (int e = if_pfe_ls_mfr_set_magic_num(d, magic))
				return e;
		}
	}
	return 0;
}

} // namespace kernel
