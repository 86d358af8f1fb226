// Units of ATM devices: a request checked against the device's modes,
// the unit's circuit or cross-connect opened through the circuit tree,
// the unit's changes and its delete. A refused add leaves nothing behind.

#include "netwan/atm/atm_input.h"
#include "netwan/atm/atm_var.h"
#include "netwan/atm/atm_vp.h"

#include "net/if_gen.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp_ifl.h"
#include "idl/ifl_idl.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// The kernel's log knows %D; the compiler's format check does not.
void (*const log_ext)(int, const char *, ...) = kern_log;

constexpr uint8_t SDL_FAMILY = 18, SDL_TYPE_ATM = 37;
constexpr uint32_t SDL_HEAD = 12, ATM_VPCI_LEN = 4;
// The request's link parameters (net/if_link_params.h): ATM units take
// the first type byte as the option byte, the second as encapsulation.
constexpr uint32_t LP_OPTION = IFL_LP_TYPE1, LP_ENCAPS = IFL_LP_TYPE2;
// The option byte's mark of a PPP unit's request that carries only the
// daemon's state.
constexpr uint8_t LP_PPP_ONLY = 0x10;
// The device encapsulations this layer tells apart.
constexpr uint16_t IFE_ATM_PVC = 8, IFE_ETHER_ATM = 33, IFE_VPLS_ATM = 46;
// Cell-relay and trunk modes of the port (high nibble of its mode).
constexpr uint8_t PM_CR_PORT = 0x10, PM_CR_VPI = 0x20, PM_TRUNK1 = 0x40, PM_TRUNK2 = 0x80;

bool
replica()
{
	return vlx_cap_p->is_state_replica;
}

// The request's address: VPCI (network order) and address length.
struct atm_req_addr {
	const uint8_t *addr;	// null: no address
	uint32_t len;
};

int
request_addr(ifd *d, const ifl_msg *msg, atm_req_addr *out)
{
	*out = {};
	if (msg->iflm_lladdr == nullptr || msg->iflm_lladdr_len == 0)
		return 0;
	const uint8_t *rec = msg->iflm_lladdr;
	const uint32_t have = msg->iflm_lladdr_len;
	uint32_t alen = have >= SDL_HEAD ? rec[10] : 0;
	const uint32_t nlen = have >= SDL_HEAD ? rec[9] : 0;
	const bool fits = have >= SDL_HEAD && rec[1] == SDL_FAMILY && SDL_HEAD + nlen + alen <= have;
	if (!fits || rec[8] != SDL_TYPE_ATM || alen < ATM_VPCI_LEN || alen > ATM_LLADDR_MAX) {
		kern_log(LOG_WARNING, "%s: sdl address length %d no less than %u\n", d->ifd_name,
		    int(alen), ATM_VPCI_LEN);
		return EINVAL;
	}
	out->addr = rec + SDL_HEAD + nlen;
	out->len = alen;
	return 0;
}

uint8_t
lp_byte(const ifl_msg *msg, uint32_t off)
{
	ifl_link_params p;
	(void)ifl_link_params_get(msg, &p);
	return off == LP_OPTION ? p.lp_type1 : p.lp_type2;
}

// The record's first word, 0 when the request does not carry it.
uint32_t
lp_word(const ifl_msg *msg)
{
	ifl_link_params p;
	(void)ifl_link_params_get(msg, &p);
	return p.lp_mtu;
}

bool
cell_relay(const ifl *l)
{
	return l->ifl_encaps == ATMU_CELL_RELAY;
}

// What a backup's request carries of the master's circuit, in the unit's
// replication slots: the channel (VC index), the cookie and whether the
// cookie is valid.
static_assert(ATM_OBJ_COOKIE_OK < IF_OBJ_IFL_SLOTS);
const if_obj_entry *
replica_entries()
{
	return atm_replica_entries();
}

uint32_t
replica_channel()
{
	const if_obj_entry *e = replica_entries();
	return e != nullptr ? e[ATM_OBJ_VCINDEX].value : 0;
}

