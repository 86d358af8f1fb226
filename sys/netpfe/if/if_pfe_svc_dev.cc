// Device creation of the services, monitoring, PIC-peer, PPPoE and
// secure-tunnel media modules: one table says how the five differ, one
// creation path serves them all.

#include "netpfe/if/if_pfe_svc_dev.h"
#include "netpfe/if/if_pfe_pppoe.h"

#include "idl/ifdev_idl.h"
#include "net/if_stats.h"
#include "netinet/media/in_st.h"
#include "netinet/services/in_card.h"
#include "netinet/services/in_services.h"
#include "netpfe/families/ifd_services_kind.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

// A port type a module accepts and what the device becomes.
struct svc_port {
	uint16_t porttype;
	const char *label;
	uint8_t devtype, link;
	uint64_t speed;
};

struct svc_module {
	const char *name;
	svc_member kind;
	const svc_port *ports;
	size_t nports;
	const if_pfe_driver *driver;
	uint32_t mtu;
	uint8_t hdrlen, clocksel;
	int nomem;		// error when an allocation fails
	bool fpc_must_be_255;	// PPPoE: the software device's slot
	bool no_location_check;	// secure tunnel
	uint8_t info_byte;	// byte 4 of the device-information block
	uint32_t limit_word, limit_cap;
};

constexpr uint64_t SPEED = 800000000ull, DFC_SPEED = 2488320000ull;

constexpr svc_port services_ports[] = {
	{53, "SERVICES", IFD_SVC_SERVICES, 45, SPEED},
	{65, "SERVICES", IFD_SVC_SERVICES, 45, SPEED},
	{72, "SERVICES", IFD_SVC_SERVICES, 45, SPEED},
	{55, "GGSNI", IFD_SVC_GGSN, 51, SPEED},
	{56, "COLLECTOR", IFD_SVC_COLLECTOR, 53, SPEED},
	{58, "AGGREGATOR", IFD_SVC_AGGREGATOR, 54, SPEED},
	{71, "DFC", IFD_SVC_SERVICES, 59, DFC_SPEED},
	{102, "TESCA", IFD_SVC_SERVICES, 45, SPEED},
};
constexpr svc_port monitor_ports[] = {{38, "MONITOR", IFD_SVC_MONITOR, 34, SPEED}};
constexpr svc_port picpeer_ports[] = {{78, "PICPEER", IFD_SVC_PICPEER, 60, SPEED}};
constexpr svc_port pppoe_ports[] = {{67, nullptr, 26, 56, 0}};
constexpr svc_port st_ports[] = {{97, nullptr, 31, 63, 0}};
constexpr svc_port ovmk_ports[] = {{103, "OVMK", IFD_SVC_PICPEER, 60, SPEED}};

const svc_module modules[] = {
	{"if_pfe_services", SVC_SERVICES, services_ports, 8, &if_pfe_services_driver, 9192, 8, 0,
	    EAGAIN, false, false, 0, 1250000, 4166},
	{"if_pfe_monitor", SVC_MONITOR, monitor_ports, 1, &if_pfe_monitor_driver, 0xffffffff, 0, 0,
	    ENOMEM, false, false, 0, 1250000, 4166},
	{"if_pfe_picpeer", SVC_PICPEER, picpeer_ports, 1, &if_pfe_picpeer_driver, 0xffffffff, 0, 0,
	    ENOMEM, false, false, 0, 1250000, 4166},
	{"if_pfe_pppoe", SVC_PPPOE, pppoe_ports, 1, &if_pfe_pppoe_driver, 1532, 0, 1, ENOMEM, true,
	    false, 1, 125000, 416},
	{"if_pfe_st", SVC_ST, st_ports, 1, &if_pfe_st_driver, 9192, 0, 0, ENOMEM, false, true, 1,
	    125000, 416},
	{"if_pfe_ovmk", SVC_OVMK, ovmk_ports, 1, &if_pfe_ovmk_driver, 1526, 0, 0, ENOMEM, false,
	    false, 0, 1250000, 4166},
};
static_assert(sizeof(modules) / sizeof(modules[0]) == SVC_OVMK + 1);

bool
replicated()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

const svc_port *
port_of(const svc_module &m, uint16_t porttype)
{
	for (size_t i = 0; i < m.nports; i++)
		if (m.ports[i].porttype == porttype)
			return &m.ports[i];
	return nullptr;
}

void
svc_free(ifd *d)
{
	if (if_pfe_context *c = if_pfe_ctx(d)) {
		ifd_q_stats_free(c);
		if_pfe_context_free(d);
	}
	free(d, M_DEVBUF);
}

