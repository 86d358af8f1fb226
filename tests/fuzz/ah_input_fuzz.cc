// Fuzz target for AH input of both families as the packets land from the
// wire, to inbound SAs of several authentication rows, transport and
// tunnel mode. Byte 0: bit 7 seals the packet with a right ICV (a sender
// holding the key) so that the replay window, decapsulation and delivery
// are reached; bit 6 picks IPv6; bits 0-3 split an IPv4 chain. IPv4: byte
// 1's low nibble is the option words, which follow, then the AH and what
// it carries, to 10.0.0.2. IPv6: byte 1 is the IPv6 header's next header,
// then the extension headers the IPv6 layer walks to the AH. The AH's SPI
// names the SA (1 to 5). Every packet must be consumed or handed back, none
// may leak, and a delivered packet must be shorter than what arrived.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/netipsec/icv_module.h"
#include "../host/netipsec/xform_fixture.h"
#include "ipsec_fuzz_world.h"
#include "machine/host_mbuf.h"
#include "mbuf_pieces_fuzz.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netinet/raw/raw_ip_var.h"
#include "netinet6/ip6_var.h"
#include "netipsec/paths/ah_icv.h"
#include "netipsec/paths/ah_input.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"

using namespace kernel;
using namespace ipsec_fuzz;

