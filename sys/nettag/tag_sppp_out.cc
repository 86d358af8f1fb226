// The link headers of labelled output on PPP and Cisco HDLC units: PPP
// protocol 0x0281 (address and control fields compressed when the unit
// negotiated it), Cisco HDLC type 0x8847; IPv4's own headers for packets
// that leave unlabelled.

#include "nettag/tag_sppp.h"
#include "nettag/tag_var.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_ppp.h"
#include "netinet/media/in_uppp.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

const uint8_t ppp_uheader[4] = {0xff, 0x03, 0x02, 0x81};
const uint8_t ppp_uheader_with_acfc[2] = {0x02, 0x81};
const uint8_t c_uheader[4] = {0x0f, 0x00, 0x88, 0x47};
const uint8_t cv4_uheader[4] = {0x0f, 0x00, 0x08, 0x00};

// Link encapsulations: PPP and Cisco HDLC, each also as their CCC and
// TCC forms.
bool
ppp_encap(uint16_t e)
{
	return e == 4 || e == 9 || e == 27;
}

bool
cisco_encap(uint16_t e)
{
	return e == 6 || e == 15 || e == 29;
}

} // namespace

bool
tag_sppp_get_ppp_header(const ifl *l, const uint8_t **hdr, int *len, bool ipv4)
{
	const uint32_t marks = uppp_unit_state(l).negotiated;
	if (ipv4) {
		in_sppp_ppp_header_of(marks, hdr, len);
	} else if (marks & UPPP_ACFC) {
		// Protocol 0x0281 has no one-byte form.
		*hdr = ppp_uheader_with_acfc;
		*len = sizeof ppp_uheader_with_acfc;
	} else {
		*hdr = ppp_uheader;
		*len = sizeof ppp_uheader;
	}
	return (marks & UPPP_PFC) != 0;
}

bool
tag_sppp_framed(const ifd *d)
{
	return d != nullptr && (ppp_encap(d->ifd_encaps) || cisco_encap(d->ifd_encaps));
}

int
tag_sppp_send(ifl *l, mbuf *m, bool ipv4)
{
	ifd *d = l->ifl_ifd;
	const iff *f = iff_find(l, AF_TAG_RT);
	if (f == nullptr || (f->iff_flags & IFFF_HARDDOWN)) {
		ifd_count_odrop(d);
		m_freem(m);
		return ENETDOWN;
	}
	const uint8_t *hdr;
	int len;
	if (ppp_encap(d->ifd_encaps)) {
		(void)tag_sppp_get_ppp_header(l, &hdr, &len, ipv4);
	} else {
		hdr = ipv4 ? cv4_uheader : c_uheader;
		len = sizeof c_uheader;
	}
	// The count these links keep: three bytes beyond the frame.
	return tag_wan_frame_send(l, m, hdr, len, 0, 3);
}

int
tag_wan_frame_out(ifl *l, mbuf *m, const uint8_t *hdr, int len, int spare, int32_t *sent)
{
	ifd *d = l->ifl_ifd;
	*sent = 0;
	if ((m = wan_hdr_prepend(m, hdr, len, spare)) == nullptr) {
		ifd_count_odrop(d);
		return ENOBUFS;
	}
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	const int32_t plen = m_pkthdr(m).len;
	const int error = wan_device_output(d, m);
	if (error == 0)
		*sent = plen;
	return error;
}

int
tag_wan_frame_send(ifl *l, mbuf *m, const uint8_t *hdr, int len, int spare, uint32_t beyond)
{
	int32_t plen;
	const int error = tag_wan_frame_out(l, m, hdr, len, spare, &plen);
	if (error == 0)
		ifl_count_output(l, uint64_t(plen) + beyond, 1);
	return error;
}

} // namespace kernel
