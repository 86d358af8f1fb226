// ICMPv6 notifications quoting an ESP or AH packet. No protocol switch row
// names these routines: the notifications reach the transports directly.
// They pass a notification on to the IPv6 protocols with only the quoted
// source; no path MTU is changed here: only a transport that finds the
// quoted packet its own acts on a packet-too-big, and a packet-too-big
// goes on only when the quoted header is whole and its SPI names an SA of
// ours.

#include "net/ipsec/ipsec_sadb.h"
#include "netinet/in_pending.h"
#include "netinet6/in6_pcb.h"
#include "netipsec/paths/ah_input.h"
#include "netipsec/paths/esp_input.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"

namespace kernel {

namespace {

// The SPI's place and the bytes of the header a notification must quote
// whole: ESP's SPI and sequence number, AH's fixed part.
struct quoted_header {
	uint8_t proto;
	int len;
	int spi_at;
};

constexpr quoted_header ESP_QUOTE = {SADB_PROTO_ESP, 8, 0};
constexpr quoted_header AH_QUOTE = {SADB_PROTO_AH, 12, 4};

void
ipsec6_notify(int cmd, sockaddr *sa, void *param, const quoted_header &q)
{
	const auto *a = reinterpret_cast<const uint8_t *>(sa);
	if (a == nullptr || a[0] != sizeof(sockaddr_in6) || a[1] != 28 || cmd < 0 ||
	    cmd >= PRC_NCMDS || param == nullptr)
		return;
	const auto *p = static_cast<const ip6ctlparam *>(param);
	if (cmd == PRC_MSGSIZE) {
		uint8_t h[12];
		if (p->ip6c_m == nullptr || p->ip6c_off < 0 ||
		    m_pkthdr(p->ip6c_m).len < p->ip6c_off + q.len)
			return;
		m_copydata(p->ip6c_m, p->ip6c_off, q.len, h);
		uint32_t spi;
		memcpy(&spi, h + q.spi_at, 4);
		if (ipsec6_sadb_inbound_lookup(spi, q.proto) == nullptr)
			return;
	}
	ip6ctlparam src_only{};
	src_only.ip6c_src = p->ip6c_src;
	pfctlinput2(cmd, sa, &src_only);
}

} // namespace

void
esp6_ctlinput(int cmd, sockaddr *sa, void *param)
{
	ipsec6_notify(cmd, sa, param, ESP_QUOTE);
}

void
ah6_ctlinput(int cmd, sockaddr *sa, void *param)
{
	ipsec6_notify(cmd, sa, param, AH_QUOTE);
}

} // namespace kernel
