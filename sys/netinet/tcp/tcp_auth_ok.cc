// Whether a received segment passes the connection's authentication: the
// MD5 option decides the mode when either side uses it, else the key-chain
// option. Failures are logged through one shared rate limiter; the
// caller counts them and drops the segment.

#include "netinet/tcp/tcp.h"
#include "netinet/tcp/tcp_auth.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet/ip/ip_view.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

vlx_ratelimit_throttle_state tcp_auth_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;

namespace {

// RFC 5952 text: lower-case groups, the longest run of two or more zero
// groups as "::".
void
ip6_text(const uint8_t *a, char *buf, size_t len)
{
	uint16_t g[8];
	for (int i = 0; i < 8; i++)
		g[i] = be16_get(a + 2 * i);
	int best = -1, best_len = 1;
	for (int i = 0; i < 8;) {
		if (g[i] != 0) {
			i++;
			continue;
		}
		int j = i;
		while (j < 8 && g[j] == 0)
			j++;
		if (j - i > best_len) {
			best = i;
			best_len = j - i;
		}
		i = j;
	}
	size_t n = 0;
	buf[0] = '\0';
	for (int i = 0; i < 8 && n < len; i++) {
		if (i == best) {
			n += size_t(snprintf(buf + n, len - n, "::"));
			i += best_len - 1;
			continue;
		}
		bool after_gap = best >= 0 && i == best + best_len;
		n += size_t(snprintf(buf + n, len - n, "%s%x", i == 0 || after_gap ? "" : ":", g[i]));
	}
}

void
source_text(const void *ip, char *buf, size_t len)
{
	const auto *h = static_cast<const uint8_t *>(ip);
	if (ip_version(h) == 6) {
		ip6_text(h + 8, buf, len);
	} else {
		const uint8_t *a = ipv4_view(h).src();
		snprintf(buf, len, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
	}
}

void
auth_log(const char *fmt, const void *ip, const tcphdr *th, const char *name)
{
	if (!vlx_ratelimit_throttle_allows(&tcp_auth_log_throttle))
		return;
	char src[48];
	source_text(ip, src, sizeof src);
	kern_log(LOG_WARNING, fmt, src, be16_get(&th->th_sport), name);
}

} // namespace

int
tcp_auth_ok(mbuf *m, const void *ip, const tcphdr *th, const tcpopt *to, int tcp_len,
    int data_off, uint32_t expected_flags, uint32_t opt_flags, secasvar *sav)
{
	bool md5 = (expected_flags & TF_SIGNATURE) || (opt_flags & TOF_SIGNATURE);
	bool expected = md5 ? (expected_flags & TF_SIGNATURE) : (expected_flags & TF_AUTH_OPTION);
	bool present = md5 ? (opt_flags & TOF_SIGNATURE) : (opt_flags & TOF_AUTH);
	const char *name = md5 ? "MD5" : "AUTH";
	if (!expected && !present)
		return 1;
	if (!expected) {
		auth_log("tcp_auth_ok: Packet from %s:%d unexpectedly has %s digest\n", ip, th, name);
		return 0;
	}
	if (!present) {
		auth_log("tcp_auth_ok: Packet from %s:%d missing %s digest\n", ip, th, name);
		return 0;
	}
	if (tcp_digest_ok(m, ip, th, tcp_len, data_off, to, sav, !md5))
		return 1;
	auth_log("tcp_auth_ok: Packet from %s:%d wrong %s digest\n", ip, th, name);
	return 0;
}

} // namespace kernel
