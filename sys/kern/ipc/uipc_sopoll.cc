// Readiness of a socket for poll and select. The router's sockets are
// not ready while their replication handshake is in progress or their
// replication is blocked.

#include "sys/poll.h"
#include "sys/protosw.h"
#include "sys/selinfo.h"
#include "sys/socketvar.h"

namespace kernel {

// Tests a socket for the requested events with both buffer locks held, send before receive, and
// records the thread on the matching buffers only when nothing is ready. Holding the locks over
// both steps keeps a wakeup from falling between the test and selrecord.
int
sopoll(socket *so, int events, ucred *, thread *td)
{
	int revents = 0;
	SOCKBUF_LOCK(&so->so_snd);
	SOCKBUF_LOCK(&so->so_rcv);
	bool held = so->so_kvr != nullptr && is_kvr_initinprogress(so);
	bool readable = so->so_rcv.sb_cc >= u_int(so->so_rcv.sb_lowat) ||
	    (so->so_rcv.sb_state & SBS_CANTRCVMORE) || !so->so_comp.empty() || so->so_error;
	if ((events & (POLLIN | POLLRDNORM)) && readable && !held)
		revents |= events & (POLLIN | POLLRDNORM);
	// Unlike the test above, this one ignores both end of input and the replication handshake.
	if ((events & POLLINIGNEOF) && (so->so_rcv.sb_cc >= u_int(so->so_rcv.sb_lowat) ||
	    !so->so_comp.empty() || so->so_error))
		revents |= POLLINIGNEOF;
	if (events & (POLLOUT | POLLWRNORM)) {
		bool primary = so->so_kvr != nullptr && (so->so_kvr->kvr_flags & KVR_PRIMARY);
		long space = sbspace(&so->so_snd);
		if (primary) {
			// A primary may not fill the space it must keep back: 8000 free with 3000 reserved
			// counts as 5000, and a larger reserve than space counts as 0.
			long reserve = so_kvr_reserve(so);
			space = reserve > space ? 0 : space - reserve;
		}
		bool ready = (space > 0 && space >= so->so_snd.sb_lowat &&
		    ((so->so_state & SS_ISCONNECTED) ||
			!(so->so_proto->pr_flags & PR_CONNREQUIRED))) ||
		    (so->so_snd.sb_state & SBS_CANTSENDMORE) || so->so_error;
		// Comes last so that it overrides even a shutdown or a pending error.
		if (primary && (held || so_kvr_blocked(so)))
			ready = false;
		if (ready)
			revents |= events & (POLLOUT | POLLWRNORM);
	}
	if ((events & (POLLPRI | POLLRDBAND)) &&
	    (so->so_oobmark || (so->so_rcv.sb_state & SBS_RCVATMARK)))
		revents |= events & (POLLPRI | POLLRDBAND);
	if (revents == 0) {
		if (events & (POLLIN | POLLINIGNEOF | POLLPRI | POLLRDNORM | POLLRDBAND)) {
			selrecord(td, &so->so_rcv.sb_sel);
			so->so_rcv.sb_flags |= SB_SEL;
		}
		if (events & (POLLOUT | POLLWRNORM)) {
			selrecord(td, &so->so_snd.sb_sel);
			so->so_snd.sb_flags |= SB_SEL;
		}
	}
	SOCKBUF_UNLOCK(&so->so_rcv);
	SOCKBUF_UNLOCK(&so->so_snd);
	return revents;
}

} // namespace kernel
