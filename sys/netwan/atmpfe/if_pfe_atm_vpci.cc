// The circuit-action hook of "at-" devices on the first card generation:
// circuits placed in the VPI table with their bihdr cookies, opened and
// closed on the PIC through queued ioctls, and the cross-connects of a
// whole port or VPI; and the cookie formats of both generations.

#include "netwan/atmpfe/if_pfe_atm.h"
#include "netpfe/if/if_pfe_subs.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netwan/atm/atm_rate.h"
#include "netwan/atm/atm_bt.h"
#include "netwan/atm/atm_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t IFF_ADMIN_DOWN = 0x2;
constexpr uint32_t CLASS_SNAP = 0x20000000, CLASS_ILMI = 0xc0000000, CLASS_PPP = 0x60000000,
		   CLASS_CCC = 0xa0000000, CLASS_ETHER = 0xe0000000;
constexpr uint8_t TOS_UBR = 100, TOS_SHAPED = 101;
constexpr uint8_t MODE_PLAIN = 0, MODE_CELL = 1, MODE_XC = 2, MODE_XC_PORT = 3,
		  MODE_XC_VPI = 4;
constexpr uint8_t CELLMODE_VP3 = 3, CELLMODE_VP5 = 5;

uint32_t
vpi_of(uint32_t key)
{
	return (key >> 16) & 0xfff;
}

uint32_t
vci_of(uint32_t key)
{
	return key & 0xffff;
}

bool
is_ilmi(uint32_t vpi, uint32_t vci)
{
	return vpi == 0 && vci == 16;
}

uint32_t
bihdr_class(uint8_t encaps, uint32_t vpi, uint32_t vci)
{
	switch (encaps) {
	case ATMU_VCMUX:
		return is_ilmi(vpi, vci) ? CLASS_ILMI : CLASS_SNAP;
	case ATMU_TCC:
		return CLASS_ILMI;
	case ATMU_PPP_VCMUX:
	case ATMU_CCC43:
		return CLASS_PPP;
	case ATMU_CCC:
	case ATMU_CELL_RELAY:
		return CLASS_CCC;
	case ATMU_ETHER:
	case ATMU_PPPOE:
		return CLASS_ETHER;
	default:
		return 0;
	}
}

bool
down(const ifd *d, const ifl *l)
{
	return (d->ifd_ifflags & IFF_ADMIN_DOWN) || (l != nullptr && (l->ifl_flags & IFF_ADMIN_DOWN));
}


// The VC count of a configured VPI, or -1.
int
vpi_vcs(const atm_pfe_area *a, uint32_t vpi)
{
	if (vpi >= ATM_MAX_VPIS || a->aa_vpi_base[vpi].vb_base == ATM_VPI_UNSET)
		return -1;
	for (uint32_t i = 0; i < a->aa_vpi_count && i < ATM_MAX_VPIS; i++)
		if (a->aa_vpis[i].ve_vpi == vpi)
			return a->aa_vpis[i].ve_vcs;
	return -1;
}

uint16_t
vcindex_of(uint32_t bihdr)
{
	return uint16_t((bihdr >> 16) & 0x1fff);
}

