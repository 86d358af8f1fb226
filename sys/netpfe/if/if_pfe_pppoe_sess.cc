// PPPoE sessions on the pp device as the daemon drives them: the options
// (TLV 132) and session changes (TLV 133) of a unit, the session's channel
// on a queuing-PIC carrier, and the channel substructure that tells the
// engines of the session.

#include "netpfe/if/if_pfe_pppoe.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

MALLOC_DECLARE(M_IFLOGICAL);
MALLOC_DECLARE(M_IFSTATE);

const pfe_pppoe_wan_ops *pfe_pppoe_wan;

namespace {

constexpr int PRODUCT_QPIC = 20;

bool
atm_product()
{
	return vlx_product_type == 7 || vlx_product_type == 8 || vlx_product_type == 10 ||
	    vlx_product_type == 12;
}

const char *
name_of(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "";
}

// Copies a text field of width n, always NUL-terminated.
void
copy_text(char *to, const char *from, size_t n)
{
	const size_t len = strnlen(from, n - 1);
	memcpy(to, from, len);
	memset(to + len, 0, n - len);
}

void
families_changed(ifl *l)
{
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		if (f->iff_proc != nullptr && f->iff_proc->ifchange != nullptr)
			(void)f->iff_proc->ifchange(f, 0, 2);
}

// Queues the session's channel substructure on the unit's ifstate record.
void
queue_channel(ifl *l, if_pfe_pppoe_sess *s, ifl *under, ifd *uifd, const pppoe_sess_rec *v,
    const char *fail)
{
	if (l->ifl_ifstate == nullptr)
		return;
	auto *n = rts_ifstate_substruct_new<pppoe_chan_ss, &pppoe_chan_ss::pc_head>(
	    PPPOE_CHAN_SUBSTRUCT);
	if (n == nullptr) {
		kern_log(LOG_ERR, fail, unsigned(v->pr_op), unsigned(l->ifl_index));
		return;
	}
	n->pc_head.rts_subs_op_done = pppoe_chan_update_done;
	n->pc_owner = l;
	n->pc_pp_index = l->ifl_ifd->ifd_index;
	n->pc_uifd_index = uifd->ifd_index;
	if (under != nullptr && under->ifl_ifd != nullptr)
		n->pc_fpc = under->ifl_ifd->ifd_fpc;
	else if (s->ps_mode == PPPOE_MODE_SERVER && vlx_product_type == PRODUCT_QPIC)
		n->pc_fpc = uifd->ifd_fpc;
	else
		n->pc_fpc = l->ifl_ifd->ifd_fpc;
	memcpy(n->pc_peer, v->pr_peer, sizeof n->pc_peer);
	n->pc_uifl_index = v->pr_uifl_index;
	n->pc_ifl_index = l->ifl_index;
	n->pc_session_id = v->pr_op == PPPOE_SESS_UP ? v->pr_session_id : s->ps_session_id;
	n->pc_op = v->pr_op == PPPOE_SESS_UP ? 1 : 3;
	n->pc_remove = v->pr_flags & 0x1;
	ifl_change(l, 0x80);
	rts_ifstate_substruct_request(l->ifl_ifstate, &n->pc_head, v->pr_op == PPPOE_SESS_UP ? 1 : 3);
}

// Op 3: the server session's VC or channel on its carrier.
void
reserve(ifl *l, if_pfe_pppoe_sess *s, const pppoe_sess_rec *v)
{
	static const char fn[] = "if_pfe_pppoe_update";
	s->ps_uifl_index = v->pr_uifl_index;
	if (s->ps_mode != PPPOE_MODE_SERVER)
		return;
	ifl *under = ifl_by_index(s->ps_uifl_index);
	if (under == nullptr) {
		kern_log(LOG_ERR, "%s: Underlying IFL lookup for PPPoE/PPPoEoA ifl failed\n", fn);
		return;
	}
	ifd *ud = under->ifl_ifd;
	if (ud == nullptr) {
		kern_log(LOG_ERR,
		    "%s: PPPoE server can't find underlying ifd for underlying ifl for session "
		    "(ifl idx %u)\n", fn, unsigned(l->ifl_index));
		return;
	}
	switch (under->ifl_linkkind) {
	case PPPOE_UNDER_ATM: {
		uint16_t id = 0;
		const int e = pfe_pppoe_wan != nullptr && pfe_pppoe_wan->atm_session_id != nullptr ?
		    pfe_pppoe_wan->atm_session_id(ud, &id) : EOPNOTSUPP;
		if (e != 0)
			kern_log(LOG_ERR, "%s: Failed to allocate channel on ifd: %sfor PPPoEoA session \n",
			    fn, ud->ifd_name);
		else
			s->ps_session_id = id;
		break;
	}
	case PPPOE_UNDER_ETHER:
		if (!if_pfe_pppoe_qpic(ud))
			kern_log(LOG_ERR,
			    "%s: PPPoE server not supported for non-Merrow device for session "
			    "(ifl idx %u)", fn, unsigned(l->ifl_index));
		else if (s->ps_session_id == 0 &&
		    if_pfe_pppoe_merrow_alloc_new_session_resrc(ud, l) != 0)
			kern_log(LOG_ERR,
			    "%s: Failed to allocate resource on ifd: %s for session (ifl idx %u)\n", fn,
			    ud->ifd_name, unsigned(l->ifl_index));
		break;
	default:
		kern_log(LOG_ERR, "%s:PPPoE server supported only onATM/Merrow interfaces ", fn);
		return;
	}
	ifl_change(l, 127);
}

// The session's header from the record, and the family MTUs it leaves.
void
session_up(ifl *l, if_pfe_pppoe_sess *s, ifl *under, ifd *uifd, const pppoe_sess_rec *v)
{
	static const char fn[] = "if_pfe_pppoe_update";
	s->ps_session_id = v->pr_session_id;
	s->ps_uifl_index = v->pr_uifl_index;
	memcpy(s->ps_peer, v->pr_peer, sizeof s->ps_peer);
	memcpy(s->ps_block, v->pr_block, sizeof s->ps_block);
	s->ps_max_payload = v->pr_max_payload;
	s->ps_up = 1;
	in_pppoe_unit u = {};
	u.configured = u.session = true;
	u.session_id = s->ps_session_id;
	memcpy(u.peer, s->ps_peer, sizeof u.peer);
	u.src = static_cast<const uint8_t *>(uifd->ifd_lladdr);
	u.atm = under != nullptr && under->ifl_linkkind == PPPOE_UNDER_ATM;
	u.devmtu = under != nullptr && under->ifl_mtu != 0 ? under->ifl_mtu : 1500;
	u.unit_mtu = s->ps_max_payload;
	uint8_t area[PPPOE_RW_AREA];
	int e = pppoe_rewrite_build(&u, area, nullptr, 0);
	// The carrier's source MAC goes in where the carrier has one.
	if (e == 0 && u.src != nullptr)
		e = pppoe_rewrite_add_src(&u, area, s->ps_rewrite);
	else if (e == 0)
		memcpy(s->ps_rewrite, area, sizeof area);
	if (e != 0) {
		kern_log(LOG_ERR, "%s: Setrewrite failed", fn);
		return;
	}
	s->ps_rwlen = s->ps_hdrlen = s->ps_rewrite[PPPOE_RW_LEN];
	s->ps_lenoff = uint8_t(s->ps_hdrlen - 2);
	if (if_pfe_pppoe_set_cookie(l, under) != 0) {
		kern_log(LOG_ERR, "%s: set cookie failed for pppoe ifl(%d)", fn, int(l->ifl_index));
		return;
	}
	if (if_pfe_pppoe_qpic(uifd))
		s->ps_flags |= PPPOE_SF_QPIC;
	else
		s->ps_flags &= uint8_t(~PPPOE_SF_QPIC);
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next) {
		uint32_t mtu = f->iff_mtu;
		if (pppoe_mtu_check(&u, name_of(l), &mtu, s->ps_hdrlen, 0) == 0 && mtu != f->iff_mtu) {
			f->iff_mtu = mtu;
			iff_change(f);
		}
		if (f->iff_proc != nullptr && f->iff_proc->ifchange != nullptr)
			(void)f->iff_proc->ifchange(f, 0, 2);
	}
	if (pfe_pppoe_wan != nullptr && pfe_pppoe_wan->idle_list != nullptr)
		pfe_pppoe_wan->idle_list(l->ifl_index, true);
}

