// The address request of a route table's local family: its addresses are
// the table's local next hops, made and released here one use at a time.

#include "netinet/in_var.h"

#include "netinet/in_pending.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const char *
devname(const iff *f)
{
	const ifl *l = f->iff_ifl;
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "";
}

} // namespace

int
in_ifalrequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr)
		return EINVAL;
	auto len = [&](int i) { return ifa_req_slot(rq, i).len; };
	uint16_t llen = len(0), dlen = len(1), blen = len(2);
	const uint8_t *local = rq->a[0].addr, *dst = rq->a[1].addr, *bcast = rq->a[2].addr;
	if (len(3) != 0)
		return EINVAL;
	kern_log(LOG_DEBUG, "%s: %s op %d local %p/%d\n", "in_ifalrequest", devname(f), op,
	    static_cast<const void *>(local), llen);
	switch (op) {
	case 1: {
		if (in_ifaget(f, dst, dlen, local, llen) != nullptr)
			return EEXIST;
		if (int e = in_chkaddrs(IN_CLASS_LOCAL, f->iff_addrs, rq->word, dlen, dst, llen, local,
		    blen, bcast, nullptr, nullptr)) {
			kern_log(LOG_INFO, "%s: in_chkaddrs() local %p/%d: error %d", "in_ifalrequest",
			    static_cast<const void *>(local), llen, e);
			return e;
		}
		if (llen != 0) {
			rnh *nh = nullptr;
			return in_nhlocal(rq->req, local, f, &nh);
		}
		return 0;
	}
	case 3: {
		ifa *a = in_ifaget(f, dst, dlen, local, llen);
		if (a == nullptr)
			return ENOENT;
		(void)in_nhfree(a->ifa_local_nh, f);
		return 0;
	}
	}
	return in_ifa_get_op(f, op, {dlen, dst}, {llen, local}, out);
}

} // namespace kernel