// A backup takes over the master's cookie of the unit's circuit: 0, or 2
// when the channel names a circuit of another unit.
int
replica_cookie(ifd *d, ifl *l, aifd *a)
{
	const if_obj_entry *e = replica_entries();
	if (e == nullptr || e[ATM_OBJ_COOKIE_OK].value == 0)
		return 0;
	const uint32_t chan = e[ATM_OBJ_VCINDEX].value;
	vpci_node *n = nullptr;
	if (atm_vpci_find(d, chan << 16, nullptr, &n, 1) != l || n == nullptr) {
		kern_log(LOG_WARNING, "%s: couldn't find vpci node for ifl(%s.%d) channel handle %u\n",
		    "atm_iflconfig", d->ifd_name, int(l->ifl_unit), unsigned(chan));
		return ENOENT;
	}
	return a->aifd_update_cookie != nullptr ?
	    a->aifd_update_cookie(l, e[ATM_OBJ_TXCOOKIE].value, n) : 0;
}

// The trunk modes of port and circuit agree: 0, or 43 logged.
int
check_ifd_mode(ifd *d, const aifd *a, uint16_t vflags)
{
	const uint8_t mode = a->aifd_portmode & 0xf0;
	const bool t1 = vflags & VI_TRUNK1, t2 = vflags & VI_TRUNK2;
	const bool port_trunk = mode == PM_TRUNK1 || mode == PM_TRUNK2;
	const bool ok = mode == PM_TRUNK1 ? t1 : mode == PM_TRUNK2 ? t2 : !t1 && !t2;
	if (ok)
		return 0;
	kern_log(LOG_DEBUG, port_trunk ? "%s: (%s) ifd(Trunk) and VCI(non-Trunk) modes not in sync\n" :
	    "%s: (%s) ifd(non-Trunk) and VCI(Trunk) modes not in sync\n", "atm_check_ifd_mode",
	    d->ifd_name);
	return EPROTONOSUPPORT;
}

// The engine level of a unit request (1 add, 2 change, 3 delete): the
// device's own method when the media module has one, else the generic
// change and delete.
int
pfe_level(ifd *d, ifl *l, int op, const ifl_msg *msg, const if_pfe_ifl_config_req *r)
{
	if (d != nullptr && d->ifd_m.pfe_iflconfig != nullptr)
		return d->ifd_m.pfe_iflconfig(l, op, msg);
	return op == 3 ? if_pfe_iflconfig_delete(l) : if_pfe_iflconfig_change(d, l, r);
}

// Everything the add made, in reverse; the circuit first when one was
// opened.
void
unit_undo(ifl *l, bool opened, bool attached)
{
	// What the unit opened is closed, whatever shape a change gave it
	// since (a point-to-point unit may have become multipoint).
	aifl *u = atm_ifl(l);
	if (u != nullptr && opened) {
		uint32_t cookie = atm_ifl_cookie(l);
		if (cell_relay(l) && u->al_lladdr == nullptr)
			(void)atm_crport_delete(l, &cookie);
		else if (u->al_xckind == ATM_XC_VP)
			(void)atm_crvpi_delete(l, *reinterpret_cast<const uint32_t *>(u->al_lladdr),
			    &cookie);
		else
			atm_vpci_delete(l, cookie);
	}
	if (attached) {
		if (atmu_ppp(l->ifl_encaps))
			sppp_detach(l);
		ifl_detach(l);
	}
	if (u != nullptr)
		free(u->al_lladdr, M_DEVBUF);
	if (if_pfe_ifl_ext *x = if_pfe_ext(l); x != nullptr && x->pe_media != nullptr) {
		free(x->pe_media, M_IFLOGICAL);
		x->pe_media = nullptr;
	}
	(void)pfe_level(l->ifl_ifd, l, 3, nullptr, nullptr);
	atm_ifl_detach(l);
	free(l->ifl_counters, M_IFSTAT);
	free(l, M_IFLOGICAL);
}

