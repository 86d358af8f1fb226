/*
 * The PPP daemon's control protocols (RFC 1661 option negotiation): LCP
 * and the network control protocols of each link, driven by the packets
 * of the peer and the restart timer. What goes out and what the kernel is
 * told go through the daemon's operations, so that the automaton runs
 * alone too.
 */
#pragma once

#define RESTART_MS 3000
#define MAX_TRIES 10
/* Configure-Requests in a row that carry our own magic number before the
 * link is reported looped back (RFC 1661 6.4). */
#define LOOP_ROUNDS 3

/* PPP protocols and packet codes. */
#define PPP_LCP 0xc021
#define PPP_IPCP 0x8021
#define PPP_OSINLCP 0x8023
#define PPP_MPLSCP 0x8281
#define CONF_REQ 1
#define CONF_ACK 2
#define CONF_NAK 3
#define CONF_REJ 4
#define TERM_REQ 5
#define TERM_ACK 6
#define ECHO_REQ 9
#define ECHO_REPLY 10
#define LCP_MRU 1
#define LCP_MAGIC 5
#define IPCP_ADDR 3

/* The states the kernel is told. */
#define ST_INITIAL 1
#define ST_OPEN 5

#ifdef __cplusplus
extern "C" {
#endif

/* The network control protocols, one entry each: the family whose
 * state it reports, and the one option of our Configure-Request (0: it
 * sends none). */
struct ncp_kind {
	unsigned short proto;
	unsigned char af;
	unsigned char option;
	const char *name;
};
#define NNCP 3
extern const struct ncp_kind ncp_kinds[NNCP];

/* One control protocol's side of the negotiation. */
struct cp {
	unsigned short proto;
	const struct ncp_kind *kind;	/* null for LCP */
	int used;			/* LCP, or the unit has the family */
	unsigned char id;		/* of our last Configure-Request */
	int started;
	int ack_rcvd, ack_sent, open;
	int tries;
	long next_ms;
	int no_opts;			/* the peer rejected our option */
};

struct link {
	char dev[60];
	unsigned int unit;
	unsigned int addr;		/* ours, network order */
	unsigned int ifl;		/* 0 until the peer spoke */
	unsigned int magic;
	unsigned int loop_rounds;	/* requests in a row with our magic */
	unsigned int mru;
	unsigned int peer;
	struct cp lcp;
	struct cp ncp[NNCP];		/* by ncp_kinds */
};

/* What the automaton does outside itself. */
struct upppd_cp_ops {
	/* A control packet (data, len bytes) out of the link's unit. */
	void (*send)(const struct link *k, unsigned int proto, int code, int id,
	    const unsigned char *data, int len);
	/* The state of LCP (on the unit) or of a network control protocol
	 * (on its family) told to the kernel: the request's error. */
	int (*report_lcp)(const struct link *k, int state);
	int (*report_ncp)(const struct link *k, const struct cp *c, int state);
	/* A protocol opened, or was terminated by the peer, and the error of
	 * its report. */
	void (*opened)(const struct link *k, const struct cp *c, int error);
	void (*terminated)(const struct link *k, const struct cp *c, int error);
	/* The peer's requests carried our own magic number rounds times in a
	 * row: the link is looped back. Null: not told. */
	void (*looped)(const struct link *k, unsigned int rounds);
};
extern const struct upppd_cp_ops *upppd_cp_ops;

/* A control packet of the link (protocol, code, identifier, length, data;
 * n bytes) at time now (milliseconds). */
void upppd_cp_input(struct link *k, const unsigned char *p, int n, long now);
/* Our Configure-Requests that wait for an answer, sent again when their
 * restart time has come. */
void upppd_cp_timers(struct link *k, long now);

#ifdef __cplusplus
}
#endif
