// Dialer units (dialer.h): the one unit of a "dl" device with its PPP
// record and its dialer record, made, changed and deleted as the routing
// socket asks; PPP started and stopped with the subordinate link, and the
// negotiation timer that holds a unit down whose PPP did not open.

#include "netwan/dialer/dialer.h"

#include "idl/ifl_idl.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/dialer/dialer_dev.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/if_uppp_ka.h"
#include "netwan/if_wan.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int dialer_ppp_timeout = 10;

uint32_t
dialer_ifl_config_mask()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica ? 0x197CBCDF : 0x191CACD6;
}

SYSCTL_DECL(_net_link);
SYSCTL_NODE(_net_link, OID_AUTO, dialer, CTLFLAG_RW, nullptr, "DIALER");
SYSCTL_INT(_net_link_dialer, OID_AUTO, dialer_ppp_timeout, CTLFLAG_RW, &dialer_ppp_timeout, 0,
    "Dialer PPP TIMEOUT VALUE");

namespace {

constexpr uint32_t IFL_HARDDOWN = 0x1, IFL_DOWN8 = 0x8;
constexpr uint64_t IFF_DOWN4 = 0x4;
constexpr uint8_t ENC_PPP = 17, ENC_CHDLC = 18;
// Link-address bytes: option flags and the keepalive values they announce.
constexpr int LL_OPTS = 12, LL_OPTS2 = 13, LL_KA = 14;
constexpr uint8_t LL_KA_PRESENT = 0x10;

bool
debug(int bit)
{
	return (kernel_debug_flags & bit) != 0;
}

uint16_t
ppp_type(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_type : 0;
}

// The PPP option flags a link address sets: byte 12's 0x20, 0x40, 0x80
// and 0x01, byte 13's 0x01 as 0x100.
uint16_t
mirrored_opts(const uint8_t *ll)
{
	return uint16_t((ll[LL_OPTS] & 0xE1) | ((ll[LL_OPTS2] & 0x01) << 8));
}

// The keepalive values of the unit's link address, when it has them.
const uppp_ka_opts *
ka_of(const dialer_ifl *u, uppp_ka_opts *out)
{
	if (u->dl_lladdr[8] != DL_LLADDR_PPP || !(u->dl_lladdr[LL_OPTS] & LL_KA_PRESENT))
		return nullptr;
	memcpy(out, u->dl_lladdr + LL_KA, sizeof *out);
	return out;
}

// The checks every op makes of its request.
int
check_request(const ifd *d, const ifl_msg *msg)
{
	if (msg->iflm_lladdr != nullptr && msg->iflm_lladdr_len != 0) {
		const uint8_t *ll = msg->iflm_lladdr;
		if (msg->iflm_lladdr_len < DL_LLADDR_LEN || ll[8] != DL_LLADDR_PPP ||
		    ll[0] != DL_LLADDR_LEN) {
			kern_log(LOG_WARNING, "%s: sdl address length %d is invalid", d->ifd_name,
			    msg->iflm_lladdr_len > 10 ? int(ll[10]) : 0);
			return EINVAL;
		}
	}
	ifl_link_params lp;
	if (ifl_link_params_get(msg, &lp) > IFL_LP_TYPE2) {
		const uint8_t e = lp.lp_type2;
		if (e != 0 && e != ENC_PPP && e != ENC_CHDLC) {
			kern_log(LOG_WARNING, "%s: encap %u is invalid", d->ifd_name, unsigned(e));
			return EINVAL;
		}
	}
	return 0;
}

// The request without its link address: the dialer keeps that itself.
ifl_msg
bare(const ifl_msg *msg)
{
	ifl_msg m = *msg;
	m.iflm_lladdr = nullptr;
	m.iflm_lladdr_len = 0;
	return m;
}

void
take_lladdr(dialer_ifl *u, const ifl_msg *msg)
{
	if (msg->iflm_lladdr != nullptr && msg->iflm_lladdr_len != 0) {
		memcpy(u->dl_lladdr, msg->iflm_lladdr, DL_LLADDR_LEN);
	} else {
		memset(u->dl_lladdr, 0, DL_LLADDR_LEN);
		u->dl_lladdr[0] = DL_LLADDR_LEN;
		u->dl_lladdr[1] = 18;
		u->dl_lladdr[8] = DL_LLADDR_PPP;
	}
	u->dl_ppp_opts = mirrored_opts(u->dl_lladdr);
}

void
arm_callout(dialer_ifl *u, uint32_t index, uint32_t seconds)
{
	dialer_timer_arm(&u->dl_ppp_timer, index, seconds);
}

// Every family of the unit marked down (or no longer), each change
// announced.
void
families_down(ifl *l, bool down)
{
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		if (((f->iff_flags & IFF_DOWN4) != 0) != down) {
			f->iff_flags ^= IFF_DOWN4;
			iff_change(f);
		}
}

void
unit_release(ifl *l)
{
	wan_unit *w = wan_unit_of(l);
	if (w != nullptr && w->wu_dialer != nullptr) {
		dialer_ppp_arm(w->wu_dialer, l->ifl_index, 0);
		free(w->wu_dialer, M_IFLOGICAL);
		w->wu_dialer = nullptr;
	}
}

int
unit_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	if (patricia_find_next(&d->ifd_units, nullptr) != nullptr)
		return EEXIST;
	if_pfe_ifl_config_req r;
	const ifl_msg m = bare(msg);
	if (int e = wan_ifl_add_request(d, &m, &r))
		return e;
	const bool cisco = d->ifd_encaps == 6;
	auto *u = static_cast<dialer_ifl *>(malloc(sizeof(dialer_ifl), M_IFLOGICAL,
	    M_NOWAIT | M_ZERO));
	if (u == nullptr)
		return ENOMEM;
	callout_init(&u->dl_ppp_timer, 0);
	dflt_reset_idle(&u->dl_filter);
	take_lladdr(u, msg);
	ifl *n = nullptr;
	const uint32_t flags = (msg->iflm_flags & dialer_ifl_config_mask()) | 0x10;
	if (int e = wan_ifl_make(d, &m, flags, cisco ? ENC_CHDLC : ENC_PPP, r, &n)) {
		free(u, M_IFLOGICAL);
		return e;
	}
	if (int e = sppp_attach(n, cisco)) {
		free(u, M_IFLOGICAL);
		wan_ifl_unmake(n);
		return e;
	}
	wan_unit_of(n)->wu_dialer = u;
	uppp_ka_opts ka;
	sppp_ka_config_value(n, ka_of(u, &ka));
	if (out != nullptr)
		*out = n;
	return 0;
}

