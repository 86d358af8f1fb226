// The transport checksums over IPv4: the pseudo-header (addresses,
// protocol, length) and then the datagram or segment, summed as one stream.

#include "netinet/tcp/tcp_var.h"
#include "netinet/udp/udp_var.h"

#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

uint16_t
in_pseudo_cksum(const mbuf *m, int off, int len, uint32_t src, uint32_t dst, uint8_t proto)
{
	uint8_t ph[12] = {};
	memcpy(ph, &src, 4);
	memcpy(ph + 4, &dst, 4);
	ph[9] = proto;
	be16_put(ph + 10, uint16_t(len));
	in_cksum_state st = {0, false};
	in_cksum_add(&st, ph, sizeof ph);
	return m_cksum_from(&st, m, off, len);
}

uint16_t
udp_cksum(const mbuf *m, int off, int len, uint32_t src, uint32_t dst)
{
	return in_pseudo_cksum(m, off, len, src, dst, IPPROTO_UDP);
}

uint16_t
tcp_cksum4(const mbuf *m, int off, int len)
{
	uint32_t src, dst;
	memcpy(&src, m->data + 12, 4);
	memcpy(&dst, m->data + 16, 4);
	return in_pseudo_cksum(m, off, len, src, dst, IPPROTO_TCP);
}

} // namespace kernel
