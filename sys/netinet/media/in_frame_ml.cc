// The family of multilink frame-relay member links (family 44), on the
// member-link core (in_ml_member.h).

#include "netinet/media/in_frame.h"

#include "net/if_wan_media.h"
#include "netinet/media/in_ml_member.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// The requested MTU when the device carries it behind the unit's header
// (7 otherwise), else the device MTU less the header.
int
member_mtu(const ifl *l, const iff_config_req *rq, uint32_t overhead, uint32_t *mtu)
{
	const uint32_t dev = wan_ifd_mtu(l->ifl_ifd);
	if (rq->mtu != 0 && dev < rq->mtu + overhead)
		return E2BIG;
	*mtu = rq->mtu != 0 ? rq->mtu : (dev > overhead ? dev - overhead : 0);
	return 0;
}

const in_ml_member_kind fr_member = {&ml_fr_procs, AF_ML_FR, true, member_mtu, nullptr};

} // namespace

void (*ml_fr_member_hook)(ifl *l, const uint8_t *lladdr, int op);

int
ml_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	const uint32_t over =
	    l != nullptr ? inframe_overhead(l, wan_unit_field(l, &wan_unit::wu_addr)) : 0;
	if (op == 3 && f != nullptr && ml_fr_member_hook != nullptr)
		ml_fr_member_hook(l, nullptr, 3);
	const int e = in_ml_member_iffconfig(fr_member, l, f, op, rq, out, filter, over,
	    sizeof(in_iff));
	if (op == 1 && e == 0 && ml_fr_member_hook != nullptr)
		ml_fr_member_hook(l, static_cast<const uint8_t *>(rq->lladdr), 1);
	return e;
}

} // namespace kernel
