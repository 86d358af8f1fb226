// The PF_KEY policies and SAs on the packet paths, once the key engine
// is up. Output builds the
// packet's selector (addresses, upper protocol, TCP and UDP ports), takes
// the outbound policy and, for an IPsec policy, its request's SA (asking
// an acquire when there is none). A PF_KEY SA reaches the transforms as a
// services-style entry kept in its key schedule slot, so that its output
// counter and replay window live as long as the SA.

#include "netipsec/paths/ipsec_policy.h"

#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_sainfo.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "netinet/in_pending.h"
#include "netipsec/ipsec_log.h"
#include "netkey/key_db.h"
#include "netkey/key_handlers.h"
#include "netkey/key_spd.h"
#include "netkey/key_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_KEYDB);

namespace {

using namespace keydb;

constexpr uint8_t AF4 = 2, AF6 = 28;
constexpr uint8_t PROTO_TCP = 6, PROTO_UDP = 17, PROTO_ICMP6 = 58;
constexpr int KEY_EXT_HDR = 8;	// length, type, bits, reserved

extern const sadb_refs sav_view_refs;

// The view and the SA it stands for; the blobs follow in the same buffer.
struct sav_view {
	ipsec_sadb_entry e;
	secasvar *sav;
};

// A key extension's bits as a {u16 algorithm, u16 bits, key} blob at out;
// its length, 0 when the extension is short of its key.
size_t
key_blob_from_ext(uint8_t alg, const uint8_t *ext, uint16_t len, uint8_t *out)
{
	if (ext == nullptr || len < KEY_EXT_HDR)
		return 0;
	uint16_t bits;
	memcpy(&bits, ext + 4, 2);
	const size_t n = (size_t(bits) + 7) / 8;
	if (KEY_EXT_HDR + n > len)
		return 0;
	if (out != nullptr) {
		const uint16_t a = alg;
		memcpy(out, &a, 2);
		memcpy(out + 2, &bits, 2);
		memcpy(out + 4, ext + KEY_EXT_HDR, n);
	}
	return 4 + n;
}

// A socket address of the SA index as an SA end-point blob: IPv4 8 bytes
// (length, family, port, address), IPv6 24 (with the flow word).
uint8_t
endpoint_blob(const uint8_t *sa, uint8_t *out)
{
	const uint8_t n = sa[1] == AF4 && sa[0] >= 16 ? 8 : sa[1] == AF6 && sa[0] >= 28 ? 24 : 0;
	if (n != 0) {
		memcpy(out, sa, n);
		out[0] = n;
	}
	return n;
}

// The socket address of a raw IPv4 or IPv6 address and port (network
// order).
void
sockaddr_of(uint8_t family, const uint8_t *addr, const uint8_t *port, uint8_t *out)
{
	memset(out, 0, KEY_SOCKADDR_MAX);
	out[0] = family == AF4 ? 16 : 28;
	out[1] = family;
	if (port != nullptr)
		memcpy(out + 2, port, 2);
	if (family == AF4)
		memcpy(out + 4, addr, 4);
	else
		memcpy(out + 8, addr, 16);
}

uint64_t
now_s()
{
	return uint64_t(time_uptime);
}

// The packet's family, addresses and selector, its upper protocol proto
// at off (-1: the one the IP header names, after it); false for a packet
// that is neither IPv4 nor IPv6, shorter than its header, or of neighbour
// discovery.
bool
packet_selector(mbuf *m, int off, int proto, secpolicyindex *x, uint8_t *family,
    const uint8_t **src, const uint8_t **dst)
{
	const auto *h = mtod<const uint8_t *>(m);
	const int v = m->len >= 1 ? h[0] >> 4 : 0;
	bool first = true;
	if (v == 4 && m->len >= 20) {
		*family = AF4;
		*src = h + 12;
		*dst = h + 16;
		if (proto < 0) {
			proto = h[9];
			off = (h[0] & 0xf) * 4;
		}
		first = (be16_get(h + 6) & 0x1fff) == 0;
	} else if (v == 6 && m->len >= 40) {
		*family = AF6;
		*src = h + 8;
		*dst = h + 24;
		if (proto < 0) {
			proto = h[6];
			off = 40;
		}
		// Neighbour discovery and listener reports find the keys'
		// peers; they are never held for an SA (RFC 4301 4.4.1.1).
		uint8_t type = 0;
		if (proto == PROTO_ICMP6 && m_pkthdr(m).len > off)
			m_copydata(m, off, 1, &type);
		if (proto == PROTO_ICMP6 && ((type >= 130 && type <= 137) || type == 143))
			return false;
	} else {
		return false;
	}
	uint8_t ports[4] = {};
	const bool has_ports = (proto == PROTO_TCP || proto == PROTO_UDP) && first &&
	    m_pkthdr(m).len >= off + 4;
	if (has_ports)
		m_copydata(m, off, 4, ports);
	*x = {};
	sockaddr_of(*family, *src, ports, x->src);
	sockaddr_of(*family, *dst, ports + 2, x->dst);
	x->prefs = x->prefd = *family == AF4 ? 32 : 128;
	x->ul_proto = uint16_t(proto);
	return true;
}

// The request's SA, asking an acquire when it has none: 0 with the SA,
// ENOENT without one, or the acquire's error. Transport requests name the
// packet's own addresses; the default level is taken as use and unique as
// require, the two levels the lookup knows.
int
request_sa(ipsecrequest *isr, uint8_t family, const uint8_t *src, const uint8_t *dst)
{
	secasindex saidx = isr->saidx;
	if (saidx.mode != IPSEC_MODE_TUNNEL || saidx.src[0] == 0) {
		sockaddr_of(family, src, nullptr, saidx.src);
		sockaddr_of(family, dst, nullptr, saidx.dst);
	}
	ipsecrequest probe = *isr;
	probe.level = isr->level == IPSEC_LEVEL_DEFAULT ? IPSEC_LEVEL_USE :
	    isr->level == IPSEC_LEVEL_UNIQUE ? IPSEC_LEVEL_REQUIRE : isr->level;
	probe.sav = isr->sav;
	isr->sav = nullptr;
	const int e = key_checkrequest(&probe, &saidx, now_s());
	isr->sav = probe.sav;
	return e;
}

int
policy_output(mbuf **mp, void **sa)
{
	*sa = nullptr;
	if (!key_db_ready)
		return 0;
	mtx_guard g(&key_db_mtx);
	secpolicyindex x;
	uint8_t family;
	const uint8_t *src, *dst;
	if (!packet_selector(*mp, -1, -1, &x, &family, &src, &dst))
		return 0;
	secpolicy *sp = key_allocsp(&x, IPSEC_DIR_OUTBOUND, now_s());
	if (sp == nullptr)
		return 0;
	ipsecstat &st = family == AF4 ? ipsecstat_v4 : ipsec6stat;
	int e = 0;
	switch (sp->policy) {
	case IPSEC_POLICY_DISCARD:
		st.out_policy_violation++;
		e = EACCES;
		break;
	case IPSEC_POLICY_IPSEC: {
		ipsecrequest *isr = sp->req;
		if (isr == nullptr || isr->next != nullptr ||
		    (isr->saidx.proto != SADB_PROTO_ESP && isr->saidx.proto != SADB_PROTO_AH)) {
			// Less protection than the policy asks is never sent.
			st.out_invalid++;
			e = EOPNOTSUPP;
			break;
		}
		const int r = request_sa(isr, family, src, dst);
		ipsec_sadb_entry *v = r == 0 ? ipsec_sav_entry(isr->sav) : nullptr;
		if (v != nullptr) {
			if (isr->sav->sah->saidx.mode == IPSEC_MODE_ANY)
				v->sadbe_mode = isr->saidx.mode == IPSEC_MODE_TUNNEL ? SADB_MODE_TUNNEL :
				    SADB_MODE_TRANSPORT;
			key_sa_recordxfer(isr->sav, uint32_t(m_pkthdr(*mp).len), now_s());
			// Held until the transform is done with it.
			isr->sav->refcnt++;
			*sa = v;
		} else if (isr->level == IPSEC_LEVEL_USE || isr->level == IPSEC_LEVEL_DEFAULT) {
			// Optional: in clear until the SA is keyed.
		} else {
			st.out_no_sa++;
			e = EHOSTUNREACH;
		}
		break;
	}
	default:
		break;
	}
	key_freesp(sp);
	if (e != 0) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return e;
}

// 0 when the arriving packet may go to its protocol proto at off: it came
// through an SA, or the inbound policy covering it asks for none (or only
// optionally); else 13, counted as a policy violation.
int
policy_input(mbuf *m, int off, int proto)
{
	if (proto == SADB_PROTO_ESP || proto == SADB_PROTO_AH ||
	    ipsec_get_sa_from_mbuf(m) != nullptr || !key_db_ready)
		return 0;
	mtx_guard g(&key_db_mtx);
	secpolicyindex x;
	uint8_t family;
	const uint8_t *src, *dst;
	if (!packet_selector(m, off, proto, &x, &family, &src, &dst))
		return 0;
	secpolicy *sp = key_allocsp(&x, IPSEC_DIR_INBOUND, now_s());
	if (sp == nullptr)
		return 0;
	bool refused = sp->policy == IPSEC_POLICY_DISCARD;
	if (sp->policy == IPSEC_POLICY_IPSEC)
		for (const ipsecrequest *isr = sp->req; isr != nullptr; isr = isr->next)
			refused |= isr->level == IPSEC_LEVEL_REQUIRE || isr->level == IPSEC_LEVEL_UNIQUE;
	key_freesp(sp);
	if (!refused)
		return 0;
	(family == AF4 ? ipsecstat_v4 : ipsec6stat).in_policy_violation++;
	return EACCES;
}

} // namespace

