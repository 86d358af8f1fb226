// Checksum offload: the transmit side's offsets of a TCP or UDP checksum
// the controller fills in, and the receive side's check of the two sums
// the controller takes of each frame. The frame bytes the check reads
// are the device's: every offset is checked against the frame length.

#include "dev/yukon/if_ykvar.h"
#include "sys/endian.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

constexpr int ETHER_HDR = 14;
constexpr int TX_CSUM_START = 34;
enum : int { RX_NOT_CHECKED = 0, RX_BAD = 1, RX_TCP_OK = 7, RX_UDP_OK = 8 };

uint32_t
fold(uint32_t sum)
{
	while (sum >> 16)
		sum = (sum & 0xFFFF) + (sum >> 16);
	return sum;
}

} // namespace

yk_csum_info *
yk_csum_of(mbuf *m, bool create)
{
	m_tag *t = m_tag_locate(m, YK_CSUM_COOKIE, YK_CSUM_TAG, nullptr);
	if (t == nullptr && create) {
		t = m_tag_alloc(YK_CSUM_COOKIE, YK_CSUM_TAG, sizeof(yk_csum_info), M_DONTWAIT);
		if (t == nullptr)
			return nullptr;
		*reinterpret_cast<yk_csum_info *>(t + 1) = {};
		m_tag_prepend(m, t);
	}
	return t == nullptr ? nullptr : reinterpret_cast<yk_csum_info *>(t + 1);
}

void
SkGeGetTxCsum(yk_context *c, mbuf *m, yk_rec *rec)
{
	rec->cs_wanted = false;
	if (!c->csum_offload)
		return;
	const yk_csum_info *ci = yk_csum_of(m, false);
	if (ci == nullptr || !(ci->flags & (YK_CSUM_TCP | YK_CSUM_UDP)))
		return;
	rec->cs_wanted = true;
	rec->cs_start = TX_CSUM_START;
	rec->cs_write = uint16_t(TX_CSUM_START + ci->data);
}

int
SkCsGetReceiveInfo(yk_context *c, const uint8_t *f, int len, uint16_t sum2)
{
	if (len < ETHER_HDR + 20)
		return RX_NOT_CHECKED;
	const uint8_t *ip = f + ETHER_HDR;
	int ihl = (ip[0] & 0xF) * 4;
	if ((ip[0] >> 4) != 4 || ihl < 20 || ETHER_HDR + ihl > len)
		return RX_NOT_CHECKED;
	if (SkCsCalculateChecksum(ip, ihl) != 0xFFFF)
		return RX_BAD;
	if (be16_get(ip + 6) & 0x3FFF)
		return RX_NOT_CHECKED;	// a fragment: the transport sum is not whole
	int proto = ip[9];
	int tstart = ETHER_HDR + ihl, tlen = len - tstart;
	if ((proto != 6 || tlen < 20) && (proto != 17 || tlen < 8))
		return RX_NOT_CHECKED;
	if (proto == 17 && be16_get(f + tstart + 6) == 0)
		return RX_NOT_CHECKED;	// the sender took no checksum
	int start = c->rx_csum_start[1];
	if (start > tstart || (start & 1))
		return RX_NOT_CHECKED;
	// The hardware summed from its start offset: the IP options before
	// the transport header come out again.
	uint32_t sum = sum2;
	if (start < tstart)
		sum += uint16_t(~SkCsCalculateChecksum(f + start, tstart - start));
	sum += be16_get(ip + 12) + be16_get(ip + 14) + be16_get(ip + 16) + be16_get(ip + 18);
	sum += uint32_t(proto) + uint32_t(tlen);
	if (fold(fold(sum)) != 0xFFFF)
		return RX_BAD;
	return proto == 6 ? RX_TCP_OK : RX_UDP_OK;
}

void
SkGeGetRxCsum(yk_context *c, mbuf *m, int port)
{
	if (!c->rx_csum_check[port])
		return;
	const uint8_t *f = mtod<const uint8_t *>(m);
	int len = m->M_dat.mh.hdr.len;
	// Only an IPv4 frame without padding: the sum covers the whole frame.
	if (len < ETHER_HDR + 20 || be16_get(f + 12) != 0x0800 ||
	    len != int(be16_get(f + ETHER_HDR + 2)) + ETHER_HDR)
		return;
	int result = SkCsGetReceiveInfo(c, f, len, c->rx_csum[port][1]);
	if (result == RX_TCP_OK || result == RX_UDP_OK) {
		yk_csum_info *ci = yk_csum_of(m, true);
		if (ci == nullptr)
			return;	// the stack checks it itself
		ci->flags |= YK_CSUM_RX_ALL;
		ci->data = __builtin_bswap16(c->rx_csum[port][1]);
		return;
	}
	if (yk_csum_info *ci = yk_csum_of(m, false))
		ci->flags &= ~YK_CSUM_RX_CHECKED;
}

void
SkGeCsSetReceiveFlags(yk_context *c, int mode, int port)
{
	if (port < 0 || port > 1)
		return;
	if (mode != 0) {
		c->rx_csum_check[port] = true;
		c->refill[port] = CsumRxLeTable;
		return;
	}
	c->rx_csum_check[port] = false;
	c->rx_csum[port][0] = c->rx_csum[port][1] = 0;
}

} // namespace kernel
