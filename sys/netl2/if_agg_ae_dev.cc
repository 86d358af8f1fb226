// Aggregated Ethernet bundle device state, its configuration TLVs and its
// hardware filter indexes (if_agg_ae_dev.h).

#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_agg_ae_fab.h"
#include "netl2/if_agg_ae_lp.h"
#include "netl2/if_agg_ae_reth.h"
#include "netl2/if_agg_bundle.h"

#include "net/agg/if_802_3ad.h"
#include "net/agg/if_agg_ae.h"
#include "net/agg/if_agg_filter.h"
#include "net/ether/if_ether.h"
#include "net/if_stp.h"
#include "netinet/in_arp.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

constexpr uint16_t LACP_TLV_LEN = 8;		// mode, periodic, trace, admin key

bool
replicated()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

uint32_t
ports_used()
{
	return ae_max_links < LACP_MAX_PORTS ? ae_max_links : LACP_MAX_PORTS;
}

uint32_t
ports_all()
{
	return agg_max_links < LACP_MAX_PORTS ? agg_max_links : LACP_MAX_PORTS;
}

bool
bit_set(const uint8_t *bits, uint32_t i)
{
	return bits[i / 8] & (1u << (i % 8));
}

void
ethernet_option(ifd *d, ae_device *a, uint16_t code, uint16_t value)
{
	const uint8_t v = uint8_t(value);
	switch (code) {
	case 101:
		if_pfe_ge_set_enable(d, &a->ad_options[AE_OPT_ENABLE], v);
		return;
	case 102: a->ad_options[AE_OPT_102] = v; return;
	case 103: a->ad_options[AE_OPT_103] = v; return;
	case 201: a->ad_options[AE_OPT_201] = v; return;
	case 110:
		a->ad_options[AE_OPT_STP] = v;
		propagate_stp_enable_to_children(d, v);
		return;
	case 104: case 105: case 106: case 107: case 108: case 109: case 111: case 112:
	case 113: case 114: case 202: case 203: case 204: case 301: case 302: case 303:
		return;	// the members' options, not the bundle's
	default:
		kern_log(LOG_WARNING, "%s: Unknown AE TLV opcode %u\n", d->ifd_name, unsigned(code));
	}
}

void
lacp_options(ifd *d, ae_device *a, const uint8_t *v)
{
	aeifd_lacp &b = a->ad_lacp;
	const uint16_t mode = host16_get(v), periodic = host16_get(v + 2);
	const uint16_t trace = host16_get(v + 4), key = host16_get(v + 6);
	const bool switched = (b.al_mode == LACP_MODE_OFF) != (mode == LACP_MODE_OFF);
	process_lacp_options(d, mode, periodic, trace);
	b.al_aggr_number = uint32_t(d->ifd_port) + 1;
	b.al_mode = mode;
	b.al_periodic = periodic;
	b.al_trace = trace;
	b.al_admin_key = key;
	b.al_agg.key1 = b.al_agg.key2 = key;
	a->ad_bundle.ae_lacp_mode = mode;
	// Which members count changes with LACP on or off.
	if (switched)
		update_child_link_status(d);
}

} // namespace

int
ae_device_init(ifd *d, ae_device *a)
{
	memset(static_cast<void *>(a), 0, sizeof(*a));
	a->ad_filter_bits = static_cast<uint8_t *>(
	    malloc(AE_FILTER_BITS / 8, M_DEVBUF, M_NOWAIT | M_ZERO));
	if (a->ad_filter_bits == nullptr)
		return ENOMEM;
	aeifd_lacp &b = a->ad_lacp;
	b.al_ifd = d;
	b.al_mode = LACP_MODE_OFF;
	b.al_periodic = 1;
	b.al_trace = 0;
	b.al_admin_key = 0x7fff;
	b.al_aggr_number = uint32_t(d->ifd_port) + 1;
	b.al_nselected = 0;
	for (uint32_t i = 0; i < ports_all(); i++) {
		b.al_ports[i].lp_bundle = &b;
		if (!lacp_in_userspace)
			lacp_init(&b.al_ports[i]);
	}
	a->ad_lp_state = replicated() ? LINK_PROT_STATE_NONE_ACTIVE :
	    LINK_PROT_STATE_WAIT_FOR_PRIMARY;
	ae_lp_init(a);
	a->ad_bundle.ae_lacp = &b;
	a->ad_bundle.ae_lacp_mode = b.al_mode;
	d->ifd_ae = &a->ad_bundle;
	d->ifd_m.mfilter = ae_mfilter;
	return 0;
}