namespace {

std::vector<uint8_t>
key(uint16_t alg, size_t len, uint8_t b)
{
	return testvec::key_blob_of(alg, std::vector<uint8_t>(len, b));
}

struct InSa {
	uint32_t spi;
	uint16_t mode;
	uint32_t window;
	std::vector<uint8_t> auth, dst;
};
std::vector<InSa> sas;
const std::vector<uint8_t> dst4 = {8, 2, 0, 0, 10, 0, 0, 2};
std::vector<uint8_t> dst6;
const uint8_t ip6_dst[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

void
boot()
{
	host_mbuf_boot();
	arc4_init(nullptr);
	rip_init();
	ipsec_module_vector = &testvec::test_module;
	sink_boot("ah fuzz 4", "ah fuzz 6");
	dst6.assign(24, 0);
	dst6[0] = 24;
	dst6[1] = 28;
	memcpy(&dst6[8], ip6_dst, 16);
	sas = {
	    {1, SADB_MODE_TRANSPORT, 8, key(3, 20, 0x0b), dst4},
	    {2, SADB_MODE_TRANSPORT, 8, key(7, 64, 0x17), dst4},
	    {3, SADB_MODE_TUNNEL, 8, key(9, 16, 0x39), dst4},
	    {4, SADB_MODE_TRANSPORT, 0, key(2, 16, 0x42), {}},
	    {5, SADB_MODE_TUNNEL, 4, key(5, 32, 0x55), dst6},
	};
	for (auto &s : sas) {
		ipsec_sadb_req rq{};
		rq.af = s.dst.size() == 24 ? 28 : 2;
		rq.mode = s.mode;
		rq.direction = SADB_DIR_IN;
		rq.proto = SADB_PROTO_AH;
		rq.spi = s.spi;
		rq.replay = s.window;
		rq.auth_key = s.auth.data();
		rq.auth_len = uint16_t(s.auth.size());
		rq.dst = s.dst.empty() ? nullptr : s.dst.data();
		rq.dst_len = uint8_t(s.dst.size());
		char name[2] = {char('0' + s.spi), 0};
		ipsec_sadb_entry *sa = nullptr;
		if (ipsec_sadb_request(SADB_OP_ADD, 0, 1, name, &rq, &sa) != 0)
			abort();
	}
}

// The AH's offset as the IPv6 layer finds it, or -1: past the options
// and routing headers that lie whole in the packet.
int
ip6_ah_offset(const std::vector<uint8_t> &p)
{
	size_t off = 40;
	uint8_t nxt = p[6];
	while (nxt == 0 || nxt == 60 || nxt == 43) {
		if (off + 2 > p.size())
			return -1;
		const size_t len = (size_t(p[off + 1]) + 1) * 8;
		nxt = p[off];
		off += len;
	}
	return nxt == 51 && off < p.size() ? int(off) : -1;
}

// Writes the right ICV into the packet's AH at off when its SA is known.
void
seal(std::vector<uint8_t> &p, int off, bool v6)
{
	if (off < 0 || size_t(off) + AH_HDRLEN + 12 > p.size())
		return;
	uint32_t spi;
	memcpy(&spi, &p[size_t(off) + 4], 4);
	for (auto &s : sas) {
		if (spi != __builtin_bswap32(s.spi))
			continue;
		xform_sa x{};
		x.proto = SADB_PROTO_AH;
		x.key_auth = s.auth.data();
		x.key_auth_len = s.auth.size();
		const ah_algorithm *row;
		int alg;
		if (ah_sa_row(&x, &row, &alg) != AH_ROW_OK)
			return;
		mbuf *m = m_devget(reinterpret_cast<const char *>(p.data()), int(p.size()), 0, 0,
		    nullptr);
		if (m == nullptr)
			return;
		uint8_t icv[AH_MAXSUMSIZE];
		if ((v6 ? ah6_calccksum : ah4_calccksum)(m, icv, sizeof icv, row, &x) == 0)
			memcpy(&p[size_t(off) + AH_HDRLEN], icv, 12);
		m_freem(m);
	}
}

void
input4(const uint8_t *data, size_t size)
{
	const size_t optlen = size_t(data[1] & 15) * 4;
	if (size < 2 + optlen)
		return;
	const size_t hl = 20 + optlen;
	std::vector<uint8_t> p = {uint8_t(0x40 | hl / 4), 0, 0, 0, 0, 1, 0, 0, 64, 51, 0, 0, 10,
	    0, 0, 1, 10, 0, 0, 2};
	p.insert(p.end(), data + 2, data + size);
	p[2] = uint8_t(p.size() >> 8);
	p[3] = uint8_t(p.size());
	if (data[0] & 0x80)
		seal(p, int(hl), false);
	// The chain: the header in a buffer, then pieces of the sizes byte 0
	// picks.
	mbuf *top = fuzz_mbuf_chain(p.data(), p.size(), hl, size_t(data[0] & 15) + 1, true);
	if (top == nullptr)
		return;
	arrived = p.size();
	ah4_input(top, int(hl));
}

void
input6(const uint8_t *data, size_t size)
{
	std::vector<uint8_t> p = {0x60, 0, 0, 0, 0, 0, data[1], 64};
	for (int i = 0; i < 15; i++)
		p.push_back(i == 0 ? 0x20 : i == 1 ? 0x01 : i == 2 ? 0x0d : i == 3 ? 0xb8 : 0);
	p.push_back(1);
	p.insert(p.end(), ip6_dst, ip6_dst + 16);
	p.insert(p.end(), data + 2, data + size);
	if (p.size() > MCLBYTES)
		return;
	p[4] = uint8_t((p.size() - 40) >> 8);
	p[5] = uint8_t(p.size() - 40);
	int off = ip6_ah_offset(p);
	if (off < 0)
		return;
	if (data[0] & 0x80)
		seal(p, off, true);
	mbuf *m = m_devget(reinterpret_cast<const char *>(p.data()), int(p.size()), 0, 0, nullptr);
	if (m == nullptr)
		return;
	arrived = p.size();
	const int r = ah6_input(&m, &off, 51);
	if (r < IP6_INPUT_TAKEN) {
		if (m == nullptr)
			abort();
		take(m, 0);
	} else if (m != nullptr) {
		abort();
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(boot, size, 2, 2000))
		return 0;
	const u_int mbufs = mbstat.m_mbufs;
	delivered = false;
	if (data[0] & 0x40)
		input6(data, size);
	else
		input4(data, size);
	check_after(mbufs);
	return 0;
}
