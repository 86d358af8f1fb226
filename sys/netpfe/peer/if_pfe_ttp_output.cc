// TTP output: the output method of engine-backed devices. A layer-3
// packet (packet flag 0x0400) goes as type 4 for its unit, anything else
// as a complete device frame (type 2) behind the device's rewrite bytes.

#include <initializer_list>
#include "net/bpf/bpfdesc.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "netpfe/peer/pfe_type_set.h"
#include "net/if_var.h"
#include "net/route/route_stats.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/if_pfe_ttp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int (*if_pfe_irb_append_rewrite)(mbuf **m, ifl *irb);
int (*if_pfe_wenpic_append_rewrite)(mbuf **m, ifl *l, ifd *d, int kind);


extern int sysctl_issu_state;
extern int vlx_product_type;

m_tag *(*ttp_platform_dependent_find_pfe_tag)(mbuf *m, int, int *len);
int (*ttp_platform_dependent_copy_pfe_tag)(mbuf *m, uint8_t *dst, m_tag *t, int taglen, int,
    int ttp_len);

void
if_pfe_ttp_tag_hooks_init()
{
	const int t = vlx_product_type;
	bool tags = (t >= 24 && t <= 28) || t == 31 || t == 32;
	ttp_platform_dependent_find_pfe_tag = tags ? usp_find_pfe_tag_in_mbuf : nullptr;
	ttp_platform_dependent_copy_pfe_tag = tags ? usp_copy_pfe_tag_to_ttp_data : nullptr;
}

namespace {

constexpr int32_t M_TTP_L3 = 0x0400, M_TTP_L2COOKIE = 0x80, M_TTP_PLP = 0x200;
constexpr int MTAG_L2COOKIE = 40, MTAG_TAG35 = 35;

bool
issu_window()
{
	return sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
}

int
fail(mbuf *m, int counter, int error)
{
	if (counter >= 0)
		if_pfe_ttp_stats[counter]++;
	m_freem(m);
	return error;
}

} // namespace

mbuf *
if_pfe_ttp_prepend(mbuf *m, uint32_t hl)
{
	if (m_writable(m) && uint32_t(m_leadingspace(m)) >= hl) {
		m->data -= hl;
		m->len += int32_t(hl);
	} else if (hl <= MHLEN) {
		if ((m = m_prepend(m, int(hl), M_NOWAIT)) == nullptr)
			return nullptr;
	} else {
		m_freem(m);
		return nullptr;
	}
	m_pkthdr(m).len += int32_t(hl);
	return m;
}

void
if_pfe_ttp_qpic_plp_fill(const if_pfe_ttp_params *p, const ifl *, int plp, uint8_t *dst)
{
	if (p == nullptr || dst == nullptr)
		return;
	dst[0] = p->tp_a;
	dst[1] = plp == 1 ? uint8_t(p->tp_b | 0x18) : uint8_t(p->tp_b & 0xe7);
	dst[2] = dst[3] = 0;
}

void
if_pfe_ttp_rewrite_fill(const ifd *d, const if_pfe_ttp_params *p, const ifl *l, bool plp,
    uint8_t *dst)
{
	uint32_t n = p->tp_rewrite_len;
	memset(dst, 0, n);
	if (n == 0)
		return;
	if (pfe_type_in(d->ifd_type, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 54, 66, 74, 85})) {
		uint8_t four[4];
		if_pfe_ttp_qpic_plp_fill(p, l, plp ? 1 : 0, four);
		memcpy(dst, four, n < 4 ? n : 4);
	} else if (d->ifd_type == 14) {
		dst[0] = uint8_t(p->tp_a | (plp ? 0x18 : 0));
	} else {
		dst[0] = p->tp_a;
	}
}

bool
if_pfe_wenpic_port(const ifd *d)
{
	const int t = vlx_product_type;
	if (d == nullptr || !((t >= 16 && t <= 18) || (t >= 22 && t <= 32)))
		return false;
	return pfe_type_in(d->ifd_type, {18, 19, 52, 63, 75, 76, 93, 94, 95});
}

