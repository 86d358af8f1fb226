// Fuzz target for TCP segment input: segments from two neighbours to our
// address through tcp_input, where a listener waits on port 80, a second
// one on port 179 whose peer 10.7.0.6 must sign with RFC 2385 MD5, a
// third on port 646 whose peer 10.7.0.6 must authenticate with the
// key-chain option (HMAC-SHA-1-96, chain "fuzz-chain" of key ids 1 and
// 2), and, when the input asks, an active open from our port 5000 to
// 10.7.0.5:4000. The handshake, the SYN cache and its cookies, the state
// machine, SACK, reassembly, time-wait, the signatures and the key-chain
// MACs are all reached.
//
// Bytes: world flags (bit 0 cookies off, bit 1 SACK off, bit 2 window
// scaling and time stamps off, bit 3 the active open, bit 4 the SYN
// cache bucket limit at 1, bit 5 the clock 20 ticks before it wraps), then records of [op][length][TCP bytes]. Op
// bits: 0 a right checksum; 1 sequence and acknowledgement numbers
// relative to what we last sent that neighbour (so that a handshake can
// complete); 2 a right MD5 signature in the signature option, if there is
// one, and a right MAC in every key-chain option that names a key id of
// the chain; 3 from 10.7.0.6 rather than 10.7.0.5; 4-6 an action after the
// segment (send data, shut down for writing, forget the SYN cache so that
// the next ACK must carry a cookie, run the retransmit, persist and
// keep-alive, or delayed-ACK timers, read the receive buffers); 7 the
// segment in small buffers.
//
// Checks: every segment is counted received once; every connection keeps
// snd_una <= snd_nxt <= snd_max; and once the listeners are closed, the
// SYN cache emptied and time-wait run out, every block, buffer, SACK hole
// and reassembly segment is back.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"
#include "tcp_fuzz_world.h"

#include "geom/part/geom_md5.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp.h"
#include "netinet/tcp/tcp_syncache.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "netkey/key.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

using namespace kernel;
using namespace inetfuzz;
using namespace tcpfuzz;