int
vpci_add(ifl *l, ifd *d, uint32_t key, uint32_t *cookie, const uint8_t *params, vpci_node *n,
    int op)
{
	static const char fn[] = "if_pfe_atm_vpci_add";
	if_pfe_atm_trace(d, ATM_TR_VC,
	    "%s:(%s) ifdindex=#%d *cookie=0x%x vpci=0x%x\n", fn, d->ifd_name,
	    int(d->ifd_index), *cookie, key);
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr)
		return EINVAL;
	const uint32_t vpi = vpi_of(key), vci = vci_of(key);
	const int vcs = vpi_vcs(a, vpi);
	if (vcs < 0) {
		kern_log(LOG_ERR, "%s:(%s) Invalid vpi(%d)\n", fn, d->ifd_name, int(vpi));
		return EINVAL;
	}
	if (vci >= uint32_t(vcs)) {
		kern_log(LOG_CRIT, "%s:(%s) Invalid vci(%d). Out of range (0 - %d) for vpi(%d)\n", fn,
		    d->ifd_name, int(vci), vcs - 1, int(vpi));
		return EINVAL;
	}
	atm_vpi_base &vb = a->aa_vpi_base[vpi];
	if (op == ATM_ADD_VC && vb.vb_avail == 0) {
		kern_log(LOG_ERR, "%s:(%s) No available vcs for vpi(%d): avail vcs=%d no_of_vcs=%d \n",
		    fn, d->ifd_name, int(vpi), int(vb.vb_avail), vcs);
		return EINVAL;
	}
	uint8_t p[ATM_IOCTL_PAYLOAD] = {};
	uint8_t tos = TOS_UBR;
	if (params != nullptr && params[VINFO_CLASS] != 0) {
		if (int e = atm_check_rates(d, atm_ifd(d), params))
			return e;
		tos = TOS_SHAPED;
		atm_put32(p, 8, vinfo_u32(params, VINFO_PEAK));
		atm_put32(p, 12, vinfo_u32(params, VINFO_SUSTAIN));
		atm_put16(p, 24, uint16_t(vinfo_u32(params, VINFO_BURST)));
	}
	uint32_t bihdr;
	if (op == ATM_ADD_VC) {
		bihdr = *cookie;
		const int e = atm_get_bihdr(d, vpi, vci, l->ifl_encaps, &bihdr);
		if (e != 0) {
			if_pfe_atm_trace(d, ATM_TR_VC,
			    "%s:(%s) atm_get_bihdr failed\n", fn, d->ifd_name);
			if (e == EADDRINUSE) {
				if_pfe_atm_trace(d, ATM_TR_VC,
				    "%s:(%s) VC already opened(vpi=%d vci=%d)\n", fn, d->ifd_name,
				    int(vpi), int(vci));
				*cookie = bihdr;
			} else {
				*cookie = 0xffffffff;
			}
			return e;
		}
		*cookie = be32(bihdr);
	} else {
		if (n == nullptr)
			return EINVAL;
		bihdr = be32(n->vn_cookie);
	}
	const aifl *u = atm_ifl(l);
	const bool vpmode = u != nullptr &&
	    (u->al_cellmode == CELLMODE_VP3 || u->al_cellmode == CELLMODE_VP5);
	const uint32_t hdr = atm_get_hdr(d, vpi, vci, 0, 0, vpmode);
	const uint32_t word = params != nullptr ? vinfo_u32(params, VINFO_SHAPE4) : 0;
	const uint8_t mode = l->ifl_encaps == ATMU_CELL_RELAY ? MODE_CELL : MODE_PLAIN;
	atm_put32(p, 0, hdr);
	atm_put32(p, 4, bihdr);
	atm_put32(p, 16, word != 0 ? word : 0x3fff);
	atm_put16(p, 26, uint16_t(bihdr));
	p[31] = tos;
	p[32] = mode;
	if_pfe_atm_trace(d, ATM_TR_VC,
	    "if_pfe_atm_vpci-add:(%s) vpi=%d vci=%d bi_header=0x%x atm_hdr=0x%x "
	    "vc_cookie=0x%x cookie=0x%x tos=%d vc_mode=%d action=%s (%d)\n", d->ifd_name, int(vpi),
	    int(vci), bihdr, hdr, bihdr, *cookie, int(tos), int(mode), atm_vpci_action_name(op), op);
	const int e = down(d, l) ? ATM_REPLY_PENDING : if_msg_atm_ioctl(d, ATM_IOCTL_OPEN_VC, p);
	if (e != 0 && e != ATM_REPLY_PENDING) {
		kern_log(LOG_ERR, "%s:(%s) if_msg_atm_ioctl failed: error= %d\n", fn, d->ifd_name, e);
		if (op == ATM_ADD_VC)
			(void)atm_clear_vcifindex(d, vcindex_of(bihdr));
		return e;
	}
	if (op == ATM_ADD_VC) {
		vb.vb_avail--;
		if_pfe_atm_trace(d, ATM_TR_VC,
		    "%s:(%s) vpi=%d avail_vc=%d\n", fn, d->ifd_name, int(vpi), int(vb.vb_avail));
	}
	return e;
}