void
session_down(ifl *l, if_pfe_pppoe_sess *s, const pppoe_sess_rec *v)
{
	if (s->ps_ppp_attached) {
		if (v->pr_order && pfe_pppoe_wan != nullptr && pfe_pppoe_wan->ppp_detach != nullptr)
			pfe_pppoe_wan->ppp_detach(l);
		s->ps_ppp_attached = 0;
		if (!v->pr_order && pfe_pppoe_wan != nullptr && pfe_pppoe_wan->ppp_detach != nullptr)
			pfe_pppoe_wan->ppp_detach(l);
		ifl_change(l, 16);
	}
	if (s->ps_mode != PPPOE_MODE_SERVER)
		s->ps_session_id = 0;
	s->ps_uifl_index = 0;
	memset(s->ps_peer, 0, sizeof s->ps_peer);
	memset(s->ps_block, 0, sizeof s->ps_block);
	s->ps_up = 0;
	if (pfe_pppoe_wan != nullptr && pfe_pppoe_wan->idle_list != nullptr)
		pfe_pppoe_wan->idle_list(l->ifl_index, false);
	families_changed(l);
}

} // namespace

bool
if_pfe_pppoe_qpic(const ifd *d)
{
	return d != nullptr && (d->ifd_type == 77 || d->ifd_type == 88 || d->ifd_type == 89);
}

