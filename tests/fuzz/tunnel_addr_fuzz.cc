// Fuzz target for the encapsulation addresses of tunnel unit requests, as
// the routing socket hands them over: the first byte picks the kind (GRE,
// IP-IP, PIM encapsulation or multicast tunnel) and a tunnel-PIC device,
// the rest is the address. Whatever it holds, nothing past it is read,
// and an address taken leaves a template the units can send behind:
// version and length 0x45, the kind's protocol, no fragment bits but DF,
// a far end that is no group (a multicast tunnel's: a group or none),
// for PIM a Register header whose checksum holds and a decapsulation key
// of 80 to 104 bits, for a multicast tunnel no key and no GRE bits but
// checksum, sequence and recursion.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/tunnel/if_tunnel_addr.h"

using namespace kernel;

namespace {

[[noreturn]] void
fault(const char *what)
{
	__builtin_printf("tunnel address fuzz: %s\n", what);
	std::abort();
}

uint16_t
fold(const uint8_t *b, size_t n)
{
	uint32_t sum = 0;
	for (size_t i = 0; i + 1 < n; i += 2)
		sum += uint32_t(b[i] << 8 | b[i + 1]);
	while (sum >> 16)
		sum = (sum >> 16) + (sum & 0xffff);
	return uint16_t(sum);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 512)
		return 0;
	const uint8_t cfg = data[0];
	// Exactly the bytes given: the sanitizers catch a read past them.
	std::vector<uint8_t> ll(data + 1, data + size);
	const bool on_pic = cfg & 0x80;
	const int kind = cfg % 4;
	tunnel_encap e;
	int r;
	if (kind == 3)
		r = mt_encap_parse(ll.data(), uint32_t(ll.size()), on_pic, 64, &e);
	else if (kind == 2)
		r = pim_encap_parse(ll.data(), uint32_t(ll.size()), on_pic, 64, &e);
	else
		r = tunnel_encap_parse(ll.data(), uint32_t(ll.size()), kind == 0 ? 47 : 4, on_pic, 64,
		    &e);
	if (r != 0)
		return 0;
	const uint8_t *far = e.ip + 16;
	const bool group_ok = kind == 3 ?
	    ((far[0] | far[1] | far[2] | far[3]) == 0 || (far[0] >= 224 && far[0] <= 239)) :
	    far[0] <= 223;
	if (e.ip[0] != 0x45 || e.ip[8] == 0 || (e.ip[6] & ~0x40) != 0 || e.ip[7] != 0 || !group_ok)
		fault("an outer header the units cannot send");
	if (on_pic && e.ip[6] != 0x40)
		fault("DF not forced on a tunnel PIC");
	if (kind == 0 && (e.ip[9] != 47 || e.gre_len < 4 || e.gre_len > GRE_HDR_MAX))
		fault("a GRE template out of shape");
	if (kind == 1 && (e.ip[9] != 4 || e.gre_len != 0))
		fault("an IP-IP template out of shape");
	if (kind == 3 && (e.ip[9] != 47 || (e.gre[0] & ~(GRE_C | GRE_S | GRE_RECUR)) != 0 ||
	    e.key_present || e.gre_len != gre_hdr_len(e.gre[0])))
		fault("a multicast-tunnel template out of shape");
	if (kind == 2) {
		if ((e.ip[9] != 103 && e.ip[9] != 2) || e.gre_len != PIM_REGISTER_LEN)
			fault("a PIM template out of shape");
		if (fold(e.gre, PIM_REGISTER_LEN) != 0xffff)
			fault("a Register header whose checksum does not hold");
		if (e.decap_bits < 80 || e.decap_bits > PIM_KEY_BITS_MAX)
			fault("a decapsulation key out of range");
	}
	return 0;
}
