// AH input for IPv4 and IPv6. Every refusal releases the packet and counts
// it; whatever the bytes claim, nothing is read past the packet and no
// packet moves the replay window before its ICV verified.

#include "netipsec/paths/ah_input.h"

#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_sainfo.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "net/netisr.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ipsec6_log.h"
#include "netipsec/ipsec_log.h"
#include "netipsec/ipsec_module.h"
#include "netipsec/paths/ah_icv.h"
#include "netipsec/paths/ipsec_policy.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int IP4_HLEN = 20, IP6_HLEN = 40;
constexpr uint8_t PROTO_VRRP = 112;

int32_t no_sa_stamp4, no_sa_stamp6, tunnel_sa_stamp4, tunnel_sa_stamp6;

uint8_t *
bytes(mbuf *m)
{
	return reinterpret_cast<uint8_t *>(m->data);
}

// What differs between the families in the checks both make.
struct ah_family {
	int v;
	ipsecstat &st;
	const char *(*pkt)(const uint8_t *ip, uint32_t spi, uint32_t seq);
	const char *(*sastr)(const uint8_t *ip, const ipsec_sadb_entry *sa);
	const char *replay_line;
	int32_t *tunnel_stamp;
};

int
icv4(mbuf *m, uint8_t *icv, size_t len, const ah_algorithm *row, const xform_sa *x)
{
	return ipsec_module_vector->ah4_icv(m, icv, len, row, x);
}

// The SA's row and the AH's size: the AH's total length, or 0 with the
// refusal counted. The AH's first 12 bytes are in the first buffer.
int
ah_sizes(const ah_family &f, mbuf *m, int off, const ipsec_sadb_entry *sa,
    const ah_algorithm **row, int *alg, xform_sa *x)
{
	*x = ipsec_sa_xform(sa);
	const uint8_t *ah = bytes(m) + off;
	uint32_t spi;
	memcpy(&spi, ah + 4, 4);
	const uint32_t spi_host = be32_get(&spi);
	switch (ah_sa_row(x, row, alg)) {
	case AH_ROW_NO_KEY:
		ipseclog(LOG_DEBUG, "IPv%d AH input: unspecified authentication algorithm for spi %u\n",
		    f.v, unsigned(spi_host));
		f.st.in_bad_spi++;
		return 0;
	case AH_ROW_UNKNOWN:
		if (f.v == 4)
			ipseclog(LOG_DEBUG, "IPv4 AH input: no authentication algorithm, strange! %u\n",
			    unsigned(spi_host));
		else
			ipseclog(LOG_DEBUG,
			    "IPv6 AH input: unsupported authentication algorithm for spi %u\n",
			    unsigned(spi_host));
		f.st.in_no_sa++;
		return 0;
	}
	const int siz4 = ((*row)->sumsiz(x) + 3) & ~3;
	// The length field must describe exactly the ICV this SA makes.
	if (ah[1] * 4 != siz4 + 4) {
		ipseclog(LOG_NOTICE, "IPv%d AH input: sum length mismatch (%d should be %u): %s\n",
		    f.v, ah[1] * 4 - 4, unsigned(siz4), f.pkt(bytes(m), spi, be32_get(ah + 8)));
		f.st.in_invalid++;
		return 0;
	}
	if (siz4 > AH_MAXSUMSIZE) {
		ipseclog(LOG_NOTICE, "sum length too large: %s\n",
		    f.pkt(bytes(m), spi, be32_get(ah + 8)));
		f.st.in_invalid++;
		return 0;
	}
	return AH_HDRLEN + siz4;
}

// The replay check, the ICV and the window's update: true when the AH at
// off (whole in the first buffer) verified; false with the refusal
// counted.
bool
ah_verify(const ah_family &f, mbuf *m, int off, ipsec_sadb_entry *sa, const ah_algorithm *row,
    int alg, const xform_sa &x,
    int (*icv)(mbuf *, uint8_t *, size_t, const ah_algorithm *, const xform_sa *))
{
	const uint8_t *ah = bytes(m) + off;
	uint32_t spi;
	memcpy(&spi, ah + 4, 4);
	const uint32_t seq = be32_get(ah + 8);
	if (ipseclog_on(LOG_DEBUG))
		ipseclog(LOG_DEBUG, "IPv%d AH Input: %s \n", f.v, f.pkt(bytes(m), spi, seq));
	if (sa->sadbe_replay.wsize != 0 && ipsec_chkreplay(seq, sa) == 0) {
		ipseclog(LOG_WARNING, f.replay_line, f.pkt(bytes(m), spi, seq), f.sastr(bytes(m), sa));
		f.st.in_ah_replay++;
		return false;
	}
	const int siz = row->sumsiz(&x);
	uint8_t want[AH_MAXSUMSIZE] = {}, got[AH_MAXSUMSIZE] = {};
	memcpy(got, ah + AH_HDRLEN, size_t(siz));
	if (icv(m, want, sizeof want, row, &x) != 0) {
		f.st.in_invalid++;
		return false;
	}
	f.st.in_ah_by_alg[alg & 0xff]++;
	if (ipsec_icv_compare(got, want, size_t(siz)) != 0) {
		ipseclog(LOG_WARNING, "IPv%d AH input: checksum mismatch, authentication failed, "
		    "%s %s\n", f.v, f.pkt(bytes(m), spi, seq), f.sastr(bytes(m), sa));
		f.st.in_ah_auth_fail++;
		return false;
	}
	f.st.in_ah_auth_ok++;
	if (sa->sadbe_replay.wsize != 0 && ipsec_updatereplay(seq, sa) != 0) {
		f.st.in_ah_replay++;
		return false;
	}
	return true;
}