int
vpci_delete(ifl *l, ifd *d, uint32_t key, const uint32_t *cookie, int op)
{
	static const char fn[] = "if_pfe_atm_vpci_delete";
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr)
		return 0;
	if_pfe_atm_trace(d, ATM_TR_VC,
	    "%s:(%s)ifdindex=%d,cookie=0x%x\n", fn, d->ifd_name, int(d->ifd_index), *cookie);
	const uint32_t bihdr = be32(*cookie), vpi = vpi_of(key), vci = vci_of(key);
	const uint8_t mode = l->ifl_encaps == ATMU_CELL_RELAY ? MODE_CELL : MODE_PLAIN;
	if (!down(d, l)) {
		if (int e = if_msg_atm_close_vc(d, nullptr, uint16_t(bihdr), 0, mode)) {
			kern_log(LOG_ERR, "%s:(%s) close VC FAILED: error %d\n", fn, d->ifd_name, e);
			return 0;
		}
	}
	if (op == ATM_DELETE_VC) {
		(void)atm_delayed_clear_vcindex(l, vcindex_of(bihdr));
		if (vpi < ATM_MAX_VPIS)
			a->aa_vpi_base[vpi].vb_avail++;
	}
	if_pfe_atm_trace(d, ATM_TR_VC,
	    "%s:(%s) vpi=%d vci=%d avail_vc=%d vcmode=%d\n", fn, d->ifd_name, int(vpi),
	    int(vci), vpi < ATM_MAX_VPIS ? int(a->aa_vpi_base[vpi].vb_avail) : 0, int(mode));
	return 0;
}

// The mode of a port (vpi < 0) or VPI cross-connect: promiscuous when
// the VPI table's mode says so.
uint8_t
xc_mode(const atm_pfe_area *a, int vpi)
{
	if (vpi < 0)
		return a->aa_vpi_mode == 3 ? MODE_XC_PORT : MODE_XC;
	return a->aa_vpi_mode == 4 ? MODE_XC_VPI : MODE_XC;
}

// One cross-connect OPEN_VC or CLOSE_VC of a VPI: the cookie's high half,
// the VPI's VC-id base and count.
int
xc_ioctl(ifd *d, const atm_pfe_area *a, uint8_t op, uint32_t bihdr, uint32_t vpi,
    uint16_t vcs, uint8_t mode)
{
	uint8_t p[ATM_IOCTL_PAYLOAD] = {};
	const uint32_t base = a->aa_vpi_base[vpi].vb_base;
	if (op == ATM_IOCTL_OPEN_VC) {
		atm_put32(p, 4, bihdr & 0xffff0000);
		atm_put32(p, 20, base);
		atm_put16(p, 28, vcs);
		p[30] = uint8_t(vpi);
		p[32] = mode;
	} else {
		atm_put32(p, 0, base);
		atm_put16(p, 4, uint16_t(bihdr));
		atm_put16(p, 6, vcs);
		p[9] = mode;
	}
	return if_msg_atm_ioctl(d, op, p);
}

// The cross-connect of the whole port (vpi < 0) or of one VPI.
int
xc_add(ifl *l, ifd *d, int vpi, uint32_t *cookie, int op)
{
	static const char fn[] = "if_pfe_atm_crport_add";
	if_pfe_atm_trace(d, ATM_TR_VC,
	    "%s:(%s) ifdindex=#%d, cookie=0x%x\n", fn, d->ifd_name, int(d->ifd_index),
	    *cookie);
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr)
		return EINVAL;
	if (vpi >= 0 && vpi_vcs(a, uint32_t(vpi)) < 0)
		return 0;
	uint32_t bihdr;
	const bool adding = op == ATM_ADD_CRPORT || op == ATM_ADD_CRVPI;
	if (adding) {
		if (a->aa_vpi_count == 0)
			return EINVAL;
		const uint32_t first = vpi >= 0 ? uint32_t(vpi) : a->aa_vpis[0].ve_vpi;
		bihdr = *cookie;
		if (int e = atm_get_bihdr(d, first, 0, l->ifl_encaps, &bihdr))
			return e;
		*cookie = be32(bihdr);
	} else {
		const aifl *u = atm_ifl(l);
		bihdr = u != nullptr ? be32(u->anhrw_data) : 0;
	}
	if (down(d, l))
		return ATM_REPLY_PENDING;
	int result = 0;
	for (uint32_t i = 0; i < a->aa_vpi_count && i < ATM_MAX_VPIS; i++) {
		const atm_vpi_entry &ve = a->aa_vpis[i];
		if (vpi >= 0 && ve.ve_vpi != uint32_t(vpi))
			continue;
		const uint8_t mode = xc_mode(a, vpi);
		if_pfe_atm_trace(d, ATM_TR_VC,
		    "%s:(%s) bi_header=0x%x cookie=0x%x offset=0x%x vpi=%d novcs=%d mode=%d\n",
		    fn, d->ifd_name, bihdr, *cookie, a->aa_vpi_base[ve.ve_vpi].vb_base,
		    int(ve.ve_vpi), int(ve.ve_vcs), int(mode));
		result = xc_ioctl(d, a, ATM_IOCTL_OPEN_VC, bihdr, ve.ve_vpi, ve.ve_vcs, mode);
		if (result != 0)
			kern_log(LOG_ERR, "%s:(%s) Open VC failed: vpi=%d error= %d\n", fn, d->ifd_name,
			    int(ve.ve_vpi), result);
	}
	return result;
}

