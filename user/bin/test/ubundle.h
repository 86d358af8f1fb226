/*
 * Bundle units and their member links through the routing socket, shared
 * by the programs that build multilink bundles: link-services devices and
 * SONET ports, their units, the member family (43) naming a bundle, and
 * the object entries of a unit's information.
 */
#pragma once

/* The socket, the next sequence number and the request buffer. */
struct ubundle {
	int s;
	unsigned int seq;
	unsigned char *buf;
	unsigned int buf_len;
};

#define UBUNDLE_LS_PORTTYPE 51
#define UBUNDLE_LSQ_PORTTYPE 64
#define UBUNDLE_POS_PORTTYPE 1
#define UBUNDLE_RLSQ_PORTTYPE 79
#define UBUNDLE_SERIAL_PORTTYPE 13
#define UBUNDLE_FR_ENCAPS 5
#define UBUNDLE_MFR_ENCAPS 39
/* Object entries of a unit's information (kind 4). */
#define UBUNDLE_OBJ_BUNDLE_ID 9
#define UBUNDLE_OBJ_LINK_INDEX 19

/* OP of device NAME: a link-services device (port type 51, or 64 for an
 * lsq device, 79 for a redundant lsq device; its PIC identifier 566) or
 * another port, with its
 * encapsulation. */
int ubundle_device(struct ubundle *b, int op, const char *name, unsigned short porttype,
    unsigned char encaps);
/* OP of unit NR of device NAME. */
int ubundle_unit(struct ubundle *b, int op, const char *name, unsigned int nr);
/* OP of the member family of unit 0 of port NAME naming bundle BUNDLE. */
int ubundle_member(struct ubundle *b, int op, const char *name, const char *bundle);
/* The same of the multilink frame-relay member family (44). */
int ubundle_mlfr_member(struct ubundle *b, int op, const char *name, const char *bundle);
/* A frame-relay member port NAME: a serial port (type 13) of frame relay
 * (5) with its keepalives off, so that no LMI holds it down once its
 * media is up, and its point-to-point unit 0 on DLCI. 0, or the first
 * request's error. */
int ubundle_fr_port(struct ubundle *b, const char *name, unsigned int dlci);
/* The bundle options of bundle unit NR of NAME changed to the defaults
 * with MIN_LINKS the minimum of links up (links16: a device of 16 links a
 * bundle, lsq), its flags kept: the change's error, -1 when the unit
 * does not answer. */
int ubundle_min_links(struct ubundle *b, const char *name, unsigned int nr,
    unsigned char min_links, int links16);
/* The PPP daemon's word on unit 0 of port NAME: its links open (up) or
 * hard down. */
int ubundle_ppp_state(struct ubundle *b, const char *name, int up);
/* The value of object ENTRY (kind 4) in the information of unit 0 of
 * NAME: -1 when it reports none, -2 when the answer does not come. */
int ubundle_unit_object(struct ubundle *b, const char *name, unsigned int entry);
/* The same of object {KIND, ENTRY} of unit NR of NAME. */
int ubundle_unit_kind_object(struct ubundle *b, const char *name, unsigned int nr,
    unsigned int kind, unsigned int entry);
