// Frames a daemon sends through a VPLS socket: out of a unit, flooded
// with the platform's cookie, or injected into the VPLS input.

#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_var.h"

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_platform.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int ETHER_SMAC_OFF = 6;
constexpr int VPLS_COOKIE_MAX = 64;

vrtb *
family_table(const ifl *l)
{
	iff *f = vpls_ifl_family(l);
	return f != nullptr ? vrtb_find(f->iff_rtbindex) : nullptr;
}

// The device's MAC, or zeros when it has none.
void
device_mac(const ifd *d, uint8_t mac[ETHER_ADDR_LEN])
{
	memset(mac, 0, ETHER_ADDR_LEN);
	auto *sdl = static_cast<const sockaddr_dl *>(d->ifd_lladdr);
	if (sdl == nullptr || sdl->sdl_alen != ETHER_ADDR_LEN ||
	    size_t(sdl->sdl_nlen) + ETHER_ADDR_LEN > sizeof(sdl->sdl_data))
		return;
	memcpy(mac, sdl->sdl_data + sdl->sdl_nlen, ETHER_ADDR_LEN);
}

int
drop(mbuf *m, int error)
{
	m_freem(m);
	return error;
}

} // namespace

mbuf *
vpls_prepend_mcast_cookie(mbuf *m, vrtb *t, int kind, ifl *l)
{
	if (vpls_get_bmcast_cookie == nullptr)
		return m;
	uint8_t cookie[VPLS_COOKIE_MAX];
	uint32_t len = 0;
	if (vpls_get_bmcast_cookie(t, l, kind, cookie, &len) != 0 || len > sizeof(cookie)) {
		m_freem(m);
		return nullptr;
	}
	if (len == 0)
		return m;
	if (m_leadingspace(m) >= int(len)) {
		m->data -= len;
		m->len += int(len);
	} else if ((m = m_prepend(m, int(len), M_NOWAIT)) == nullptr) {
		return nullptr;
	}
	memcpy(mtod<uint8_t *>(m), cookie, len);
	m_pkthdr(m).len += int(len);
	return m;
}

int
vpls_output(socket *, mbuf *m, mbuf *control)
{
	vpls_cmsg_send_data c;
	if (parse_vpls_control(control, &c) != 0) {
		if (m != nullptr)
			m_freem(m);
		return ENETDOWN;
	}
	if (m == nullptr)
		return ENOBUFS;
	vrtb *t = nullptr;
	ifl *out = nullptr;
	if (c.out_ifl_index != 0) {
		out = ifl_by_index(c.out_ifl_index);
		if (out == nullptr || out->ifl_ifd == nullptr ||
		    (t = family_table(out)) == nullptr)
			return drop(m, ENETDOWN);
	}
	ifl *rcv = nullptr;
	if (c.rcv_ifl_index != 0) {
		rcv = ifl_by_index(c.rcv_ifl_index);
		if (rcv == nullptr)
			return drop(m, ENETDOWN);
		if (t == nullptr && (t = family_table(rcv)) == nullptr)
			return drop(m, ENETDOWN);
	} else if (c.inject != 0 && c.table_index != 0) {
		// Injected as if received on the table's own local unit.
		if ((t = vrtb_find(c.table_index)) == nullptr)
			return drop(m, ENETDOWN);
		rcv = iflocal_find(c.table_index);
		if (rcv == nullptr || vpls_ifl_family(rcv) == nullptr)
			return drop(m, ENETDOWN);
	}
	if (c.overwrite_smac != 0) {
		ifd *d = out != nullptr ? out->ifl_ifd
		    : (c.flood != 0 && rcv != nullptr ? rcv->ifl_ifd : nullptr);
		// A frame too short to hold a source address is refused, not grown.
		if (d == nullptr || m_pkthdr(m).len < ETHER_SMAC_OFF + ETHER_ADDR_LEN)
			return drop(m, ENETDOWN);
		uint8_t mac[ETHER_ADDR_LEN];
		device_mac(d, mac);
		m_copyback(m, ETHER_SMAC_OFF, ETHER_ADDR_LEN, mac);
	}
	m_pkthdr(m).rcv_ifl_index = rcv != nullptr ? rcv->ifl_index : 0;
	if (c.inject != 0) {
		// The input takes only frames of an instance's unit: anything
		// else would be dropped unseen, so it is refused here.
		if (rcv == nullptr || family_table(rcv) == nullptr)
			return drop(m, ENETDOWN);
		return vpls_recv_input(m), 0;
	}
	if (out == nullptr) {
		if (c.flood == 0 || rcv == nullptr)
			return drop(m, ENETDOWN);
		out = rcv;
	}
	ifd *d = out->ifl_ifd;
	if (d == nullptr || d->ifd_m.output == nullptr)
		return drop(m, ENETDOWN);
	if (c.flood != 0) {
		const int kind = (c.flood & VPLS_FLOOD_KIND2) ? 2 : 1;
		m = vpls_prepend_mcast_cookie(m, t, kind, c.rcv_ifl_index != 0 ? out : nullptr);
		if (m == nullptr)
			return ENOBUFS;
		m_tag *tag = m_tag_alloc(0, VPLS_FLOOD_TAG, sizeof(uint32_t), M_NOWAIT);
		if (tag == nullptr)
			return drop(m, ENOBUFS);
		const uint32_t v = VPLS_FLOOD_TAG_VALUE;
		memcpy(tag + 1, &v, sizeof(v));
		m_tag_prepend(m, tag);
		m->flags |= VPLS_FLOOD_MFLAGS;
	}
	m_pkthdr(m).lookup_ifl_index = out->ifl_index;
	return d->ifd_m.output(d, m);
}

} // namespace kernel
