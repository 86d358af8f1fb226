// Fuzz target of TCP/IP header decompression. The input is a run of
// records, each a control byte, a length byte and that many bytes. A
// record whose control byte has its top bit clear is a received packet:
// the low bits pick its type and the headroom in front of it, and the
// packet goes through the receiver exactly as it landed, in a buffer of
// exactly that size. The state carries from record to record. A rebuilt
// packet must lie inside the buffer, its IP length be the returned length
// and its header checksum hold. A record with the top bit set is an IPv4
// TCP packet sent through a second link's compressor and receiver, which
// must hand back the same bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/slcompress.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"

using namespace kernel;

namespace {

const u_int types[4] = {TYPE_COMPRESSED_TCP, TYPE_UNCOMPRESSED_TCP, TYPE_IP, TYPE_ERROR};
const int rooms[4] = {MAX_HDR, 40, 3, 0};

void
ip_sum(uint8_t *ip)
{
	ip[10] = ip[11] = 0;
	in_cksum_state st = {0, false};
	in_cksum_add(&st, ip, (ip[0] & 0xf) * 4);
	uint16_t s = in_cksum_finish(&st);
	memcpy(ip + 10, &s, 2);
}

bool
ip_sum_holds(const uint8_t *ip)
{
	in_cksum_state st = {0, false};
	in_cksum_add(&st, ip, (ip[0] & 0xf) * 4);
	return in_cksum_finish(&st) == 0;
}

void
receive(slcompress *rx, uint8_t ctl, const uint8_t *p, size_t n)
{
	int room = rooms[(ctl >> 2) & 3];
	auto *buf = new uint8_t[size_t(room) + n];
	memcpy(buf + room, p, n);
	uint8_t *start = buf + room;
	uint32_t errs = rx->sls_errorin;
	int len = sl_uncompress_tcp(&start, int(n), types[ctl & 3], rx, room);
	if (len == 0) {
		if (!(rx->flags & SLF_TOSS))
			abort();
	} else {
		if (rx->sls_errorin != errs || start < buf || start + len > buf + room + n)
			abort();
		if ((ctl & 3) == 0 && (be16_get(start + 2) != len || !ip_sum_holds(start)))
			abort();
	}
	delete[] buf;
}

// The sent packet made well-formed enough to be compressed: an IPv4 TCP
// packet whose length and header checksum are right.
void
round_trip(slcompress *tx, slcompress *rx, uint8_t ctl, const uint8_t *p, size_t n)
{
	if (n < 40 || n > 0xffff)
		return;
	std::vector<uint8_t> pkt(p, p + n);
	pkt[0] = uint8_t(0x40 | (pkt[0] & 0xf));
	pkt[9] = 6;
	be16_put(&pkt[2], uint16_t(n));
	int iph = (pkt[0] & 0xf) * 4;
	if (iph < 20 || size_t(iph) > n)
		return;
	ip_sum(pkt.data());
	std::vector<uint8_t> orig = pkt;
	mbuf m = {};
	m.data = reinterpret_cast<caddr_t>(pkt.data());
	m.len = int32_t(n);
	u_int t = sl_compress_tcp(&m, pkt.data(), tx, ctl & 1);
	if (t == TYPE_IP) {
		if (pkt != orig)
			abort();
		return;
	}
	auto *d = reinterpret_cast<uint8_t *>(m.data);
	if (d < pkt.data() || d + m.len != pkt.data() + n)
		abort();
	std::vector<uint8_t> buf(MAX_HDR + size_t(m.len));
	memcpy(buf.data() + MAX_HDR, d, size_t(m.len));
	uint8_t *start = buf.data() + MAX_HDR;
	int len = sl_uncompress_tcp(&start, m.len, t, rx, MAX_HDR);
	if (len != int(n) || memcmp(start, orig.data(), n) != 0)
		abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static slcompress rx, tx2, rx2;
	sl_compress_init(&rx, -1);
	sl_compress_init(&tx2, -1);
	sl_compress_init(&rx2, -1);
	size_t i = 0;
	while (i + 2 <= size) {
		uint8_t ctl = data[i];
		size_t n = data[i + 1];
		// A long record: the length byte counts 16-byte units.
		if (ctl & 0x40)
			n *= 16;
		i += 2;
		if (n > size - i)
			n = size - i;
		if (ctl & 0x80)
			round_trip(&tx2, &rx2, ctl, data + i, n);
		else
			receive(&rx, ctl, data + i, n);
		i += n;
	}
	return 0;
}
