// The MPLS family on PPPoE session units (tag_pppoe.h).

#include "nettag/tag_pppoe.h"
#include "nettag/tag_var.h"

#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_pppoe.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const iff_procs tag_pppoe_procs = {.nh_resolve = tag_pppoe_nhresolve,
    .nh_request = tag_pppoenhR, .nh_free = tag_pppoe_nhfree,
    .getrewrite = tag_pppoe_getrewrite, .ifchange = tag_pppoe_ifchange};

namespace {

const uint8_t pppoe_tag_header[2] = {0x02, 0x81};

struct tag_pppoe_iff {
	iff base;
	uint8_t rw[PPPOE_RW_AREA];
};

uint8_t *
rw_of(iff *f)
{
	return reinterpret_cast<tag_pppoe_iff *>(f)->rw;
}

int
check_mtu(ifl *l, const iff_config_req *rq, uint32_t *mtu)
{
	*mtu = rq->mtu;
	return pppoe_check_inet_mtu(l, mtu, pppoe_getrewrite_len(l), uint32_t(rq->flags),
	    uint32_t(rq->flags >> 32), AF_TAG_RT);
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	uint32_t mtu;
	if (int e = check_mtu(l, rq, &mtu)) {
		kern_log(LOG_ERR, "%s: Check MTU failed %u", "tag_pppoe_iffconfig", unsigned(e));
		return e;
	}
	iff *f = nullptr;
	if (int e = tag_wan_family_add(l, &tag_pppoe_procs, rq, mtu, filter, true, true, &f,
	    sizeof(tag_pppoe_iff)))
		return e;
	// Without a session the header stays empty until the session comes.
	(void)pppoe_setrewrite(l, rw_of(f), pppoe_tag_header, sizeof pppoe_tag_header, 0);
	*out = f;
	return 0;
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	uint32_t mtu;
	if (int e = check_mtu(l, rq, &mtu))
		return e;
	return in_wan_config_apply(f, mtu, in_iff_config_flags(rq->flags, f->iff_flags), filter,
	    false);
}

void
remove(ifl *, iff *f)
{
	tag_wan_family_remove(f, true);
}

bool
always(const ifl *)
{
	return true;
}

void
tag_pppoe_register(void *)
{
	if (iff_binding_register(IFF_LINK_PPPOE, AF_TAG_RT, tag_pppoe_iffconfig) != 0)
		panic("tag_pppoe: binding refused");
}

} // namespace

int
tag_pppoe_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	if (!pppoe_unit_known(l))
		return ENODEV;
	static constexpr in_wan_config_ops ops = {add, change, remove, always};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

bool
tag_pppoe_family(const iff *f)
{
	return f != nullptr && f->iff_proc == &tag_pppoe_procs;
}

int
tag_pppoe_getrewrite(rnh *nh, int kind, void *out)
{
	return pppoe_rewrite_query(nh, kind, out, [](rnh *h) -> const uint8_t * {
		iff *f = h->rnh_iff;
		iff *mpls = f->iff_ifl != nullptr ? iff_find(f->iff_ifl, AF_TAG_RT) : nullptr;
		static const uint8_t none[PPPOE_RW_AREA] = {};
		return tag_pppoe_family(mpls) ? rw_of(mpls) : none;
	}, "tag_pppoe_getrewrite");
}

int
tag_pppoe_ifchange(iff *f, uint32_t, uint32_t mask2)
{
	if (!(mask2 & 0x2) || f->iff_ifl == nullptr)
		return 0;
	if (int e = pppoe_setrewrite(f->iff_ifl, rw_of(f), pppoe_tag_header,
	    sizeof pppoe_tag_header, 0)) {
		kern_log(LOG_ERR, "%s: Setrewrite failed err %u", "tag_pppoe_ifchange", unsigned(e));
		return e;
	}
	return 0;
}

int
tag_pppoe_send(ifl *l, mbuf *m, bool ipv4)
{
	ifd *d = l->ifl_ifd;
	iff *mpls = iff_find(l, AF_TAG_RT);
	iff *inet = ipv4 ? iff_find(l, AF_INET_RT) : nullptr;
	const uint8_t *rw = !tag_pppoe_family(mpls) ? nullptr : ipv4 ?
	    (inet != nullptr ? reinterpret_cast<in_sppp_iff *>(inet)->sp_rw : nullptr) : rw_of(mpls);
	uint8_t local[PPPOE_RW_AREA];
	int len = 0;
	const uint8_t *hdr = rw != nullptr && !(mpls->iff_flags & IFFF_HARDDOWN) ?
	    pppoe_send_header(l, rw, local, &len) : nullptr;
	if (hdr == nullptr || len == 0) {
		ifd_count_odrop(d);
		m_freem(m);
		return ENETDOWN;
	}
	if ((m = wan_hdr_prepend(m, hdr, len, 0)) == nullptr) {
		ifd_count_odrop(d);
		return ENOBUFS;
	}
	wan_hdr_set_length(m, pppoe_length_offset(l, len));
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	return wan_device_output(d, m);
}

SYSINIT(tag_pppoe_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, tag_pppoe_register, nullptr);

} // namespace kernel