int
ae_device_stp_alloc(ifd *d, ae_device *a)
{
	if (replicated())
		return 0;
	stp_forw_state *r = nullptr;
	if (int e = stp_alloc_idx(d->ifd_name, STP_GLOBAL_INSTANCE, false, stp_initial{}, 0, &r))
		return e;
	// Products without line cards share one default record: no index.
	if (r != nullptr && r != &default_stp_forw_state) {
		a->ad_stp_index = r->index;
		a->ad_stp_own = true;
	}
	return 0;
}

void
ae_device_fini(ifd *d, ae_device *a)
{
	if (a->ad_stp_own)
		(void)stp_delete_idx(a->ad_stp_index);
	a->ad_stp_own = false;
	a->ad_stp_index = 0;
	ae_lp_fini(a);
	for (uint32_t i = 0; i < ports_all(); i++)
		lacp_cleanup(&a->ad_lacp.al_ports[i]);
	free(a->ad_filter_bits, M_DEVBUF);
	a->ad_filter_bits = nullptr;
	if (d->ifd_ae == &a->ad_bundle)
		d->ifd_ae = nullptr;
	if (d->ifd_m.mfilter == ae_mfilter)
		d->ifd_m.mfilter = nullptr;
}

ae_device *
ae_device_of(ifd *d)
{
	if (d == nullptr || d->ifd_ae == nullptr || d->ifd_m.mfilter != ae_mfilter)
		return nullptr;
	return reinterpret_cast<ae_device *>(d->ifd_ae);
}

uint64_t
ae_link_speed(const ae_device *a)
{
	return a->ad_devopts.link_speed();
}

bool
ae_check_link_speed(const ifl *member, ifd *bundle)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr || member == nullptr || member->ifl_ifd == nullptr)
		return false;
	const uint64_t speed = ae_link_speed(a);
	if (speed != 0)
		return agg_speed_mismatch(speed, member->ifl_ifd);
	const uint64_t child = member->ifl_ifd->ifd_speed;
	a->ad_devopts.set_link_speed(child);
	kern_log(LOG_WARNING, "kernel overwrite %s link-speed with child speed %qu\n", bundle->ifd_name,
	    child);
	return false;
}

void
ae_forget_link_speed(ifd *bundle)
{
	if (ae_device *a = ae_device_of(bundle))
		a->ad_devopts.set_link_speed(0);
}

void
propagate_lacp_debug_to_children(ifd *bundle, uint16_t trace)
{
	ae_device *a = ae_device_of(bundle);
	for (uint32_t i = 0; a != nullptr && i < ports_all(); i++)
		if (a->ad_lacp.al_ports[i].lp_ifd != nullptr)
			a->ad_lacp.al_ports[i].lp_trace = trace;
}

void
propagate_lacp_options_to_children(ifd *bundle, uint16_t mode, uint16_t periodic)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr)
		return;
	aeifd_lacp &b = a->ad_lacp;
	// The machines read the options from the bundle: hand them the new
	// ones and keep the old until the caller stores them.
	const uint16_t old_mode = b.al_mode, old_periodic = b.al_periodic;
	b.al_mode = mode;
	b.al_periodic = periodic;
	for (uint32_t i = 0; i < ports_all(); i++)
		if (b.al_ports[i].lp_ifd != nullptr)
			lacp_process_aggr_event(&b.al_ports[i], &b);
	b.al_mode = old_mode;
	b.al_periodic = old_periodic;
}

void
propagate_stp_enable_to_children(ifd *bundle, uint8_t value)
{
	ae_device *a = ae_device_of(bundle);
	for (uint32_t i = 0; a != nullptr && i < ports_all(); i++) {
		ifd *m = a->ad_lacp.al_ports[i].lp_ifd;
		ge_options *o = m != nullptr ? ge_options_of(m) : nullptr;
		if (o == nullptr)
			continue;
		o->go_bytes[GE_OPT_110] = value;
		if (!replicated())
			ifd_change(m, 0x1001);
	}
}

void
process_lacp_options(ifd *bundle, uint16_t mode, uint16_t periodic, uint16_t trace)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr)
		return;
	aeifd_lacp &b = a->ad_lacp;
	if (trace != b.al_trace)
		propagate_lacp_debug_to_children(bundle, trace);
	if (!lacp_in_userspace && (mode != b.al_mode || periodic != b.al_periodic))
		propagate_lacp_options_to_children(bundle, mode, periodic);
}

