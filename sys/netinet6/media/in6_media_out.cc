// Sending IPv6 on a WAN unit. Runs in the sender's thread; no lock of
// its own.

#include "netinet6/media/in6_media_out.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "net/route/route_families.h"

namespace kernel {

const in6_down_form in6_down_vc = {false, true, true};
const in6_down_form in6_down_p2p = {true, false, false};
const in6_down_form in6_down_bundle = {false, true, false};

namespace {

constexpr uint32_t IFD_STATE_DOWN = 0x0b;

} // namespace

int
in6_media_down(iff *f, mbuf *m, const in6_down_form &form)
{
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	const bool busy = d->ifd_devflags & IFD_XMIT_BLOCKED;
	const bool down = (d->ifd_ifflags & IFD_STATE_DOWN) ||
	    (form.harddown && (f->iff_flags & 0x4)) || (form.unit && (l->ifl_flags & IFF_DOWN_BITS));
	int error = 0;
	if (busy && (form.busy_first || !down))
		error = ENOBUFS;
	else if (down)
		error = ENETDOWN;
	if (error == ENOBUFS)
		ifd_count_odrop(d);
	if (error != 0)
		m_freem(m);
	return error;
}

bool
in6_media_out_ready(iff *f, rnh *nh, mbuf *m, int flags, int *error)
{
	*error = 0;
	if ((flags & 1) && nh != nullptr && ip6_forward_check(nh, m, 1, nullptr) == 0)
		return false;
	uint8_t handed = 0;
	int r = ip6_output_features(f, m, uint8_t(flags), &handed);
	if (handed)
		*error = r;
	return !handed && r == 0;
}

int
in6_media_send(iff *f, rnh *nh, mbuf *m, int flags, const uint8_t *hdr, int hdrlen,
    int reserve, in6_media_sent *sent, int lenoff)
{
	*sent = {};
	if (int e = 0; !in6_media_out_ready(f, nh, m, flags, &e))
		return e;
	ifl *l = f->iff_ifl;
	ifd *d = l->ifl_ifd;
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	if (uint32_t(m_pkthdr(m).len) > f->iff_mtu) {
		mbuf *chain = nullptr;
		int e = ip6_fragment(m, f->iff_mtu, hdrlen, hdr, &chain);
		m_freem(m);
		if (e != 0)
			return e;
		for (mbuf *x = chain; x != nullptr; x = x->nextpkt) {
			wan_hdr_set_length(x, lenoff);
			sent->packets++;
			sent->bytes += uint32_t(m_pkthdr(x).len);
		}
		return ip6_flush(chain, 0, wan_device_output, d);
	}
	if ((m = wan_hdr_prepend(m, hdr, hdrlen, reserve)) == nullptr) {
		ip6stat.ip6s_odropped++;
		return ENOBUFS;
	}
	wan_hdr_set_length(m, lenoff);
	sent->packets = 1;
	sent->bytes = uint32_t(m_pkthdr(m).len);
	return wan_device_output(d, m);
}

} // namespace kernel
