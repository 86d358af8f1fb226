// The loopback and discard devices: a device record each, units as the
// routing socket configures them, and families through the bindings of
// their link type. Neither sends anything: a packet handed to either
// device is dropped and counted.

#include "net/if_pseudo.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

ifd *lodev;
ifd *dscdev;

namespace {

constexpr uint32_t PSEUDO_IFL_FLAGS = 0x191CACD6, PSEUDO_IFL_FLAGS_REPLICA = 0x197CBCDF;
constexpr uint32_t PSEUDO_IFD_FLAGS = 0x26808F0E, PSEUDO_IFD_FLAGS_REPLICA = 0x26838F0F;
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

bool
replica()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

// A device change of either device: its configuration flags within the
// settable bits and its SNMP index; it has no configuration items.
int
pseudo_ifdconfig(ifd *d, int op, const void *rq)
{
	if (op != 2)
		return EOPNOTSUPP;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	if (msg == nullptr)
		return EINVAL;
	if (if_pseudo_msg_has_tlvs != nullptr && if_pseudo_msg_has_tlvs(msg))
		return EINVAL;
	const uint32_t settable = replica() ? PSEUDO_IFD_FLAGS_REPLICA : PSEUDO_IFD_FLAGS;
	uint32_t bits = 0;
	const uint32_t flags = (d->ifd_ifflags & ~settable) | (msg->ifdm_state & settable);
	if (flags != d->ifd_ifflags) {
		d->ifd_ifflags = flags;
		bits |= 0x2;
	}
	const uint32_t snmp = msg->ifdm_snmp_index.iflx_index;
	if (snmp != 0 && snmp != d->ifd_snmp) {
		d->ifd_snmp = snmp;
		bits |= 0x2000;
	}
	if (bits != 0)
		ifd_change(d, bits);
	return 0;
}

uint32_t
flag_mask()
{
	return replica() ? PSEUDO_IFL_FLAGS_REPLICA : PSEUDO_IFL_FLAGS;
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
	if (dsc && msg != nullptr && msg->iflm_unit != 0)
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
		n->ifl_snmp = msg->iflm_snmp_index.iflx_index;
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
		bool changed = false;
		if ((l->ifl_flags & mask) != want) {
			l->ifl_flags = (l->ifl_flags & ~mask) | want;
			changed = true;
		}
		const uint32_t snmp = msg->iflm_snmp_index.iflx_index;
		if (snmp != 0 && snmp != l->ifl_snmp) {
			l->ifl_snmp = snmp;
			changed = true;
		}
		if (changed && if_reports != nullptr && if_reports->ifl != nullptr)
			if_reports->ifl(2, l);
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
	iff_config_req c = iff_config_req_with_mtu(r, f, op);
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

int
pseudo_attach(pseudo_dev *p, const char *name, uint16_t index, uint16_t type, uint8_t link,
    const ifd_methods &m, ifd **out)
{
	ifd *d = &p->dev;
	strlcpy(d->ifd_name, name, sizeof d->ifd_name);
	d->ifd_index = index;
	d->ifd_type = type;
	d->ifd_fpc = 255;
	d->ifd_media[2] = 255;
	d->ifd_m = m;
	d->ifd_m.output = pseudo_output;
	p->link = link;
	if (int e = ifd_attach(d))
		return e;
	*out = d;
	return 0;
}

int
modevent(const char *module, int event, int (*attach)(), const char *fatal)
{
	switch (event) {
	case MOD_LOAD:
		if (attach() != 0)
			panic("%s", fatal);
		return 0;
	case MOD_UNLOAD:
		printf("%s module unload - not possible for this module type\n", module);
		return EINVAL;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

int
dsc_ifdconfig(ifd *d, int op, const void *rq)
{
	return pseudo_ifdconfig(d, op, rq);
}

int
loop_ifdconfig(ifd *d, int op, const void *rq)
{
	return pseudo_ifdconfig(d, op, rq);
}

int
dsc_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return pseudo_iflconfig(d, l, op, rq, out);
}

int
loop_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	return pseudo_iflconfig(d, l, op, rq, out);
}

int
dsc_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	return pseudo_iffconfig(l, f, op, rq, out, filter);
}

int
loop_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	return pseudo_iffconfig(l, f, op, rq, out, filter);
}

bool (*if_pseudo_msg_has_tlvs)(const ifdev_msg *msg);

int
dsc_attach()
{
	if (dscdev != nullptr)
		return 0;
	ifd_methods m = {};
	m.ifdconfig = dsc_ifdconfig;
	m.iflconfig = dsc_iflconfig;
	m.iffconfig = dsc_iffconfig;
	return pseudo_attach(&dsc_dev, "dsc", DSC_IFD_INDEX, IFD_TYPE_DISCARD, IFF_LINK_DISCARD, m,
	    &dscdev);
}

int
loop_attach()
{
	if (lodev != nullptr)
		return 0;
	ifd_methods m = {};
	m.ifdconfig = loop_ifdconfig;
	m.iflconfig = loop_iflconfig;
	m.iffconfig = loop_iffconfig;
	if (int e = pseudo_attach(&lo_dev, "lo0", LO_IFD_INDEX, IFD_TYPE_LOOP, IFF_LINK_LOOP, m,
	    &lodev))
		return e;
	return iff_binding_register(IFF_LINK_LOOP, AF_ANY_LOOP, any_loop_iffconfig);
}

int
if_dsc_modevent(module_t, int event, void *)
{
	return modevent("if_dsc", event, dsc_attach, "dsc attach");
}

int
if_loop_modevent(module_t, int event, void *)
{
	return modevent("if_loop", event, loop_attach, "loop_attach");
}

void
if_pseudo_attach()
{
	if (loop_attach() != 0)
		panic("loop_attach");
	if (dsc_attach() != 0)
		panic("dsc attach");
}

namespace {

moduledata_t if_loop = {"if_loop", if_loop_modevent, nullptr};
moduledata_t if_dsc = {"if_dsc", if_dsc_modevent, nullptr};

} // namespace

DECLARE_MODULE(if_loop, if_loop, SI_SUB_PSEUDO, SI_ORDER_ANY);
DECLARE_MODULE(if_dsc, if_dsc, SI_SUB_PSEUDO, SI_ORDER_ANY);

} // namespace kernel