// A tunnel SA carries whole packets to its own endpoint only.
void
tunnel_sa_misused(const ah_family &f, mbuf *m, int off, const ipsec_sadb_entry *sa)
{
	f.st.in_invalid++;
	const uint8_t *ah = bytes(m) + off;
	uint32_t spi;
	memcpy(&spi, ah + 4, 4);
	if (ipsec_log_due(f.st.in_invalid, f.tunnel_stamp))
		ipseclog(LOG_DEBUG, "IPv%d AH input: Tunnel mode SA cannot be used for transport "
		    "mode services. %s %s\n", f.v, f.pkt(bytes(m), spi, be32_get(ah + 8)),
		    f.sastr(bytes(m), sa));
}

// Takes the AH of len bytes at off out of the contiguous first buffer:
// the headers before it move forward over it.
void
strip_ah(mbuf *m, int off, int len)
{
	memmove(m->data + len, m->data, size_t(off));
	m->data += len;
	m->len -= len;
	m_pkthdr(m).len -= len;
}

// Queues the inner packet at off on an IP input queue: counted in_ok, or
// in_invalid when it could not be. It carries the SA, which a receiving
// socket's bindings ask for.
void
decapsulate(ipsecstat &st, mbuf *m, int off, int hlen, int isr, ipsec_sadb_entry *sa)
{
	m_adj(m, off);
	(void)ipsec_set_sa_in_mbuf(m, sa);
	if (m->len < hlen && (m = m_pullup(m, hlen)) == nullptr) {
		st.in_invalid++;
		return;
	}
	if (netisr_queue(isr, m) != 0) {
		st.in_invalid++;
		return;
	}
	st.in_ok++;
}

const ah_family fam4 = {4, ipsecstat_v4, ipsec4_logpacketstr, ipsec_logsastr,
    "IPv4 AH input: replay packet in IPv4 AH input: %s %s\n", &tunnel_sa_stamp4};
const ah_family fam6 = {6, ipsec6stat, ipsec6_logpacketstr, ipsec6_logsastr,
    "IPv6 AH input: replay packet, %s %s\n", &tunnel_sa_stamp6};

} // namespace

void
ah4_input(mbuf *m, int off)
{
	const ah_family &f = fam4;
	ipsecstat &st = f.st;
	if (m->len < off + AH_HDRLEN && (m = m_pullup(m, off + AH_HDRLEN)) == nullptr) {
		ipseclog(LOG_DEBUG, "IPv4 AH input: can't pullup; dropping the packet \n");
		st.in_invalid++;
		return;
	}
	const uint8_t nxt = bytes(m)[off];
	// The VRRP daemon checks the AH of its packets itself.
	if (nxt == PROTO_VRRP)
		return rip_input(m, off, 0);
	if (ipsec_module_vector == nullptr) {
		m_freem(m);
		return;
	}
	uint32_t spi;
	memcpy(&spi, bytes(m) + off + 4, 4);
	ipsec_inbound_hold held;
	ipsec_sadb_entry *sa =
	    ipsec_inbound_sa(2, bytes(m), spi, SADB_PROTO_AH, uint32_t(m_pkthdr(m).len), &held);
	if (sa == nullptr) {
		st.in_no_sa++;
		if (ipsec_log_due(st.in_no_sa, &no_sa_stamp4))
			ipseclog(LOG_WARNING, "IPv4 AH input: no key association found for %s \n",
			    ipsec4_logpacketstr(bytes(m), spi, be32_get(bytes(m) + off + 8)));
		m_freem(m);
		return;
	}
	const ah_algorithm *row = nullptr;
	int alg = 0;
	xform_sa x;
	const int len = ah_sizes(f, m, off, sa, &row, &alg, &x);
	if (len == 0) {
		m_freem(m);
		return;
	}
	if (m->len < off + len && (m = m_pullup(m, off + len)) == nullptr) {
		ipseclog(LOG_DEBUG, "IPv4 AH input: can't pullup;dropping the packet\n");
		st.in_invalid++;
		return;
	}
	if (!ah_verify(f, m, off, sa, row, alg, x, icv4)) {
		m_freem(m);
		return;
	}

	if (ipsec4_tunnel_validate(m, off + len, nxt, sa))
		return decapsulate(st, m, off + len, IP4_HLEN, NETISR_IP, sa);
	if (sa->sadbe_mode == SADB_MODE_TUNNEL) {
		tunnel_sa_misused(f, m, off, sa);
		m_freem(m);
		return;
	}
	if (inetsw[ip_protox[nxt]].pr_input == nullptr) {
		st.in_invalid++;
		m_freem(m);
		return;
	}
	// Transport: the IPv4 header moves forward over the AH.
	strip_ah(m, off, len);
	if (m->len < IP4_HLEN && (m = m_pullup(m, IP4_HLEN)) == nullptr) {
		st.in_invalid++;
		return;
	}
	uint8_t *ip = bytes(m);
	const int total = be16_get(ip + 2) - len;
	ip[2] = uint8_t(total >> 8);
	ip[3] = uint8_t(total);
	ip[9] = nxt;
	(void)ipsec_set_sa_in_mbuf(m, sa);
	st.in_ok++;
	inetsw[ip_protox[nxt]].pr_input(m, off);
}

