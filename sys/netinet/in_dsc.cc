// IPv4 on the discard interface: the subnets of its addresses become
// discard routes, and gateways through it share the family's one
// discard next hop.

#include "netinet/in_loop.h"

#include "net/rnh/rnh.h"
#include "netinet/in_rtable.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs in_dsc_procs = {nullptr, in_dsc_nhrequest, nullptr, nullptr,
    in_dsc_ifarequest, in_dsc_nhfree, nullptr, nullptr, nullptr, nullptr};

constexpr uint32_t IN_DSC_MTU = 0xffffffff;

int
in_dsc_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in_loop_ifa_request(f, op, rq, out, true);
}

int
in_dsc_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	*out = nullptr;
	if (type != RNH_UNICAST)
		return EPFNOSUPPORT;
	if (iff_nh_op_bad(op))
		return EINVAL;
	auto *in = reinterpret_cast<in_iff *>(f);
	if (in->ii_nh == nullptr) {
		bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
		rnh *nh = rnh_alloc2(sizeof(rnh), index, priv);
		if (nh == nullptr)
			return ENOMEM;
		nh->rnh_output = ifoutput_discard;
		nh->rnh_type = RNH_DISCARD;
		nh->rnh_flags = RNHF_REFCOUNTED;
		nh->rnh_iff = f;
		rnh_attach(nh);
		in->ii_nh = nh;
	}
	rnh_ref(in->ii_nh);
	*out = in->ii_nh;
	return 0;
}

void
in_dsc_nhfree(rnh *nh)
{
	if (auto *in = reinterpret_cast<in_iff *>(nh->rnh_iff); in != nullptr && in->ii_nh == nh)
		in->ii_nh = nullptr;
	rnh_free(nh);
}

int
in_dsc_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	switch (op) {
	case 1:
		return in_iff_config_add(l, &in_dsc_procs, rq, IN_DSC_MTU, filter, out);
	case 2:
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		if (out != nullptr)
			*out = f;
		in_iff_config_change(f, rq, f->iff_mtu, filter);
		return 0;
	case 3: {
		if (f == nullptr)
			return ENOENT;
		auto *in = reinterpret_cast<in_iff *>(f);
		if (rnh *nh = in->ii_nh) {
			in->ii_nh = nullptr;
			nh->rnh_iff = nullptr;
			rnh_detach(nh);
		}
		iff_detach(f);
		free(f, M_IFFAMILY);
		return 0;
	}
	}
	return EOPNOTSUPP;
}

namespace {

// The discard device takes IPv4 only.
int
in_dsc_binding(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (rq != nullptr && rq->af != AF_INET_RT)
		return EPROTONOSUPPORT;
	return in_dsc_iffconfig(l, f, op, rq, out, filter);
}

void
in_dsc_register(void *)
{
	iff_binding_register_boot(IFF_LINK_DISCARD, AF_INET_RT, in_dsc_binding, "in_dsc");
}

} // namespace

SYSINIT(in_dsc_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_dsc_register, nullptr);

} // namespace kernel