// Steps 5 and 7 of an add: the cell modes and the parameter checks.
int
unit_params(ifd *d, ifl *l, aifd *a, aifl *u, const atm_req_addr &ra, uint8_t *params)
{
	const uint8_t mode = a->aifd_portmode & 0xf0;
	if (cell_relay(l)) {
		if (mode == PM_CR_PORT || mode == PM_TRUNK1 || mode == PM_TRUNK2) {
			u->al_cbsize = a->aifd_cbsize != 0 ? a->aifd_cbsize : 1;
			u->al_cbtimeout = a->aifd_cbtimeout != 0 ? a->aifd_cbtimeout : 125;
			u->al_cellmode = mode == PM_CR_PORT ? 2 : 4;
		} else if (mode == PM_CR_VPI) {
			u->al_cellmode = 1;
		}
	}
	if (ra.len <= ATM_VPCI_LEN)
		return 0;
	uint8_t *p = params;
	if (p[VINFO_CLASS] == 1 && vinfo_u32(p, VINFO_SUSTAIN) != vinfo_u32(p, VINFO_PEAK))
		return EINVAL;
	if (p[VINFO_CLASS] == 0) {
		memset(p + VINFO_PEAK, 0, 4);
		memset(p + VINFO_SUSTAIN, 0, 4);
	}
	const bool bundling = (u->al_cellmode & 0x6) != 0;
	if (const uint8_t cb = p[VINFO_CBSIZE]; cb != 0) {
		if (bundling)
			u->al_cbsize = cb;
		else
			kern_log(LOG_WARNING, "%s: %s.%d cell bundle size is valid for L2 circuit cell "
			    "mode only\n", "atm_iflconfig", d->ifd_name, int(l->ifl_unit));
	}
	if (const uint16_t t = vinfo_u16(p, VINFO_CBTIMEOUT); t != 0) {
		if (bundling)
			u->al_cbtimeout = t;
		else
			kern_log(LOG_WARNING, "%s: %s.%d cell bundle timeout is valid for L2 circuit "
			    "cell mode only\n", "atm_iflconfig", d->ifd_name, int(l->ifl_unit));
	}
	return 0;
}

// Step 7: the unit's circuit (or path cross-connect) opened.
int
unit_circuit(ifd *d, ifl *l, aifd *a, aifl *u, vpci_node **node)
{
	const uint8_t *params = u->al_lladdr_len > ATM_VPCI_LEN ? u->al_lladdr + ATM_VPCI_LEN : nullptr;
	const uint16_t vflags = params != nullptr ? vinfo_u16(params, VINFO_FLAGS) : 0;
	uint32_t vpci_net;
	memcpy(&vpci_net, u->al_lladdr, 4);
	if (cell_relay(l) && (vflags & VI_VPXC)) {
		if (int e = atm_crvpi_add(l, node, vpci_net, &u->anhrw_data, params))
			return e;
		u->al_xckind = ATM_XC_VP;
	} else {
		if (cell_relay(l)) {
			if (int e = check_ifd_mode(d, a, vflags))
				return e;
			u->al_xckind = (vflags & VI_TRUNK1) ? ATM_XC_TRUNK1 :
			    (vflags & VI_TRUNK2) ? ATM_XC_TRUNK2 : ATM_XC_VC;
		}
		if (int e = atm_vpci_add(l, node, vpci_net, &u->anhrw_data, params))
			return e;
	}
	u->rxcookie = u->anhrw_data;
	u->anhrwlen = a->aifd_gen ? 8 : 4;
	log_ext(LOG_DEBUG, "atm_iflconfig: rxcookie=0x%x anhrwlen=%d anhrw_data=%4D\n", u->rxcookie,
	    int(u->anhrwlen), reinterpret_cast<const uint8_t *>(&u->anhrw_data), ":");
	if (*node != nullptr && !(l->ifl_flags & (ATM_IFL_P2P | ATM_IFL_MULTI)))
		(*node)->vn_flags |= VN_NOPTP;
	return 0;
}

// Step 10: second-generation units that wait for their circuit start down.
bool
starts_down(const ifd *d, const ifl *l, const vpci_node *n)
{
	if (l->ifl_unit == ATM_ILMI_UNIT && !(l->ifl_flags & ATM_IFL_P2P))
		return false;
	const bool eth = l->ifl_encaps == ATMU_ETHER || l->ifl_encaps == ATMU_VPLS ||
	    d->ifd_encaps == IFE_ETHER_ATM || d->ifd_encaps == IFE_VPLS_ATM;
	if (!(l->ifl_flags & ATM_IFL_P2P) && !eth)
		return false;
	return n == nullptr || !(n->vn_flags & VN_CLOSED);
}

