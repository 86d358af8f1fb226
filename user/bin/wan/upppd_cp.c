/*
 * The PPP daemon's control protocols: RFC 1661's option negotiation for
 * LCP and for each network control protocol of a link, apart from the
 * sockets it runs over (upppd_cp.h).
 */
#include "upppd_cp.h"

const struct ncp_kind ncp_kinds[NNCP] = {
	{PPP_IPCP, 2, IPCP_ADDR, "ipcp"},
	{PPP_OSINLCP, 7, 0, "osinlcp"},
	{PPP_MPLSCP, 37, 0, "mplscp"},
};

const struct upppd_cp_ops *upppd_cp_ops;

static unsigned int
be16(const unsigned char *p)
{
	return (unsigned int)(p[0] << 8 | p[1]);
}

static unsigned int
be32(const unsigned char *p)
{
	return (unsigned int)p[0] << 24 | (unsigned int)p[1] << 16 | (unsigned int)p[2] << 8 | p[3];
}

static void
put32(unsigned char *p, unsigned int v)
{
	p[0] = (unsigned char)(v >> 24);
	p[1] = (unsigned char)(v >> 16);
	p[2] = (unsigned char)(v >> 8);
	p[3] = (unsigned char)v;
}

/* The next magic number of the link. */
static unsigned int
next_magic(unsigned int m)
{
	return m * 1103515245u + 12345u;
}

static void
send_conf_req(struct link *k, struct cp *c, long now)
{
	unsigned char o[8];
	int n = 0;
	if (c->kind == 0 && !c->no_opts) {
		o[0] = LCP_MAGIC;
		o[1] = 6;
		put32(o + 2, k->magic);
		n = 6;
	} else if (c->kind != 0 && c->kind->option == IPCP_ADDR && !c->no_opts) {
		o[0] = IPCP_ADDR;
		o[1] = 6;
		__builtin_memcpy(o + 2, &k->addr, 4);
		n = 6;
	}
	c->id++;
	c->started = 1;
	c->tries++;
	c->next_ms = now + RESTART_MS;
	upppd_cp_ops->send(k, c->proto, CONF_REQ, c->id, o, n);
}

static void
cp_reset(struct cp *c)
{
	struct cp keep = *c;
	__builtin_memset(c, 0, sizeof *c);
	c->proto = keep.proto;
	c->kind = keep.kind;
	c->used = keep.used;
	c->id = keep.id;
}

/* Every network control protocol of the link down (reported closed where
 * it was open) and back to its start. */
static void
ncps_down(struct link *k)
{
	for (int i = 0; i < NNCP; i++) {
		if (k->ncp[i].open)
			(void)upppd_cp_ops->report_ncp(k, &k->ncp[i], ST_INITIAL);
		cp_reset(&k->ncp[i]);
	}
}

static void
maybe_open(struct link *k, struct cp *c, long now)
{
	if (c->open || !c->ack_rcvd || !c->ack_sent)
		return;
	c->open = 1;
	if (c->kind == 0) {
		upppd_cp_ops->opened(k, c, upppd_cp_ops->report_lcp(k, ST_OPEN));
		for (int i = 0; i < NNCP; i++)
			if (k->ncp[i].used && !k->ncp[i].started)
				send_conf_req(k, &k->ncp[i], now);
		return;
	}
	upppd_cp_ops->opened(k, c, upppd_cp_ops->report_ncp(k, c, ST_OPEN));
}

/* Whether an option of the peer's Configure-Request (type t, l bytes at
 * o) is one we take. */
static int
option_ok(const struct cp *c, int t, int l, const unsigned char *o)
{
	if (c->kind == 0)
		return (t == LCP_MRU && l == 4) || (t == LCP_MAGIC && l == 6);
	if (c->kind->option == IPCP_ADDR)
		return t == IPCP_ADDR && l == 6 && (o[2] | o[3] | o[4] | o[5]);
	/* OSINLCP's Align-NPDU asks for padding we do not send; MPLSCP has
	 * no options. */
	return 0;
}

/* An open layer that renegotiates goes down first (RFC 1661 4.2): LCP
 * takes every network control protocol with it. */
static void
cp_down(struct link *k, struct cp *c)
{
	if (!c->open)
		return;
	cp_reset(c);
	if (c->kind == 0) {
		(void)upppd_cp_ops->report_lcp(k, ST_INITIAL);
		ncps_down(k);
	} else {
		(void)upppd_cp_ops->report_ncp(k, c, ST_INITIAL);
	}
}

/* The peer's Configure-Request (its options, n bytes): acknowledged, the
 * options we do not take rejected, or, when its magic number is ours, a
 * Nak with another (RFC 1661 6.4: the link may be looped back; we take a
 * new magic number of our own too, and after LOOP_ROUNDS such requests in
 * a row the loop is reported). Only an acknowledgement of the latest
 * request counts: a rejected one takes back what an earlier Ack gave, so
 * that our side cannot open on an Ack of its own alone. */
