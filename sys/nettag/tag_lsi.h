#pragma once
// Label-switched interfaces: the one "lsi" device, whose units stand for
// the labels the routing daemon allocates for a VPN table or a VPLS
// instance (one unit per label and logical router). A labelled packet
// whose top label is such a label continues as if it had arrived on the
// label's unit.

#include "net/if_stats.h"
#include "net/if_var.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct module;

// An lsi unit: the unit, its counters, and its node in the label tree
// keyed by {logical router, label in host order}.
struct lsi_ifl {
	ifl base;
	if_traffic stats;
	uint8_t lrid;
	uint32_t label;
	uint32_t ierrors;	// label packets its families did not take
	patnode node;
	uint8_t key[5];
};
static_assert(offsetof(lsi_ifl, base) == 0);
static_assert(offsetof(lsi_ifl, key) == offsetof(lsi_ifl, node) + sizeof(patnode),
    "the label tree's key follows its node");

// The unit request carries the label in its link-level record, which is
// length-prefixed as every such record is: {6, 4, label in network order}.
constexpr uint32_t LSI_LABEL_REC_LEN = 6, LSI_LABEL_LEN = 4;
constexpr uint32_t LSI_MTU = 1496;
constexpr uint8_t LSI_ENCAPS = 30;
constexpr uint16_t LSI_IFD_ENCAPS = 20, LSI_IFD_TYPE = 37;

extern ifd lsi_device;
ifd *get_lsi_ifd();
// Sets the device up and attaches it (0 or the attach's error).
int lsi_attach(ifd *d);
void lsi_initialize(void *);
// The module: load sets the device up, unloading is refused (22), other
// events 45.
int if_lsi(module *mod, int event, void *arg);

// A labelled packet whose top label (still on it) is an lsi label;
// consumes it.
void lsi_input(mbuf *m);
// The unit of {logical router, label}, or null.
lsi_ifl *lsi_find(uint8_t lrid, uint32_t label);

int lsi_ifdconfig(ifd *d, int op, const void *rq);
int lsi_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
int lsi_iffinfo(int op, iff *f, void *buf, int len);
// A VPLS family's information items (its mode and values, then its
// TLVs), set by the VPLS layer; null until then.
extern int (*lsi_vpls_iffinfo)(int op, iff *f, uint8_t *buf);
// Removes the unit's node from the SNMP index tree (logged when missing).
void snmp_ifl_delete(ifl *l);
int lsi_iflinput(ifd *d, mbuf *m);
// The device's input counters (every packet taken off a label, every
// drop).
struct lsi_stats {
	uint64_t ibytes, ipackets;
	uint32_t ierrors;
};
extern lsi_stats lsi_counters;
// Frames handed to the device's input (none is taken).
extern uint32_t lsi_drops;

} // namespace kernel