int
unit_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	aifd *a = atm_ifd(d);
	if (a == nullptr)
		return EINVAL;
	const uint32_t flags = msg->iflm_flags & (replica() ? ATM_IFL_FLAGS_REPLICA : ATM_IFL_FLAGS);
	// The second generation's ILMI/F4 unit opens its ILMI circuit only
	// when asked, and joins it to its multipoint set.
	const bool f4ilmi = a->aifd_gen && msg->iflm_unit == ATM_ILMI_UNIT;
	const uint8_t encaps = lp_byte(msg, LP_ENCAPS) != 0 ? lp_byte(msg, LP_ENCAPS) :
	    uint8_t(f4ilmi ? ATMU_VCMUX : ATMU_SNAP);
	atm_req_addr ra;
	if ((flags & ATM_IFL_P2P) && (flags & ATM_IFL_MULTI)) {
		kern_log(LOG_WARNING, "%s: flags p2p+nomulti\n", d->ifd_name);
		return EINVAL;
	}
	if (int e = request_addr(d, msg, &ra))
		return e;
	if (f4ilmi && ra.addr == nullptr) {
		kern_log(LOG_WARNING, "%s: No ILMI vci information\n", d->ifd_name);
		return EINVAL;
	}
	if (ra.addr == nullptr && d->ifd_encaps == IFE_ATM_PVC && encaps != ATMU_CELL_RELAY) {
		if (flags & ATM_IFL_P2P) {
			kern_log(LOG_WARNING, "%s: p2p dest address required\n", d->ifd_name);
			return EDESTADDRREQ;
		}
		if (!(flags & ATM_IFL_MULTI)) {
			kern_log(LOG_WARNING, "%s: multi address required\n", d->ifd_name);
			return EDESTADDRREQ;
		}
	}
	if (ifl_find(d, msg->iflm_unit) != nullptr)
		return EEXIST;
	if_pfe_ifl_config_req r;
	if (int e = if_pfe_ifl_config_req_decode(msg, &r))
		return e;

	auto *l = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_WAITOK | M_ZERO));
	if (l == nullptr)
		return ENOMEM;
	l->ifl_ifd = d;
	l->ifl_unit = msg->iflm_unit;
	l->ifl_flags = flags;
	l->ifl_encaps = encaps;
	l->ifl_enctype = lp_byte(msg, LP_OPTION) != 0 ? lp_byte(msg, LP_OPTION) : 1;
	l->ifl_devword = lp_word(msg);
	l->ifl_counters = malloc(IFSTAT_BASE_LEN, M_IFSTAT, M_NOWAIT | M_ZERO);
	aifl *u = l->ifl_counters != nullptr ? atm_ifl_attach(l) : nullptr;
	const int added = u != nullptr ? if_pfe_ifl_add(l) : ENOMEM;
	if (added != 0) {
		unit_undo(l, false, false);
		return added;
	}
	auto *media = static_cast<wan_unit *>(malloc(sizeof(wan_unit), M_IFLOGICAL,
	    M_WAITOK | M_ZERO));
	if (media == nullptr) {
		unit_undo(l, false, false);
		return ENOMEM;
	}
	if_pfe_ext(l)->pe_media = media;
	if (replica()) {
		u->anhrw_data = replica_channel();
		kern_log(LOG_DEBUG, "%s(%s.%d): replicating ifl with channel %d\n", "atm_iflconfig",
		    d->ifd_name, int(l->ifl_unit), int(u->anhrw_data));
	}
	uint8_t params[VINFO_LEN] = {};
	if (ra.len > ATM_VPCI_LEN)
		memcpy(params, ra.addr + ATM_VPCI_LEN, ra.len - ATM_VPCI_LEN);
	if (int e = unit_params(d, l, a, u, ra, params)) {
		unit_undo(l, false, false);
		return e;
	}
	if (ra.addr != nullptr) {
		u->al_lladdr = static_cast<uint8_t *>(malloc(ATM_LLADDR_MAX, M_DEVBUF, M_NOWAIT | M_ZERO));
		if (u->al_lladdr == nullptr) {
			unit_undo(l, false, false);
			return ENOMEM;
		}
		memcpy(u->al_lladdr, ra.addr, ATM_VPCI_LEN);
		memcpy(u->al_lladdr + ATM_VPCI_LEN, params, VINFO_LEN);
		u->al_lladdr_len = uint8_t(ra.len);
		media->wu_addr = uint32_t(ra.addr[0] & 0xf) << 24 | uint32_t(ra.addr[1]) << 16 |
		    uint32_t(ra.addr[2]) << 8 | ra.addr[3];
	}
	// The circuit's published record hangs from the unit's.
	if (int e = ifl_attach(d, l, msg->iflm_index.iflx_index)) {
		kern_log(LOG_WARNING, "%s: %s.%d failed to attach ifl\n", "atm_iflconfig", d->ifd_name,
		    int(l->ifl_unit));
		unit_undo(l, false, false);
		return e;
	}
	vpci_node *n = nullptr;
	bool opened = false;
	if (f4ilmi) {
		(void)atm_ilmivc_add(l);
	} else if (!(flags & ATM_IFL_MULTI) && u->al_lladdr != nullptr) {
		if (int e = unit_circuit(d, l, a, u, &n)) {
			unit_undo(l, false, true);
			return e;
		}
		opened = true;
	} else if (cell_relay(l) && u->al_lladdr == nullptr) {
		(void)atm_crport_add(l, &u->anhrw_data);
		u->anhrwlen = a->aifd_gen ? 8 : 4;
		u->al_xckind = ATM_XC_PORT;
		u->rxcookie = u->anhrw_data;
		opened = true;
	}
	if (!a->aifd_gen && cell_relay(l)) {
		auto *c = reinterpret_cast<uint8_t *>(&u->anhrw_data);
		c[0] = uint8_t((c[0] & ~0x60) | 0x80);
	}
	// PPP over the circuit: the PPP layer's unit, with the daemon's TLVs.
	if (atmu_ppp(encaps))
		if (int e = sppp_ifl_start(d, l, false, r, flags, nullptr)) {
			unit_undo(l, opened, true);
			return e;
		}
	if (a->aifd_gen && !replica() && starts_down(d, l, n))
		l->ifl_flags |= ATM_IFL_LINKDOWN;
	if (int e = pfe_level(d, l, 1, msg, &r)) {
		if (f4ilmi)
			(void)atm_ilmivc_delete(l);
		unit_undo(l, opened, true);
		return e;
	}
	if (n != nullptr && (!a->aifd_gen || (n->vn_flags & VN_COOKIE_OK)))
		atm_ifl_header_set(l, n);
	if (n != nullptr) {
		ifvc_attached(&n->vn_vc);
		uint32_t vpci_net;
		memcpy(&vpci_net, u->al_lladdr, 4);
		atm_set_ifvc_state(d, uint16_t(__builtin_bswap32(vpci_net) >> 16 & 0xfff), n);
	}
	atm_input_init();
	*out = l;
	return 0;
}