int
xc_delete(ifl *, ifd *d, int vpi, const uint32_t *cookie)
{
	static const char fn[] = "if_pfe_atm_crport_delete";
	atm_pfe_area *a = if_pfe_atm_area(d);
	if (a == nullptr)
		return 0;
	const uint32_t bihdr = be32(*cookie);
	for (uint32_t i = 0; i < a->aa_vpi_count && i < ATM_MAX_VPIS; i++) {
		const atm_vpi_entry &ve = a->aa_vpis[i];
		if (vpi >= 0 && ve.ve_vpi != uint32_t(vpi))
			continue;
		const uint8_t mode = xc_mode(a, vpi);
		if (int e = xc_ioctl(d, a, ATM_IOCTL_CLOSE_VC, bihdr, ve.ve_vpi, ve.ve_vcs, mode))
			kern_log(LOG_ERR, "%s:(%s) if_msg_atm_ioctl failed: vpi=%d error= %d\n", fn,
			    d->ifd_name, int(ve.ve_vpi), e);
	}
	return 0;
}

} // namespace

int
if_pfe_atm_crvpi_add(ifl *l, ifd *d, uint32_t key, uint32_t *cookie, int op)
{
	return xc_add(l, d, int(vpi_of(key)), cookie, op);
}

int
if_pfe_atm_crvpi_delete(ifl *l, ifd *d, uint32_t key, const uint32_t *cookie)
{
	return xc_delete(l, d, int(vpi_of(key)), cookie);
}

namespace {

// A second-generation circuit's VC index by its VPI and VCI: the index
// is the circuit's own (its tree key), not one its VC id names.
int
vcindex2(ifd *d, uint32_t key, uint32_t *cookie)
{
	const aifd *a = atm_ifd(d);
	if (a == nullptr)
		return EINVAL;
	const vpci_node *found = nullptr;
	atmbt::walk(a->aifd_tree, [&](const vpci_node *n) {
		if (n->vn_vpci == key && found == nullptr)
			found = n;
	});
	if (found == nullptr)
		return ENOENT;
	*cookie = found->vn_ifvc_index;
	return 0;
}

} // namespace

const char *
atm_vpci_action_name(int op)
{
	static const char *const names[] = {
		nullptr, "ATM_ADD_VC", "ATM_DELETE_VC", "ATM_CHANGE_VC", "ATM_GET_VCID",
		"ATM_GET_VCINDEX", "ATM_SEND_MPT_ADD", "ATM_SEND_MPT_DEL", "ATM_ADD_CRPORT",
		"ATM_DELETE_CRPORT", "ATM_ADD_CRVPI", "ATM_DELETE_CRVPI", "ATM_GET_KEY_FROM_COOKIE",
		"ATM_OPEN_CRVPI", "ATM_OPEN_CRPORT", "ATM_OPEN_VC", "ATM_CLOSE_VC", "ATM_CLOSE_CRPORT",
		"ATM_CLOSE_CRVPI",
	};
	return op >= 1 && op < int(sizeof(names) / sizeof(names[0])) ? names[op]
	    : "<atm vpci action: unknown>";
}

