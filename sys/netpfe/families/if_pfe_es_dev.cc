// The encryption-services devices ("es-F/P/N"): forwarding-engine-backed
// devices of port type 31 whose units are IPsec services units and whose
// IPv4 families are IPsec families, with the device's allocator of SA
// cookies in its PFE context. The card behind the device is reached
// through the engine of its FPC slot: what the device gives it are the SA
// and channel messages of if_pfe_es.cc and the rewrites of the IPsec next
// hops, in front of every packet it sends.

#include "netpfe/families/if_pfe_es.h"

#include "idl/ifdev_idl.h"
#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/tunnel/if_tunnel.h"
#include "net/route/route_families.h"
#include "net/if_var.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ipsec/in_ipsec.h"
#include "netkey/ipsec_pkcs.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/if/if_pfe_rx.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint16_t ES_PORT_TYPE = 31;
constexpr uint32_t ES_MTU = 3900;
constexpr uint64_t ES_SPEED = 800000000;
constexpr uint32_t ES_FLAGS = 0x13;
// The statistics reply buffer.
constexpr uint32_t ES_STAT_BUF = 10172;

// The module's part of a device's PFE context.
struct es_dev {
	if_pfe_context ctx;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];	// the device's media record
	uint8_t cookies[IF_PFE_ES_COOKIE_BYTES];	// bit n set: cookie n taken
	uint32_t channels_removed;	// channel removals asked of the card
	if_pfe_es_stats stats;
};

// The card has no device options.
int
if_pfe_es_ifdconfig_tlv(ifd *, const if_tlv *)
{
	return 0;
}

const if_pfe_driver if_pfe_es_driver = {if_pfe_es_ifdconfig_tlv, if_pfe_es_ifdstat_ipc,
    if_pfe_es_iflstat_ipc};

const if_pfe_msg_entry if_pfe_es_msg_block[] = {
    {99, IF_PFE_KEY_IFD, "Generate DH Public Key"},
    {100, IF_PFE_KEY_IFD, "Generate DH Shared Key"},
    {101, IF_PFE_KEY_IFD, "Generate RSA signature"},
    {103, IF_PFE_KEY_IFD, "Generate DSA signature"},
    {102, IF_PFE_KEY_IFD, "Verify RSA signature"},
    {104, IF_PFE_KEY_IFD, "Verify DSA signature"},
    {105, IF_PFE_KEY_IFD, "Get ES ifd info"},
    {106, IF_PFE_KEY_IFL, "Get ES SA info"},
    {0, 0, nullptr},
};

es_dev *
es_of(ifd *d)
{
	if (d == nullptr || d->ifd_m.iflconfig != ipsec_iflconfig || if_pfe_ctx(d) == nullptr ||
	    if_pfe_ctx(d)->pc_driver != &if_pfe_es_driver)
		return nullptr;
	return reinterpret_cast<es_dev *>(if_pfe_ctx(d));
}

bool
replica()
{
	return vlx_cap_p->is_state_replica || vlx_cap_p->is_multichassis;
}

void
es_free(ifd *d)
{
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

int
es_delete(ifd *d)
{
	if (int e = if_pfe_ifdconfig_delete(d))
		return e;
	free(d, M_DEVBUF);
	return 0;
}

int
if_pfe_es_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_pfe_generic_ifdconfig(d, op, rq, es_delete);
}

int
ipsec_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	// The families an IPsec services unit takes: IPv4, and what other
	// modules bind.
	return iff_binding_dispatch(IFF_LINK_IPSEC, l, f, op, rq, out, filter);
}

} // namespace

void
if_pfe_es_remove_channel(ifl *l, uint16_t cookie, int is_encrypt)
{
	es_dev *e = es_of(l->ifl_ifd);
	if (e == nullptr)
		return;
	e->channels_removed++;
	kern_log(LOG_DEBUG, "CRYPTO: %s: remove channel cookie %u encrypt %d\n", l->ifl_ifd->ifd_name,
	    unsigned(cookie), is_encrypt);
	if_pfe_es_release_channel(l, cookie, is_encrypt);
}

namespace {

const ipsec_es_hooks es_hooks = {if_pfe_es_remove_channel, if_pfe_es_remove_cookie};
const sadb_services_hooks es_sadb_services = {ipsec_get_seq_no_snapshot,
    ipsec_set_backup_devname};

} // namespace

