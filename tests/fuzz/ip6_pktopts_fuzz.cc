// Fuzz target for the packet options of IPv6 sends: the input is a config
// byte and a buffer of control messages. Bit 0 makes the sender
// privileged, bit 1 a TCP socket, bit 2 builds a sticky record (option 25)
// instead of one send's, bit 3 starts the send from a sticky record. An
// accepted record must hold only headers whose stated length is their own
// and routing headers of type 0 that agree with their segments left; its
// copy must equal it; ip6_optlen must count what it holds; and every block
// of every record must come back.

#include "fuzz_once.h"
#include "inet6_fuzz_boot.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_pktopts.h"

using namespace kernel;
using namespace inet6fuzz;

namespace {

int
check_header(const uint8_t *h, bool routing)
{
	if (h == nullptr)
		return 0;
	int len = ip6_ext_len(h);
	if (len < 8 || len > IP6_OPT_MAXLEN)
		fault("a header of an impossible length was kept");
	if (routing && (h[2] != 0 || h[1] == 0 || (h[1] & 1) || h[1] / 2 != h[3]))
		fault("a routing header the rules refuse was kept");
	return len;
}

void
check_record(const ip6_pktopts *o)
{
	int total = check_header(o->ip6po_hbh, false) + check_header(o->ip6po_rthdr, true) +
	    check_header(o->ip6po_dest2, false);
	int d1 = check_header(o->ip6po_dest1, false);
	if (o->ip6po_rthdr != nullptr)
		total += d1;
	if (o->ip6po_hlim < -1 || o->ip6po_hlim > 255 || o->ip6po_tclass < -1 ||
	    o->ip6po_tclass > 255)
		fault("an integer option out of its bounds was kept");
	if (o->ip6po_nexthop != nullptr && (o->ip6po_nexthop[0] != 28 || o->ip6po_nexthop[1] != 28))
		fault("a next hop that is not an IPv6 socket address was kept");
	inpcb pcb = {};
	pcb.in6p_outputopts = const_cast<ip6_pktopts *>(o);
	if (ip6_optlen(&pcb) != total)
		fault("ip6_optlen does not count the record's headers");
	ip6_pktopts *dup = ip6_copypktopts(o, 1);
	if (dup == nullptr)
		fault("a record could not be copied");
	pcb.in6p_outputopts = dup;
	if (dup->ip6po_hlim != o->ip6po_hlim || dup->ip6po_tclass != o->ip6po_tclass ||
	    dup->ip6po_flags != o->ip6po_flags || ip6_optlen(&pcb) != total)
		fault("the copy differs");
	ip6_freepcbopts(dup);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once(boot);
	if (size < 1 || size - 1 > size_t(MCLBYTES))
		return 0;
	const int cfg = data[0];
	const int priv = cfg & 1, proto = (cfg & 2) ? 6 : 17;
	const int64_t before = nettest::live(M_IP6OPT);
	mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
	if (c == nullptr)
		return 0;
	if (size - 1 > size_t(m_trailingspace(c)))
		m_clget(c, M_DONTWAIT);
	if (size - 1 > size_t(m_trailingspace(c))) {
		m_freem(c);
		return 0;
	}
	std::memcpy(mtod<uint8_t *>(c), data + 1, size - 1);
	c->len = int32_t(size - 1);
	if (cfg & 4) {
		ip6_pktopts *sticky = nullptr;
		if (ip6_pcbopts(&sticky, c, priv, proto, nullptr) == 0 && sticky != nullptr) {
			check_record(sticky);
			ip6_freepcbopts(sticky);
		} else if (sticky != nullptr) {
			fault("a refused option 25 left a record behind");
		}
	} else {
		ip6_pktopts *sticky = nullptr;
		if (cfg & 8) {
			static const uint8_t hbh[8] = {17, 0, 1, 4, 0, 0, 0, 0};
			if (ip6_pcbopt(IPV6_HOPOPTS, hbh, 8, &sticky, 1, proto, nullptr) != 0)
				fault("the sticky seed option was refused");
		}
		ip6_pktopts o;
		ip6_pktchoice choice = {};
		choice.want_src = 1;
		int e = ip6_setpktopts(c, &o, sticky, priv, proto, nullptr, &choice);
		if (e == 0)
			check_record(&o);
		ip6_clearpktopts(&o, -1);
		ip6_freepcbopts(sticky);
	}
	m_freem(c);
	if (nettest::live(M_IP6OPT) != before)
		fault("option blocks were not given back");
	return 0;
}