int
unit_change(ifd *d, ifl *l, const ifl_msg *msg)
{
	aifd *a = atm_ifd(d);
	aifl *u = atm_ifl(l);
	if (a == nullptr || u == nullptr)
		return EINVAL;
	if (replica()) {
		if (int e = replica_cookie(d, l, a))
			return e;
		if (atm_ifl_is_ccc_tcc_vpls(l))
			atm_ifl_ccc_status_change(d, l, (msg->iflm_flags & ATM_IFL_CCC_DOWN) != 0);
	}
	const uint32_t want = msg->iflm_flags & (replica() ? ATM_IFL_FLAGS_REPLICA : ATM_IFL_FLAGS);
	const uint32_t shape = ATM_IFL_P2P | ATM_IFL_MULTI;
	if ((want & shape) == shape)
		return EINVAL;
	if ((want & shape) != (l->ifl_flags & shape) && l->ifl_families != nullptr)
		return EINVAL;
	atm_req_addr ra;
	if (int e = request_addr(d, msg, &ra))
		return e;
	if ((l->ifl_flags & ATM_IFL_MULTI) && !(want & ATM_IFL_MULTI) && ra.addr == nullptr &&
	    u->al_lladdr == nullptr)
		return EDESTADDRREQ;
	if_pfe_ifl_config_req r;
	if (int e = if_pfe_ifl_config_req_decode(msg, &r))
		return e;
	uint32_t bits = 0;
	const bool ppp = atmu_ppp(l->ifl_encaps);
	// A PPP unit's daemon state first: a refusal changes nothing else, and
	// a request that only carries it (the PPP-only bit of its option
	// byte) changes nothing else either.
	if (ppp && r.has_tlv)
		if (int e = uppp_ifl_change(l, sppp_of(l->ifl_index), r.tlv.tb_format,
		        r.tlv.tb_data, r.tlv.tb_len, &bits))
			return e;
	if (ppp && (lp_byte(msg, LP_OPTION) & LP_PPP_ONLY)) {
		if (bits != 0)
			ifl_change(l, bits);
		return 0;
	}
	// The request's circuit parameters reach the open circuit first, so
	// that a refusal leaves the unit's flags as they were (a port
	// cross-connect has none; a first-generation VPI cross-connect keeps
	// its own).
	if (ra.addr != nullptr && !(want & ATM_IFL_MULTI) && u->al_xckind != ATM_XC_PORT &&
	    (a->aifd_gen || u->al_xckind != ATM_XC_VP)) {
		uint8_t params[VINFO_LEN] = {};
		if (ra.len > ATM_VPCI_LEN)
			memcpy(params, ra.addr + ATM_VPCI_LEN, ra.len - ATM_VPCI_LEN);
		uint32_t vpci_net;
		memcpy(&vpci_net, ra.addr, 4);
		if (int e = atm_vpci_info_change(l, atm_ifl_cookie(l), vpci_net, params)) {
			if (bits != 0)
				ifl_change(l, bits);
			return e;
		}
		if (u->al_lladdr != nullptr)
			memcpy(u->al_lladdr + ATM_VPCI_LEN, params, VINFO_LEN);
		bits |= 1;
	}
	const uint32_t was = l->ifl_flags;
	// The link-down bit is this layer's (F5 OAM and the circuit's cookie).
	const uint32_t kept = was & ATM_IFL_LINKDOWN;
	if ((want | kept) != was) {
		// PPP follows the down and administrative bits as they change.
		if (ppp)
			(void)sppp_ifl_change_common(l, want | kept, &bits);
		l->ifl_flags = want | kept;
		bits |= 1;
		if (((want ^ was) & ATM_IFL_ADMINDOWN) && !atmu_ppp(l->ifl_encaps) &&
		    a->aifd_ifl_down != nullptr)
			(void)a->aifd_ifl_down(d, l, (want & ATM_IFL_ADMINDOWN) != 0);
	}
	const uint32_t word = lp_word(msg);
	if (word != 0 && word != l->ifl_devword) {
		l->ifl_devword = word;
		bits |= 0x20;
	}
	if (int e = pfe_level(d, l, 2, msg, &r))
		return e;
	if (bits != 0)
		ifl_change(l, bits);
	return 0;
}