int
if_pfe_es_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if (namelen <= 0 || namelen >= IFNAMSIZ_IFD || rq == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	uint32_t fpc = 0, pic = 0, port = 0;
	if (r.media == nullptr || !if_pfe_name_location(namelen, name, &fpc, &pic, &port) ||
	    port > 0xffff)
		return EINVAL;
	if (!if_pfe_add_location_ok("if_pfe_es", fpc, pic))
		return EINVAL;
	if (r.media->pm_porttype != ES_PORT_TYPE) {
		kern_log(LOG_CRIT, "if_pfe_es: Add attempted with unknown port type\n");
		return EINVAL;
	}
	ifd *d = if_pfe_ifd_new(name, namelen, fpc, pic, port, ES_PORT_TYPE, r.media->pm_pictype);
	if (d == nullptr)
		return ENOMEM;
	if (int e = if_pfe_context_alloc(d, &if_pfe_es_driver, sizeof(es_dev))) {
		free(d, M_DEVBUF);
		return e;
	}
	if_pfe_context *c = if_pfe_ctx(d);
	c->pc_stat_tlv = malloc(ES_STAT_BUF, M_PFECTX, M_NOWAIT | M_ZERO);
	if (c->pc_stat_tlv == nullptr) {
		es_free(d);
		return ENOMEM;
	}
	c->pc_stat_tlv_len = ES_STAT_BUF;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	d->ifd_index = msg->ifdm_index;
	// The card's own MTU unless the request names one; its speed always.
	if_pfe_media m = *r.media;
	if (m.pm_mtu == 0)
		m.pm_mtu = ES_MTU;
	m.pm_speed = ES_SPEED;
	r.media = &m;
	d->ifd_media_rec = reinterpret_cast<es_dev *>(if_pfe_ctx(d))->media;
	// What the routing engine sends by the device (an IPsec next hop's
	// rewrite in front) goes to the card through its FPC's engine.
	d->ifd_m.output = if_pfe_ttp_output;
	d->ifd_m.ifdconfig = if_pfe_es_ifdconfig;
	d->ifd_m.iflconfig = ipsec_iflconfig;
	d->ifd_m.iffconfig = ipsec_iffconfig;
	d->ifd_m.stat = if_pfe_es_stat;
	d->ifd_m.devinfo = if_pfe_es_devinfo;
	d->ifd_m.pfe_iflconfig = if_pfe_es_iflconfig;
	d->ifd_m.linfo = if_pfe_ifl_linfo;
	d->ifd_m.ifdupdate = if_pfe_es_ifdupdate;
	// The slot mask the statistics carry, in network order; slots from 16
	// up do not fit it.
	{
		const uint16_t mask = fpc < 16 ? uint16_t(1u << fpc) : 0;
		if_pfe_ctx(d)->pc_addr[0] = uint8_t(mask >> 8);
		if_pfe_ctx(d)->pc_addr[1] = uint8_t(mask);
	}
	d->ifd_ifflags = replica() ? r.flags & if_pfe_ifd_flag_mask() : ES_FLAGS;
	if (int e = ifd_attach(d)) {
		es_free(d);
		return e;
	}
	if_pfe_ifd_set_speed(d, ES_SPEED);
	if (!replica())
		r.flags |= 0x3;
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		es_free(d);
		return e;
	}
	*out = d;
	return 0;
}

uint8_t *
if_pfe_es_cookie_bitmap(ifd *d)
{
	es_dev *e = es_of(d);
	return e != nullptr ? e->cookies : nullptr;
}

if_pfe_es_stats *
if_pfe_es_stats_of(ifd *d)
{
	es_dev *e = es_of(d);
	return e != nullptr ? &e->stats : nullptr;
}

uint32_t
if_pfe_es_channels_removed(const ifd *d)
{
	es_dev *e = es_of(const_cast<ifd *>(d));
	return e != nullptr ? e->channels_removed : 0;
}

namespace {
ifd_creator ifd_add_if_pfe_es;
} // namespace

void
if_pfe_es_attach(void *)
{
	if (ifd_add_if_pfe_es.ifc_create != nullptr)
		return;
	ipsec_es = &es_hooks;
	if_tunnel_es_set_encap_ifl = if_pfe_es_tunnel_set_encap_ifl;
	// ICMP errors quoting ESP or AH reach the tunnels' MTU tracking.
	for (protosw &pr : inetsw)
		if ((pr.pr_protocol == 50 || pr.pr_protocol == 51) && pr.pr_ctlinput == nullptr)
			pr.pr_ctlinput = es_ipsec_ctlinput;
	sadb_cookies = if_pfe_es_sadb_config;
	pkcs_card_send = if_pfe_es_pkcs_op;
	if_pfe_msg_register(if_pfe_es_msg_block);
	sadb_family_op = ipsec_handle_sa_db_op;
	sadb_services = &es_sadb_services;
	iff_binding_register_boot(IFF_LINK_IPSEC, AF_INET_RT, in_ipsec_iffconfig, "if_pfe_es");
	strlcpy(ifd_add_if_pfe_es.ifc_name, "es-", sizeof ifd_add_if_pfe_es.ifc_name);
	ifd_add_if_pfe_es.ifc_create = if_pfe_es_ifd_add;
	if (ifd_add_register(&ifd_add_if_pfe_es) != 0)
		kern_log(LOG_ERR, "if_pfe_es: the es- prefix is taken\n");
}

int
if_pfe_es_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_pfe_es", event, [] {
		if_pfe_es_attach(nullptr);
		return 0;
	});
}

namespace {
moduledata_t if_pfe_es_mod = {"if_pfe_es", if_pfe_es_modevent, nullptr};
} // namespace

} // namespace kernel

DECLARE_MODULE(if_pfe_es, ::kernel::if_pfe_es_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_es, 1);
