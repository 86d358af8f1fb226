// Small helpers of the TNP layer: header views, the queue operations, the
// header prepend and the Internet checksum over a packet chain.

#include "nettnp/tnp_subr.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/systm.h"

namespace kernel {

tnp_hdr_info
tnp_hdr_parse(const uint8_t *p)
{
	tnp_hdr_info h{};
	h.version = tnp_hdr_version(p[0]);
	h.proto = tnp_hdr_proto(p[0]);
	h.hdrlen = tnp_hdrlen_of(p[0]);
	h.frag = p[1];
	h.len = be16_get(p + 2);
	h.seq = be16_get(p + 4);
	if (h.version == 2 || h.version == 3) {
		h.dst = be32_get(p + 8);
		h.src = be32_get(p + 12);
	} else {
		// The 32-bit address fields are read only for versions 2 and
		// 3; any other version has its addresses in the short form.
		h.dst = p[6] == TNP_ADDR_BCAST_V1 ? uint32_t(TNP_ADDR_BCAST) : p[6];
		h.src = p[7];
	}
	return h;
}

void
tnp_hdr_set_frag(uint8_t *p, uint8_t frag, uint16_t len)
{
	p[1] = frag;
	be16_put(p + 2, len);
}

mbuf *
tnp_mprepend(mbuf *m, int len)
{
	if (m_leadingspace(m) >= len && m_writable(m)) {
		m->data -= len;
		m->len += len;
	} else {
		m = m_prepend(m, len, M_DONTWAIT);
		if (m == nullptr)
			return nullptr;
	}
	if (m->flags & M_PKTHDR)
		m_pkthdr(m).len += len;
	return m;
}

const char *
tnp_errtext(int error)
{
	switch (error) {
	case ENOBUFS:
		return "No buffer space available";
	case EHOSTUNREACH:
		return "No route to host";
	case ENETDOWN:
		return "Network is down";
	case EPROTONOSUPPORT:
		return "Protocol not supported";
	case ENOMEM:
		return "Cannot allocate memory";
	case EINVAL:
		return "Invalid argument";
	case EBUSY:
		return "Device busy";
	default:
		return "Unknown error";
	}
}

} // namespace kernel