int
ah6_input(mbuf **mp, int *offp, int)
{
	const ah_family &f = fam6;
	ipsecstat &st = f.st;
	const int off = *offp;
	auto drop = [&](uint64_t *counter) {
		if (counter != nullptr)
			(*counter)++;
		m_freem(*mp);
		*mp = nullptr;
		return IP6_INPUT_DROPPED;
	};
	if (ip6_exthdr_check(mp, off, AH_HDRLEN) != 0)
		return IP6_INPUT_DROPPED;
	mbuf *m = *mp;
	if ((bytes(m)[4] | bytes(m)[5]) == 0) {
		ipseclog(LOG_ERR, "IPv6 AH input: AH with IPv6 jumbogram is not supported.\n");
		return drop(&st.in_invalid);
	}
	const uint8_t nxt = bytes(m)[off];
	uint32_t spi;
	memcpy(&spi, bytes(m) + off + 4, 4);
	ipsec_inbound_hold held;
	ipsec_sadb_entry *sa =
	    ipsec_inbound_sa(28, bytes(m), spi, SADB_PROTO_AH, uint32_t(m_pkthdr(m).len), &held);
	if (sa == nullptr) {
		st.in_no_sa++;
		if (ipsec_log_due(st.in_no_sa, &no_sa_stamp6))
			ipseclog(LOG_WARNING, "IPv6 AH input: no key association found for spi %u\n",
			    unsigned(be32_get(&spi)));
		return drop(nullptr);
	}
	const ah_algorithm *row = nullptr;
	int alg = 0;
	xform_sa x;
	const int len = ah_sizes(f, m, off, sa, &row, &alg, &x);
	if (len == 0)
		return drop(nullptr);
	if (ip6_exthdr_check(mp, off, len) != 0)
		return IP6_INPUT_TAKEN;
	m = *mp;
	if (!ah_verify(f, m, off, sa, row, alg, x, ah6_calccksum))
		return drop(nullptr);

	if (ipsec6_tunnel_validate(m, off + len, nxt, sa)) {
		*mp = nullptr;
		decapsulate(st, m, off + len, IP6_HLEN, NETISR_IPV6, sa);
		return IP6_INPUT_TAKEN;
	}
	if (sa->sadbe_mode == SADB_MODE_TUNNEL) {
		tunnel_sa_misused(f, m, off, sa);
		return drop(nullptr);
	}
	// Transport: the headers before the AH move forward over it and the
	// one before it names what followed the AH.
	uint8_t *prev = ip6_get_prevhdr(m, off);
	if (prev == nullptr)
		return drop(&st.in_invalid);
	*prev = nxt;
	strip_ah(m, off, len);
	uint8_t *ip6 = bytes(m);
	const int plen = be16_get(ip6 + 4) - len;
	ip6[4] = uint8_t(plen >> 8);
	ip6[5] = uint8_t(plen);
	(void)ipsec_set_sa_in_mbuf(m, sa);
	st.in_ok++;
	return nxt;
}

void
ah_input_attach(void *)
{
	ip_ah_input_hook = ah4_input;
	ip6_ah_input_hook = ah6_input;
}

SYSINIT(ah_input_attach, SI_SUB_PSEUDO, SI_ORDER_ANY, ah_input_attach, nullptr);

} // namespace kernel
