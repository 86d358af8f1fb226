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

static void
send_conf_req(struct link *k, struct cp *c, long now)
{
	unsigned char o[8];
	int n = 0;
	if (c->kind == 0 && !c->no_opts) {
		o[0] = LCP_MAGIC;
		o[1] = 6;
		o[2] = (unsigned char)(k->magic >> 24);
		o[3] = (unsigned char)(k->magic >> 16);
		o[4] = (unsigned char)(k->magic >> 8);
		o[5] = (unsigned char)k->magic;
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

/* The peer's Configure-Request (its options, n bytes): acknowledged, or
 * the options we do not take rejected. Only an acknowledgement of the
 * latest request counts: a rejected one takes back what an earlier Ack
 * gave, so that our side cannot open on an Ack of its own alone. */
static void
peer_conf_req(struct link *k, struct cp *c, int id, const unsigned char *o, int n, long now)
{
	unsigned char rej[200];
	int nrej = 0;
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
		} else if (ok && c->kind != 0) {
			__builtin_memcpy(&peer, o + at + 2, 4);
		}
		at += l;
	}
	cp_down(k, c);
	if (nrej) {
		c->ack_sent = 0;
		upppd_cp_ops->send(k, c->proto, CONF_REJ, id, rej, nrej);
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
			k->magic = k->magic * 1103515245u + 12345u;
		send_conf_req(k, c, now);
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