int
if_pfe_ae_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	ae_device *a = ae_device_of(d);
	if (a == nullptr || tlv == nullptr)
		return EINVAL;
	const auto *v = reinterpret_cast<const uint8_t *>(tlv + 1);
	const uint32_t len = tlv->it_len >= sizeof(*tlv) ? tlv->it_len - uint32_t(sizeof(*tlv)) : 0;
	switch (tlv->it_type) {
	case 32:
		for (uint32_t i = 0; i + 4 <= len; i += 4)
			ethernet_option(d, a, host16_get(v + i), host16_get(v + i + 2));
		return 0;
	case 70: {
		// A short record would leave the options half old: refused.
		if (len < AE_DEVOPT_LEN)
			return EINVAL;
		memcpy(a->ad_devopts.ado_bytes, v, AE_DEVOPT_LEN);
		const uint8_t lp = a->ad_devopts.ado_bytes[AE_DEVOPT_LINK_PROTECT] != 0;
		if (lp != a->ad_bundle.ae_link_protect) {
			a->ad_bundle.ae_link_protect = lp;
			a->ad_lacp.al_link_protect = lp;
			update_link_prot_status(d);
		}
		return 0;
	}
	case 138:
		return if_pfe_ae_lp_command(d, v, len);
	case 181:
		// A replica takes the index its master's device made.
		if (replicated() && len >= 2 && host16_get(v) != a->ad_stp_index) {
			a->ad_stp_index = host16_get(v);
			if (stp_kernel_debug)
				kern_log(LOG_DEBUG, "%s: IFD %s associated withSTP index %u\n",
				    "if_pfe_ae_ifdconfig_tlv", d->ifd_name, unsigned(a->ad_stp_index));
		}
		return 0;
	case 197:
		if (len < 1)
			return EINVAL;
		a->ad_reth_byte = v[0];
		return 0;
	case 198:
		return ae_reth_group_tlv(d, v, len);
	case 202:
		return ae_fab_tlv(d, v, len);
	case 113:
		if (len < LACP_TLV_LEN)
			return EINVAL;
		lacp_options(d, a, v);
		return 0;
	case 37:
	case 109:
		return 0;
	case 69:
		if (replicated())
			return 0;
		break;
	default:
		break;
	}
	kern_log(LOG_WARNING, "%s: Unknown TLV type %u\n", d->ifd_name, unsigned(tlv->it_type));
	return 0;
}

namespace {

constexpr uint16_t LP_TLV_LEN = 196, LP_NAME_LEN = 60, LACP_INFO_LEN = 40;

// The link-protection item: the state, then the primary's and the
// backup's device names.
void
lp_info(ae_device *a, uint8_t *v)
{
	memset(v, 0, LP_TLV_LEN);
	v[0] = a->ad_lp_state;
	for (uint32_t i = 0; i < ports_used(); i++) {
		const lacp_port &p = a->ad_lacp.al_ports[i];
		if (p.lp_ifd == nullptr || (p.lp_role != 1 && p.lp_role != 2))
			continue;
		strlcpy(reinterpret_cast<char *>(v + (p.lp_role == 1 ? 12 : 72)), p.lp_ifd->ifd_name,
		    LP_NAME_LEN);
	}
}

void
lacp_info(ifd *d, const aeifd_lacp &b, uint8_t *v)
{
	memset(v, 0, LACP_INFO_LEN);
	host16_put(v, b.al_mode);
	host16_put(v + 2, b.al_periodic);
	host16_put(v + 4, b.al_trace);
	host16_put(v + 6, b.al_admin_key);
	if (b.al_mode == LACP_MODE_OFF)
		return;
	if (d->ifd_ether != nullptr)
		memcpy(v + 8, d->ifd_ether->ed_lladdr.sdl_data, 6);
	host16_put(v + 14, lacp_system_vars.priority);
	memcpy(v + 16, lacp_system_vars.mac, 6);
	v[22] = b.al_agg.flag;
	host16_put(v + 24, b.al_agg.key1);
	host16_put(v + 26, b.al_agg.key2);
	host16_put(v + 28, b.al_agg.partner_sys_prio);
	memcpy(v + 30, b.al_agg.partner_system, 6);
	host16_put(v + 36, b.al_agg.partner_key);
	host16_put(v + 38, lacp_system_vars.collector_max_delay);
}

} // namespace

