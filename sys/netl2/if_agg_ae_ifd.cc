// Aggregated Ethernet bundle devices and their creators (if_agg_ae_ifd.h).

#include "netl2/if_agg_ae_ifd.h"
#include "netl2/if_agg_ae_fab.h"
#include "netl2/if_agg_ae_lp.h"
#include "netl2/if_agg_ae_point.h"
#include "netl2/if_pfe_ge.h"


#include "idl/ifdev_idl.h"
#include "net/agg/if_802_3ad.h"
#include "net/agg/if_agg_ae.h"
#include "net/agg/if_agg_filter.h"
#include "net/agg/if_agg_member.h"
#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_agg_ae_stat.h"
#include "netl2/if_agg_bundle.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_fambind.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint8_t AE_FPC = 255;		// the pseudo-device slot
constexpr uint32_t AE_MTU = 1514;

// The device and its bundle state, one allocation (M_DEVBUF).
struct ae_ifd {
	ifd d;
	ae_device a;
};

// The engine context: its media record, as the engines are given it.
struct ae_ctx {
	if_pfe_context ctx;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
};

bool
replicated()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

// The bundle number after the name's letters ("ae12": 12); false without
// one.
bool
bundle_number(int namelen, const char *name, uint32_t *out)
{
	int i = 0;
	while (i < namelen && name[i] >= 'a' && name[i] <= 'z')
		i++;
	if (i == 0 || i == namelen || namelen - i > 4)
		return false;
	uint32_t n = 0;
	for (; i < namelen; i++) {
		if (name[i] < '0' || name[i] > '9')
			return false;
		n = n * 10 + uint32_t(name[i] - '0');
	}
	*out = n;
	return true;
}

void
ae_free(ifd *d)
{
	auto *x = reinterpret_cast<ae_ifd *>(d);
	ae_device_fini(d, &x->a);
	if_pfe_context_free(d);
	free(x, M_DEVBUF);
}

// The slow protocols' group address: LACP and marker frames reach the
// bundle by it.
const uint8_t (&marker_macaddr)[ETHER_ADDR_LEN] = slow_proto_macaddr;

const char *
type_label(uint16_t type)
{
	return type == AGG_TYPE_FAB ? "FAB" : "AE";
}

} // namespace

