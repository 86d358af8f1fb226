// The data layer's messages in both byte orders, its counters, and the
// held-record buffer of a primary.

#include "netkvr/kvr_sdrl.h"

#include "netkvr/kvr_log.h"
#include "netkvr/kvr_stats.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/sockbuf.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"

namespace kernel {

// Encodes and decodes the data layer's messages and queues the records a primary holds back. A
// held record is one mbuf chain of header, control and data; kvr_sdrl_appendrecord links it at the
// tail and kvr_sdrl_getrecord takes it from the head, so records leave in the order they came. The
// split on the way out relies on the replication message at the start of the header mbuf. Taking a
// record lowers the send-space reserve but appending does not raise it, so the caller adds those
// bytes with kvr_sdrl_reserve_add.
const char *const kvr_sdrl_subtype_str[KVR_SDRL_N_SUBTYPES] = {"SDRL NULL MSG",
    "SDRL RECORD REPLICATE", "SDRL RCV DATA REPLICATE", "SDRL SND DATA REPLICATE", "SDRL ACK",
    "SDRL HANDSHAKE PARAMS", "SDRL PRI THROTTLE REMOVE"};

int kvr_sdrl_dump_data;

void
kvr_sdrl_repl_put(kvr_sdrl_repl_wire *w, uint8_t subtype, const kvr_sdrl_repl &r)
{
	// The header's length covers the whole record, not just the fixed part: 16 address bytes, no
	// control and 100 data bytes give 40 + 16 + 0 + 100 = 156.
	kkcm_hdr_set(&w->hdr, KVR_IPC_SDRL, subtype, KVR_SDRL_VERSION,
	    KVR_SDRL_REPL_LEN + r.alen + r.clen + r.dlen);
	be64_put(w->handle, r.handle);
	be32_put(w->seq, r.seq);
	be16_put(w->prflags, r.prflags);
	be16_put(w->sdflags, r.sdflags);
	be32_put(w->alen, r.alen);
	be32_put(w->clen, r.clen);
	be32_put(w->dlen, r.dlen);
}

// The subtype is not returned; a caller that needs it reads it from the header.
void
kvr_sdrl_repl_get(const kvr_sdrl_repl_wire *w, kvr_sdrl_repl *r)
{
	r->handle = be64_get(w->handle);
	r->seq = be32_get(w->seq);
	r->prflags = be16_get(w->prflags);
	r->sdflags = be16_get(w->sdflags);
	r->alen = be32_get(w->alen);
	r->clen = be32_get(w->clen);
	r->dlen = be32_get(w->dlen);
}

void
kvr_sdrl_ack_put(kvr_sdrl_ack_wire *w, const kvr_sdrl_ack &a)
{
	*w = {};
	kkcm_hdr_set(&w->hdr, KVR_IPC_SDRL, KVR_SDRL_ACK, KVR_SDRL_VERSION, KVR_SDRL_ACK_LEN);
	be64_put(w->handle, a.handle);
	w->acktype = a.acktype;
	w->rej = a.rej;
	be32_put(w->seq, a.seq);
	be32_put(w->dlen, a.dlen);
	be32_put(w->flowseq, a.flowseq);
	be32_put(w->rcvspace, uint32_t(a.rcvspace));
}

void
kvr_sdrl_ack_get(const kvr_sdrl_ack_wire *w, kvr_sdrl_ack *a)
{
	a->handle = be64_get(w->handle);
	a->acktype = w->acktype;
	a->rej = w->rej;
	a->seq = be32_get(w->seq);
	a->dlen = be32_get(w->dlen);
	a->flowseq = be32_get(w->flowseq);
	// Restores the sign: 0xffffffff on the wire is a space of -1.
	a->rcvspace = int32_t(be32_get(w->rcvspace));
}

void
kvr_sdrl_params_put(kvr_sdrl_params_wire *w, const kvr_sdrl_params &p)
{
	*w = {};
	kkcm_hdr_set(&w->hdr, KVR_IPC_SDRL, KVR_SDRL_HANDSHAKE_PARAMS, KVR_SDRL_VERSION,
	    KVR_SDRL_PARAMS_LEN);
	be64_put(w->handle, p.handle);
	be16_put(w->options, p.options);
	be16_put(w->linger, p.linger);
	be32_put(w->snd_mbmax, p.snd_mbmax);
	be32_put(w->rcv_mbmax, p.rcv_mbmax);
	be32_put(w->snd_lowat, p.snd_lowat);
	be32_put(w->rcv_lowat, p.rcv_lowat);
	be16_put(w->snd_timeo, p.snd_timeo);
	be16_put(w->rcv_timeo, p.rcv_timeo);
	be32_put(w->oqueue, p.oqueue);
	be16_put(w->lrid, p.lrid);
}

void
kvr_sdrl_params_get(const kvr_sdrl_params_wire *w, kvr_sdrl_params *p)
{
	p->handle = be64_get(w->handle);
	p->options = be16_get(w->options);
	p->linger = be16_get(w->linger);
	p->snd_mbmax = be32_get(w->snd_mbmax);
	p->rcv_mbmax = be32_get(w->rcv_mbmax);
	p->snd_lowat = be32_get(w->snd_lowat);
	p->rcv_lowat = be32_get(w->rcv_lowat);
	p->snd_timeo = be16_get(w->snd_timeo);
	p->rcv_timeo = be16_get(w->rcv_timeo);
	p->oqueue = be32_get(w->oqueue);
	p->lrid = be16_get(w->lrid);
}

uint64_t
kvr_sdrl_stat_get(kvr_sdrl_stat s)
{
	// KVR_SDRL_STAT_MSGS_SENT, number 5, is in words 36 (low half) and 37 (high half).
	int w = KVRSTAT_SDRL_FIRST + 2 * int(s);
	return uint64_t(kvr_stats.w[w]) | uint64_t(kvr_stats.w[w + 1]) << 32;
}

namespace {

// Returns the chain's data bytes and adds its storage to *storage, so one total can run over
// several chains. An empty chain leaves *last untouched, which is why callers preset it to null.
u_int
chain_bytes(mbuf *m, u_int *storage, mbuf **last)
{
	u_int n = 0;
	for (; m != nullptr; m = m->next) {
		n += u_int(m->len);
		*storage += sb_storage_of(m);
		*last = m;
	}
	return n;
}

} // namespace

// Frees the held records without passing them to the protocol.
void
kvr_sdrl_held_flush(kvsock *k)
{
	sockbuf *sb = &k->kvs_held;
	mtx_guard g(&sb->sb_mtx);
	mbuf *next;
	for (mbuf *r = sb->sb_mb; r != nullptr; r = next) {
		// Read before the free, since the link to the next record lives in the mbuf being freed.
		next = r->nextpkt;
		r->nextpkt = nullptr;
		m_freem(r);
	}
	sb->sb_mb = sb->sb_mbtail = sb->sb_lastrecord = nullptr;
	sb->sb_cc = sb->sb_mbcnt = sb->sb_ctl = 0;
	// With no record held, no bytes are kept back from the send space any more.
	k->kvs_sv.kvr_reserve[0] = 0;
}

void
kvr_sdrl_reserve_add(kvsock *k, int32_t bytes)
{
	int32_t v = k->kvs_sv.kvr_reserve[0] + bytes;
	// Stops at zero: releasing 150 bytes from a reserve of 100 leaves 0, not -50.
	k->kvs_sv.kvr_reserve[0] = v < 0 ? 0 : v;
}

// hdr must not be null, as the rest of the record hangs from it; control and data may be. On
// ENOSPC nothing has been linked or counted, so the chains are still the caller's.
int
kvr_sdrl_appendrecord(sockbuf *sb, mbuf *hdr, mbuf *control, mbuf *data)
{
	mtx_guard g(&sb->sb_mtx);
	u_int storage = 0;
	mbuf *hlast = nullptr, *clast = nullptr, *dlast = nullptr;
	u_int bytes = chain_bytes(hdr, &storage, &hlast);
	bytes += chain_bytes(control, &storage, &clast);
	bytes += chain_bytes(data, &storage, &dlast);
	// The header counts too, against both the byte limit and the storage limit. With 900 of 1000
	// bytes used, a record of 100 in all fits the byte limit and one of 101 does not.
	if (sb->sb_cc + bytes > sb->sb_hiwat || sb->sb_mbcnt + storage > sb->sb_mbmax)
		return ENOSPC;
	// Linked by hand: the socket buffer's own append would merge mbufs
	// and lose where the control ends and the data begins.
	mbuf *tail = hlast;
	if (control != nullptr) {
		tail->next = control;
		tail = clast;
	}
	if (data != nullptr) {
		tail->next = data;
		tail = dlast;
	}
	// Runs once the three parts are joined, so a single walk charges them all; kvr_sdrl_getrecord
	// undoes it mbuf by mbuf.
	for (mbuf *m = hdr; m != nullptr; m = m->next)
		sballoc(sb, m);
	if (sb->sb_lastrecord != nullptr)
		sb->sb_lastrecord->nextpkt = hdr;
	else
		sb->sb_mb = hdr;
	sb->sb_lastrecord = hdr;
	sb->sb_mbtail = tail;
	return 0;
}

int
kvr_sdrl_getrecord(kvsock *k, mbuf **hdr, mbuf **control, mbuf **data)
{
	const char *fn = "kvr_sdrl_getrecord";
	sockbuf *sb = &k->kvs_held;
	mtx_guard g(&sb->sb_mtx);
	*hdr = *control = *data = nullptr;
	mbuf *r = sb->sb_mb;
	if (r == nullptr)
		return ENOENT;
	sb->sb_mb = r->nextpkt;
	r->nextpkt = nullptr;
	// The tail pointers must not outlive the last record, or the next append would link behind an
	// mbuf already handed out.
	if (sb->sb_mb == nullptr)
		sb->sb_lastrecord = sb->sb_mbtail = nullptr;
	// Must come before the chain is cut below, while every mbuf of the record can still be reached
	// from r.
	for (mbuf *m = r; m != nullptr; m = m->next)
		sbfree(sb, m);
	kvr_sdrl_repl rec;
	kvr_sdrl_repl_get(mtod<const kvr_sdrl_repl_wire *>(r), &rec);
	// Address bytes are not part of the reserve: a clen of 20 and a dlen of 100 lower it by 120,
	// whatever alen is.
	kvr_sdrl_reserve_add(k, -int32_t(rec.clen + rec.dlen));
	mbuf *rest = r->next;
	r->next = nullptr;
	*hdr = r;
	// The control mbufs come first, up to the record's control length.
	int ncontrol = 0;
	if (rec.clen != 0 && rest != nullptr) {
		*control = rest;
		// The cut falls between mbufs, never inside one: with a clen of 24 in mbufs of 16 and 8
		// bytes, the walk ends after the second and the data starts at the third.
		u_int got = 0;
		mbuf *last = rest;
		for (mbuf *m = rest; m != nullptr && got < rec.clen; m = m->next) {
			got += u_int(m->len);
			last = m;
			ncontrol++;
		}
		rest = last->next;
		last->next = nullptr;
	}
	kvr_log(LOG_DEBUG, "%s: %d control mbufs picked up\n", fn, ncontrol);
	if (rest != nullptr)
		kvr_log(LOG_DEBUG, "%s: data hdr mbuf type %d, flags 0x%x pkt len %d\n", fn,
		    rest->type, unsigned(rest->flags),
		    (rest->flags & M_PKTHDR) ? m_pkthdr(rest).len : rest->len);
	*data = rest;
	return 0;
}

// The error is stored before either wakeup, so a woken thread finds it. Each wakeup call also
// releases the buffer lock taken just before it, so there is no unlock here.
void
kvr_sdrl_socket_err_notify(socket *so, int error)
{
	SOCKBUF_LOCK(&so->so_rcv);
	so->so_error = u_short(error);
	sorwakeup_locked(so);
	SOCKBUF_LOCK(&so->so_snd);
	sowwakeup_locked(so);
}

} // namespace kernel