int
unit_change(ifd *d, ifl *l, const ifl_msg *msg)
{
	dialer_ifl *u = dialer_ifl_of(l);
	if (u == nullptr || msg == nullptr)
		return EINVAL;
	ifl_msg m = bare(msg);
	m.iflm_flags &= dialer_ifl_config_mask();
	if (int e = sppp_ifl_change_request(d, l, &m))
		return e;
	uint32_t mask = 0;
	if (m.iflm_snmp_index.iflx_index != 0 && m.iflm_snmp_index.iflx_index != l->ifl_snmp) {
		l->ifl_snmp = m.iflm_snmp_index.iflx_index;
		mask |= 0x20;
	}
	if (msg->iflm_lladdr != nullptr && msg->iflm_lladdr_len != 0) {
		const bool had = u->dl_lladdr[LL_OPTS] & 0x01;
		take_lladdr(u, msg);
		const bool has = u->dl_lladdr[LL_OPTS] & 0x01;
		if (is_ppp_ifl(l) && had != has)
			(void)uppp_ifl_reset_ka(l, d, has ? UPPP_KA_RESET : UPPP_KA_RESTART);
		uppp_ka_opts ka;
		sppp_ka_config_value(l, ka_of(u, &ka));
	}
	ifl_change(l, mask | 0x10);
	return 0;
}

int
unit_delete(ifl *l)
{
	dialer_ifl *u = dialer_ifl_of(l);
	if (int e = wan_ifl_delete_check(l))
		return e;
	if (u == nullptr)
		return EINVAL;
	if (u->dl_options.subordinate_name_len != 0) {
		ifl *subl = nullptr;
		if (ifd *sub = if_dl_get_subordinate(l, &subl))
			(void)if_pfe_dialer_chan_setup(l->ifl_ifd, l, sub, subl, 0);
		else
			kern_log(LOG_ERR, "\n%s: dialer %s, no subordinate intf while op %u\n", __func__,
			    l->ifl_ifd->ifd_name, 3u);
		if (u->dl_connected) {
			sppp_ifl_delete_common(l);
			u->dl_connected = 0;
		}
	}
	if (u->dl_filter.dfi_flags & DFI_FAMILIES)
		dflt_list_remove(l->ifl_index);
	// The timer's record goes with the unit: stopped, not left to expire.
	unit_release(l);
	sppp_detach(l);
	wan_ifl_unmake(l);
	return 0;
}

// A multilink dialer's bundle timer ran out: the bundle stays down
// unless a member link joined meanwhile.
void
ml_timeout(ifl *l)
{
	ml_dialer_block *b = ml_dialer_block_of(l);
	if (b == nullptr || !(b->flags & ML_DL_TIMER))
		return;
	b->flags &= uint8_t(~ML_DL_TIMER);
	if (dialer_ml_link_present(l))
		return;
	if (debug(0x1))
		kern_log(LOG_DEBUG, "%s: ppp negotiations failing on ml dialer %s.%u\n",
		    "dialer_ppp_timeout_handler", l->ifl_ifd->ifd_name, unsigned(l->ifl_unit));
	l->ifl_flags |= IFL_HARDDOWN;
	ifl_change(l, 1);
}

