// PIM encapsulation units: the software device "pime" and the output of
// finished Register messages. The Register header and its checksum are
// fixed by the unit's address (the checksum covers the header alone), so
// each packet only takes its TOS.

#include "net/if_pime.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

ifd *pime_dev;

namespace {

int pime_pmtu_discovery = 1;

int
parse(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl, tunnel_encap *out)
{
	return pim_encap_parse(ll, held, on_pic, defttl, out);
}

} // namespace

const tun_kind pime_kind = {"pime", 103, IFT_LINK_PIME, IFT_ENCAPS_PIME, PIME_MTU_MIN,
    &pime_pmtu_discovery, nullptr, nullptr, parse};

namespace {

void
finish(tun_unit *, mbuf *, uint8_t *ip, void *arg)
{
	ip[1] = *static_cast<const uint8_t *>(arg);
}

} // namespace

int
pime_ifoutput(ifl *l, mbuf *m, uint8_t tos)
{
	return tun_ifoutput(&pime_kind, l, m, finish, &tos);
}

int
pime_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return tun_iflconfig(&pime_kind, d, l, op, rq, out);
}

int
pime_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra)
{
	const auto *r = static_cast<const iff_req *>(rq);
	const uint8_t af = f != nullptr ? f->iff_af : r != nullptr ? r->af : 0;
	if (af != AF_INET_RT) {
		if (out != nullptr)
			*out = nullptr;
		return EPROTONOSUPPORT;
	}
	return tun_iffconfig(l, f, op, rq, out, extra, false);
}

namespace {

ifd pime_software;

void
pime_initialize(void *)
{
	if ((pime_dev = tun_soft_attach(&pime_software, "pime", 0, pime_iflconfig,
	    pime_iffconfig)) == nullptr)
		panic("pime_initialize can't attach");
}

} // namespace

int
if_pime_modevent(module_t, int event, void *)
{
	return tun_modevent("if_pime", event, pime_initialize);
}

namespace {

moduledata_t if_pime_mod = {"if_pime", if_pime_modevent, nullptr};

} // namespace

DECLARE_MODULE(if_pime, if_pime_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);

} // namespace kernel