// The location: from an "xx-F/P/N" name; the names of the software
// devices ("pp0", "st0") and of redundant services devices ("rsp0")
// carry none.
bool
location(const svc_module &m, int namelen, const char *name, uint32_t *fpc, uint32_t *pic,
    uint32_t *port)
{
	*fpc = m.fpc_must_be_255 ? 255 : 0;
	*pic = *port = 0;
	uint32_t f, p, n;
	if (!if_pfe_name_location(namelen, name, &f, &p, &n))
		return m.fpc_must_be_255 || m.no_location_check ||
		    (namelen >= 3 && memcmp(name, "rsp", 3) == 0);
	*fpc = f;
	*pic = p;
	*port = n;
	return true;
}

// The device method is handed the unit's family request; the family
// dispatchers take a binding's request made from it (or, without one,
// from the family itself).
template <auto Fn>
int
iffconfig_of(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	const auto *r = static_cast<const iff_req *>(rq);
	if (r == nullptr && f == nullptr) {
		if (out != nullptr)
			*out = nullptr;
		return EINVAL;
	}
	const iff_config_req c = iff_config_req_with_mtu(r, f, op);
	return Fn(l, f, op, &c, out, filter);
}

int
ms_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	return if_pfe_multiservice_ifdupdate(d, peer);
}

// The slots of the method vector a member sets; the attach gives the
// point-change slots left null their generic methods.
struct svc_methods {
	decltype(ifd_methods::output) output;
	decltype(ifd_methods::ifdconfig) ifdconfig;
	decltype(ifd_methods::stat) stat;
	decltype(ifd_methods::devinfo) devinfo;
	ttp_getrewrite_t getrewrite;
	decltype(ifd_methods::iflconfig) iflconfig;
	decltype(ifd_methods::iflpointchange) iflpointchange;
	decltype(ifd_methods::pfe_iflconfig) pfe_iflconfig;
	decltype(ifd_methods::linfo) linfo;
	decltype(ifd_methods::iffconfig) iffconfig;
	decltype(ifd_methods::iffpointchange) iffpointchange;
	decltype(ifd_methods::ifdupdate) ifdupdate;
	decltype(ifd_methods::iflupdate) iflupdate;
	decltype(ifd_methods::iffinfo) iffinfo;
};

// Services, monitoring and PIC peer share the multiservice device methods.
constexpr svc_methods
multiservice(svc_methods m)
{
	m.output = if_pfe_ttp_output;
	m.ifdconfig = if_pfe_multiservice_ifdconfig;
	m.devinfo = if_pfe_multiservice_devinfo;
	m.ifdupdate = ms_ifdupdate;
	return m;
}

constexpr svc_methods member_methods[] = {
	multiservice({.stat = if_pfe_services_stat, .iflconfig = services_iflconfig,
	    .pfe_iflconfig = if_pfe_services_iflconfig, .linfo = if_pfe_services_ifl_linfo,
	    .iffconfig = iffconfig_of<services_iffconfig>, .iflupdate = if_pfe_services_iflupdate}),
	multiservice({.stat = if_pfe_monitor_stat, .iflconfig = monitor_iflconfig,
	    .pfe_iflconfig = if_pfe_monitor_iflconfig, .linfo = if_pfe_ifl_linfo,
	    .iffconfig = iffconfig_of<monitor_iffconfig>, .iflupdate = if_pfe_monitor_ifl_update,
	    .iffinfo = if_pfe_monitor_iffinfo}),
	multiservice({.stat = if_pfe_picpeer_stat, .iflconfig = picpeer_iflconfig,
	    .pfe_iflconfig = if_pfe_picpeer_iflconfig, .linfo = if_pfe_ifl_linfo,
	    .iffconfig = iffconfig_of<picpeer_iffconfig>, .iflupdate = if_pfe_picpeer_ifl_update,
	    .iffinfo = if_pfe_picpeer_iffinfo}),
	{.output = if_pfe_pppoe_output, .ifdconfig = if_pfe_pppoe_ifdconfig,
	    .stat = if_pfe_pppoe_stat, .devinfo = if_pfe_pppoe_devinfo,
	    .getrewrite = if_pfe_pppoe_getrewrite, .iflpointchange = if_pfe_iflpointchange,
	    .pfe_iflconfig = if_pfe_pppoe_iflconfig, .linfo = if_pfe_pppoe_ifl_linfo,
	    .iffpointchange = if_pfe_iffpointchange, .iflupdate = if_pfe_pppoe_iflupdate},
	{.output = if_pfe_ttp_output, .ifdconfig = if_pfe_st_ifdconfig, .stat = if_pfe_st_stat,
	    .devinfo = if_pfe_st_devinfo, .iflconfig = st_iflconfig,
	    .iflpointchange = if_pfe_st_iflpointchange, .pfe_iflconfig = if_pfe_st_iflconfig,
	    .linfo = if_pfe_st_ifl_linfo, .iffconfig = iffconfig_of<st_iffconfig>,
	    .iffpointchange = if_pfe_iffpointchange, .iflupdate = if_pfe_st_iflupdate},
	{.output = if_pfe_ttp_output, .ifdconfig = if_pfe_ovmk_ifdconfig, .stat = if_pfe_ovmk_stat,
	    .iflconfig = ovmk_iflconfig, .pfe_iflconfig = if_pfe_ovmk_iflconfig,
	    .linfo = if_pfe_ifl_linfo, .iffconfig = iffconfig_of<ovmk_iffconfig>,
	    .iffinfo = if_pfe_ovmk_iffinfo},
};
static_assert(sizeof(member_methods) / sizeof(member_methods[0]) == SVC_OVMK + 1);

