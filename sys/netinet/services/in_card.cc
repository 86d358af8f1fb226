// IPv4 on monitoring, PIC-peer and ovmk units: the families on the
// common shape, the card headers and the output behind them.

#include "netinet/services/in_card.h"

#include "net/if_wan_media.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route_families.h"
#include "netinet/in_ether.h"
#include "netinet/in_procs.h"
#include "netinet/in_var.h"
#include "netinet/media/in_media.h"
#include "netinet/services/in_services.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

uint32_t (*ovmk_link_overhead)(const ifd *d);

const iff_procs in_monitor_procs = {nullptr, in_monitor_nhrequest, nullptr, nullptr,
    in_monitor_ifarequest, in_monitor_nhfree, in_monitor_getrewrite, nullptr, nullptr, nullptr};
const iff_procs in_picpeer_procs = {nullptr, nullptr, nullptr, nullptr, in_picpeer_ifarequest,
    nullptr, in_picpeer_getrewrite, nullptr, nullptr, nullptr};
const iff_procs in_ovmk_procs = {nullptr, nullptr, nullptr, in_ether_moutput, in_ovmk_ifarequest,
    nullptr, in_ovmk_getrewrite, nullptr, nullptr, nullptr};

namespace {

constexpr uint16_t OVMK_RT_FLAGS = 0x200;
constexpr uint16_t ETHERTYPE_IP = 0x0800;

uint8_t monitor_buf[CARD_HDR_SHORT], picpeer_buf[SVC_HDR_MAX], picpeer_ether_buf[CARD_HDR_ETHER],
    ovmk_buf[CARD_HDR_ETHER];

const ifd *
device_of(const rnh *nh)
{
	const iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
	return f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr;
}

bool
merrow_card(uint16_t t)
{
	return t == 668 || t == 672 || t == 673 || t == 677 || t == 681;
}

struct card_row {
	const iff_procs *procs;
	size_t size;
	uint32_t (*mtu)(const ifl *l);
	bool monitor;
};

uint32_t
dev_mtu(const ifl *l)
{
	return wan_ifd_mtu(l->ifl_ifd);
}

uint32_t
ovmk_mtu(const ifl *l)
{
	const uint32_t mtu = wan_ifd_mtu(l->ifl_ifd);
	const uint32_t over = ovmk_link_overhead != nullptr ? ovmk_link_overhead(l->ifl_ifd) : 0;
	return mtu > over ? mtu - over : 0;
}

const card_row MONITOR = {&in_monitor_procs, sizeof(in_services_iff), dev_mtu, true};
const card_row PICPEER = {&in_picpeer_procs, sizeof(in_iff), dev_mtu, false};
const card_row OVMK = {&in_ovmk_procs, sizeof(in_iff), ovmk_mtu, false};

int
iffconfig(const card_row &row, ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter)
{
	if (rq != nullptr && rq->af != AF_INET_RT)
		return EPROTONOSUPPORT;
	switch (op) {
	case 1: {
		if (out != nullptr)
			*out = nullptr;
		if (l == nullptr || l->ifl_ifd == nullptr || rq == nullptr)
			return EINVAL;
		iff *nf = nullptr;
		if (int e = in_iff_config_add(l, row.procs, rq, row.mtu(l), filter, &nf, row.size))
			return e;
		if (row.monitor) {
			rnh *nh = nullptr;
			(void)in_monitor_nhrequest(nf, SVC_NHREQ_SHARED, RNH_UNICAST, 0, nullptr,
			    nullptr, &nh);
		}
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case 2:
		if (f == nullptr || rq == nullptr)
			return EINVAL;
		in_iff_config_change(f, rq, f->iff_mtu, filter);
		return 0;
	case 3:
		if (out != nullptr)
			*out = nullptr;
		if (f == nullptr || f->iff_proc != row.procs)
			return ENOENT;
		if (row.monitor)
			svc_family_delete(f);
		else
			(void)in_media_family_delete(f);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

// A kind-2 rewrite of a next hop with a family: its length, built into
// buf when out is given.
int
getrewrite(rnh *nh, int kind, void *out, int len, uint8_t *buf, int (*build)(rnh *, uint8_t *))
{
	if (kind == 1 || kind == 3) {
		if (out != nullptr)
			*static_cast<const uint8_t **>(out) = nullptr;
		return 0;
	}
	if (kind != 2 || nh == nullptr || nh->rnh_iff == nullptr)
		return 0;
	if (out != nullptr) {
		__builtin_memset(buf, 0, size_t(len));
		(void)build(nh, buf);
		*static_cast<const uint8_t **>(out) = buf;
	}
	return len;
}

int
card_output(rnh *nh, mbuf *m, int flags, int hdrlen, int (*build)(rnh *, uint8_t *),
    bool mark_all)
{
	iff *f = nh->rnh_iff;
	if (int e = 0; !in_media_out_ready(f, nh, m, flags, false, &e))
		return e;
	uint8_t hdr[SVC_HDR_MAX + 2] = {};
	(void)build(nh, hdr);
	if (mark_all || f->iff_ifl->ifl_unit == SVC_UNIT_INTERNAL)
		m->flags |= M_PROTO1 | M_PROTO2;
	return in_media_send(f, m, flags, hdr, hdrlen, true);
}

const in_media_ifa_member monitor_member = {in_monitor_rnhoutput, 0, IFAF_REQUESTED,
    "in_monitor_ifarequest", false, false};
const in_media_ifa_member picpeer_member = {in_picpeer_rnhoutput, 0, IFAF_REQUESTED,
    "in_picpeer_ifarequest", false, false};
const in_media_ifa_member ovmk_member = {in_ovmk_rnhoutput, OVMK_RT_FLAGS, IFAF_REQUESTED,
    "in_ovmk_ifarequest", false, false, nullptr, nullptr, nullptr, nullptr, true};

} // namespace

int
monitor_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return svc_family_dispatch(IFF_LINK_MONITOR, l, f, op, rq, out, filter);
}

int
picpeer_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return svc_family_dispatch(IFF_LINK_PICPEER, l, f, op, rq, out, filter);
}

int
ovmk_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return svc_family_dispatch(IFF_LINK_OVMK, l, f, op, rq, out, filter);
}

