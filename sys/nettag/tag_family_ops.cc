// The family operations that no procedure table holds: the socket
// layer's control and send, and the slots a medium's MPLS table fills in
// itself (Ethernet, the point-to-point media). Those never reached stop
// the system with their own names.

#include "nettag/tag_var.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

int
tag_control()
{
	return 0;
}

void
tag_iffadd(ifl *)
{
}

void
tag_iffdelete(ifl *)
{
}

int
tag_ctl_output(mbuf *m)
{
	m_freem(m);
	return 0;
}

int
tag_ifarequest(iff *, int op, const ifa_req *rq, ifa **)
{
	// The MPLS family holds no addresses: a request naming one fails.
	if (rq != nullptr) {
		if (rq->word != 0)
			return EINVAL;
		for (int i = 1; i < 5; i++)
			if (rq->a[i].len != 0 && rq->a[i].addr != nullptr)
				return EINVAL;
	}
	if (op == 4 || op == 5)
		return ENOENT;
	return EOPNOTSUPP;
}

int
tag_nhresolve(rtb *, rnh *, uint16_t, const uint8_t *, rnh **, const void *)
{
	panic("tag_nhresolve");
}

int
tag_rtrequest(rtb *, int, uint16_t, const uint8_t *, uint8_t, uint32_t, uint8_t, uint8_t,
    const uint8_t *, rt **)
{
	panic("tag_rtrequest");
}

int
tag_moutput(iff *, mbuf *, rnh *)
{
	panic("tag_moutput");
}

int
tag_getrewrite(rnh *, int, void *)
{
	panic("tag_getrewrite");
}

int
tag_mfilter(iff *, int, uint16_t, const uint8_t *)
{
	panic("tag_mfilter");
}

} // namespace kernel
