// "kern.ttys": one status record for every terminal, for programs that
// list terminals (their queues, modes, owners and water marks).

#include "sys/tty.h"

#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "fs/devfs/devfs.h"

namespace kernel {

namespace {

void
ttystatus(tty *tp, xtty *xt)
{
	bzero(xt, sizeof(*xt));
	xt->xt_size = sizeof(*xt);
	xt->xt_rawcc = tp->t_rawq.c_cc;
	xt->xt_cancc = tp->t_canq.c_cc;
	xt->xt_outcc = tp->t_outq.c_cc;
	xt->xt_line = tp->t_line;
	xt->xt_dev = tp->t_dev != nullptr ? uint32_t(dev2udev(tp->t_dev)) : 0;
	xt->xt_state = int(tp->t_state);
	xt->xt_flags = tp->t_flags;
	xt->xt_timeout = tp->t_timeout;
	xt->xt_pgid = tp->t_pgrp != nullptr ? tp->t_pgrp->pg_id : 0;
	xt->xt_sid = tp->t_session != nullptr ? tp->t_session->s_sid : 0;
	xt->xt_termios = tp->t_termios;
	xt->xt_winsize = tp->t_winsize;
	xt->xt_column = tp->t_column;
	xt->xt_rocount = tp->t_rocount;
	xt->xt_rocol = tp->t_rocol;
	xt->xt_ififosize = tp->t_ififosize;
	xt->xt_ihiwat = tp->t_ihiwat;
	xt->xt_ilowat = tp->t_ilowat;
	xt->xt_ispeedwat = int(tp->t_ispeedwat);
	xt->xt_ohiwat = tp->t_ohiwat;
	xt->xt_olowat = tp->t_olowat;
	xt->xt_ospeedwat = int(tp->t_ospeedwat);
}

} // namespace

// Each terminal is held by a reference while its record is copied out,
// and the next one is referenced before the current one is let go, so
// terminals that come and go meanwhile never leave the walk dangling.
int
sysctl_kern_ttys(sysctl_oid *, void *, int, sysctl_req *req)
{
	tty *tp = tty_list_ref_first();
	while (tp != nullptr) {
		xtty xt;
		ttystatus(tp, &xt);
		int error = SYSCTL_OUT(req, &xt, sizeof(xt));
		if (error != 0) {
			ttyrel(tp);
			return error;
		}
		tty *next = tty_list_ref_next(tp);
		ttyrel(tp);
		tp = next;
	}
	return 0;
}

SYSCTL_PROC(_kern, OID_AUTO, ttys, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0, sysctl_kern_ttys,
    "S,xtty", "All terminals");

} // namespace kernel
