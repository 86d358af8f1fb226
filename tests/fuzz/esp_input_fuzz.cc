// Fuzz target for ESP input as the packets land from the wire: an IPv4 or
// IPv6 header of the right length and an ESP packet of any bytes over any
// buffer layout, to inbound SAs of several cipher and authentication
// rows, transport and tunnel mode. Byte 0: bit 7 seals the packet with a
// right ICV (a sender holding the key) so that decryption and the trailer
// are reached; bit 6 picks IPv6; bits 0-3 split the chain; then the ESP
// bytes, their first four naming the SA (SPIs 1 to 5). Every packet must
// be consumed, none may leak, and a delivered packet must be shorter than
// what arrived.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/netipsec/icv_module.h"
#include "ipsec_fuzz_world.h"
#include "machine/host_mbuf.h"
#include "mbuf_pieces_fuzz.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/ip6_var.h"
#include "netipsec/paths/esp_input.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"

using namespace kernel;
using namespace ipsec_fuzz;

namespace {

std::vector<uint8_t>
blob(uint16_t alg, size_t len, uint8_t fillb)
{
	std::vector<uint8_t> b(4 + len, fillb);
	const uint16_t bits = uint16_t(len * 8);
	memcpy(&b[0], &alg, 2);
	memcpy(&b[2], &bits, 2);
	return b;
}

struct InSa {
	uint32_t spi;
	uint16_t mode;
	std::vector<uint8_t> auth, enc;
};
std::vector<InSa> sas;
std::vector<uint8_t> ivb = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
std::vector<uint8_t> dst = {8, 2, 0, 0, 10, 0, 0, 2};
std::vector<uint8_t> dst6 = {24, 28, 0, 0, 0, 0, 0, 0, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 2};

void
boot()
{
	host_mbuf_boot();
	arc4_init(nullptr);
	ipsec_module_vector = &testvec::test_module;
	sink_boot("esp fuzz", "esp6 fuzz");
	sas = {
	    {1, SADB_MODE_TRANSPORT, blob(3, 20, 0x0b), blob(3, 24, 0x5a)},
	    {2, SADB_MODE_TRANSPORT, {}, blob(2, 8, 0x13)},
	    {3, SADB_MODE_TRANSPORT, blob(2, 16, 0x22), {}},
	    {4, SADB_MODE_TUNNEL, blob(3, 20, 0x31), blob(7, 16, 0x44)},
	    {5, SADB_MODE_TUNNEL, blob(5, 32, 0x52), blob(6, 16, 0x61)},
	};
	for (auto &s : sas) {
		ipsec_sadb_req rq{};
		rq.af = 2;
		rq.mode = s.mode;
		rq.direction = SADB_DIR_IN;
		rq.proto = SADB_PROTO_ESP;
		rq.spi = s.spi;
		rq.replay = 8;
		rq.auth_key = s.auth.empty() ? nullptr : s.auth.data();
		rq.auth_len = uint16_t(s.auth.size());
		rq.enc_key = s.enc.empty() ? nullptr : s.enc.data();
		rq.enc_len = uint16_t(s.enc.size());
		rq.iv = ivb.data();
		rq.iv_len = uint16_t(ivb.size());
		const auto &d = s.spi == 5 ? dst6 : dst;
		rq.af = s.spi == 5 ? 28 : 2;
		rq.dst = d.data();
		rq.dst_len = uint8_t(d.size());
		char name[2] = {char('0' + s.spi), 0};
		ipsec_sadb_entry *sa = nullptr;
		if (ipsec_sadb_request(SADB_OP_ADD, 0, 1, name, &rq, &sa) != 0)
			abort();
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(boot, size, 1, 2000))
		return 0;
	const u_int mbufs = mbstat.m_mbufs;
	const bool v6 = data[0] & 0x40;
	const size_t hl = v6 ? 40 : 20;
	std::vector<uint8_t> p = {0x45, 0, 0, 0, 0, 1, 0, 0, 64, 50, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
	if (v6) {
		p = {0x60, 0, 0, 0, 0, 0, 50, 64};
		p.insert(p.end(), dst6.begin() + 8, dst6.end());
		p.back() = 1;
		p.insert(p.end(), dst6.begin() + 8, dst6.end());
	}
	p.insert(p.end(), data + 1, data + size);
	if (v6) {
		p[4] = uint8_t((p.size() - 40) >> 8);
		p[5] = uint8_t(p.size() - 40);
	} else {
		p[2] = uint8_t(p.size() >> 8);
		p[3] = uint8_t(p.size());
	}
	if ((data[0] & 0x80) && p.size() >= hl + 8 + 12) {
		uint32_t spi;
		memcpy(&spi, &p[hl], 4);
		for (auto &s : sas) {
			if (spi != __builtin_bswap32(s.spi) || s.auth.empty())
				continue;
			xform_sa x{};
			x.key_auth = s.auth.data();
			x.key_auth_len = s.auth.size();
			mbuf *m = m_devget(reinterpret_cast<const char *>(p.data()), int(p.size()), 0, 0,
			    nullptr);
			if (m == nullptr)
				return 0;
			uint8_t icv[16];
			if (testvec::test_esp_icv(m, hl, p.size() - hl - 12, &x, icv) == 0)
				memcpy(&p[p.size() - 12], icv, 12);
			m_freem(m);
		}
	}
	// The chain: a header buffer, then pieces of the sizes byte 0 picks.
	mbuf *top = fuzz_mbuf_chain(p.data(), p.size(), !v6 ? 20 : data[0] & 0x10 ? 40 : 48,
	    size_t(data[0] & 15) + 1, true);
	if (top == nullptr)
		return 0;
	arrived = p.size();
	delivered = false;
	if (v6) {
		int off = 40;
		if (esp6_input(&top, &off, 50) < IP6_INPUT_TAKEN) {
			if (top == nullptr)
				abort();
			take(top, 0);
		} else if (top != nullptr) {
			abort();
		}
	} else {
		esp4_input(top, 20);
	}
	check_after(mbufs);
	return 0;
}