if_pfe_pppoe_sess *
if_pfe_pppoe_sess_of(ifl *l, bool create)
{
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_type != PPPOE_PORTTYPE)
		return nullptr;
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x == nullptr)
		return nullptr;
	if (x->pe_media == nullptr && create)
		x->pe_media = malloc(sizeof(if_pfe_pppoe_sess), M_IFLOGICAL, M_NOWAIT | M_ZERO);
	return static_cast<if_pfe_pppoe_sess *>(x->pe_media);
}

void
if_pfe_pppoe_sess_free(ifl *l)
{
	if (if_pfe_pppoe_sess_of(l, false) == nullptr)
		return;
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	free(x->pe_media, M_IFLOGICAL);
	x->pe_media = nullptr;
}

ifd *
if_pfe_pppoe_uifd(const if_pfe_pppoe_sess *s)
{
	if (s == nullptr || s->ps_uifd_namelen == 0)
		return nullptr;
	return ifd_find(s->ps_uifd_name, s->ps_uifd_namelen);
}

int
if_pfe_pppoe_unit_tlv(ifd *d, ifl *l, uint16_t type, const uint8_t *value, uint32_t vlen)
{
	const uint32_t want = type == PPPOE_TLV_OPTIONS ? sizeof(pppoe_opts_rec) :
	    sizeof(pppoe_sess_rec);
	if (d == nullptr || l == nullptr || d->ifd_type != PPPOE_PORTTYPE || value == nullptr ||
	    (type != PPPOE_TLV_OPTIONS && type != PPPOE_TLV_SESSION))
		return EINVAL;
	if (vlen != want) {
		kern_log(LOG_WARNING, "if_pfe: (%s.%u): tlv type %d: invalid len", d->ifd_name,
		    unsigned(l->ifl_unit), int(type));
		return EINVAL;
	}
	if (if_pfe_pppoe_sess_of(l, true) == nullptr)
		return ENOMEM;
	if (type == PPPOE_TLV_OPTIONS) {
		pppoe_opts_rec o;
		memcpy(&o, value, sizeof o);
		if_pfe_pppoe_options_proc(d, l, &o);
	} else {
		pppoe_sess_rec v;
		memcpy(&v, value, sizeof v);
		if_pfe_pppoe_update(d, l, &v);
	}
	return 0;
}

void
if_pfe_pppoe_options_proc(ifd *d, ifl *l, const pppoe_opts_rec *v)
{
	if_pfe_pppoe_sess *s = d != nullptr ? if_pfe_pppoe_sess_of(l, true) : nullptr;
	if (s == nullptr || v == nullptr)
		return;
	s->ps_idle_timeout = v->po_idle_timeout;
	s->ps_timer2 = v->po_timer2;
	s->ps_mode = v->po_mode;
	copy_text(s->ps_uifd_name, v->po_uifd_name, sizeof s->ps_uifd_name);
	s->ps_uifd_namelen = uint8_t(strlen(s->ps_uifd_name));
	s->ps_uifl_unit = v->po_uifl_unit;
	copy_text(s->ps_text2, v->po_text2, sizeof s->ps_text2);
	copy_text(s->ps_text3, v->po_text3, sizeof s->ps_text3);
	kern_log(LOG_DEBUG, "%s: (%s.%d) session_mode=%d\n", "if_pfe_pppoe_options_proc",
	    d->ifd_name, int(l->ifl_unit), int(s->ps_mode));
	ifl_change(l, 16);
}