// The dialer record of a unit PPP starts or stops on, the step traced.
dialer_ifl *
entered(ifl *l, const char *func)
{
	dialer_ifl *u = dialer_ifl_of(l);
	if (u != nullptr && debug(0x1))
		kern_log(LOG_DEBUG, "%s: dialer %s \n", func, l->ifl_ifd->ifd_name);
	return u;
}

} // namespace

void (*dialer_ppp_arm)(dialer_ifl *u, uint32_t ifl_index, uint32_t seconds) = arm_callout;

void
dialer_timer_arm(callout *c, uint32_t ifl_index, uint32_t seconds)
{
	if (seconds == 0) {
		(void)callout_stop(c);
		return;
	}
	(void)callout_reset(c, int(seconds) * hz, dialer_ppp_timeout_handler,
	    reinterpret_cast<void *>(uintptr_t(ifl_index)));
}

dialer_ifl *
dialer_ifl_of(const ifl *l)
{
	if (ppp_type(l) != DIALER_PORTTYPE)
		return nullptr;
	const wan_unit *w = wan_unit_of(l);
	return w != nullptr ? w->wu_dialer : nullptr;
}

bool
is_ifl_dialer(const ifl *l)
{
	return ppp_type(l) == DIALER_PORTTYPE;
}

bool
is_dialer(const ifl *l)
{
	return is_ifl_dialer(l) || ml_dialer_block_of(l) != nullptr;
}

dialer_options *
if_get_dialer_options(const ifl *l)
{
	if (l == nullptr || l->ifl_ifd == nullptr) {
		kern_log(LOG_ERR, "%s: ifl %x or ifd %x is null", __func__, l != nullptr ? 1u : 0u, 0u);
		return nullptr;
	}
	const uint16_t pt = ppp_type(l);
	if (pt == DIALER_PORTTYPE) {
		dialer_ifl *u = dialer_ifl_of(l);
		return u != nullptr ? &u->dl_options : nullptr;
	}
	if (pt == ML_DIALER_PORTTYPE) {
		ml_dialer_block *b = ml_dialer_block_of(l);
		return b != nullptr ? &b->options : nullptr;
	}
	kern_log(LOG_ERR, "%s: Invalid porttype %u", __func__, unsigned(pt));
	return nullptr;
}

ifd *
if_dl_get_subordinate(const ifl *l, ifl **out)
{
	if (out != nullptr)
		*out = nullptr;
	const dialer_options *o = if_get_dialer_options(l);
	if (o == nullptr || o->subordinate_name_len == 0)
		return nullptr;
	const int len = int(strnlen(o->subordinate_name,
	    o->subordinate_name_len < sizeof o->subordinate_name ? o->subordinate_name_len :
	    sizeof o->subordinate_name));
	ifd *sub = ifd_find(o->subordinate_name, len);
	if (sub == nullptr) {
		kern_log(LOG_ERR, "%s: No sub ifd\n", __func__);
		return nullptr;
	}
	// A dialer carries its calls over a line, never over a dialer (itself
	// included): its output would run in circles.
	if (sub->ifd_type == DIALER_PORTTYPE || sub->ifd_type == ML_DIALER_PORTTYPE) {
		kern_log(LOG_ERR, "%s: %s is a dialer, not a subordinate\n", __func__, sub->ifd_name);
		return nullptr;
	}
	if (out != nullptr) {
		*out = ifl_find(sub, 0);
		if (*out == nullptr)
			kern_log(LOG_ERR, "%s: No sub ifl\n", __func__);
	}
	return sub;
}

bool
is_dialer_connecting(const ifl *l)
{
	if (const ml_dialer_block *b = ml_dialer_block_of(l))
		return b->flags & ML_DL_TIMER;
	const dialer_ifl *u = dialer_ifl_of(l);
	return u != nullptr && (u->dl_flags & DL_CONNECTING);
}

bool
is_dialer_disconnecting(const ifl *l)
{
	if (const ml_dialer_block *b = ml_dialer_block_of(l))
		return b->flags & ML_DL_DISCONNECTING;
	const dialer_ifl *u = dialer_ifl_of(l);
	return u != nullptr && (u->dl_flags & DL_DISCONNECTING);
}

bool
is_dialer_transitioning(const ifl *l)
{
	return is_dialer_connecting(l) || is_dialer_disconnecting(l);
}