namespace {

const uint8_t peer_a[4] = {10, 7, 0, 5}, peer_b[4] = {10, 7, 0, 6};
constexpr char MD5_KEY[] = "fuzz-signing-key";
constexpr char CHAIN[] = "fuzz-chain";
// The chain's keys by key id (index 1 and 2).
const char *const CHAIN_KEYS[] = {nullptr, "chain-key-one", "chain-key-two-longer"};
constexpr int CHAIN_MAC_LEN = 12;

sent_to last[2];

int
peer_of(const uint8_t *dst)
{
	return memcmp(dst, peer_b, 4) == 0 ? 1 : memcmp(dst, peer_a, 4) == 0 ? 0 : -1;
}

// The neighbours' next hop: records what left and frees it.
int
capture(rnh *, mbuf *p, int)
{
	auto *m = static_cast<mbuf *>(p);
	uint8_t h[60];
	const int len = m_pkthdr(m).len;
	if (len >= 40) {
		m_copydata(m, 0, 40, h);
		const int hl = (h[0] & 0xf) * 4;
		const int who = peer_of(h + 16);
		if ((h[0] >> 4) == 4 && h[9] == IPPROTO_TCP && who >= 0 && hl >= 20 &&
		    len >= hl + 20) {
			m_copydata(m, hl, 20, h);
			const int thl = (h[12] >> 4) * 4;
			last[who].note(h, uint32_t(len - hl - thl));
		}
	}
	m_freem(m);
	return 0;
}

socket *
tcp_socket()
{
	return tcp_socket_in(&inetsw[ip_protox[IPPROTO_TCP]], tcp_usrreqs, W.t->rtb_index);
}

socket *
listener(uint16_t port)
{
	return listen_at(tcp_socket(), tcp_usrreqs, sin_of(our_ip, port));
}

// A segment-authentication association from this host to peer B in the
// table "fuzz": a plain key, or a key chain by its name.
void
add_association(uint8_t alg, uint8_t kind, uint16_t spi, const char *key, const char *refused)
{
	key_tcp_sa_msg k = {.ksm_op = KEY_SA_ADD, .ksm_family = 2, .ksm_alg = alg, .ksm_kind = kind,
		.ksm_spi = spi, .ksm_keylen = uint16_t(strlen(key))};
	memcpy(k.ksm_src, our_ip, 4);
	memcpy(k.ksm_dst, peer_b, 4);
	memcpy(k.ksm_key, key, strlen(key));
	strcpy(k.ksm_table, "fuzz");
	if (key_tcp_sa_apply(&k) != 0)
		fault(refused);
}

void
tcp_boot()
{
	boot();
	W.host->rnh_output = capture;
	add_association(SADB_AALG_TCP_MD5, SADB_SAKIND_PLAIN, 179, MD5_KEY, "no signing key");
	// The key chain: key 1 from the start of time, key 2 from second 1.
	keychain_msg c = {};
	c.kcm_op = KEYCHAIN_ADD;
	c.kcm_tolerance = 60;
	strcpy(c.kcm_name, CHAIN);
	if (keychain_apply(&c) != 0)
		fault("no key chain");
	for (uint8_t id = 1; id <= 2; id++) {
		c.kcm_op = KEYCHAIN_ELEM_ADD;
		c.kcm_keyid = id;
		c.kcm_start = id - 1u;
		c.kcm_keylen = uint8_t(strlen(CHAIN_KEYS[id]));
		memcpy(c.kcm_key, CHAIN_KEYS[id], c.kcm_keylen);
		if (keychain_apply(&c) != 0)
			fault("no key-chain element");
	}
	add_association(SADB_AALG_SHA1HMAC, SADB_SAKIND_KEYCHAIN, 646, CHAIN,
	    "no key-chain association");
}

// The RFC 2385 signature, written into the first signature option.
void
sign(std::vector<uint8_t> &ip)
{
	uint8_t *th = &ip[20];
	const size_t tlen = ip.size() - 20;
	const size_t off = size_t(th[12] >> 4) * 4;
	if (off < 20 || off > tlen)
		return;
	size_t at = 0;
	for (size_t i = 20; i + 1 < off;) {
		if (th[i] == TCPOPT_EOL)
			break;
		if (th[i] == TCPOPT_NOP) {
			i++;
			continue;
		}
		if (th[i + 1] < 2)
			break;
		if (th[i] == TCPOPT_SIGNATURE && th[i + 1] == TCPOLEN_SIGNATURE &&
		    i + TCPOLEN_SIGNATURE <= off) {
			at = i + 2;
			break;
		}
		i += th[i + 1];
	}
	if (at == 0)
		return;
	uint8_t ph[12] = {};
	memcpy(ph, &ip[12], 8);
	ph[9] = IPPROTO_TCP;
	be16_put(ph + 10, uint16_t(tlen));
	uint8_t h[20];
	memcpy(h, th, 20);
	h[16] = h[17] = 0;
	MD5_CTX ctx;
	MD5Init(&ctx);
	MD5Update(&ctx, ph, sizeof ph);
	MD5Update(&ctx, h, sizeof h);
	MD5Update(&ctx, th + off, tlen - off);
	MD5Update(&ctx, MD5_KEY, strlen(MD5_KEY));
	MD5Final(th + at, &ctx);
}

// The key-chain options of a header: offsets of the kind byte.
std::vector<size_t>
auth_options(const uint8_t *th, size_t off)
{
	std::vector<size_t> at;
	for (size_t i = 20; i + 1 < off;) {
		if (th[i] == TCPOPT_EOL)
			break;
		if (th[i] == TCPOPT_NOP) {
			i++;
			continue;
		}
		if (th[i + 1] < 2 || i + th[i + 1] > off)
			break;
		if (th[i] == TCPOPT_AUTH && th[i + 1] >= 3)
			at.push_back(i);
		i += th[i + 1];
	}
	return at;
}

// The key-chain MAC (RFC 2104 HMAC-SHA-1, the first 12 bytes) over the
// pseudo-header, the header with its checksum and every key-chain MAC
// zero, and the data, written into each key-chain option of the right
// length that names a key of the chain.
void
authenticate(std::vector<uint8_t> &ip)
{
	uint8_t *th = &ip[20];
	const size_t tlen = ip.size() - 20;
	const size_t off = size_t(th[12] >> 4) * 4;
	if (off < 20 || off > tlen)
		return;
	std::vector<size_t> opts = auth_options(th, off);
	if (opts.empty())
		return;
	std::vector<uint8_t> h(th, th + off);
	h[16] = h[17] = 0;
	for (size_t i : opts)
		memset(&h[i + 3], 0, size_t(h[i + 1] - 3));
	uint8_t ph[12] = {};
	memcpy(ph, &ip[12], 8);
	ph[9] = IPPROTO_TCP;
	be16_put(ph + 10, uint16_t(tlen));
	for (size_t i : opts) {
		const uint8_t id = th[i + 2];
		if (th[i + 1] != 3 + CHAIN_MAC_LEN || id < 1 || id > 2)
			continue;
		ah_mac_ctx ctx;
		ah_hmac_sha1_init(&ctx, reinterpret_cast<const uint8_t *>(CHAIN_KEYS[id]),
		    int(strlen(CHAIN_KEYS[id])));
		ah_hmac_sha1_loop(&ctx, ph, sizeof ph);
		ah_hmac_sha1_loop(&ctx, h.data(), int(off));
		ah_hmac_sha1_loop(&ctx, th + off, int(tlen - off));
		ah_hmac_sha1_result(&ctx, th + i + 3, CHAIN_MAC_LEN);
	}
}

} // namespace