void
if_pfe_pppoe_update(ifd *d, ifl *l, const pppoe_sess_rec *v)
{
	static const char fn[] = "if_pfe_pppoe_update";
	if_pfe_pppoe_sess *s = d != nullptr ? if_pfe_pppoe_sess_of(l, true) : nullptr;
	if (s == nullptr || v == nullptr || v->pr_op == 0)
		return;
	if (v->pr_op == PPPOE_SESS_RESOURCES) {
		reserve(l, s, v);
		return;
	}
	if (v->pr_op != PPPOE_SESS_UP && v->pr_op != PPPOE_SESS_DOWN) {
		kern_log(LOG_WARNING, "%s: unknown session op %u for %s.%u\n", fn,
		    unsigned(v->pr_op), d->ifd_name, unsigned(l->ifl_unit));
		return;
	}
	ifl *under = ifl_by_index(v->pr_uifl_index);
	if (under == nullptr && v->pr_op == PPPOE_SESS_UP) {
		kern_log(LOG_ERR, "%s: uifl indx %u not found while bringing session up", fn,
		    unsigned(s->ps_uifl_index));
		return;
	}
	ifd *uifd = if_pfe_pppoe_uifd(s);
	if (uifd == nullptr) {
		kern_log(LOG_ERR, "%s: uifd not found for pseudo ifl %u\n", fn,
		    unsigned(l->ifl_index));
		return;
	}
	bool queue = true;
	if (s->ps_mode == PPPOE_MODE_SERVER) {
		const bool atm = under != nullptr && under->ifl_linkkind == PPPOE_UNDER_ATM &&
		    atm_product();
		queue = atm || (if_pfe_pppoe_qpic(uifd) && vlx_product_type == PRODUCT_QPIC);
		if (atm && pfe_pppoe_wan != nullptr && pfe_pppoe_wan->atm_server != nullptr) {
			const bool up = v->pr_op == PPPOE_SESS_UP;
			pfe_pppoe_wan->atm_server(under, up ? l : nullptr);
			if (up)
				kern_log(LOG_DEBUG,
				    "%s: Added pppoe server i/f (%s.%d)to atm i/f (%s.%d:%d)\n", fn,
				    d->ifd_name, int(l->ifl_unit), uifd->ifd_name, int(under->ifl_unit),
				    int(v->pr_session_id));
			else
				kern_log(LOG_DEBUG,
				    "%s: Deleted pppoe server i/f (%s.%d) from atm i/f (%s.%d)\n", fn,
				    d->ifd_name, int(l->ifl_unit), uifd->ifd_name, int(under->ifl_unit));
		}
	}
	if (queue)
		queue_channel(l, s, under, uifd, v,
		    s->ps_mode == PPPOE_MODE_SERVER ?
			"Mem alloc failed while op %uon channel for ifl %u" :
			"Mem alloc failed while op %u on channel for ifl %u");
	if (v->pr_op == PPPOE_SESS_UP)
		session_up(l, s, under, uifd, v);
	else
		session_down(l, s, v);
}

void
pppoe_chan_update_done(rts_ifstate_substruct *node, int op, int)
{
	static const char fn[] = "pppoe_chan_update_done";
	auto *n = reinterpret_cast<pppoe_chan_ss *>(node);
	if (n == nullptr)
		return;
	ifl *l = ifl_by_index(n->pc_ifl_index);
	if (op == 1) {
		if_pfe_pppoe_sess *s = if_pfe_pppoe_sess_of(l, false);
		if (l == nullptr || s == nullptr) {
			kern_log(LOG_ERR, "Can't bring ifl up, ifl not found");
			return;
		}
		if (s->ps_up == 1) {
			s->ps_ppp_attached = 1;
			if (pfe_pppoe_wan != nullptr && pfe_pppoe_wan->ppp_attach != nullptr)
				pfe_pppoe_wan->ppp_attach(l->ifl_ifd, l);
			ifl_change(l, 16);
		}
		return;
	}
	if (op != 3)
		return;
	kern_log(LOG_DEBUG, "%s: ifl_chan_ifss: ifl_chan_index=%d, remove_ifl_chan=%d\n", fn,
	    int(n->pc_session_id), int(n->pc_remove));
	if (!n->pc_remove)
		return;
	ifd *ud = ifd_by_index(n->pc_uifd_index);
	if (ud == nullptr || !if_pfe_msg_ifd_present(ud)) {
		kern_log(LOG_ERR,
		    "%s: can't find underlying ifd (%p) or not present for pppoe ifl (idx %d)\n", fn,
		    static_cast<void *>(ud), int(n->pc_ifl_index));
		return;
	}
	if (vlx_product_type == PRODUCT_QPIC && if_pfe_pppoe_qpic(ud))
		(void)if_pfe_pppoe_merrow_free_chan(ud, n->pc_session_id);
}

