#pragma once
// The pseudo devices every router has: the loopback device "lo0", whose
// units carry the router's own addresses, and the discard device "dsc",
// whose routes swallow their packets. Both are made at start-up; each
// unit's families come from the family bindings of the device's link
// type (IFF_LINK_LOOP, IFF_LINK_DISCARD).

#include "sys/module.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct ifdev_msg;

extern ifd *lodev;	// "lo0", null before start-up made it
extern ifd *dscdev;	// "dsc"

// The modules if_loop and if_dsc: load attaches the device (a failure
// stops the system), unload is refused with a line naming the module
// (22), other events 45.
int if_loop_modevent(module_t mod, int event, void *arg);
int if_dsc_modevent(module_t mod, int event, void *arg);
// Attach the device (0 when it is there already) or give the error.
int loop_attach();
int dsc_attach();
// Makes both devices for code that runs without the modules (tests).
void if_pseudo_attach();

// Device change (op 2; others 45): a request with configuration items
// is refused (22); the settable configuration flags (change bit 0x2) and
// a new nonzero SNMP index (0x2000) are taken and reported.
int dsc_ifdconfig(ifd *d, int op, const void *rq);
int loop_ifdconfig(ifd *d, int op, const void *rq);
// Units: 1 add, 2 change (flags, SNMP index), 3 delete (not while the
// unit has families: 56 on dsc, 16 on lo0). dsc takes unit 0 only (22
// for a request naming another) and refuses other ops (45); lo0 gives
// each unit a statistics block and ignores other ops.
int dsc_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
int loop_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// Families: dsc IPv4 only, lo0 IPv4, ISO, IPv6 (each its table's
// loopback family; the table must exist for an add, 2) and family 51 on
// unit 0; others 43.
int dsc_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter);
int loop_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter);
// Whether a device request carries configuration items; set by the
// layer that reads them, none without it.
extern bool (*if_pseudo_msg_has_tlvs)(const ifdev_msg *msg);

} // namespace kernel