int
if_pfe_ttp_output(ifd *d, mbuf *m)
{
	if (d == nullptr)
		return fail(m, -1, ENETDOWN);
	if ((d->ifd_ifflags & IFF_XMIT_OFF) != 0 || ifd_is_unidirectional_rx(d))
		return fail(m, -1, EOPNOTSUPP);
	// The unit the sender chose to leave by; the arrival unit of a
	// packet (rcv_ifl_index) is not where it goes.
	uint32_t oidx = m_pkthdr(m).lookup_ifl_index;
	ifl *l = oidx != null_ifl_idx ? ifl_by_index(oidx) : nullptr;
	if (l != nullptr && (l->ifl_flags & IFF_XMIT_OFF) != 0)
		return fail(m, -1, EOPNOTSUPP);
	const uint8_t type = (m->flags & M_TTP_L3) ? TTP_TYPE_TX_L3 : TTP_TYPE_TX_DEVICE;
	uint8_t proto = 0;
	if (type == TTP_TYPE_TX_L3) {
		if (m_tag *t = m_tag_find(m, MTAG_PFE_PROTO, nullptr)) {
			proto = *reinterpret_cast<const uint8_t *>(t + 1);
		} else {
			int l3 = 0;
			if (get_l3_proto(m, 0, 1, &l3) != 0)
				return fail(m, -1, EINVAL);
			proto = if_pfe_ttp_pfe_proto(l3);
		}
		if (proto == 0)
			return fail(m, -1, EAFNOSUPPORT);
	}
	m_tag *cookie = (m->flags & M_TTP_L2COOKIE) ? m_tag_find(m, MTAG_L2COOKIE, nullptr) :
	    nullptr;
	if (type == TTP_TYPE_TX_DEVICE)
		proto = cookie != nullptr ? 35 : 0;
	if (l != nullptr && l->ifl_ifd != nullptr &&
	    (l->ifl_ifd->ifd_type == 29 || l->ifl_ifd->ifd_type == 104)) {
		if ((l = ifl_find(d, l->ifl_unit)) == nullptr)
			return fail(m, -1, ENETDOWN);
	}
	if (!vlx_cap_p->ttp_owner && !issu_window())
		return fail(m, TTPS_NO_ENGINE, ENETDOWN);
	if (!if_pfe_ttp_unit_passes(l, vlx_cap_p->is_lcc_master_mc != 0,
	    vlx_cap_p->is_master != 0, issu_window()))
		return fail(m, TTPS_NO_ENGINE, ENETDOWN);
	if (type == TTP_TYPE_TX_L3 && l == nullptr)
		return fail(m, TTPS_NO_ENGINE, ENETDOWN);
	uint32_t addr = 0;
	if (d->ifd_fpc == 255 && vlx_product_type >= 35 && vlx_product_type <= 46) {
		addr = tnp_local_addr;
	} else if (if_pfe_ttp_select_plane(d->ifd_fpc, &addr) != 0) {
		if (ttp_outputaddr == 0)
			return fail(m, TTPS_NO_ENGINE, ENETDOWN);
		addr = ttp_outputaddr;
	}
	if ((d->ifd_ifflags & IFF_DOWN_BITS) != 0)
		return fail(m, TTPS_DOWN, ENETDOWN);
	if_pfe_context *ctx = if_pfe_ctx(d);
	if (ctx == nullptr)
		return fail(m, TTPS_NO_CTX, ENETDOWN);
	if (type == TTP_TYPE_TX_L3) {
		if ((l != nullptr && l->ifl_bpf != nullptr) || d->ifd_bpf != nullptr) {
			mbuf *h = m_gethdr(M_NOWAIT, MT_DATA);
			if (h == nullptr) {
				kern_log(LOG_WARNING,
				    "%s(): couldn't obtain mbuf for bpf encapsulation header\n",
				    "if_pfe_ttp_output");
			} else {
				uint32_t p = proto;
				memcpy(h->data, &p, 4);
				h->len = 4;
				m_pkthdr(h).len = 4 + m_pkthdr(m).len;
				h->next = m;
				if (l != nullptr && l->ifl_bpf != nullptr)
					bpf_iflmtap(l, h, 2);
				else
					bpf_ifdmtap(d, h, 2);
				h->next = nullptr;
				m_free(h);
			}
		}
	} else if (l != nullptr && l->ifl_bpf != nullptr) {
		bpf_iflmtap(l, m, 2);
	} else if (d->ifd_bpf != nullptr) {
		bpf_ifdmtap(d, m, 2);
	}
	// A frame of a VLAN unit of this device: its tag's user priority.
	if (type == TTP_TYPE_TX_DEVICE && l != nullptr && l->ifl_ifd == d &&
	    ether_ifl_vlan(l) != nullptr && (m = ether_set_vlan_user_prior(l, m)) == nullptr)
		return ENOBUFS;
	// An L2 cookie of the packet goes in front of it; a tunnel PIC's
	// frame takes the PIC's own rewrite instead.
	bool had_cookie = false, tunnel_pic = false;
	if (type == TTP_TYPE_TX_DEVICE && l != nullptr && l->ifl_ifd != nullptr &&
	    l->ifl_ifd->ifd_type == IF_PFE_IRB_PORTTYPE && if_pfe_irb_append_rewrite != nullptr) {
		// The bridge domain's header stands in for every other rewrite.
		// The IRB device's output hands its units' packets to a
		// layer-2 device, so the unit, not the device, tells them.
		if (int e = if_pfe_irb_append_rewrite(&m, l))
			return e;
		tunnel_pic = true;
	} else if (type == TTP_TYPE_TX_DEVICE && if_pfe_wenpic_port(d) &&
	    if_pfe_wenpic_append_rewrite != nullptr) {
		if (int e = if_pfe_wenpic_append_rewrite(&m, l, d, (m->flags & M_TTP_PLP) ? 1 : 0))
			return e;
		tunnel_pic = true;
	} else if (type == TTP_TYPE_TX_DEVICE && d->ifd_type == IF_PFE_TUN_PORTTYPE) {
		if (int e = if_pfe_tun_append_rewrite_info(&m, d))
			return e;
		tunnel_pic = true;
	} else if (type == TTP_TYPE_TX_DEVICE && cookie != nullptr && cookie->len > 0) {
		uint32_t clen = cookie->len;
		if ((m = if_pfe_ttp_prepend(m, clen)) == nullptr) {
			if_pfe_ttp_stats[TTPS_NOBUFS]++;
			return ENOBUFS;
		}
		memcpy(m->data, cookie + 1, clen);
		had_cookie = true;
	}
	// Otherwise the unit's cookie (its channel and tags for the engine)
	// follows the rewrite bytes.
	const uint8_t *unit_cookie = nullptr;
	uint8_t unit_cookie_len = 0;
	if (type == TTP_TYPE_TX_DEVICE && !had_cookie && !tunnel_pic && l != nullptr &&
	    d->ifd_m.getrewrite != nullptr) {
		auto get = ttp_method_of<ttp_getrewrite_t>(d->ifd_m.getrewrite);
		unit_cookie = get(l, &unit_cookie_len);
		if (unit_cookie == nullptr)
			unit_cookie_len = 0;
	}
	const if_pfe_ttp_params *tp = if_pfe_ttp_params_of(ctx);
	ttp_tx_args a{};
	a.type = type;
	a.proto = proto;
	a.prio = uint8_t((m->flags >> 4) & 7);
	a.index = type == TTP_TYPE_TX_L3 ? l->ifl_index : d->ifd_index;
	a.pktlen = uint32_t(m_pkthdr(m).len);
	a.rewrite_len = type == TTP_TYPE_TX_DEVICE ? tp->tp_rewrite_len : 0;
	a.cookie_len = unit_cookie_len;
	a.destmask = tp->tp_destmask;
	m_tag *tag = nullptr;
	if (ttp_platform_dependent_find_pfe_tag != nullptr) {
		int tlen = 0;
		tag = ttp_platform_dependent_find_pfe_tag(m, 0, &tlen);
		a.tag_len = tag != nullptr && tlen > 0 ? uint32_t(tlen) : 0;
	}
	a.hint16 = (m->flags & M_TTP_PLP) ? 0x40 : 0;
	if (type == TTP_TYPE_TX_DEVICE && !had_cookie)
		a.hint19 |= 0x01;
	if (m_tag_find(m, MTAG_TAG35, nullptr) != nullptr)
		a.hint19 |= 0x02;
	uint8_t hdr[TTP_HDRLEN];
	uint32_t hl = 0;
	if (ttp_tx_hdr_build(a, hdr, &hl) != 0)
		return fail(m, TTPS_NOBUFS, ENOBUFS);
	if ((m = if_pfe_ttp_prepend(m, hl)) == nullptr) {
		if_pfe_ttp_stats[TTPS_NOBUFS]++;
		return ENOBUFS;
	}
	uint8_t *p = mtod<uint8_t *>(m);
	memcpy(p, hdr, TTP_HDRLEN);
	if (a.tag_len != 0 && ttp_platform_dependent_copy_pfe_tag != nullptr)
		(void)ttp_platform_dependent_copy_pfe_tag(m, p + TTP_HDRLEN, tag, int(a.tag_len), 0,
		    int(be16_get(p + 8)));
	if (a.rewrite_len != 0)
		if_pfe_ttp_rewrite_fill(d, tp, l, (m->flags & M_TTP_PLP) != 0,
		    p + TTP_HDRLEN + a.tag_len);
	if (unit_cookie_len != 0) {
		uint8_t *rw = p + TTP_HDRLEN + a.tag_len + a.rewrite_len;
		memcpy(rw, unit_cookie, unit_cookie_len);
		if (d->ifd_m.modifyrewrite != nullptr) {
			auto modify = ttp_method_of<ttp_modifyrewrite_t>(d->ifd_m.modifyrewrite);
			if (int e = modify(l, rw, unit_cookie_len, m)) {
				m_freem(m);
				return e;
			}
		}
	}
	if (type == TTP_TYPE_TX_L3 && ttp_l3_only_bug != 0)
		kern_log(LOG_DEBUG, "ttp_data %p, l3-start %p; ttp_len %u, l3-len %u; tty-typ %u, "
		    "ttp-hint 0x%x, ttp-proto %u, ttp-ifl %u, ttp-nh %u, destmask 0x%x\n", p,
		    p + hl, unsigned(be16_get(p + 8)), unsigned(a.pktlen), unsigned(type),
		    unsigned(be32_get(p + 16)), unsigned(proto), unsigned(a.index), 0u,
		    unsigned(a.destmask));
	if_pfe_ttp_stats[TTPS_SENT]++;
	int error;
	if ((vlx_product_type < 35 || vlx_product_type > 46) &&
	    (addr == tnp_local_addr || addr == tnp_addr_chassis_server)) {
		error = ttp_appendrcvbuf(m);
		if (error != 0)
			m_freem(m);
	} else {
		error = tnp_output(m, addr, TNP_PROTO_TTP, nullptr, nullptr, 0);
	}
	if (error != 0) {
		if_pfe_ttp_stats[TTPS_SENT]--;
		if (error == EHOSTUNREACH)
			if_pfe_ttp_stats[TTPS_NO_CTX]++;
		else if (error == ENOBUFS)
			if_pfe_ttp_stats[TTPS_NOBUFS]++;
	}
	return error;
}

} // namespace kernel