int
if_pfe_pppoe_chan_update_done(ifl *l, int op)
{
	if (op != 3)
		return 0;
	if_pfe_pppoe_sess *s = if_pfe_pppoe_sess_of(l, false);
	ifd *ud = if_pfe_pppoe_uifd(s);
	if (ud == nullptr) {
		kern_log(LOG_ERR, "%s: can't find underlying ifd for pppoe ifl %s.%d\n",
		    "if_pfe_pppoe_chan_update_done", name_of(l), l != nullptr ? int(l->ifl_unit) : 0);
		return ENOENT;
	}
	pppoe_chan_ss n = {};
	n.pc_uifd_index = ud->ifd_index;
	n.pc_ifl_index = l->ifl_index;
	n.pc_session_id = s->ps_session_id;
	n.pc_remove = 1;
	pppoe_chan_update_done(&n.pc_head, 3, 0);
	return 0;
}

void
if_pfe_pppoe_release_session_resrc(ifl *l)
{
	ifd *ud = if_pfe_pppoe_uifd(if_pfe_pppoe_sess_of(l, false));
	if (ud == nullptr) {
		kern_log(LOG_ERR, "%s: Can't find underlying ifd for pppoe ifl(idx %u)\n",
		    "if_pfe_pppoe_release_session_resrc", l != nullptr ? unsigned(l->ifl_index) : 0u);
		return;
	}
	if (if_pfe_pppoe_qpic(ud))
		(void)if_pfe_pppoe_merrow_clear_chan(ud, if_pfe_pppoe_sess_of(l, false)->ps_session_id);
}

int
if_pfe_pppoe_merrow_get_new_chan(ifd *d, uint16_t *id)
{
	if (d == nullptr || id == nullptr)
		return EINVAL;
	// A device without a channel map of its own gives no channel.
	const ifc *r = if_pfe_ifc_of(d);
	uint32_t chan = 0xffffffffu;
	if (r == nullptr || r->ifc_bitstr == nullptr || !(r->ifc_flags & IFC_F_MAPPED)) {
		kern_log(LOG_ERR, "%s: failed to get PPPoE chan id for underlying ifd %s (err %d, %u)\n",
		    "if_pfe_pppoe_merrow_get_new_chan", d->ifd_name, ENOENT, unsigned(chan));
		return ENOSPC;
	}
	const int e = if_pfe_chan_map(d, IFC_CHAN_ALLOC, 0, &chan, nullptr, 0);
	if (e != 0 || chan >= 65536) {
		kern_log(LOG_ERR, "%s: failed to get PPPoE chan id for underlying ifd %s (err %d, %u)\n",
		    "if_pfe_pppoe_merrow_get_new_chan", d->ifd_name, e, unsigned(chan));
		return ENOSPC;
	}
	*id = uint16_t(chan);
	return 0;
}

int
if_pfe_pppoe_merrow_clear_chan(ifd *d, uint16_t id)
{
	uint32_t chan = id;
	return d != nullptr ? if_pfe_chan_map(d, IFC_CHAN_RELEASE, 0, &chan, nullptr, 0) : EINVAL;
}

int
if_pfe_pppoe_merrow_free_chan(ifd *d, uint16_t id)
{
	ifc *r = if_pfe_ifc_of(d);
	if (r == nullptr)
		return EINVAL;
	uint32_t chan = id;
	return if_pfe_chan_map(d, IFC_CHAN_CLEAR, 0, &chan, r->ifc_bitstr, if_pfe_max_chan(d));
}

int
if_pfe_pppoe_merrow_alloc_new_session_resrc(ifd *d, ifl *l)
{
	if_pfe_pppoe_sess *s = if_pfe_pppoe_sess_of(l, false);
	if (s == nullptr)
		return EINVAL;
	return if_pfe_pppoe_merrow_get_new_chan(d, &s->ps_session_id);
}

} // namespace kernel