int
ae_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if (namelen <= 0 || namelen >= IFNAMSIZ_IFD || name == nullptr || rq == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr) {
		kern_log(LOG_CRIT, "ae_ifd_add: Add attempted with no media struct\n");
		return EINVAL;
	}
	const uint16_t type = r.media->pm_porttype;
	if (type != AGG_TYPE_AE && type != AGG_TYPE_FAB) {
		kern_log(LOG_CRIT, "ae_ifd_add: Add attempted with unknown port type\n");
		return EINVAL;
	}
	uint32_t port = 0;
	if (!bundle_number(namelen, name, &port))
		return EINVAL;
	char nm[IFNAMSIZ_IFD];
	memcpy(nm, name, size_t(namelen));
	nm[namelen] = 0;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	const uint8_t *mac = nullptr;
	if (msg->ifdm_lladdr == nullptr || msg->ifdm_lladdr_len == 0) {
		kern_log(LOG_ERR, "%s: no sockaddr_dl\n", nm);
		return EINVAL;
	}
	if (ether_lladdr_check(msg->ifdm_lladdr, msg->ifdm_lladdr_len, &mac) != 0 ||
	    ether_is_group(mac)) {
		kern_log(LOG_ERR, "%s: improper sockaddr_dl\n", nm);
		return EINVAL;
	}
	auto *x = static_cast<ae_ifd *>(malloc(sizeof(ae_ifd), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (x == nullptr)
		return ENOMEM;
	ifd *d = &x->d;
	memcpy(d->ifd_name, nm, size_t(namelen) + 1);
	d->ifd_fpc = AE_FPC;
	d->ifd_port = uint16_t(port);
	d->ifd_type = type;
	d->ifd_pictype = r.media->pm_pictype;
	d->ifd_hwstate = IFD_HW_PRESENT;
	if (int e = if_pfe_context_alloc(d, &if_pfe_ae_driver, sizeof(ae_ctx))) {
		free(x, M_DEVBUF);
		return e;
	}
	auto *c = reinterpret_cast<ae_ctx *>(if_pfe_ctx(d));
	memcpy(c->media, r.media, sizeof(if_pfe_media));
	auto *m = reinterpret_cast<if_pfe_media *>(c->media);
	m->pm_mtu = AE_MTU;
	m->pm_speed = 0;
	d->ifd_media_rec = c->media;
	c->ctx.pc_stat_tlv_len = AGG_AE_STAT_BUF_LEN;
	c->ctx.pc_stat_tlv = malloc(AGG_AE_STAT_BUF_LEN, M_PFECTX, M_NOWAIT | M_ZERO);
	if (c->ctx.pc_stat_tlv == nullptr) {
		if_pfe_context_free(d);
		free(x, M_DEVBUF);
		return ENOMEM;
	}
	if (int e = ae_device_init(d, &x->a)) {
		ae_free(d);
		return e;
	}
	d->ifd_ifflags = replicated() ? r.flags : 0x1;
	d->ifd_linkflags = 3;
	d->ifd_encaps = 1;
	d->ifd_minlinks = 1;
	d->ifd_m.output = if_pfe_ae_ttp_output;
	d->ifd_m.ifdconfig = ae_ifdconfig;
	d->ifd_m.ifdpointchange = if_pfe_ae_ifdpointchange;
	d->ifd_m.iflpointchange = ether_iflpointchange;
	d->ifd_m.iffpointchange = ether_iffpointchange;
	d->ifd_m.iffinfo = ether_iffinfo;
	d->ifd_m.devinfo = if_pfe_ae_devinfo;
	d->ifd_m.stat = if_pfe_ae_stat;
	d->ifd_m.ifdupdate = if_pfe_ae_ifdupdate;
	if (int e = d->ifd_nqueues != 0 ? ifd_q_stats_alloc(d) : 0) {
		ae_free(d);
		return e;
	}
	if (int e = ae_device_stp_alloc(d, &x->a)) {
		ae_free(d);
		return e;
	}
	if (int e = ether_ifattach(d, mac, nullptr)) {
		kern_log(LOG_ERR, "ae_ifd_add: Failed to add ifd, no memory\n");
		ae_free(d);
		return e == EINVAL ? EINVAL : ENOMEM;
	}
	d->ifd_m.iflconfig = ae_iflconfig;
	d->ifd_m.iflpointchange = if_pfe_ae_iflpointchange;
	d->ifd_m.pfe_iflconfig = if_pfe_ae_iflconfig;
	d->ifd_m.linfo = if_pfe_agg_iflinfo;
	// The slow protocols' address; the bundle works without it.
	if (ether_da_prefix_filter(d, 48, marker_macaddr, nullptr, true) != 0)
		kern_log(LOG_WARNING, "%s: slow-protocol address not added\n", d->ifd_name);
	ifd_change(d, 8);
	r.ka = nullptr;
	r.ka_len = 0;
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		kern_log(LOG_ERR, "ae_ifd_add: Failed to config new ifd\n");
		ifd_detach(d);
		ether_ifdetach(d);
		ae_free(d);
		return e;
	}
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "ae_ifd_add: Added pseudo-nic %d,pic %d, port %d, chan %d, type %d(%s)\n",
		    int(d->ifd_fpc), int(d->ifd_picslot), int(d->ifd_port), 0, int(type), type_label(type));
	*out = d;
	return 0;
}

namespace {

// A new bundle address reaches every member device.
void
ae_members_take_address(ifd *bundle)
{
	aeifd_lacp *b = aeifd_lacp_of(bundle);
	for (uint32_t i = 0; b != nullptr && i < LACP_MAX_PORTS; i++)
		if (ifd *m = b->al_ports[i].lp_ifd)
			if (int e = ae_update_cifd_macaddr(bundle, m))
				kern_log(LOG_ERR, "%s: bundle address not taken (error %d)\n", m->ifd_name, e);
}

// The request's minimum links (0: unchanged): at most the bundle's ports,
// and one while link protection is on (only the active member counts).
int
ae_minlinks_check(ifd *d, const ifdev_msg *msg, uint8_t *out)
{
	uint8_t minlinks = 0;
	uint64_t minbw = 0;
	*out = 0;
	if (!agg_media_limits(msg->ifdm_media, msg->ifdm_media_len, &minlinks, &minbw) || minlinks == 0)
		return 0;
	if (minlinks > ae_ports_used()) {
		if (if_pfe_traced(d, 1))
			kern_log(LOG_ERR, "%s: Illegal media change minimum-links (error %d)\n", d->ifd_name,
			    EINVAL);
		return EINVAL;
	}
	if (minlinks > 1 && d->ifd_ae != nullptr && d->ifd_ae->ae_link_protect) {
		if (if_pfe_traced(d, 1))
			kern_log(LOG_ERR,
			    "%s: Illegal media change minimum-links in link-protection mode (error %d)\n",
			    d->ifd_name, EINVAL);
		return EINVAL;
	}
	*out = minlinks;
	return 0;
}

} // namespace