int
in_monitor_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return iffconfig(MONITOR, l, f, op, rq, out, filter);
}

int
in_picpeer_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return iffconfig(PICPEER, l, f, op, rq, out, filter);
}

int
in_ovmk_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return iffconfig(OVMK, l, f, op, rq, out, filter);
}

int
in_monitor_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *,
    rnh **out)
{
	return svc_nexthop(f, op, type, index, out);
}

void
in_monitor_nhfree(rnh *nh)
{
	in_services_nhfree(nh);
}

int
in_monitor_setrewrite(rnh *nh, uint8_t *buf)
{
	__builtin_memset(buf, 0, CARD_HDR_SHORT);
	const iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
	buf[0] = f != nullptr && f->iff_ifl != nullptr && f->iff_ifl->ifl_unit == SVC_UNIT_INTERNAL ?
	    0 : 1;
	rnh_service_info info = {};
	if (nh != nullptr && rnh_service_get_cookie_info(nh, &info) == 0) {
		buf[4] = uint8_t(info.cookie >> 24);
		buf[5] = uint8_t(info.cookie >> 16);
		buf[6] = uint8_t(info.cookie >> 8);
		buf[7] = uint8_t(info.cookie);
	}
	return CARD_HDR_SHORT;
}

int
in_picpeer_merrow_setrewrite(uint8_t *buf)
{
	__builtin_memset(buf, 0, CARD_HDR_SHORT);
	buf[1] = 1;
	return CARD_HDR_SHORT;
}

int
in_picpeer_ether_setrewrite(uint8_t *buf)
{
	__builtin_memset(buf, 0, CARD_HDR_ETHER);
	buf[12] = uint8_t(ETHERTYPE_IP >> 8);
	buf[13] = uint8_t(ETHERTYPE_IP);
	return CARD_HDR_ETHER;
}

int
in_picpeer_hdrlen(const ifd *d)
{
	return d != nullptr && d->ifd_pictype == 1596 ? CARD_HDR_ETHER : CARD_HDR_SHORT;
}

int
in_picpeer_setrewrite(rnh *nh, uint8_t *buf)
{
	const ifd *d = device_of(nh);
	if (d == nullptr)
		return 0;
	if (merrow_card(d->ifd_pictype))
		return in_picpeer_merrow_setrewrite(buf);
	if (d->ifd_pictype >= 678 && d->ifd_pictype <= 680) {
		(void)in_services_tesca_setrewrite(nh, nh->rnh_iff, buf);
		return CARD_HDR_SHORT;
	}
	if (d->ifd_pictype == 1596)
		return in_picpeer_ether_setrewrite(buf);
	return 0;
}

int
in_ovmk_ether_setrewrite(uint8_t *buf)
{
	return in_picpeer_ether_setrewrite(buf);
}

int
in_ovmk_setrewrite(rnh *nh, uint8_t *buf)
{
	const ifd *d = device_of(nh);
	return d != nullptr && d->ifd_type == OVMK_PT ? in_ovmk_ether_setrewrite(buf) : 0;
}

int
in_monitor_getrewrite(rnh *nh, int kind, void *out)
{
	return getrewrite(nh, kind, out, CARD_HDR_SHORT, monitor_buf, in_monitor_setrewrite);
}

int
in_picpeer_getrewrite(rnh *nh, int kind, void *out)
{
	const int len = in_picpeer_hdrlen(device_of(nh));
	return getrewrite(nh, kind, out, len, len == CARD_HDR_ETHER ? picpeer_ether_buf :
	    picpeer_buf, in_picpeer_setrewrite);
}

int
in_ovmk_getrewrite(rnh *nh, int kind, void *out)
{
	return getrewrite(nh, kind, out, CARD_HDR_ETHER, ovmk_buf, in_ovmk_setrewrite);
}

int
in_monitor_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return card_output(nh, m, flags, CARD_HDR_SHORT, in_monitor_setrewrite, false);
}

int
in_picpeer_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return card_output(nh, m, flags, in_picpeer_hdrlen(device_of(nh)), in_picpeer_setrewrite,
	    true);
}

int
in_ovmk_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return card_output(nh, m, flags, CARD_HDR_ETHER, in_ovmk_setrewrite, true);
}

int
in_monitor_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in_media_ifarequest(monitor_member, f, op, rq, out);
}

int
in_picpeer_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in_media_ifarequest(picpeer_member, f, op, rq, out);
}

int
in_ovmk_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in_media_ifarequest(ovmk_member, f, op, rq, out);
}

namespace {

void
in_card_register(void *)
{
	iff_binding_register_boot(IFF_LINK_MONITOR, AF_INET_RT, in_monitor_iffconfig, "in_monitor");
	iff_binding_register_boot(IFF_LINK_PICPEER, AF_INET_RT, in_picpeer_iffconfig, "in_picpeer");
	iff_binding_register_boot(IFF_LINK_OVMK, AF_INET_RT, in_ovmk_iffconfig, "in_ovmk");
}

} // namespace

SYSINIT(in_card_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_card_register, nullptr);

} // namespace kernel