int
if_pfe_ae_devinfo(ifd *d, void *buf)
{
	ae_device *a = ae_device_of(d);
	if_pfe_context *c = if_pfe_ctx(d);
	if (a == nullptr || c == nullptr)
		return buf == nullptr ? 0 : EINVAL;
	const bool lp = a->ad_bundle.ae_link_protect;
	const bool reth = a->ad_bundle.ae_redundant;
	const int len = int((sa_cntlen(d) + 4 + 3) & ~3u) + 80 + (lp ? 200 : 0) + (reth ? 72 : 56);
	if (buf == nullptr)
		return len;
	auto *p = static_cast<uint8_t *>(buf);
	uint8_t *start = p;
	p = if_pfe_ge_put_tlv(p, 4, &c->pc_opts, sizeof(c->pc_opts));
	if (lp) {
		uint8_t v[LP_TLV_LEN];
		lp_info(a, v);
		p = if_pfe_ge_put_tlv(p, 138, v, sizeof(v));
	}
	p = if_pfe_ge_put_tlv(p, 69, a->ad_options, AE_OPTION_LEN);
	uint32_t total = 0;
	iftlv_sa_putblk(d, &p, &total);
	p = if_pfe_ge_put_tlv(p, 70, a->ad_devopts.ado_bytes, AE_DEVOPT_LEN);
	uint8_t v[LACP_INFO_LEN];
	lacp_info(d, a->ad_lacp, v);
	p = if_pfe_ge_put_tlv(p, 113, v, sizeof(v));
	if (reth) {
		p = if_pfe_ge_put_tlv(p, 197, &a->ad_reth_byte, 1);
		p = if_pfe_ge_put_tlv(p, 198, &a->ad_reth_group, 4);
	}
	p = if_pfe_ge_put_tlv(p, 202, a->ad_fabric, sizeof(a->ad_fabric));
	kassert(p - start == len);
	return 1;
}

uint32_t
ae_max_mfilters(const ifd *d)
{
	const ae_device *a = d->ifd_ae != nullptr && d->ifd_m.mfilter == ae_mfilter ?
	    reinterpret_cast<const ae_device *>(d->ifd_ae) : nullptr;
	if (a != nullptr && ae_link_speed(a) > 999999999ull)
		return AE_FILTER_BITS;
	return if_pfe_gether_max_mfilters(d->ifd_type);
}

int
ae_mfilter(ifd *d, const void *rqv, int)
{
	auto *rq = static_cast<const ether_mfilter_req *>(rqv);
	if (rq == nullptr) {
		if (if_pfe_traced(d, 2))
			kern_log(LOG_CRIT, "ae_mfilter:(%s) mf is NULL\n", d->ifd_name);
		return EINVAL;
	}
	ae_device *a = ae_device_of(d);
	if (a == nullptr || a->ad_filter_bits == nullptr)
		return EINVAL;
	uint8_t *bits = a->ad_filter_bits;
	const uint32_t limit = ae_max_mfilters(d);
	const uint8_t *mac = rq->entry != nullptr ? rq->entry->addr : rq->addr;
	char text[18] = "";
	if (mac != nullptr)
		arp_mac_text(mac, text);
	uint32_t index;
	if (rq->op == ETHER_MFILTER_ADD) {
		i802_entry *e = rq->entry;
		if (e == nullptr) {
			if (if_pfe_traced(d, 2))
				kern_log(LOG_CRIT, "%s: newf is NULL\n", d->ifd_name);
			return EINVAL;
		}
		e->hwindex = -1;
		index = 0;
		while (index < limit && bit_set(bits, index))
			index++;
		if (index >= limit) {
			kern_log(LOG_CRIT, "ae_mfilter: %s limit of %d filters exceeded for %s\n",
			    d->ifd_name, int(limit), text);
			return ENOMEM;
		}
		bits[index / 8] |= uint8_t(1u << (index % 8));
		e->hwindex = int16_t(index);
	} else if (rq->op == ETHER_MFILTER_DELETE) {
		if (rq->index < 0 || uint32_t(rq->index) >= limit || !bit_set(bits, uint32_t(rq->index))) {
			kern_log(LOG_CRIT, "%s: no such index %d for %s\n", d->ifd_name, int(rq->index),
			    text);
			return ENOENT;
		}
		index = uint32_t(rq->index);
		bits[index / 8] &= uint8_t(~(1u << (index % 8)));
		if (if_pfe_traced(d, 1))
			kern_log(LOG_NOTICE, "%s: Deleting %s @ index %d\n", d->ifd_name, text, int(index));
	} else {
		return EINVAL;
	}
	if (replicated() || mac == nullptr)
		return 0;
	aeifd_lacp &b = a->ad_lacp;
	for (uint32_t i = 0; i < ports_used(); i++) {
		ifd *m = b.al_ports[i].lp_ifd;
		if (m == nullptr)
			continue;
		if (rq->op == ETHER_MFILTER_DELETE) {
			(void)ae_cifd_delete_mac(m, rq->plen, mac);
			continue;
		}
		if (int e = ae_cifd_add_mac(m, rq->plen, mac)) {
			for (uint32_t j = 0; j < i; j++)
				if (b.al_ports[j].lp_ifd != nullptr)
					(void)ae_cifd_delete_mac(b.al_ports[j].lp_ifd, rq->plen, mac);
			bits[index / 8] &= uint8_t(~(1u << (index % 8)));
			rq->entry->hwindex = -1;
			if (if_pfe_traced(d, 2))
				kern_log(LOG_CRIT, "%s: ifd_mfilter routine for link failed\n", d->ifd_name);
			return e;
		}
	}
	return 0;
}

} // namespace kernel
