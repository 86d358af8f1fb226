// The send path behind a link header with spare room or a length field.

#include "netinet/media/in_wan_send.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/in_procs.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

uint32_t (*in_wan_dev_mtu_fn)(const ifd *d);

uint32_t
in_wan_dev_mtu(const ifd *d)
{
	return d != nullptr && in_wan_dev_mtu_fn != nullptr ? in_wan_dev_mtu_fn(d) : 0;
}

int
in_wan_send(iff *f, mbuf *m, int frag_flags, const in_wan_hdr &h, uint32_t *bytes,
    uint32_t *packets)
{
	ifl *l = f->iff_ifl;
	ifd *d = l->ifl_ifd;
	if (uint32_t(m_pkthdr(m).len) > f->iff_mtu) {
		m_pkthdr(m).lookup_ifl_index = l->ifl_index;
		mbuf *list = nullptr;
		if (int e = ip_fragment(m, frag_flags, int(f->iff_mtu), h.len, h.bytes, &list))
			return e;
		uint32_t n = 0, b = 0;
		for (mbuf *x = list; x != nullptr; x = x->nextpkt) {
			m_pkthdr(x).lookup_ifl_index = l->ifl_index;
			if (h.len > 0)
				wan_hdr_set_length(x, h.lenoff);
			n++;
			b += uint32_t(m_pkthdr(x).len);
		}
		int e = ip_flush(list, 0, wan_device_output, d);
		if (e == 0) {
			if (bytes != nullptr)
				*bytes = b;
			if (packets != nullptr)
				*packets = n;
		}
		return e;
	}
	uint32_t b = 0;
	int e = in_wan_send_frame(f, m, h, &b);
	if (e == 0) {
		if (bytes != nullptr)
			*bytes = b;
		if (packets != nullptr)
			*packets = 1;
	}
	return e;
}

int
in_wan_send_frame(iff *f, mbuf *m, const in_wan_hdr &h, uint32_t *bytes)
{
	ifl *l = f->iff_ifl;
	if (h.len > 0) {
		if ((m = wan_hdr_prepend(m, h.bytes, h.len, h.spare)) == nullptr) {
			ipstat.ips_odropped++;
			return ENOBUFS;
		}
		wan_hdr_set_length(m, h.lenoff);
	}
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	uint32_t b = uint32_t(m_pkthdr(m).len);
	int e = wan_device_output(l->ifl_ifd, m);
	if (e == 0 && bytes != nullptr)
		*bytes = b;
	return e;
}

} // namespace kernel