ipsec_sadb_entry *
ipsec_sav_entry(secasvar *sav)
{
	if (sav == nullptr || sav->sah == nullptr)
		return nullptr;
	if (sav->sched != nullptr)
		return &reinterpret_cast<sav_view *>(sav->sched)->e;
	const secasindex &ix = sav->sah->saidx;
	if ((ix.proto != SADB_PROTO_ESP && ix.proto != SADB_PROTO_AH) ||
	    (ix.dst[1] != AF4 && ix.dst[1] != AF6))
		return nullptr;
	const bool esp = ix.proto == SADB_PROTO_ESP;
	const size_t alen = sav->auth != 0 ?
	    key_blob_from_ext(sav->auth, sav->key_auth, sav->key_auth_len, nullptr) : 0;
	const size_t elen = esp && sav->key_enc != nullptr ?
	    key_blob_from_ext(sav->enc, sav->key_enc, sav->key_enc_len, nullptr) : 0;
	if ((!esp && alen == 0) || (sav->auth != 0 && alen == 0) ||
	    (sav->key_enc != nullptr && esp && elen == 0))
		return nullptr;
	const size_t ivlen = esp && sav->iv != nullptr ? 4 + size_t(sav->ivlen) : 0;
	const uint32_t wsize = sav->replay != nullptr ? sav->replay->wsize : 0;
	const size_t total = sizeof(sav_view) + alen + elen + ivlen + wsize;
	auto *buf = static_cast<uint8_t *>(malloc(total, M_KEYDB, M_NOWAIT | M_ZERO));
	if (buf == nullptr)
		return nullptr;
	auto *v = reinterpret_cast<sav_view *>(buf);
	v->sav = sav;
	ipsec_sadb_entry &e = v->e;
	strlcpy(e.sadbe_name, sav->name, sizeof e.sadbe_name);
	e.sadbe_cookie = SADB_NO_CHANNEL;
	e.refs = &sav_view_refs;
	e.sadbe_af = ix.dst[1];
	e.sadbe_proto = uint8_t(ix.proto);
	// An SA of any mode takes the mode of the request that uses it.
	e.sadbe_mode = ix.mode == IPSEC_MODE_TUNNEL ? SADB_MODE_TUNNEL :
	    ix.mode == IPSEC_MODE_TRANSPORT ? SADB_MODE_TRANSPORT : 0;
	e.sadbe_spi = sav->spi;
	uint8_t *at = buf + sizeof(sav_view);
	if (alen != 0) {
		key_blob_from_ext(sav->auth, sav->key_auth, sav->key_auth_len, at);
		e.sadbe_key_auth = {at, uint16_t(alen)};
		at += alen;
	}
	if (elen != 0) {
		key_blob_from_ext(sav->enc, sav->key_enc, sav->key_enc_len, at);
		e.sadbe_key_enc = {at, uint16_t(elen)};
		at += elen;
	}
	if (ivlen != 0) {
		const uint32_t n = sav->ivlen;
		memcpy(at, &n, 4);
		memcpy(at + 4, sav->iv, n);
		e.sadbe_iv = {at, uint16_t(ivlen)};
		at += ivlen;
	}
	e.sadbe_replay.wsize = wsize;
	e.sadbe_replay.bitmap = wsize != 0 ? at : nullptr;
	e.src_len = endpoint_blob(ix.src, e.sadbe_src);
	e.dst_len = endpoint_blob(ix.dst, e.sadbe_dst);
	sav->sched = buf;
	sav->schedlen = uint32_t(total);
	return &e;
}