int
unit_delete(ifl *l)
{
	if (l == nullptr)
		return ENOENT;
	if (l->ifl_families != nullptr)
		return EISCONN;
	const aifl *u = atm_ifl(l);
	// PPPoE sessions riding on the unit lose their carrier with it.
	if (wan_pppoe_carrier_deleted != nullptr)
		wan_pppoe_carrier_deleted(l);
	// PPP says goodbye on the circuit before it closes.
	if (atmu_ppp(l->ifl_encaps))
		sppp_ifl_delete_common(l);
	unit_undo(l, u != nullptr && u->anhrwlen >= 4, true);
	return 0;
}

bool
f4ilmi_unit(const ifd *d, const ifl *l)
{
	const aifd *a = atm_ifd(d);
	return a != nullptr && a->aifd_gen && l->ifl_unit == ATM_ILMI_UNIT;
}

} // namespace

uint32_t
atm_ifl_cookie(const ifl *l)
{
	const aifd *a = atm_ifd(l->ifl_ifd);
	const aifl *u = atm_ifl(l);
	if (a == nullptr || u == nullptr)
		return 0;
	return a->aifd_gen ? u->rxcookie : u->anhrw_data;
}

void
atm_ifl_header_set(ifl *l, const vpci_node *n)
{
	aifl *u = atm_ifl(l);
	wan_unit *w = wan_unit_of(l);
	if (u == nullptr || w == nullptr || n == nullptr || u->anhrwlen < 4)
		return;
	// Only a unit of one circuit has that circuit's header.
	if (!atm_ifl_cookie_unit(l))
		return;
	memcpy(w->wu_hdr, &n->vn_cookie, 4);
	if (u->anhrwlen >= 8)
		memcpy(w->wu_hdr + 4, &n->vn_cookie2, 4);
	w->wu_hdrlen = u->anhrwlen;
	u->al_hdrvalid |= AL_HDR_VALID;
}

