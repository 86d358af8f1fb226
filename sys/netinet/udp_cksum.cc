// The UDP checksum: the pseudo-header (addresses, protocol, length) and
// then the datagram, summed as one stream.

#include "netinet/udp_var.h"

#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

uint16_t
udp_cksum(const mbuf *m, int off, int len, uint32_t src, uint32_t dst)
{
	uint8_t ph[12] = {};
	memcpy(ph, &src, 4);
	memcpy(ph + 4, &dst, 4);
	ph[9] = IPPROTO_UDP;
	be16_put(ph + 10, uint16_t(len));
	in_cksum_state st = {0, false};
	in_cksum_add(&st, ph, sizeof ph);
	return m_cksum_from(&st, m, off, len);
}

} // namespace kernel