// A new device's method vector (all slots still null) from its member's row.
void
set_methods(ifd *d, svc_member k)
{
	const svc_methods &r = member_methods[k];
	ifd_methods &v = d->ifd_m;
	v.output = r.output;
	v.ifdconfig = r.ifdconfig;
	v.stat = r.stat;
	v.devinfo = r.devinfo;
	if (r.getrewrite != nullptr)
		v.getrewrite = ttp_method_slot(r.getrewrite);
	v.iflconfig = r.iflconfig;
	v.iflpointchange = r.iflpointchange;
	v.pfe_iflconfig = r.pfe_iflconfig;
	v.linfo = r.linfo;
	v.iffconfig = r.iffconfig;
	v.iffpointchange = r.iffpointchange;
	v.ifdupdate = r.ifdupdate;
	v.iflupdate = r.iflupdate;
	v.iffinfo = r.iffinfo;
}

int
svc_ifd_add(const svc_module &m, int namelen, const char *name, const void *rq, ifd **out)
{
	if (namelen <= 0 || namelen >= IFNAMSIZ_IFD || rq == nullptr || out == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr)
		return EINVAL;
	uint32_t fpc, pic, port;
	if (!location(m, namelen, name, &fpc, &pic, &port))
		return EINVAL;
	if (m.fpc_must_be_255) {
		if (fpc != 255) {
			kern_log(LOG_CRIT, "%s: Add attempted with bad nic %d/n", m.name, int(fpc));
			return EINVAL;
		}
	} else if (!m.no_location_check) {
		if (fpc >= vlx_router_max_fpc_slots) {
			kern_log(LOG_CRIT, "%s: Add attempted with bad nic %d/n", m.name, int(fpc));
			return EINVAL;
		}
		if (pic > 3) {
			kern_log(LOG_CRIT, "%s: Add attempted with bad pic %d/n", m.name, int(pic));
			return EINVAL;
		}
	}
	const svc_port *pt = port_of(m, r.media->pm_porttype);
	if (pt == nullptr) {
		if (pt == nullptr && (m.kind == SVC_PPPOE || m.kind == SVC_ST))
			kern_log(LOG_CRIT, "%s: Add attempted with unknown port type\n", m.name);
		else
			kern_log(LOG_CRIT, "%s: Add attempted with unknown port type 0x%x\n", m.name,
			    unsigned(r.media->pm_porttype));
		return EINVAL;
	}
	ifd *d = if_pfe_ifd_new(name, namelen, fpc, pic, port, pt->porttype, r.media->pm_pictype);
	if (d == nullptr)
		return m.nomem;
	if (if_pfe_context_alloc(d, m.driver, sizeof(if_pfe_svc_device)) != 0) {
		free(d, M_DEVBUF);
		return m.nomem;
	}
	if_pfe_svc_device *s = if_pfe_svc_of(d);
	s->sd_ctx.pc_stat_tlv = malloc(IF_PFE_SVC_STAT_BUF, M_PFECTX, M_NOWAIT | M_ZERO);
	if (s->sd_ctx.pc_stat_tlv == nullptr) {
		svc_free(d);
		return m.nomem;
	}
	s->sd_ctx.pc_stat_tlv_len = IF_PFE_SVC_STAT_BUF;
	if (m.kind == SVC_SERVICES)
		s->sd_services = &s->sd_state;
	if (m.kind == SVC_SERVICES || m.kind == SVC_MONITOR || m.kind == SVC_PICPEER)
		s->sd_ms = &s->sd_ms_rec;
	// The device-information block: the FPC mask (network order), then
	// the software-device byte.
	const uint16_t mask = m.kind == SVC_ST ? 0 : uint16_t(1u << (fpc % 32));
	s->sd_ctx.pc_addr[0] = uint8_t(mask >> 8);
	s->sd_ctx.pc_addr[1] = uint8_t(mask);
	s->sd_ctx.pc_addr[4] = m.info_byte;

	const bool rep = replicated();
	uint32_t flags = 0x10;
	if (m.kind == SVC_SERVICES) {
		if (!rep && !(namelen >= 3 && memcmp(name, "rsp", 3) == 0))
			flags |= IFD_DATA_IFLS_DOWN | 0x3;
	} else if (m.kind == SVC_MONITOR || m.kind == SVC_PICPEER || m.kind == SVC_OVMK) {
		if (!rep)
			flags |= 0x3;
	} else if (rep) {
		flags = r.flags;
	}
	d->ifd_ifflags = flags;
	d->ifd_media[0] = pt->devtype;
	d->ifd_encaps = pt->link;
	d->ifd_linksel = 2;
	d->ifd_clocksel = m.clocksel;
	d->ifd_uphold = d->ifd_downhold = 0;
	d->ifd_devflags = 3;
	d->ifd_speed = pt->speed;
	const uint32_t quarter = uint32_t(nmbufs) / 4;
	d->ifd_words[0] = int32_t(m.limit_word);
	d->ifd_words[1] = int32_t(quarter < m.limit_cap ? quarter : m.limit_cap);
	if_pfe_media media = *r.media;
	media.pm_speed = pt->speed;
	media.pm_mtu = m.mtu;
	media.pm_hdrlen = m.hdrlen;
	media.pm_clocksel = m.clocksel;
	media.pm_linksel = 2;
	media.pm_link = pt->link;
	media.pm_class = pt->devtype;	// the device type
	media.pm_linktype = 1;		// the media code
	media.pm_uphold = media.pm_downhold = 0;
	memcpy(s->sd_media, &media, sizeof media);
	d->ifd_media_rec = s->sd_media;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	d->ifd_index = msg->ifdm_index;
	d->ifd_snmp = msg->ifdm_snmp_index.iflx_index;

	s->sd_member = m.kind;
	set_methods(d, m.kind);

	// A device without a queue configuration has no queue counters yet.
	if (int e = d->ifd_nqueues != 0 ? ifd_q_stats_alloc(d) : 0) {
		svc_free(d);
		return e;
	}
	if (ifd_attach(d) != 0) {
		svc_free(d);
		return ENOMEM;
	}
	if (m.kind == SVC_SERVICES && !rep)
		r.flags |= IFD_DATA_IFLS_DOWN | 0x3;
	else if ((m.kind == SVC_MONITOR || m.kind == SVC_PICPEER || m.kind == SVC_OVMK) && !rep)
		r.flags |= 0x3;
	r.media = &media;
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		svc_free(d);
		return e;
	}
	if (if_pfe_traced(d, 2)) {
		if (pt->label != nullptr)
			kern_log(LOG_DEBUG, "%s: Added nic %d, pic %dport %d, chan %d, type %d(%s)\n",
			    m.name, int(fpc), int(pic), int(port), 0, int(pt->porttype), pt->label);
		else
			kern_log(LOG_DEBUG, "%s: Added nic %d, pic %dport %d, chan %d, type %d\n",
			    m.name, int(fpc), int(pic), int(port), 0, int(pt->porttype));
	}
	*out = d;
	return 0;
}

} // namespace