FUZZ_TARGET(tcp_boot, 1, 8192)
{
	const uint8_t world = data[0];
	const input_world saved(world);
	if (world & 16)
		tcp_syncache.bucket_limit = 1;
	if (world & 32)
		ticks = INT32_MAX - 20;
	last[0] = last[1] = sent_to{};
	socket *ls[3] = {listener(80), listener(179), listener(646)};
	socket *active = nullptr;
	if (world & 8) {
		active = tcp_socket();
		sockaddr_in a = sin_of(our_ip, 5000), p = sin_of(peer_a, 4000);
		if (tcp_usrreqs.pru_bind(active, reinterpret_cast<sockaddr *>(&a), nullptr) != 0 ||
		    tcp_usrreqs.pru_connect(active, reinterpret_cast<sockaddr *>(&p), nullptr) != 0)
			fault("no active open");
	}

	for (size_t at = 1; at + 2 <= size;) {
		const uint8_t op = data[at];
		size_t n = data[at + 1];
		at += 2;
		if (n > size - at)
			n = size - at;
		std::vector<uint8_t> ip(20 + (n < 20 ? 20 : n), 0);
		memcpy(&ip[20], data + at, n);
		at += n;
		const int who = (op & 8) ? 1 : 0;
		ip[0] = 0x45;
		be16_put(&ip[2], uint16_t(ip.size()));
		ip[8] = 64;
		ip[9] = IPPROTO_TCP;
		memcpy(&ip[12], who ? peer_b : peer_a, 4);
		memcpy(&ip[16], our_ip, 4);
		be16_put(&ip[10], uint16_t(~sum16(0, ip.data(), 20)));
		uint8_t *th = &ip[20];
		if (op & 2) {
			be32_put(th + 4, be32_get(th + 4) + last[who].ack);
			be32_put(th + 8, be32_get(th + 8) + last[who].next);
		}
		if (op & 4) {
			sign(ip);
			authenticate(ip);
		}
		if (op & 1) {
			th[16] = th[17] = 0;
			uint8_t ph[12] = {};
			memcpy(ph, &ip[12], 8);
			ph[9] = IPPROTO_TCP;
			be16_put(ph + 10, uint16_t(ip.size() - 20));
			const uint16_t s = sum16(sum16(0, ph, sizeof ph), th, ip.size() - 20);
			be16_put(th + 16, uint16_t(~s));
		}
		mbuf *m = packet(ip.data(), ip.size(), (op & 128) ? 28 : 0, W.ifl_index());
		if (m == nullptr)
			break;
		const uint32_t before = tcpstat.tcps_rcvtotal;
		tcp_input(m, 20);
		if (tcpstat.tcps_rcvtotal - before != 1)
			fault("a segment is not counted received once");
		after_segment((op >> 4) & 7, ls, 3, active, tcp_usrreqs, 2000);
	}

	close_all(ls, 3, active, tcp_usrreqs);
	drain_all();
	saved.restore_and_check();
}
