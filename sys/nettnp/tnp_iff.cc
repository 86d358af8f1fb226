// The TNP family of a logical interface: its configuration (MTU and flag
// checks), its one TNP address, and the local entries and timers that
// the address brings.

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/socket.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_TNPIFF, "tnpiff", "TNP interface family state");

// Operations of the family and address requests.
enum : int { TNP_OP_ADD = 1, TNP_OP_CHANGE = 2, TNP_OP_DELETE = 3, TNP_OP_FIND = 4,
	TNP_OP_GET = 5 };

// Set by the platform code on a replicating backup or on the master of a
// line-card chassis, where the family may carry flag 0x4.
int tnp_iff_allow_flag4;

iff *
tnp_iff_of(ifl *ifp)
{
	return ifp != nullptr ? iff_find(ifp, AF_TNP) : nullptr;
}

uint16_t
tnp_iff_mtu(iff *f)
{
	return f != nullptr && f->iff_ext != nullptr ? static_cast<tnp_iff_ext *>(f->iff_ext)->mtu
						     : 0;
}

namespace {

uint32_t
device_mtu(ifl *ifp)
{
	(void)ifp;
	return 1500 + 14;	// an Ethernet frame without its trailer
}

int
check_config(ifl *ifp, uint32_t mtu, uint64_t flags, uint32_t flags2)
{
	uint32_t mask = tnp_iff_allow_flag4 ? 0xD60006C0u : 0xD60006C4u;
	if ((mtu >= 1 && mtu <= 63) || ifp == nullptr || ifp->ifl_index == 0 ||
	    (uint32_t(flags) & mask) != 0 || (flags2 & ~0xfeu) != 0)
		return EINVAL;
	return 0;
}

uint16_t
family_mtu(ifl *ifp, uint32_t mtu)
{
	uint32_t dev = device_mtu(ifp) - 14;
	return uint16_t(mtu != 0 && mtu < dev ? mtu : dev);
}

void
timers_start(ifl *ifp, tnp_iff_ext *x)
{
	x->timers_running = 1;
	(void)callout_reset(&x->hello_timer, 1, tnp_hello_timeout, ifp);
	(void)callout_reset(&x->expire_timer, 1, tnp_expire_timeout, ifp);
}

void
timers_stop(tnp_iff_ext *x)
{
	x->timers_running = 0;
	callout_stop(&x->hello_timer);
	callout_stop(&x->expire_timer);
}

const char *
devname(iff *f)
{
	ifl *ifp = f->iff_ifl;
	return ifp != nullptr && ifp->ifl_ifd != nullptr ? ifp->ifl_ifd->ifd_name : "";
}

// An address request of the interface layer: the local address as a
// prefix of its length in bits.
int
tnp_ifa_proc(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr)
		return EINVAL;
	int bits = rq->a[0].addr != nullptr ? rq->a[0].len : 0;
	if (bits > 32)
		return EINVAL;
	uint8_t b[4] = {};
	if (rq->a[0].addr != nullptr)
		memcpy(b, rq->a[0].addr, size_t(bits + 7) / 8);
	int error = tnp_ifarequest(f, op, be32_get(b), bits, rq->flags);
	if (error == 1)
		return EEXIST;	// the family holds its one address already
	if (error == 0 && out != nullptr && op != TNP_OP_DELETE)
		*out = f->iff_addrs;
	return error;
}

} // namespace

const iff_procs tnp_procs = {nullptr, nullptr, nullptr, nullptr, tnp_ifa_proc};

int
tnp_ifchange(iff *f, uint32_t chg)
{
	if (f == nullptr || f->iff_ext == nullptr || !(chg & (0x4 | 0x8)))
		return 0;
	auto *x = static_cast<tnp_iff_ext *>(f->iff_ext);
	ifl *ifp = f->iff_ifl;
	if (x->mtu <= device_mtu(ifp) - 14 && !(chg & 0x8))
		return 0;
	return tnp_ether_iffconfig(ifp, f, TNP_OP_CHANGE, x->mtu, x->flags, x->flags2,
	    f->iff_rtbindex, nullptr);
}