if_pfe_svc_device *
if_pfe_svc_of(const ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_size < sizeof(if_pfe_svc_device))
		return nullptr;
	for (const svc_module &m : modules)
		if (c->pc_driver == m.driver)
			return reinterpret_cast<if_pfe_svc_device *>(c);
	return nullptr;
}

// Each member's creation entry; the monitoring one first sorts out the
// cards that are not its own.
#define SVC_IFD_ADD(stem, member)                                                         \
	int if_pfe_##stem##_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, \
	    ifd **out)                                                                      \
	{                                                                                   \
		return svc_ifd_add(modules[member], namelen, name, rq, out);                \
	}
SVC_IFD_ADD(services, SVC_SERVICES)
SVC_IFD_ADD(picpeer, SVC_PICPEER)
SVC_IFD_ADD(pppoe, SVC_PPPOE)
SVC_IFD_ADD(st, SVC_ST)
SVC_IFD_ADD(ovmk, SVC_OVMK)
#undef SVC_IFD_ADD

int
if_pfe_monitor_ifd_add(ifd *d, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	// Some services cards come up under the monitoring prefix; one card
	// type is not served at all.
	constexpr uint16_t PIC_SERVICES_A = 623, PIC_SERVICES_B = 679, PIC_REFUSED = 656;
	if_pfe_ifd_config_req r;
	if (rq != nullptr && if_pfe_ifd_config_req_decode(rq, &r) == 0 && r.media != nullptr) {
		const uint16_t pictype = r.media->pm_pictype;
		if (pictype == PIC_SERVICES_A || pictype == PIC_SERVICES_B)
			return if_pfe_services_ifd_add(d, op, namelen, name, rq, out);
		if (pictype == PIC_REFUSED)
			return ENXIO;
	}
	return svc_ifd_add(modules[SVC_MONITOR], namelen, name, rq, out);
}

} // namespace kernel
