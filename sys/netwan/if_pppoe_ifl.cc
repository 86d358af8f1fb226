// The units of pp0 (if_pppoe.h): each a PPPoE session with its PPP record
// and its session record, made, changed and deleted as the routing socket
// asks; a failed add leaves nothing behind.

#include "netwan/if_pppoe.h"

#include "idl/ifl_idl.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/media/in_pppoe.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp_ifl.h"
#include "netwan/if_uppp_ka.h"
#include "netwan/if_wan.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

constexpr uint32_t PPPOE_IFL_FLAGS = 0x191CACD6;

// The session's header as the families build it, without the PPP
// protocol: its length and where its length field lies; a session that
// has one is up.
void
session_refresh(ifl *l, pppoe_session *s)
{
	in_pppoe_unit u = {};
	const int n = in_pppoe_module != nullptr && in_pppoe_module->unit(l, &u) && u.session ?
	    pppoe_rewrite_len(&u) : 0;
	const bool was = s->ps_up != 0;
	s->ps_rwlen = uint8_t(n > 2 ? n - 2 : 0);
	s->ps_lenoff = uint8_t(n > 4 ? n - 4 : 0);
	s->ps_up = n > 2;
	if (s->ps_up && !was)
		pppoe_add_to_list(l->ifl_index);
	else if (!s->ps_up && was)
		pppoe_remove_from_list(l->ifl_index);
}

void
session_free(ifl *l)
{
	wan_unit *u = wan_unit_of(l);
	if (u == nullptr || u->wu_pppoe == nullptr)
		return;
	pppoe_remove_from_list(l->ifl_index);
	free(u->wu_pppoe, M_IFLOGICAL);
	u->wu_pppoe = nullptr;
}

int
unit_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	if_pfe_ifl_config_req r;
	if (int e = wan_ifl_add_request(d, msg, &r))
		return e;
	const uint32_t add = msg->iflm_flags & PPPOE_IFL_FLAGS;
	ifl *n = nullptr;
	if (int e = wan_ifl_make(d, msg, sppp_add_flags(d, add, false), WAN_IFLE_PPPOE, r, &n))
		return e;
	auto *s = static_cast<pppoe_session *>(malloc(sizeof(pppoe_session), M_IFLOGICAL,
	    M_WAITOK | M_ZERO));
	int e = s != nullptr ? sppp_attach(n, false) : ENOMEM;
	if (e == 0) {
		s->ps_ifl_index = n->ifl_index;
		wan_unit_of(n)->wu_pppoe = s;
		s = nullptr;
		e = uppp_ifl_add_handle_tlvs(n, r);
	}
	if (e == 0)
		e = sppp_ifl_add_common(d, n, add, nullptr);
	if (e != 0) {
		free(s, M_IFLOGICAL);
		session_free(n);
		sppp_detach(n);
		wan_ifl_unmake(n);
		return e;
	}
	pppoe_ka_config_sess_down(n, nullptr);
	session_refresh(n, pppoe_session_of(n));
	if (out != nullptr)
		*out = n;
	return 0;
}

} // namespace

void
pppoe_ka_config_sess_down(ifl *l, const uint8_t *opts)
{
	if (pppoe_session_of(l) == nullptr)
		return;
	uppp_ka_opts o = {};
	if (opts != nullptr)
		memcpy(&o, opts, sizeof o);
	bool interval = false, counts = false;
	uppp_ifl_keepalive_config(l, opts != nullptr ? &o : nullptr, &interval, &counts);
}

void
pppoe_ifl_cleanup(ifl *l)
{
	pppoe_session *s = pppoe_session_of(l);
	if (s == nullptr)
		return;
	pppoe_remove_from_list(l->ifl_index);
	if (s->ps_up && s->ps_ppp_running) {
		sppp_ifl_delete_common(l);
		s->ps_ppp_running = 0;
	}
}

void
pppoe_delete_uifl(ifl *uifl)
{
	ifd *pp = ifd_find("pp0", 3);
	if (pp == nullptr) {
		kern_log(LOG_ERR, "%s: ifd %s not found\n", __func__, "pp0");
		return;
	}
	const ifd *ud = uifl->ifl_ifd;
	for (ifl *l = ifl_findnext(pp, nullptr); l != nullptr; l = ifl_findnext(pp, l)) {
		wan_unit *u = wan_unit_of(l);
		pppoe_session *s = pppoe_session_of(l);
		if (u == nullptr || s == nullptr || u->wu_under != uifl->ifl_index)
			continue;
		kern_log(LOG_DEBUG, "%s: uifl=%s.%d, pppoe_uifl=%s.%d, pppoe ifl=%s.%d\n", __func__,
		    ud != nullptr ? ud->ifd_name : "?", int(uifl->ifl_unit),
		    ud != nullptr ? ud->ifd_name : "?", int(uifl->ifl_unit), pp->ifd_name,
		    int(l->ifl_unit));
		if (s->ps_mode == 1 && vlx_product_type == 20) {
			pppoe_ifl_cleanup(l);
			kern_log(LOG_DEBUG, "%s: resetting session id (%d) to 0\n", __func__,
			    int(u->wu_session));
			u->wu_session = 0;
		}
		// Whatever unit takes the index next carries no session of its.
		u->wu_under = 0;
		session_refresh(l, s);
	}
}

int
pppoe_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1:
		return unit_add(d, msg, out);
	case 2: {
		pppoe_session *s = pppoe_session_of(l);
		if (s == nullptr)
			return EINVAL;
		if (int e = sppp_ifl_change_request(d, l, msg))
			return e;
		session_refresh(l, s);
		return 0;
	}
	case 3:
		if (int e = wan_ifl_delete_check(l))
			return e;
		pppoe_ifl_cleanup(l);
		sppp_ifl_delete_common(l);
		session_free(l);
		sppp_detach(l);
		wan_ifl_unmake(l);
		return 0;
	}
	return EOPNOTSUPP;
}

} // namespace kernel
