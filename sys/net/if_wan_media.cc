// The WAN media's service table and what the bindings share of it
// without the media module (net/if_wan_media.h).

#include "net/if_wan_media.h"

#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

const wan_media_ops *wan_media;
void (*wan_pppoe_carrier_deleted)(ifl *under);

namespace {

int
cookie(wan_cookie_fn wan_media_ops::*fn, mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend,
    uint8_t *hdr, int *len)
{
	if (wan_media == nullptr || wan_media->*fn == nullptr)
		return ENXIO;
	return (wan_media->*fn)(mp, l, af, encaps, prepend, hdr, len);
}

} // namespace

int
if_pfe_ls_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend, uint8_t *hdr,
    int *len)
{
	return cookie(&wan_media_ops::ls_cookie, mp, l, af, encaps, prepend, hdr, len);
}

int
if_pfe_lsq_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend,
    uint8_t *hdr, int *len)
{
	return cookie(&wan_media_ops::lsq_cookie, mp, l, af, encaps, prepend, hdr, len);
}

int
if_pfe_ml_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend, uint8_t *hdr,
    int *len)
{
	return cookie(&wan_media_ops::ml_cookie, mp, l, af, encaps, prepend, hdr, len);
}

int
wan_atm_header(wan_kind k, uint32_t vc, uint8_t *out)
{
	// UNI cell header without HEC: GFC 4, VPI 8, VCI 16, PTI 3, CLP 1.
	const uint32_t vpi = (vc >> 16) & 0xff, vci = vc & 0xffff;
	const uint32_t cell = vpi << 20 | vci << 4;
	uint8_t *p = out;
	if (k == WAN_ATM2) {
		for (int i = 0; i < 4; i++)
			*p++ = uint8_t(vc >> (24 - 8 * i));
	}
	for (int i = 0; i < 4; i++)
		*p++ = uint8_t(cell >> (24 - 8 * i));
	return int(p - out);
}

int
fr_dlci_add(ifl *l, uint32_t addr)
{
	if (wan_media == nullptr || wan_media->dlci_add == nullptr)
		return ENXIO;
	return wan_media->dlci_add(l, addr);
}

void
fr_dlci_delete(ifl *l, uint32_t addr)
{
	if (wan_media != nullptr && wan_media->dlci_delete != nullptr)
		wan_media->dlci_delete(l, addr);
}

uint32_t
fr_dlci_get_chan(ifd *d, uint32_t addr)
{
	if (wan_media == nullptr || wan_media->dlci_chan == nullptr)
		return 0xFFFF;
	return wan_media->dlci_chan(d, addr);
}

int
fr_dlci_notify(ifl *l, uint32_t addr, int action)
{
	if (wan_media == nullptr || wan_media->dlci_notify == nullptr)
		return 0;
	return wan_media->dlci_notify(l, addr, action);
}

uint32_t
wan_ifd_mtu(const ifd *d)
{
	uint32_t mtu = 0;
	if (d != nullptr && d->ifd_media_rec != nullptr)
		memcpy(&mtu, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, 4);
	return mtu;
}

void
mfr_set_rcvidx(mbuf *chain, uint32_t value)
{
	for (mbuf *m = chain; m != nullptr; m = m->nextpkt)
		m_pkthdr(m).rcv_ifl_index = value;
}

int
wan_device_output(void *dev, mbuf *m)
{
	auto *d = static_cast<ifd *>(dev);
	if (d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	return d->ifd_m.output(d, m);
}

mbuf *
wan_hdr_prepend(mbuf *m, const uint8_t *hdr, int hdrlen, int spare)
{
	if (hdrlen <= 0)
		return m;
	if (m_leadingspace(m) >= hdrlen + spare) {
		m->data -= hdrlen;
		m->len += hdrlen;
	} else {
		// A new buffer in front keeps the spare room ahead of the header.
		if ((m = m_prepend(m, hdrlen + spare, M_DONTWAIT)) == nullptr)
			return nullptr;
		m->data += spare;
		m->len -= spare;
	}
	m_pkthdr(m).len += hdrlen;
	memcpy(m->data, hdr, size_t(hdrlen));
	return m;
}

void
wan_hdr_set_length(mbuf *m, int off)
{
	if (off < 0 || m->len < off + 2)
		return;
	const int n = m_pkthdr(m).len - off - 2;
	m->data[off] = uint8_t(n >> 8);
	m->data[off + 1] = uint8_t(n);
}

int
wan_pppoe_carrier_header(const ifl *under, wan_pppoe_frame f, uint8_t *hdr, int room, int *len)
{
	*len = 0;
	const wan_kind k = wan_kind_of(under->ifl_ifd);
	const wan_unit *u = wan_unit_of(under);
	if ((k != WAN_ATM1 && k != WAN_ATM2) || u == nullptr || u->wu_hdrlen == 0)
		return 0;
	if (room < u->wu_hdrlen + int(WAN_BRIDGED_LLC_LEN))
		return EINVAL;
	memcpy(hdr, u->wu_hdr, u->wu_hdrlen);
	int n = u->wu_hdrlen;
	if (under->ifl_encaps == WAN_ATM_ENCAPS_PPPOE && wan_pppoe_bridged_llc(f, vlx_product_type)) {
		memcpy(hdr + n, WAN_BRIDGED_LLC, sizeof WAN_BRIDGED_LLC);
		hdr[n + 6] = 0x00;
		hdr[n + 7] = WAN_BRIDGED_PID_NO_FCS;
		hdr[n + 8] = hdr[n + 9] = 0;
		n += int(WAN_BRIDGED_LLC_LEN);
	}
	*len = n;
	return 0;
}

} // namespace kernel
