// The up and down state of bundle units (ls_bundle_state.h).

#include "netwan/ls/ls_bundle_state.h"

#include "net/ml/if_mlops.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_sendmsg.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t IFL_DOWN = 0x1;
constexpr uint8_t ENC_MLPPP = 28, ENC_MLFR = 29;
constexpr uint32_t CHANGE_STATE = 0x10, CHANGE_FLAGS = 0x1;

bool
member_up(uint32_t link)
{
	ml_member m;
	return ml_member_view(link, &m) && m.mm_kind != ML_MEMBER_OTHER && m.mm_up;
}

int
bundle_msg_failed(const ifl *l, int e)
{
	kern_log(LOG_CRIT, "%s.%d: bundle[%d] change message failed\n",
	    l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "", int(l->ifl_unit),
	    int(ls_bundle_bid(l)));
	return e;
}

} // namespace

bool
ls_dialer_bundle(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr && strncmp(l->ifl_ifd->ifd_name, "dl", 2) == 0;
}

uint32_t
ls_bundle_start_down(ifl *l)
{
	// MFR bundle devices keep their down state on the device.
	const ifd *d = l->ifl_ifd;
	if (ml_replicated() || d == nullptr || (l->ifl_encaps != ENC_MLPPP &&
	    l->ifl_encaps != ENC_MLFR) ||
	    if_pfe_ls_is_mfr_ifd(d->ifd_name, int(strlen(d->ifd_name))))
		return 0;
	uint32_t change = CHANGE_STATE;
	if (!ls_dialer_bundle(l) && (l->ifl_flags & IFL_DOWN) == 0) {
		l->ifl_flags |= IFL_DOWN;
		change |= CHANGE_FLAGS;
	}
	if (ml_bundle *b = ls_bundle_area(l))
		b->mb_up = 0;
	ifl_change(l, change);
	return change;
}

int
ls_bundle_min_links_change(ifl *l, uint8_t old_min, uint32_t *change)
{
	*change = 0;
	ml_bundle *b = ls_bundle_area(l);
	if (b == nullptr || b->mb_opts.mo_min_links == old_min)
		return 0;
	const bool enough = ml_min_links_up(b, member_up);
	if (b->mb_up && !enough) {
		if_pfe_ml_send_link_op_msg(l, ML_LINK_DOWN);
		if (int e = if_pfe_ml_sendmsg_bundle(l, ML_BUNDLE_DOWN))
			return bundle_msg_failed(l, e);
		b->mb_up = 0;
		*change = CHANGE_STATE;
		if (!ls_dialer_bundle(l)) {
			l->ifl_flags |= IFL_DOWN;
			*change |= CHANGE_FLAGS;
		}
	} else if (!b->mb_up && enough) {
		if (int e = if_pfe_ml_sendmsg_bundle(l, ML_BUNDLE_UP))
			return bundle_msg_failed(l, e);
		l->ifl_flags &= ~IFL_DOWN;
		b->mb_up = 1;
		if_pfe_ml_send_link_op_msg(l, ML_LINK_UP);
		*change = CHANGE_STATE | CHANGE_FLAGS;
	}
	return 0;
}

} // namespace kernel
