// The loopback and discard devices: a device record each, units as the
// routing socket configures them, and families through the bindings of
// their link type. Neither sends anything: a packet handed to either
// device is dropped and counted.

#include "net/if_pseudo.h"

#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/route.h"
#include "net/route_families.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

ifd *lodev;
ifd *dscdev;

namespace {

constexpr uint32_t PSEUDO_IFL_FLAGS = 0x191CACD6, PSEUDO_IFL_FLAGS_REPLICA = 0x197CBCDF;
constexpr uint8_t AF_ANY_LOOP = 51;
constexpr uint16_t IFD_TYPE_LOOP = 3;
constexpr uint16_t IFD_TYPE_DISCARD = 4;
// Fixed indexes below the allocated range, as the other shared pseudo
// devices have: the units' indexes of other devices do not move.
constexpr uint16_t DSC_IFD_INDEX = 5;
constexpr uint16_t LO_IFD_INDEX = 6;

struct pseudo_dev {
	ifd dev;
	uint8_t link;	// the binding link type of its families
};

pseudo_dev lo_dev, dsc_dev;

// The families whose route tables keep their loopback family: IPv4, ISO
// and IPv6.
bool
names_loopback_table(uint8_t af)
{
	return af == AF_INET_RT || af == AF_ISO_RT || af == AF_INET6_RT;
}

uint8_t
link_of(const ifd *d)
{
	return reinterpret_cast<const pseudo_dev *>(d)->link;
}

int
pseudo_output(ifd *d, mbuf *m)
{
	uint32_t drops;
	__builtin_memcpy(&drops, d->ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
	drops++;
	__builtin_memcpy(d->ifd_counters + offsetof(if_traffic, iftr_odrops), &drops, 4);
	m_freem(m);
	return 0;
}

// Nothing of a pseudo device is configurable but its presence.
int
pseudo_ifdconfig(ifd *, int op, const void *)
{
	return op == 2 ? 0 : EOPNOTSUPP;
}

uint32_t
flag_mask()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica ? PSEUDO_IFL_FLAGS_REPLICA
	    : PSEUDO_IFL_FLAGS;
}

void
unit_free(ifl *l)
{
	free(l->ifl_counters, M_IFSTAT);
	free(l, M_IFLOGICAL);
}

// Units of both devices; the discard device has unit 0 only, and each
// loopback unit counts its own traffic.
int
pseudo_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	const bool dsc = d == &dsc_dev.dev;
	if (dsc && msg != nullptr && msg->iflm_unit != 0 && (op == 1 || op == 2))
		return EINVAL;
	switch (op) {
	case 1: {
		if (msg == nullptr)
			return EINVAL;
		if (ifl_find(d, msg->iflm_unit) != nullptr)
			return EEXIST;
		auto *n = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_NOWAIT | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->ifl_unit = msg->iflm_unit;
		n->ifl_flags = msg->iflm_flags & flag_mask();
		n->ifl_lrid = msg->iflm_lr_index;
		if (int e = ifl_attach(d, n, msg->iflm_index.iflx_index)) {
			free(n, M_IFLOGICAL);
			return e;
		}
		if (!dsc) {
			n->ifl_counters = malloc(sizeof(if_traffic), M_IFSTAT, M_NOWAIT | M_ZERO);
			if (n->ifl_counters == nullptr) {
				ifl_detach(n);
				free(n, M_IFLOGICAL);
				return ENOMEM;
			}
		}
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2: {
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		const uint32_t mask = flag_mask();
		const uint32_t want = msg->iflm_flags & mask;
		if ((l->ifl_flags & mask) != want) {
			l->ifl_flags = (l->ifl_flags & ~mask) | want;
			if (if_reports != nullptr && if_reports->ifl != nullptr)
				if_reports->ifl(2, l);
		}
		return 0;
	}
	case 3:
		if (l == nullptr)
			return ENOENT;
		// Families hold routes through the unit: they go first.
		if (l->ifl_families != nullptr)
			return dsc ? EISCONN : EBUSY;
		ifl_detach(l);
		unit_free(l);
		return 0;
	}
	return dsc ? EOPNOTSUPP : 0;
}

// Family 51 on the loopback: a family with no procedures, on unit 0.
const iff_procs any_loop_procs = {};

int
any_loop_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *)
{
	switch (op) {
	case 1: {
		auto *n = static_cast<iff *>(malloc(sizeof(iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->iff_af = AF_ANY_LOOP;
		n->iff_proc = &any_loop_procs;
		n->iff_flags = uint32_t(rq->flags);
		n->iff_mtu = 0xffffffff;
		n->iff_rtbindex = rq->rtbindex;
		if (int e = iff_attach(l, n)) {
			free(n, M_IFFAMILY);
			return e;
		}
		*out = n;
		return 0;
	}
	case 2:
		return 0;
	case 3:
		iff_detach(f);
		free(f, M_IFFAMILY);
		return 0;
	}
	return EOPNOTSUPP;
}

int
pseudo_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	const auto *r = static_cast<const iff_req *>(rq);
	if ((r == nullptr && f == nullptr) || l == nullptr)
		return EINVAL;
	uint8_t af = f != nullptr ? f->iff_af : r->af;
	// The discard unit carries IPv4 only; the loopback IPv4, ISO, IPv6
	// and, on unit 0, family 51.
	const bool lo = l->ifl_ifd == lodev;
	if (lo ? !(names_loopback_table(af) || (af == AF_ANY_LOOP && l->ifl_unit == 0))
	    : af != AF_INET_RT)
		return EPROTONOSUPPORT;
	iff_config_fn fn = iff_binding_find(link_of(l->ifl_ifd), af);
	if (fn == nullptr)
		return EPFNOSUPPORT;
	iff_config_req c = iff_config_req_of(r, f, op);
	if (l->ifl_ifd != lodev || !names_loopback_table(af))
		return fn(l, f, op, &c, out, filter);
	// A loopback family is its table's: local input counts and captures
	// on its unit, and its filters see what the table sends and takes in.
	// A family is added only to a table that exists; one whose table is
	// going can still be deleted, so the table can go.
	rtb *t = rt_table_find(af, f != nullptr ? f->iff_rtbindex : c.rtbindex);
	if (op == 1 && t == nullptr)
		return ENOENT;
	iff *made = nullptr;
	int error = fn(l, f, op, &c, &made, filter);
	if (error == 0 && op == 1 && made != nullptr)
		t->rtb_loopback_iff = made;
	else if (error == 0 && op == 3 && t != nullptr && t->rtb_loopback_iff == f)
		t->rtb_loopback_iff = nullptr;
	if (out != nullptr)
		*out = made;
	return error;
}

void
pseudo_attach(pseudo_dev *p, const char *name, uint16_t index, uint16_t type, uint8_t link,
    ifd **out)
{
	ifd *d = &p->dev;
	strlcpy(d->ifd_name, name, sizeof d->ifd_name);
	d->ifd_index = index;
	d->ifd_type = type;
	d->ifd_fpc = 255;
	d->ifd_media[2] = 255;
	d->ifd_m.output = pseudo_output;
	d->ifd_m.ifdconfig = pseudo_ifdconfig;
	d->ifd_m.iflconfig = pseudo_iflconfig;
	d->ifd_m.iffconfig = pseudo_iffconfig;
	p->link = link;
	if (int e = ifd_attach(d); e != 0) {
		printf("%s: attach failed, error %d\n", name, e);
		return;
	}
	*out = d;
}

void
pseudo_init(void *)
{
	if_pseudo_attach();
}

} // namespace

void
if_pseudo_attach()
{
	pseudo_attach(&lo_dev, "lo0", LO_IFD_INDEX, IFD_TYPE_LOOP, IFF_LINK_LOOP, &lodev);
	pseudo_attach(&dsc_dev, "dsc", DSC_IFD_INDEX, IFD_TYPE_DISCARD, IFF_LINK_DISCARD, &dscdev);
	if (iff_binding_register(IFF_LINK_LOOP, AF_ANY_LOOP, any_loop_iffconfig) != 0)
		panic("loop_attach");
}

SYSINIT(pseudo_init, SI_SUB_PSEUDO, SI_ORDER_ANY, pseudo_init, nullptr);

} // namespace kernel
