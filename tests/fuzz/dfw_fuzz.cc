// Fuzz target for the firewall's program validator and matcher: a
// compiled image from the input is validated as installation does
// (dfw_image_prepare), and one the validator accepts is installed as the
// unit's filter and run over a packet from the input, through the field
// record of IPv4 filtering (in_dfw_match), through the filter key of IPv6
// filtering (in6_dfw_match) for an IPv6 program and a packet that holds a
// fixed header, or, for a program of another key kind, over the packet
// bytes taken as its key (dfw_match). Bytes:
// flags (bit 0 output filtering, bit 1 a second run over the same image,
// bits 4-7 the packet's buffer size in 8-byte units), the packet length,
// the packet, then the image. A routing instance named must lie inside
// the image, and once the filter is removed every byte of M_IPFW and
// every buffer is back.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"

#include "net/dfw/dfw.h"
#include "netinet/in_dfw.h"
#include "netinet6/in6_dfw.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

constexpr uint16_t FUZZ_FILTER = 62;
constexpr uint8_t KEY_IPV4 = 2;	// the key kind IPv4 filtering runs
constexpr uint8_t KEY_IPV6 = 3;	// and IPv6 filtering

void
check_name(const char *name, uint32_t len, const uint8_t *img, size_t size)
{
	if (name == nullptr)
		return;
	auto *p = reinterpret_cast<const uint8_t *>(name);
	if (p < img || p + len > img + size)
		fault("a routing-instance name outside the image");
}

void
run(const dfw_program_header *h, size_t size, const uint8_t *pkt, size_t plen, size_t chunk,
    int output)
{
	const bool ipv6 = h->dph_keykind == KEY_IPV6 && plen >= 40;
	if (h->dph_keykind != KEY_IPV4 && !ipv6) {
		const uint32_t keylen = dfw_key_length(h);
		if (keylen == 0 || h->dph_flavor == DFW_FLAVOR_RELAY)
			return;
		std::vector<uint8_t> key(keylen, 0), log(IN_DFW_FIELDS, 0);
		memcpy(key.data(), pkt, plen < keylen ? plen : keylen);
		uint8_t cls = 0;
		dfw_ri_out ri = {};
		int sample = 0;
		const int a = dfw_match(FUZZ_FILTER, h, keylen, key.data(), uint32_t(log.size()),
		    log.data(), dfw_police_hook_std, nullptr, nullptr, &cls, nullptr, &ri, output,
		    &sample);
		if (a < 0 || a > 5)
			fault("an action out of range");
		check_name(ri.name, ri.len, reinterpret_cast<const uint8_t *>(h), size);
		return;
	}
	// IPv6's callers hand over a first buffer holding the fixed header.
	mbuf *m = packet(pkt, plen, ipv6 && chunk != 0 && chunk < 40 ? 40 : chunk, W.ifl_index());
	if (m == nullptr)
		return;
	if (ipv6 && m->len < 40 && (m = m_pullup(m, 40)) == nullptr)
		return;
	in_dfw_result res = {};
	const int verdict = ipv6 ? in6_dfw_match(FUZZ_FILTER, m, &W.fam, &res, output)
				 : in_dfw_match(FUZZ_FILTER, m, &W.fam, &res, output);
	switch (verdict) {
	case IN_DFW_REJECTED:
		break;	// the packet went with the reply
	case IN_DFW_INSTANCE:
		check_name(res.name, res.namelen, reinterpret_cast<const uint8_t *>(h), size);
		m_freem(m);
		break;
	case IN_DFW_ACCEPT:
	case IN_DFW_DISCARD:
		m_freem(m);
		break;
	default:
		fault("an outcome out of range");
	}
}

} // namespace

FUZZ_TARGET(boot, 2, 8192)
{
	const size_t plen = data[1] < size - 2 ? data[1] : size - 2;
	const uint8_t *pkt = data + 2;
	const uint8_t *img = pkt + plen;
	const size_t isize = size - 2 - plen;
	if (isize < sizeof(dfw_program_header))
		return;

	const u_int before = malloc_type_mem_used(M_IPFW);
	const u_int mbufs = mbstat.m_mbufs;
	// Exactly sized, as the installer copies it in: the sanitizers see
	// any read past the end.
	auto *h = static_cast<dfw_program_header *>(malloc(isize, M_IPFW, M_WAITOK));
	memcpy(h, img, isize);
	if (dfw_image_prepare(uint32_t(isize), h) != 0) {
		if (h->dph_police_state != nullptr)
			fault("a refused image keeps its policer state");
		free(h, M_IPFW);
	} else if (dfw_request(1, 2, FUZZ_FILTER, h, nullptr, nullptr, nullptr) != 0) {
		if (h->dph_police_state != nullptr)
			free(h->dph_police_state, M_IPFW);
		free(h, M_IPFW);
	} else {
		const size_t chunk = size_t(data[0] >> 4) * 8;
		run(h, isize, pkt, plen, chunk, data[0] & 1);
		if (data[0] & 2)
			run(h, isize, pkt, plen, 0, !(data[0] & 1));
		if (dfw_request(3, 2, FUZZ_FILTER, nullptr, nullptr, nullptr, nullptr) != 0)
			fault("the filter cannot be removed");
	}
	drain_all();
	if (malloc_type_mem_used(M_IPFW) != before)
		fault("filter memory was left behind");
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
}