int
atm_get_bihdr(ifd *d, uint32_t vpi, uint32_t vci, uint8_t encaps, uint32_t *cookie)
{
	static const char fn[] = "atm_get_bihdr";
	if_pfe_atm_trace(d, ATM_TR_VC,
	    "%s:(%s) vpi=%d vci=%d encaps=%d \n", fn, d->ifd_name, int(vpi), int(vci),
	    int(encaps));
	const bool replica = vlx_cap_p->is_state_replica != 0;
	const uint32_t given = vcindex_of(*cookie);
	*cookie = 0xffffffff;
	uint16_t vcid;
	if (atm_get_vcid(d, vpi, vci, &vcid) != 0)
		return EINVAL;
	uint32_t have = 0;
	if (atm_vpci_find(d, uint32_t(be16(vcid)) << 16, &have, nullptr, 0) != nullptr) {
		if_pfe_atm_trace(d, ATM_TR_VC,
		    "%s:(%s) VC already opened: vpi=%d vci=%d cookie=0x%x \n", fn, d->ifd_name,
		    int(vpi), int(vci), have);
		*cookie = have;
		return EADDRINUSE;
	}
	uint16_t index = 0;
	if (replica) {
		if (int e = atm_set_vcifindex(d, given))
			return e;
		index = uint16_t(given);
	} else if (int e = atm_get_vcifindex(d, &index)) {
		return e;
	}
	*cookie = bihdr_class(encaps, vpi, vci) | uint32_t(index & 0x1fff) << 16 | vcid;
	if_pfe_atm_trace(d, ATM_TR_VC,
	    "%s:(%s) vcid=0x%x vcindx=0x%x bihdr=0x%x\n", fn, d->ifd_name, unsigned(vcid),
	    unsigned(index), *cookie);
	return 0;
}

int
if_pfe_atm_vpci_action(ifl *l, ifd *d, uint32_t key, uint32_t *cookie, const uint8_t *params,
    vpci_node *n, int op)
{
	if (d == nullptr || cookie == nullptr)
		return EINVAL;
	// Multipoint entries are the same on both generations.
	if (op == ATM_SEND_MPT_ADD || op == ATM_SEND_MPT_DEL)
		return l != nullptr ? if_msg_ifl_multipoint_request(l, *cookie,
		    op == ATM_SEND_MPT_ADD ? IF_PFE_SUBS_ADD : IF_PFE_SUBS_DEL) : EINVAL;
	if (if_pfe_atm_gen2(d)) {
		switch (op) {
		case ATM_GET_VCID:
		case ATM_GET_KEY_FROM_COOKIE:
		case ATM_CHANGE_VC:
			break;
		case ATM_GET_VCINDEX:
			return vcindex2(d, key, cookie);
		default:
			return if_pfe_atm_vpci2_action(l, d, key, cookie, params, n, op);
		}
	}
	switch (op) {
	case ATM_ADD_VC:
	case ATM_OPEN_VC:
		if (l == nullptr)
			return EINVAL;
		if (n != nullptr)
			n->vn_hdrlen = 4;
		return vpci_add(l, d, key, cookie, params, n, op);
	case ATM_DELETE_VC:
	case ATM_CLOSE_VC:
		return l != nullptr ? vpci_delete(l, d, key, cookie, op) : EINVAL;
	case ATM_CHANGE_VC:
		return if_pfe_atm_vpci_change(d, l, n, cookie, params);
	case ATM_GET_VCID: {
		uint16_t vcid;
		if (atm_get_vcid(d, vpi_of(key), vci_of(key), &vcid) != 0)
			return EINVAL;
		*cookie = vcid;
		return 0;
	}
	case ATM_GET_VCINDEX: {
		uint16_t vcid;
		if (atm_get_vcid(d, vpi_of(key), vci_of(key), &vcid) != 0)
			return EINVAL;
		uint32_t have = 0;
		if (atm_vpci_find(d, uint32_t(be16(vcid)) << 16, &have, nullptr, 0) == nullptr)
			return ENOENT;
		*cookie = vcindex_of(be32(have));
		return 0;
	}
	case ATM_ADD_CRPORT:
	case ATM_OPEN_CRPORT:
		return l != nullptr ? xc_add(l, d, -1, cookie, op) : EINVAL;
	case ATM_DELETE_CRPORT:
	case ATM_CLOSE_CRPORT:
		return xc_delete(l, d, -1, cookie);
	case ATM_ADD_CRVPI:
	case ATM_OPEN_CRVPI:
		return l != nullptr ? if_pfe_atm_crvpi_add(l, d, key, cookie, op) : EINVAL;
	case ATM_DELETE_CRVPI:
	case ATM_CLOSE_CRVPI:
		return if_pfe_atm_crvpi_delete(l, d, key, cookie);
	case ATM_GET_KEY_FROM_COOKIE:
		*cookie &= 0xffff0000;
		return 0;
	default:
		return 0;
	}
}

} // namespace kernel