ipsec_sadb_entry *
ipsec_inbound_sa(int family, const uint8_t *ip, uint32_t spi, uint8_t proto, uint32_t len,
    ipsec_inbound_hold *hold)
{
	const uint8_t *src = ip + (family == AF4 ? 12 : 8), *dst = ip + (family == AF4 ? 16 : 24);
	ipsec_sadb_entry *sa;
	if (family == AF4) {
		uint8_t blob[8] = {8, AF4, 0, 0};
		memcpy(blob + 4, dst, 4);
		sa = ipsec_sadb_inbound_lookup(spi, proto, blob);
	} else {
		sa = ipsec6_sadb_inbound_lookup(spi, proto);
	}
	if (sa != nullptr || !key_db_ready)
		return sa;
	mtx_guard g(&key_db_mtx);
	secasvar *sav = key_allocsa(family, src, dst, proto, spi, "");
	if (sav == nullptr)
		return nullptr;
	ipsec_sadb_entry *e = ipsec_sav_entry(sav);
	if (e == nullptr) {
		key_freesav(sav);
		return nullptr;
	}
	key_sa_recordxfer(sav, len, now_s());
	// The lookup's reference goes to the holder.
	hold->sa = e;
	return e;
}

namespace {

secasvar *
view_sav(ipsec_sadb_entry *sa)
{
	return reinterpret_cast<sav_view *>(sa)->sav;
}

// Lets go of a reference, from any context: a packet may be freed while
// the key lock is held (a discarded outbound packet).
void
release_sav(secasvar *sav)
{
	if (mtx_owned(&key_db_mtx)) {
		key_freesav(sav);
		return;
	}
	mtx_guard g(&key_db_mtx);
	key_freesav(sav);
}

void
hold_view(ipsec_sadb_entry *sa)
{
	if (mtx_owned(&key_db_mtx)) {
		view_sav(sa)->refcnt++;
		return;
	}
	mtx_guard g(&key_db_mtx);
	view_sav(sa)->refcnt++;
}

void
release_view(ipsec_sadb_entry *sa)
{
	release_sav(view_sav(sa));
}

// A view's references are its PF_KEY SA's.
const sadb_refs sav_view_refs = {hold_view, release_view};

} // namespace

ipsec_inbound_hold::~ipsec_inbound_hold()
{
	if (sa != nullptr)
		ipsec_sadb_release(sa);
}

void
ipsec_policy_done(void *sa)
{
	release_sav(view_sav(static_cast<ipsec_sadb_entry *>(sa)));
}

void
ipsec_policy_attach(void *)
{
	ipsec_policy_output_hook = policy_output;
	ipsec_policy_done_hook = ipsec_policy_done;
	ipsec_policy_input_hook = policy_input;
}

SYSINIT(ipsec_policy_attach, SI_SUB_PSEUDO, SI_ORDER_ANY, ipsec_policy_attach, nullptr);

} // namespace kernel