int
tnp_ether_iffconfig(ifl *ifp, iff *f, int op, uint32_t mtu, uint64_t flags, uint32_t flags2,
    uint16_t rtbindex, iff **out)
{
	switch (op) {
	case TNP_OP_ADD: {
		if (int e = check_config(ifp, mtu, flags, flags2))
			return e;
		if (tnp_iff_of(ifp) != nullptr)
			return EEXIST;
		auto *nf = static_cast<iff *>(malloc(sizeof(iff), M_TNPIFF, M_NOWAIT | M_ZERO));
		auto *x = static_cast<tnp_iff_ext *>(
		    malloc(sizeof(tnp_iff_ext), M_TNPIFF, M_NOWAIT | M_ZERO));
		if (nf == nullptr || x == nullptr) {
			if (nf != nullptr)
				free(nf, M_TNPIFF);
			if (x != nullptr)
				free(x, M_TNPIFF);
			return ENOMEM;
		}
		nf->iff_af = AF_TNP;
		nf->iff_proc = &tnp_procs;
		nf->iff_flags = flags;
		nf->iff_rtbindex = rtbindex;
		nf->iff_ext = x;
		x->mtu = family_mtu(ifp, mtu);
		x->flags = uint32_t(flags);
		x->flags2 = flags2;
		callout_init(&x->hello_timer, 0);
		callout_init(&x->expire_timer, 0);
		nf->iff_mtu = x->mtu;
		// Attached, the family is found by its unit's index and has its
		// record in the ifstate queue like every other family.
		if (int e = iff_attach(ifp, nf)) {
			free(x, M_TNPIFF);
			free(nf, M_TNPIFF);
			return e;
		}
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case TNP_OP_CHANGE: {
		if (f == nullptr)
			return EINVAL;
		if (int e = check_config(ifp, mtu, flags, flags2))
			return e;
		// The new MTU reaches the family, the local entries and the
		// hellos, so that a board is never told a size it cannot get.
		uint16_t nmtu = family_mtu(ifp, mtu);
		auto *x = static_cast<tnp_iff_ext *>(f->iff_ext);
		if (x != nullptr && nmtu != x->mtu) {
			x->mtu = nmtu;
			f->iff_mtu = nmtu;
			for (tnp_neighbor &nb : tnp_neighbor_table)
				if (nb.address != 0 && nb.local && nb.interface == ifp)
					nb.mtu = nmtu;
			tnp_neighbor_ifrequest(ifp, f, TNP_OP_CHANGE);
		}
		return 0;
	}
	case TNP_OP_DELETE: {
		if (f == nullptr)
			return EINVAL;
		if (f->iff_addrs != nullptr)
			(void)tnp_ifarequest(f, TNP_OP_DELETE, be32_get(f->iff_addrs->ifa_addr), 32, 0);
		auto *x = static_cast<tnp_iff_ext *>(f->iff_ext);
		if (x != nullptr) {
			timers_stop(x);
			callout_drain(&x->hello_timer);
			callout_drain(&x->expire_timer);
			free(x, M_TNPIFF);
		}
		iff_detach(f);
		free(f, M_TNPIFF);
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
tnp_ifarequest(iff *f, int op, uint32_t addr, int addrbits, uint16_t ifa_flags)
{
	if (f == nullptr)
		return EINVAL;
	ifl *ifp = f->iff_ifl;
	int unit = ifp != nullptr ? int(ifp->ifl_unit) : 0;
	switch (op) {
	case TNP_OP_ADD: {
		if (addrbits != 32 || addr == 0) {
			kern_log(LOG_ERR, "tnp_ifareq: add failed for %s.%d: llen = %d\n", devname(f),
			    unit, addrbits);
			return EINVAL;
		}
		if (f->iff_rtbindex > 1) {
			kern_log(LOG_ERR, "tnp_ifareq: add failed for %s.%d: invalid rtb = %d\n",
			    devname(f), unit, int(f->iff_rtbindex));
			return EINVAL;
		}
		if (tnp_local_addr != 0 && addr != tnp_local_addr)
			return EINVAL;
		if (f->iff_addrs != nullptr)
			return 1;
		auto *a = static_cast<ifa *>(malloc(sizeof(ifa), M_TNPIFF, M_NOWAIT | M_ZERO));
		if (a == nullptr)
			return ENOMEM;
		a->ifa_iff = f;
		a->ifa_flags = ifa_flags & 0x503;
		a->ifa_plen = 32;
		be32_put(a->ifa_addr, addr);
		f->iff_addrs = a;
		if (tnp_local_addr == 0)
			tnp_local_addr = addr;
		tnp_neighbor_ifrequest(ifp, f, TNP_OP_ADD);
		return 0;
	}
	case TNP_OP_CHANGE:
		tnp_neighbor_ifrequest(ifp, f, TNP_OP_CHANGE);
		return 0;
	case TNP_OP_DELETE: {
		ifa *a = f->iff_addrs;
		if (addrbits != 32) {
			kern_log(LOG_ERR, "tnp_ifareq: delete failed for %s.%d: llen = 0x%x\n",
			    devname(f), unit, addrbits);
			return ENOENT;
		}
		if (a == nullptr || be32_get(a->ifa_addr) != addr) {
			kern_log(LOG_ERR, "tnp_ifareq: delete failed for %s.%d: addr = %d\n",
			    devname(f), unit, int(addr));
			return ENOENT;
		}
		tnp_neighbor_ifrequest(ifp, f, TNP_OP_DELETE);
		f->iff_addrs = nullptr;
		free(a, M_TNPIFF);
		return 0;
	}
	case TNP_OP_FIND:
		return f->iff_addrs != nullptr && addrbits == 32 &&
			be32_get(f->iff_addrs->ifa_addr) == addr ? 0 : ENOENT;
	case TNP_OP_GET:
		return f->iff_addrs != nullptr && addrbits == 0 ? 0 : ENOENT;
	default:
		return EOPNOTSUPP;
	}
}

void
tnp_neighbor_ifrequest(ifl *ifp, iff *f, int op)
{
	auto *x = static_cast<tnp_iff_ext *>(f->iff_ext);
	switch (op) {
	case TNP_OP_ADD: {
		tnp_hello_rec rec{x->mtu, uint8_t((x->flags & 1) ? 0 : 1), tnp_local_addr};
		const uint8_t *own = tnp_ifl_lladdr(ifp);
		static const uint8_t zero[6] = {};
		(void)tnp_neighbor_add(&rec, 0, own != nullptr ? own : zero, 0, ifp, 1);
		static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		rec.address = TNP_ADDR_BCAST;
		(void)tnp_neighbor_add(&rec, 0, bcast, 0, ifp, 1);
		timers_start(ifp, x);
		return;
	}
	case TNP_OP_DELETE:
		if (!(tnp_chassis_id != 0 && tnp_skip_local_addr_delete))
			timers_stop(x);
		for (tnp_neighbor &nb : tnp_neighbor_table)
			if (nb.address != 0 && nb.interface == ifp)
				tnp_neighbor_delete(&nb);
		return;
	default:
		return;
	}
}

// The family on an Ethernet unit as the routing socket's family request
// asks for it: the interface daemon puts TNP on the internal ports so.
int
tnp_ether_binding(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr)
		return EINVAL;
	auto *x = f != nullptr ? static_cast<tnp_iff_ext *>(f->iff_ext) : nullptr;
	uint32_t flags2 = x != nullptr ? x->flags2 : 0;
	return tnp_ether_iffconfig(l, f, op, rq->mtu, rq->flags, flags2, rq->rtbindex, out);
}

namespace {

void
tnp_ether_register(void *)
{
	if (iff_binding_register(IFF_LINK_ETHER, AF_TNP, tnp_ether_binding) != 0)
		panic("tnp_ether: binding refused");
}

} // namespace

SYSINIT(tnp_ether_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, tnp_ether_register, nullptr);

} // namespace kernel