bool
atm_ifl_cookie_unit(const ifl *l)
{
	const uint16_t de = l->ifl_ifd->ifd_encaps;
	return (l->ifl_flags & ATM_IFL_P2P) || (l->ifl_unit != ATM_ILMI_UNIT &&
	    (l->ifl_encaps == ATMU_VPLS || l->ifl_encaps == ATMU_ETHER || de == IFE_VPLS_ATM ||
	    de == IFE_ETHER_ATM));
}

void
atm_ifl_header_clear(ifl *l)
{
	if (aifl *u = atm_ifl(l))
		u->al_hdrvalid &= uint8_t(~AL_HDR_VALID);
	if (wan_unit *w = wan_unit_of(l))
		w->wu_hdrlen = 0;
}

bool
atm_ifl_is_ccc_tcc_vpls(const ifl *l)
{
	switch (l->ifl_encaps) {
	case ATMU_CCC:
	case ATMU_CELL_RELAY:
	case ATMU_TCC:
	case ATMU_CCC43:
	case ATMU_VPLS:
	case ATMU_CCC56:
		return true;
	default:
		return false;
	}
}

int
atm_f4ilmi_ifl_add(ifd *d, ifl **out, const ifl_msg *msg)
{
	if (int e = unit_add(d, msg, out))
		return e;
	if (int e = atm_vp_f4_attach_all(d, *out)) {
		(void)atm_f4ilmi_ifl_delete(d, *out);
		*out = nullptr;
		return e;
	}
	return 0;
}

int
atm_f4ilmi_ifl_delete(ifd *d, ifl *l)
{
	if (l == nullptr)
		return ENOENT;
	if (l->ifl_families != nullptr)
		return EISCONN;
	if (f4ilmi_unit(d, l))
		(void)atm_ilmivc_delete(l);
	atm_vp_f4_detach_all(d, l);
	if (int e = unit_delete(l))
		return e;
	kern_log(LOG_DEBUG, "%s: Deleted ILMI/F4 ifl\n", d->ifd_name);
	return 0;
}

int
atm_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1:
		if (msg == nullptr || out == nullptr)
			return EINVAL;
		// The ILMI/F4 unit carries the paths' F4 circuits.
		return msg->iflm_unit == ATM_ILMI_UNIT ? atm_f4ilmi_ifl_add(d, out, msg) :
		    unit_add(d, msg, out);
	case 2: {
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		if (!f4ilmi_unit(d, l))
			return unit_change(d, l, msg);
		atm_req_addr ra;
		if (int e = request_addr(d, msg, &ra))
			return e;
		return atm_f4ilmi_ifl_change(d, l, ra.addr, ra.len);
	}
	case 3: {
		const int e = l != nullptr && l->ifl_unit == ATM_ILMI_UNIT ?
		    atm_f4ilmi_ifl_delete(d, l) : unit_delete(l);
		if (e == 0 && out != nullptr)
			*out = nullptr;
		return e;
	}
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