uint32_t
dialer_connected_word(const ifl *l)
{
	if (l == nullptr || l->ifl_ifd == nullptr) {
		kern_log(LOG_ERR, "%s: ifl %x or ifd %x is null", __func__, l != nullptr ? 1u : 0u, 0u);
		return 0;
	}
	const uint16_t pt = ppp_type(l);
	if (pt != DIALER_PORTTYPE && pt != ML_DIALER_PORTTYPE)
		kern_log(LOG_ERR, "%s: Invalid porttype %u", __func__, unsigned(pt));
	if (const ml_dialer_block *b = ml_dialer_block_of(l))
		return b->connected;
	const dialer_ifl *u = dialer_ifl_of(l);
	return u != nullptr ? u->dl_connected : 0;
}

int
dialer_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	kern_log(LOG_ERR, "%s: op %u \n", d->ifd_name, unsigned(op));
	if (msg != nullptr)
		if (int e = check_request(d, msg))
			return e;
	switch (op) {
	case 1:
		return msg != nullptr ? unit_add(d, msg, out) : EINVAL;
	case 2:
		return unit_change(d, l, msg);
	case 3:
		return unit_delete(l);
	}
	return EOPNOTSUPP;
}

uint32_t
dialer_ppp_seconds(const ifl *l)
{
	const dialer_ifl *u = dialer_ifl_of(l);
	const sppp *sp = l != nullptr ? sppp_of(l->ifl_index) : nullptr;
	uint32_t s = uint32_t(dialer_ppp_timeout);
	if (u != nullptr && (u->dl_ppp_opts & 0x20))
		s += 3;
	if (sp != nullptr && sp->pp_pap != nullptr)
		s += 3;
	return s;
}

void
dialer_start_ppp(ifl *l)
{
	dialer_ifl *u = entered(l, __func__);
	if (u == nullptr)
		return;
	uppp_ka_opts ka;
	const uppp_ka_opts *k = ka_of(u, &ka);
	dialer_ppp_arm(u, l->ifl_index, dialer_ppp_seconds(l));
	u->dl_flags |= DL_CONNECTING;
	(void)sppp_ifl_add_common(l->ifl_ifd, l, 0, k);
	if (is_ppp_ifl(l))
		ifl_change(l, 16);
	u->dl_connected = 1;
	if (l->ifl_encaps == ENC_CHDLC)
		sppp_update_rnh(l);
}

void
dialer_stop_ppp(ifl *l)
{
	dialer_ifl *u = entered(l, __func__);
	if (u == nullptr)
		return;
	u->dl_flags |= DL_DISCONNECTING;
	sppp_ifl_delete_common(l);
	u->dl_flags &= ~DL_DISCONNECTING;
	if (is_ppp_ifl(l)) {
		if (sppp *sp = sppp_of(l->ifl_index))
			sp->pp_layer1 = 0;
		ifl_change(l, 16);
	}
	u->dl_connected = 0;
	if (u->dl_flags & DL_CONNECTING)
		dialer_ppp_arm(u, l->ifl_index, 0);
	u->dl_flags &= ~DL_CONNECTING;
	dialer_clear_down_marks(l);
}

void
dialer_clear_down_marks(ifl *l)
{
	if (l->ifl_flags & (IFL_HARDDOWN | IFL_DOWN8)) {
		l->ifl_flags &= ~(IFL_HARDDOWN | IFL_DOWN8);
		ifl_change(l, 1);
	}
	families_down(l, false);
}

void
dialer_ppp_timeout_handler(void *arg)
{
	const uint32_t index = uint32_t(reinterpret_cast<uintptr_t>(arg));
	ifl *l = ifl_by_index(index);
	if (l == nullptr) {
		if (debug(0x1))
			kern_log(LOG_DEBUG, "%s: ifl_index %u not found", __func__, unsigned(index));
		return;
	}
	if (ppp_type(l) == ML_DIALER_PORTTYPE) {
		ml_timeout(l);
		return;
	}
	if (ppp_type(l) != DIALER_PORTTYPE) {
		kern_log(LOG_ERR, "%s: Invalid porttype %u", __func__, unsigned(ppp_type(l)));
		return;
	}
	dialer_ifl *u = dialer_ifl_of(l);
	if (u == nullptr)
		return;
	u->dl_flags &= ~DL_CONNECTING;
	const sppp *sp = sppp_of(l->ifl_index);
	if (l->ifl_encaps != ENC_PPP || (sp != nullptr && sp->pp_lcp == UPPP_ST_OPEN))
		return;
	if (debug(0x2))
		kern_log(LOG_DEBUG, "%s(%d): ppp has not come up dialer %s \n", __func__, 1295,
		    l->ifl_ifd->ifd_name);
	l->ifl_flags |= IFL_HARDDOWN;
	ifl_change(l, 1);
	if (!is_ppp_ifl(l) || (l->ifl_ifd->ifd_ifflags & 0x4))
		return;
	families_down(l, true);
}

} // namespace kernel
