// The life of a PPP unit (if_uppp_ifl.h).

#include "netwan/if_uppp_ifl.h"

#include "net/if_alias.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/if_uppp_ka.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Carries a unit from creation through flag and TLV changes to deletion, keeping its LCP state,
// keepalives and bundle membership in step. The Terminate-Request depends on the old state, so the
// change path sends it before storing new flags and the delete path before leaving the bundle. A
// unit or device with UPPP_IFL_NONEG is opened on add and passed over by delete and by the down
// notice. TLV changes are written to the sppp record first, and uppp_ka_rule then acts on the
// result.
bool
no_negotiation(const ifl *l)
{
	return ((l->ifl_flags | l->ifl_ifd->ifd_ifflags) & UPPP_IFL_NONEG) != 0;
}

} // namespace

void
uppp_ifl_add(ifl *l, sppp *sp, uint32_t add_flags, const uppp_ka_opts *ka)
{
	if (no_negotiation(l)) {
		sp->pp_lcp = UPPP_ST_OPEN;
		return;
	}
	// A state already in the record is kept; only a zero one becomes initial.
	if (sp->pp_lcp == 0)
		sp->pp_lcp = UPPP_ST_INITIAL;
	// A backup engine follows its master's open session unless the
	// request keeps the unit down.
	if (sppp_is_backup() && !(add_flags & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN)))
		l->ifl_flags &= ~UPPP_IFL_HARDDOWN;
	sp->pp_layer1 = 1;
	bool interval_changed, count_changed;
	// The options must be in the record before uppp_ka_rule acts on it.
	uppp_ifl_keepalive_config(l, ka, &interval_changed, &count_changed);
	uppp_ka_rule(l, sp);
}

bool
uppp_ifl_lcp_no_term_req(const ifl *l, const sppp *sp, bool deleting)
{
	// For a unit with a redundant interface, a flag change (deleting false) always stops here with
	// true. A delete gets past only on the active side with the hardware present, and then
	// pp_noterm decides.
	if (ifl_get_redundant_ifl(const_cast<ifl *>(l)) != nullptr &&
	    !(ifl_redundancy_is_active(l) && deleting &&
	    (l->ifl_ifd->ifd_hwstate & IFD_HW_PRESENT)))
		return true;
	return sp->pp_noterm != 0;
}

void
uppp_ifl_delete(ifl *l, sppp *sp)
{
	if (no_negotiation(l))
		return;
	sppp_delifl_from_list(sp);
	if (!uppp_ifl_lcp_no_term_req(l, sp, true))
		(void)uppp_cp_send(l, PPP_LCP, LCP_TERM_REQ, 1, nullptr, 0);
	else if (ppp_debug)
		kern_log(LOG_DEBUG, "%s: Skipped sending LCP_TERM_REQ for %s.%u\n", __func__,
		    l->ifl_ifd->ifd_name, l->ifl_unit);
	if (sp->pp_lflags & PP_BUNDLED)
		(void)uppp_link_op(l, ML_OP_DELETE);
}

void
uppp_ifl_change_callback(ifl *l, uint32_t bits, uint32_t flags, bool device)
{
	const sppp *sp = sppp_of(l->ifl_index);
	if (sp == nullptr || (sp->pp_mode & SPPP_MODE_CISCO) || no_negotiation(l) ||
	    uppp_ifl_lcp_no_term_req(l, sp, false))
		return;
	// Both forms compare the requested flags with the current ones, so this must run before the
	// new flags are stored. A unit or device that is already down sends nothing again.
	const bool going = device ?
	    (bits & flags & UPPP_IFL_DOWN) && !(l->ifl_ifd->ifd_ifflags & UPPP_IFL_DOWN) :
	    (bits & 0x1) && (flags & UPPP_IFL_DOWN) && !(l->ifl_flags & UPPP_IFL_DOWN);
	if (!going)
		return;
	if (ppp_debug)
		kern_log(LOG_DEBUG, "%s: Sending LCP_TERM_REQ for %s.%u\n", __func__,
		    l->ifl_ifd->ifd_name, l->ifl_unit);
	(void)uppp_cp_send(l, PPP_LCP, LCP_TERM_REQ, 1, nullptr, 0);
}

int
uppp_ifl_change_flags(ifl *l, sppp *sp, uint32_t flags, uint32_t *mask)
{
	uppp_ifl_change_callback(l, 0x1, flags, false);
	constexpr uint32_t FOLLOW = UPPP_IFL_ADMINDOWN | UPPP_IFL_DOWN;
	if ((l->ifl_flags & FOLLOW) != (flags & FOLLOW)) {
		l->ifl_flags = (l->ifl_flags & ~FOLLOW) | (flags & FOLLOW);
		*mask |= 0x1;
	}
	if (!sppp_is_backup() || !ifl_redundancy_is_active(l) ||
	    !((l->ifl_flags ^ flags) & UPPP_IFL_HARDDOWN))
		return 0;
	// The two bits are known to differ here, so the toggle makes the unit's hard down equal to the
	// requested one.
	l->ifl_flags ^= UPPP_IFL_HARDDOWN;
	*mask |= 0x1;
	if (flags & UPPP_IFL_HARDDOWN) {
		if (sp->pp_lflags & PP_BUNDLED)
			(void)uppp_link_op(l, ML_OP_DELETE);
		return 0;
	}
	if (!(sp->pp_lflags & PP_BUNDLED))
		(void)uppp_link_op(l, ML_OP_ADD);
	// Read afresh after the add, whose result is dropped: the link state step runs only for a unit
	// that is in a bundle by now.
	if (sp->pp_lflags & PP_BUNDLED)
		(void)uppp_linkstate_op(l, 0);
	return 0;
}

int
uppp_ifl_change(ifl *l, sppp *sp, uint8_t format, const uint8_t *tlvs, uint32_t len,
    uint32_t *mask)
{
	if (l->ifl_encaps == UPPP_ENC_MLPPP)
		return EINVAL;
	if (tlvs == nullptr || len == 0)
		return 0;
	const int e = uppp_change_tlvs(l, sp, nullptr, format, tlvs, len, mask);
	// On an error the keepalive rule is not run again.
	if (e == 0)
		uppp_ka_rule(l, sp);
	return e;
}

int
uppp_ifl_add_handle_tlvs(ifl *l, const if_pfe_ifl_config_req &r)
{
	if (!r.has_tlv)
		return 0;
	sppp *sp = sppp_of(l->ifl_index);
	if (sp == nullptr)
		return EINVAL;
	// What the TLVs changed is reported with the unit's attach.
	uint32_t mask = 0;
	return uppp_ifl_change(l, sp, r.tlv.tb_format, r.tlv.tb_data, r.tlv.tb_len, &mask);
}

} // namespace kernel
