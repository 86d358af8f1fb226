// The debug trace of a data-layer message as the connection carries it:
// the transport header, then the message's own fields, the address and,
// with net.kvr.sdrl_dump_data, the data bytes. The bytes may come from the
// other engine: every read is bounded by the message's own length and by
// what the chain holds, whichever is less, and lengths that do not add up
// stop the trace there.

#include "netkvr/kvr_sdrl.h"

#include "netkvr/kvr_log.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t DUMP_LINE = 16;

void
hex(char *out, const uint8_t *p, uint32_t n)
{
	static const char digits[] = "0123456789abcdef";
	for (uint32_t i = 0; i < n; i++) {
		out[2 * i] = digits[p[i] >> 4];
		out[2 * i + 1] = digits[p[i] & 0xf];
	}
	out[2 * n] = '\0';
}

// Bytes [off, off + n) of the chain, DUMP_LINE to a line; the caller has
// checked that the chain holds them.
void
dump_bytes(const mbuf *m, uint32_t off, uint32_t n)
{
	uint8_t b[DUMP_LINE];
	char line[2 * DUMP_LINE + 1];
	for (uint32_t done = 0; done < n;) {
		uint32_t k = n - done < DUMP_LINE ? n - done : DUMP_LINE;
		if (m_copydata_nopanic(m, int(off + done), int(k), b) != 0)
			return;
		hex(line, b, k);
		kvr_log(LOG_DEBUG, "%s\n", line);
		done += k;
	}
}

void
print_repl(const mbuf *m, uint32_t len)
{
	kvr_sdrl_repl_wire w;
	if (len < KVR_SDRL_REPL_LEN || m_copydata_nopanic(m, 0, sizeof w, &w) != 0)
		return;
	kvr_sdrl_repl r;
	kvr_sdrl_repl_get(&w, &r);
	kvr_log(LOG_DEBUG,
	    "SDRL REPL MSG- HANDLE: 0x%llx, PRFLAGS 0x%x, SDFLAGS 0x%xSEQ: %d, ALEN: %d, CLEN %d, DLEN %d\n",
	    static_cast<unsigned long long>(r.handle), unsigned(r.prflags), unsigned(r.sdflags),
	    int(r.seq), int(r.alen), int(r.clen), int(r.dlen));
	uint32_t body;
	if (__builtin_add_overflow(r.alen, r.clen, &body) ||
	    __builtin_add_overflow(body, r.dlen, &body) ||
	    body > len - KVR_SDRL_REPL_LEN)
		return;	// the lengths claim more than the message carries
	if (r.alen != 0 && r.alen <= KVR_SDRL_MAX_ADDR) {
		uint8_t a[KVR_SDRL_MAX_ADDR];
		char s[2 * KVR_SDRL_MAX_ADDR + 1];
		if (m_copydata_nopanic(m, int(KVR_SDRL_REPL_LEN), int(r.alen), a) != 0)
			return;
		hex(s, a, r.alen);
		kvr_log(LOG_DEBUG, "SDRL ADDR: %s\n", s);
	}
	if (kvr_sdrl_dump_data && r.dlen != 0) {
		kvr_log(LOG_DEBUG, "SDRL REPLICATION DATA\n");
		dump_bytes(m, KVR_SDRL_REPL_LEN + r.alen + r.clen, r.dlen);
	}
}

void
print_ack(const mbuf *m, uint32_t len)
{
	kvr_sdrl_ack_wire w;
	if (len < KVR_SDRL_ACK_LEN || m_copydata_nopanic(m, 0, sizeof w, &w) != 0)
		return;
	kvr_sdrl_ack a;
	kvr_sdrl_ack_get(&w, &a);
	kvr_log(LOG_DEBUG, "SDRL ACK MSG- TYPE %s, HANDLE: 0x%llx, REJ: %d, SEQ: %d, DLEN %d\n",
	    a.acktype < KVR_SDRL_N_SUBTYPES ? kvr_sdrl_subtype_str[a.acktype] : "?",
	    static_cast<unsigned long long>(a.handle), a.rej, int(a.seq), int(a.dlen));
}

void
print_params(const mbuf *m, uint32_t len)
{
	kvr_sdrl_params_wire w;
	if (len < KVR_SDRL_PARAMS_LEN || m_copydata_nopanic(m, 0, sizeof w, &w) != 0)
		return;
	kvr_sdrl_params p;
	kvr_sdrl_params_get(&w, &p);
	kvr_sdrl_params_trace(p);
}

} // namespace

void
kvr_sdrl_params_trace(const kvr_sdrl_params &p)
{
	kvr_log(LOG_DEBUG,
	    "SDRL PARAMS MSG - handle 0x%llx, options 0x%x, linger %d, snd mbmax %d, rcv mbmax %d, snd lowat %d, rcv lowat %d, snd timeo %d, rcv timeo %d, o/p queue %d, lrid %d\n",
	    static_cast<unsigned long long>(p.handle), unsigned(p.options), p.linger,
	    int(p.snd_mbmax), int(p.rcv_mbmax), int(p.snd_lowat), int(p.rcv_lowat), p.snd_timeo,
	    p.rcv_timeo, int(p.oqueue), p.lrid);
}

void
kvr_mbuf_print(mbuf *m)
{
	// Tracing costs a copy of the fields: only when it is read.
	if (m == nullptr || kvr_loglevel < LOG_DEBUG)
		return;
	kkcm_hdr h;
	const uint32_t held = uint32_t(m_length(m, nullptr));
	if (held < sizeof h || m_copydata_nopanic(m, 0, sizeof h, &h) != 0)
		return;
	const uint32_t total = be32_get(h.total_len);
	kvr_log(LOG_DEBUG, "IPC HDR - TYPE: %d, SUBTYPE: %d, VER: %d, LEN %d\n", h.type,
	    h.subtype, h.version, int(total));
	if (h.type != KVR_IPC_SDRL)
		return;
	const uint32_t len = total < held ? total : held;
	switch (h.subtype) {
	case KVR_SDRL_RECORD_REPLICATE:
	case KVR_SDRL_RCV_DATA_REPLICATE:
	case KVR_SDRL_SND_DATA_REPLICATE:
		print_repl(m, len);
		break;
	case KVR_SDRL_ACK:
		print_ack(m, len);
		break;
	case KVR_SDRL_HANDSHAKE_PARAMS:
		print_params(m, len);
		break;
	default:
		break;
	}
}

} // namespace kernel