static void
peer_conf_req(struct link *k, struct cp *c, int id, const unsigned char *o, int n, long now)
{
	unsigned char rej[200], nak[6];
	int nrej = 0, nnak = 0;
	unsigned int mru = 1500, peer = 0;
	for (int at = 0; at < n;) {
		int t = o[at], l = at + 1 < n ? o[at + 1] : 0;
		if (l < 2 || at + l > n)
			return;		/* malformed: silently discarded */
		int ok = option_ok(c, t, l, o + at);
		if (!ok && nrej + l <= (int)sizeof rej) {
			__builtin_memcpy(rej + nrej, o + at, (unsigned long)l);
			nrej += l;
		} else if (ok && c->kind == 0 && t == LCP_MRU) {
			mru = be16(o + at + 2);
		} else if (ok && c->kind == 0 && t == LCP_MAGIC && k->magic != 0 &&
		    be32(o + at + 2) == k->magic) {
			nnak = 6;
		} else if (ok && c->kind != 0) {
			__builtin_memcpy(&peer, o + at + 2, 4);
		}
		at += l;
	}
	cp_down(k, c);
	if (c->kind == 0)
		k->loop_rounds = nnak && !nrej ? k->loop_rounds + 1 : 0;
	if (nrej) {
		c->ack_sent = 0;
		upppd_cp_ops->send(k, c->proto, CONF_REJ, id, rej, nrej);
		return;
	}
	if (nnak) {
		c->ack_sent = 0;
		k->magic = next_magic(k->magic);
		nak[0] = LCP_MAGIC;
		nak[1] = 6;
		put32(nak + 2, next_magic(k->magic));
		upppd_cp_ops->send(k, c->proto, CONF_NAK, id, nak, nnak);
		if (k->loop_rounds == LOOP_ROUNDS && upppd_cp_ops->looped != 0)
			upppd_cp_ops->looped(k, k->loop_rounds);
		return;
	}
	if (c->kind == 0)
		k->mru = mru;
	else if (c->kind->option == IPCP_ADDR)
		k->peer = peer;
	upppd_cp_ops->send(k, c->proto, CONF_ACK, id, o, n);
	c->ack_sent = 1;
	if (!c->started)
		send_conf_req(k, c, now);
	maybe_open(k, c, now);
}

/* The link's control protocol of a PPP protocol number, or null. */
static struct cp *
cp_of(struct link *k, unsigned int proto)
{
	if (proto == PPP_LCP)
		return &k->lcp;
	for (int i = 0; i < NNCP; i++)
		if (k->ncp[i].proto == proto)
			return k->ncp[i].used ? &k->ncp[i] : 0;
	return 0;
}

void
upppd_cp_input(struct link *k, const unsigned char *p, int n, long now)
{
	if (n < 6)
		return;
	unsigned int proto = be16(p);
	int code = p[2], id = p[3], len = (int)be16(p + 4);
	if (len < 4 || len > n - 2)
		return;
	const unsigned char *data = p + 6;
	int dlen = len - 4;
	struct cp *c = cp_of(k, proto);
	if (c == 0 || (c != &k->lcp && !k->lcp.open))
		return;
	switch (code) {
	case CONF_REQ:
		peer_conf_req(k, c, id, data, dlen, now);
		break;
	case CONF_ACK:
		if (id == c->id && c->started && !c->open) {
			c->ack_rcvd = 1;
			maybe_open(k, c, now);
		}
		break;
	case CONF_NAK:
	case CONF_REJ:
		if (id != c->id || !c->started)
			break;
		/* Open, the layer goes down and negotiates again. */
		if (c->open) {
			cp_down(k, c);
			c->started = 1;
		}
		c->ack_rcvd = 0;
		if (code == CONF_REJ)
			c->no_opts = 1;
		else if (proto == PPP_LCP)
			k->magic = next_magic(k->magic);
		send_conf_req(k, c, now);
		break;
	case ECHO_REQ:
		/* Once the kernel knows LCP is open it answers echoes itself;
		 * one that came before it knew, queued behind the Ack that
		 * opened us, is ours (RFC 1661 5.8: only while Opened). */
		if (c == &k->lcp && k->lcp.open && dlen >= 4 && be32(data) != k->magic) {
			unsigned char r[64];
			int rn = dlen < (int)sizeof r ? dlen : (int)sizeof r;
			__builtin_memcpy(r, data, (unsigned long)rn);
			put32(r, k->magic);
			upppd_cp_ops->send(k, proto, ECHO_REPLY, id, r, rn);
		}
		break;
	case TERM_REQ:
		upppd_cp_ops->send(k, proto, TERM_ACK, id, 0, 0);
		if (c == &k->lcp && k->lcp.open) {
			int e = upppd_cp_ops->report_lcp(k, ST_INITIAL);
			ncps_down(k);
			upppd_cp_ops->terminated(k, c, e);
		} else if (c == &k->lcp) {
			ncps_down(k);
		} else if (c->open) {
			/* The family goes down with its control protocol. */
			upppd_cp_ops->terminated(k, c, upppd_cp_ops->report_ncp(k, c, ST_INITIAL));
		}
		cp_reset(c);
		break;
	default:
		break;	/* acks of terminates, rejects and discards change nothing */
	}
}

void
upppd_cp_timers(struct link *k, long now)
{
	for (int j = -1; j < NNCP; j++) {
		struct cp *c = j < 0 ? &k->lcp : &k->ncp[j];
		if (c->started && !c->ack_rcvd && now >= c->next_ms && c->tries < MAX_TRIES)
			send_conf_req(k, c, now);
	}
}
