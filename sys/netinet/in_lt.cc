// IPv4 on logical-tunnel units: the Ethernet binding with a rewrite that
// starts with the unit's tunnel prefix (length byte, then the prefix
// length, which is where the destination MAC starts), and the
// frame-relay framing's table. The rewrite area is ARP's.

#include "netinet/in_lt.h"

#include "netinet/arp/arp_var.h"
#include "netinet/in_arp.h"
#include "netinet/in_ether.h"
#include "netinet/in_loop.h"
#include "netinet/media/in_media.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const in_lt_module_ops *in_lt_module;

const in_link_procs in_lt_ether_linkprocs = {
    {arp_nhresolve, arp_nhrequest, arp_rtrequest, in_ether_moutput, arp_ifarequest, arp_nhfree,
	in_ether_getrewrite, arp_mfilter, lt_iff_ifchange, nullptr},
    in_ether_output, in_ether_arpoutput, in_lt_ether_setrewrite, in_lt_ether_setlocal,
    in_ether_arpoffset, in_ether_driver_nh, in_lt_ether_getenaddr, IN_ETHER_LINKHDR_BOUND,
};

// The frame-relay binding's members, but for the rewrite (both ends' lt
// headers) and the change (the lt module's). The lt family record holds
// the binding's.
const iff_procs in_lt_fr_procs = {in_media_labelled_resolve, inframe_nhrequest, inframe_rtrequest,
    inframe_moutput, inframe_ifarequest, inframe_nhfree, lt_iff_fr_getrewrite, nullptr,
    lt_iff_ifchange, nullptr};

namespace {

constexpr int ETHER_ADDR_LEN = 6;
constexpr uint8_t zero_mac[ETHER_ADDR_LEN] = {};

ifl *
unit_of(const iff *f)
{
	return f != nullptr ? f->iff_ifl : nullptr;
}

// The prefix is computed into room for the longest one a rewrite can name;
// a length outside it is none the rewrite can take (-1).
using prefix_buf = uint8_t[IN_LT_PREFIX_MAX];
static_assert(IN_ETHER_LINKHDR_BOUND <= IN_LT_PREFIX_MAX);

int
prefix(ifl *l, prefix_buf &buf)
{
	if (in_lt_module == nullptr || in_lt_module->lt_ifl_l2hdr_compute == nullptr)
		return 0;
	int n = in_lt_module->lt_ifl_l2hdr_compute(l, nullptr, 0, buf);
	return n >= 0 && n <= IN_LT_PREFIX_MAX ? n : -1;
}

} // namespace

int
lt_iff_ifchange(iff *f, uint32_t mask, uint32_t mask2)
{
	if (in_lt_module == nullptr || in_lt_module->ifchange == nullptr)
		return 0;
	return in_lt_module->ifchange(f, mask, mask2);
}

int
lt_iff_fr_getrewrite(rnh *nh, int kind, void *out)
{
	if (in_lt_module == nullptr || in_lt_module->fr_getrewrite == nullptr) {
		if (out != nullptr)
			*static_cast<void **>(out) = nullptr;
		return 0;
	}
	return in_lt_module->fr_getrewrite(nh, kind, out);
}

const uint8_t *
in_lt_ether_getenaddr(iff *f)
{
	const uint8_t *a = in_lt_module != nullptr && in_lt_module->enaddr != nullptr ?
	    in_lt_module->enaddr(unit_of(f)) : nullptr;
	return a != nullptr ? a : zero_mac;
}

int
in_lt_ether_setrewrite(iff *f, rnh *nh, const uint8_t *lladdr, ifd *)
{
	uint8_t *rw = arp_rewrite_of(nh);
	if (rw[0] == 0) {
		// Composed aside and copied once whole: a header that does not
		// fit leaves the rewrite as it was.
		constexpr int bound = int(IN_ETHER_LINKHDR_BOUND);
		prefix_buf hdr;
		ifl *l = unit_of(f);
		int n = prefix(l, hdr);
		if (n < 0 || n + 14 > bound)
			return 0;	// no room for the header: left unresolved
		int e;
		if (in_lt_module != nullptr && in_lt_module->lt_ether_hdr_build != nullptr) {
			e = in_lt_module->lt_ether_hdr_build(hdr + n, bound - n, l, lladdr);
		} else {
			__builtin_memcpy(hdr + n, lladdr, ETHER_ADDR_LEN);
			__builtin_memcpy(hdr + n + ETHER_ADDR_LEN, in_lt_ether_getenaddr(f),
			    ETHER_ADDR_LEN);
			e = 14;
		}
		if (e < 14 || e > bound - n)
			return 0;
		hdr[n + e - 2] = 0x08;
		hdr[n + e - 1] = 0x00;
		__builtin_memcpy(rw + 2, hdr, size_t(n + e));
		rw[0] = uint8_t(n + e);
		rw[1] = uint8_t(n);
		return 1;
	}
	uint8_t *dst = rw + 2 + rw[1];
	if (__builtin_memcmp(dst, lladdr, ETHER_ADDR_LEN) == 0)
		return 0;
	const uint8_t *o = dst, *n = lladdr;
	if (auto *sin = static_cast<const uint8_t *>(nh->rnh_addr))
		kern_log(LOG_INFO,
		    "KERN_ARP_ADDR_CHANGE: arp info overwritten for %u.%u.%u.%u from "
		    "%x:%x:%x:%x:%x:%x to %x:%x:%x:%x:%x:%x\n",
		    sin[4], sin[5], sin[6], sin[7], o[0], o[1], o[2], o[3], o[4], o[5], n[0], n[1],
		    n[2], n[3], n[4], n[5]);
	else
		kern_log(LOG_INFO,
		    "KERN_ARP_ADDR_CHANGE: arp info overwritten from "
		    "%x:%x:%x:%x:%x:%x to %x:%x:%x:%x:%x:%x\n",
		    o[0], o[1], o[2], o[3], o[4], o[5], n[0], n[1], n[2], n[3], n[4], n[5]);
	__builtin_memcpy(dst, lladdr, ETHER_ADDR_LEN);
	return 1;
}

void
in_lt_ether_setlocal(rnh *nh, const uint8_t *lladdr)
{
	uint8_t *rw = arp_rewrite_of(nh);
	if (rw[0] == 0)
		return;
	iff *f = nh->rnh_iff;
	// Computed aside: a prefix grown past the rewrite must not land in it.
	prefix_buf hdr;
	int n = prefix(unit_of(f), hdr);
	if (n != rw[1])
		return;	// the prefix changed its length: the next resolution rewrites it
	__builtin_memcpy(rw + 2, hdr, size_t(n));
	__builtin_memcpy(rw + 2 + n + ETHER_ADDR_LEN, lladdr, ETHER_ADDR_LEN);
}

} // namespace kernel