int
ae_ifdconfig_change(ifd *d, const void *, const void *rq)
{
	if_pfe_ifd_config_req r;
	const uint8_t *mac = nullptr;
	if (int e = ge_ifd_change_request(rq, &r, &mac))
		return e;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	uint8_t minlinks = 0;
	if (int e = ae_minlinks_check(d, msg, &minlinks))
		return e;
	int error = if_pfe_ifdconfig_change(d, nullptr, &r);
	if (error == 0 && minlinks != 0 && minlinks != d->ifd_minlinks) {
		d->ifd_minlinks = minlinks;
		ae_bundlestate_ifd_change(d);
	}
	if (error == 0 && mac != nullptr &&
	    memcmp(mac, d->ifd_ether->ed_lladdr.sdl_data, ETHER_ADDR_LEN) != 0) {
		error = ether_set_lladdr(d, mac);
		if (error == 0 && !replicated())
			ae_members_take_address(d);
	}
	if (error == 0)
		ether_ifchange(d, 0x2);
	return error;
}

int
ae_ifdconfig_delete(ifd *d)
{
	// Member devices point at the bundle: it stays while they do.
	if (ae_num_child_links(d) != 0)
		return EBUSY;
	if (int e = if_pfe_ifdconfig_delete(d))
		return e;
	auto *x = reinterpret_cast<ae_ifd *>(d);
	ae_device_fini(d, &x->a);
	ether_ifdetach(d);
	free(x, M_DEVBUF);
	return 0;
}

int
ae_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 1:
		return EINVAL;
	case 2:
		return ae_ifdconfig_change(d, nullptr, rq);
	case 3:
		return ae_ifdconfig_delete(d);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

ifd *
ae_output_link(ifd *bundle)
{
	aeifd_lacp *b = aeifd_lacp_of(bundle);
	if (b == nullptr)
		return nullptr;
	if (!bundle->ifd_ae->ae_link_protect && !bundle->ifd_ae->ae_redundant)
		return ae_get_an_up_link(bundle);
	for (lacp_port &p : b->al_ports)
		if (p.lp_active && ae_check_if_link_up(b, &p))
			return p.lp_ifd;
	return nullptr;
}

int
if_pfe_ae_ttp_output(ifd *bundle, mbuf *m)
{
	if (bundle == nullptr) {
		kern_log(LOG_ERR, "%s: pifd NULL\n", "if_pfe_ae_ttp_output");
		m_freem(m);
		return 0;
	}
	ifd *link = ae_output_link(bundle);
	if (link == nullptr) {
		m_freem(m);
		kern_log(LOG_ERR, "%s: ENETDOWN!!\n", "if_pfe_ae_ttp_output");
		return ENETDOWN;
	}
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	int error = if_pfe_ttp_output(link, m);
	// Counted under the bundle's first unit, in the member's slot.
	if (error == 0 && link->ifd_bundle == bundle)
		if (agg_stat_area *a = agg_stat_area_of(ifl_findnext(bundle, nullptr)))
			agg_stat_count_output(a, link->ifd_agg_slot, len);
	return error;
}

namespace {

int
if_pfe_ae_ifdstat_ipc(ifd *, void *, int)
{
	return 0;
}

ifd_creator ifd_ae_add, ifd_reth_add, ifd_fab_add;
ifd_creator *const ae_creators[3] = {&ifd_ae_add, &ifd_reth_add, &ifd_fab_add};
const char *const ae_prefixes[3] = {"ae", "reth", "fab"};

const if_pfe_msg_entry ae_msg_block[] = {
	{87, 2, "Ae add IFL"},
	{88, 2, "Ae remove IFL"},
	{89, 2, "Ae get info"},
	{174, 1, "Fab set remote chassis info"},
	{0, 0, nullptr},
};

} // namespace

const if_pfe_driver if_pfe_ae_driver = {if_pfe_ae_ifdconfig_tlv, if_pfe_ae_ifdstat_ipc,
    if_pfe_ae_iflstat_ipc};

int
ae_initialize()
{
	// The families' output counts on the member the bundle's output picks.
	ae_output_member = ae_output_link;
	for (int i = 0; i < 3; i++) {
		if (int e = ifd_creator_register(ae_creators[i], ae_prefixes[i], ae_ifd_add))
			return e;
	}
	if_pfe_msg_register(ae_msg_block);
	ae_member_hooks = &ae_member_nh_ops;
	ae_protect = &ae_lp_ops;
	if (int e = iff_info_binding_register(IFF_LINK_ETHER, AF_AE_MEMBER, ae_ether_iffinfo))
		return e;
	lacp_initialize();
	return 0;
}

namespace {

int
if_ae_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_ae", event, ae_initialize);
}

moduledata_t if_ae_mod = {"if_ae", if_ae_modevent, nullptr};

} // namespace

} // namespace kernel

DECLARE_MODULE(if_ae, ::kernel::if_ae_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_ae, 1);
