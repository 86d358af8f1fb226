// MAC database and MAC statistics messages: the plain checks, the
// statistics context, the device's entry points and the replies.

#include "netrtsock/rtsock_mac_msg.h"

#include "net/if_stats.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_statrq.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

uint32_t
db_entries(const rts_macdb_desc *desc)
{
	return desc->count < RTS_MACDB_ENTRIES ? desc->count : RTS_MACDB_ENTRIES;
}

uint32_t
db_build(rts_plain_writer &w, int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const rts_macdb_desc *desc)
{
	uint32_t n = db_entries(desc);
	rts_macdbm msg;
	memset(&msg, 0, sizeof(msg));
	rts_plain_hdr(&msg.hdr, RTS_MACDB_VERSION, RTS_MACDB_TYPE, op, seq,
	    (d->ifd_kflags & IFDKF_PRIVATE) != 0, rts_mac_dbmlen(d, desc), sizeof(msg));
	msg.word = word;
	msg.kind = uint8_t(kind);
	msg.name_len = rts_name_len(d->ifd_name);
	msg.cont = desc->cont;
	msg.ifd_index = d->ifd_index;
	msg.count = uint16_t(n);
	msg.len1 = msg.len2 = uint16_t(n * RTS_MACDB_ENTRY_LEN);
	if (const rts_pfestat_ctx *ctx = rts_current_pfestat()) {
		msg.rq_count = ctx->count;
		msg.rq_flags = ctx->flags;
	}
	w.put(&msg, sizeof(msg));
	w.name(d->ifd_name);
	w.put(desc->entries, n * RTS_MACDB_ENTRY_LEN);
	w.put(desc->companions, n * RTS_MACDB_ENTRY_LEN);
	return w.written();
}

} // namespace

uint32_t
rts_mac_dbmlen(const ifd *d, const rts_macdb_desc *desc)
{
	return sizeof(rts_macdbm) + 4 * (rts_name_words(d->ifd_name) + 24 * db_entries(desc));
}

uint32_t
rts_mac_dbmput(int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const rts_macdb_desc *desc, uint8_t *buf)
{
	rts_plain_writer w(buf);
	return db_build(w, op, seq, kind, d, word, desc);
}

int
rts_mac_dbmput_chain(int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const rts_macdb_desc *desc, uint32_t len, mbuf **reply)
{
	return rts_plain_chain(len, reply, [&](rts_plain_writer &w) {
		return db_build(w, op, seq, kind, d, word, desc);
	});
}

int
rts_mac_dbmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_macdbm rq;
	if (int error = rts_statrq_in(m, &rq, RTS_MACDB_VERSION,
	    rts_op_bits(RTM_GET, RTM_GETNEXT, RTM_CLEAR), [](const rts_macdbm &r) {
		return rts_pad4(r.name_len) + rts_pad4(r.len1) + rts_pad4(r.len2);
	}))
		return error;
	char name[IFNAMSIZ_IFD + 1];
	if (int error = rts_statrq_name(m, rq, name))
		return error;
	const rts_msghdr &h = rq.hdr;
	int op = h.rtm_op;
	int namelen = int(strnlen(name, IFNAMSIZ_IFD));
	rts_statrq_scope scope(cb, RTS_MACDB_TYPE, op, uint16_t(rq.rq_flags), rq.rq_count,
	    RTS_MACDB_TYPE);
	if (op == RTM_CLEAR) {
		const uint32_t words[3] = {rq.clear_words[0], rq.clear_words[1], rq.clear_byte};
		return ifd_clearmacdb(rq.ifd_index, rq.ifl_index, namelen, name, rq.unit, words,
		    rq.devonly);
	}
	auto *desc = static_cast<rts_macdb_desc *>(malloc(sizeof(rts_macdb_desc), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (desc == nullptr)
		return ENOBUFS;
	desc->cont = rq.cont;
	ifd *d = nullptr;
	const net_request *req = rts_request_of(current_rtcb);
	int error = ifd_getmacdb(req, op, rq.ifd_index, namelen, name, rq.kind, desc, rq.rq_flags,
	    rq.ifl_index, &d);
	if (error == 0) {
		uint32_t len = rts_mac_dbmlen(d, desc);
		if (len > RTS_ONE_BUFFER)
			error = rts_mac_dbmput_chain(op, h.rtm_seq, rq.kind, d, 0, desc, len, reply);
		else
			error = rts_plain_reply(len, reply, [&](rts_plain_writer &w) {
				return db_build(w, op, h.rtm_seq, rq.kind, d, 0, desc);
			}, "rts_mac_dbmproc length mismatch");
		if (error == 0)
			error = -1;
	}
	free(desc, M_TEMP);
	return error;
}

uint32_t
rts_mac_statsmlen(const ifd *d)
{
	return sizeof(rts_macstatsm) + 4 * rts_name_words(d->ifd_name);
}

uint32_t
rts_mac_statsmput(int op, uint32_t seq, int kind, const ifd *d, uint16_t word,
    const uint8_t *stats, uint8_t *buf)
{
	rts_macstatsm msg;
	memset(&msg, 0, sizeof(msg));
	rts_plain_hdr(&msg.hdr, RTS_MACSTATS_VERSION, RTS_MACSTATS_TYPE, op, seq,
	    (d->ifd_kflags & IFDKF_PRIVATE) != 0, rts_mac_statsmlen(d), sizeof(msg));
	msg.word = word;
	msg.ifd_index = d->ifd_index;
	msg.kind = uint8_t(kind);
	msg.name_len = rts_name_len(d->ifd_name);
	memcpy(msg.stats, stats, RTS_MACSTATS_LEN);
	if (const rts_pfestat_ctx *ctx = rts_current_pfestat()) {
		msg.rq_count = ctx->count;
		msg.rq_flags = ctx->flags;
	}
	rts_plain_writer w(buf);
	w.put(&msg, sizeof(msg));
	w.name(d->ifd_name);
	return w.written();
}

int
rts_mac_statsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_macstatsm rq;
	if (int error = rts_statrq_in(m, &rq, RTS_MACSTATS_VERSION,
	    rts_op_bits(RTM_GET, RTM_CLEAR), [](const rts_macstatsm &r) {
		return rts_pad4(r.name_len);
	}))
		return error;
	char name[IFNAMSIZ_IFD + 1];
	if (int error = rts_statrq_name(m, rq, name))
		return error;
	const rts_msghdr &h = rq.hdr;
	int op = h.rtm_op;
	rts_statrq_scope scope(cb, RTS_MACSTATS_TYPE, op, rq.rq_flags, rq.rq_count,
	    RTS_MACSTATS_TYPE);
	if (op == RTM_CLEAR)
		return ifd_clearmacstats(rq.ifd_index, rq.ifl_index, int(strnlen(name, IFNAMSIZ_IFD)),
		    name, rq.unit, rq.devonly);
	// The request's first two words go to the module as the descriptor's.
	uint8_t stats[RTS_MACSTATS_LEN];
	memset(stats, 0, sizeof(stats));
	memcpy(stats, rq.stats, 8);
	ifd *d = nullptr;
	const net_request *req = rts_request_of(current_rtcb);
	if (int error = ifd_getmacstats(req, RTM_GET, rq.ifl_index, rq.kind, stats, &d))
		return error;
	return rts_plain_reply(rts_mac_statsmlen(d), reply, [&](rts_plain_writer &w) {
		return rts_mac_statsmput(op, h.rtm_seq, rq.kind, d, 0, stats, w.flat());
	}, "rts_mac_statsmproc length mismatch");
}

} // namespace kernel
