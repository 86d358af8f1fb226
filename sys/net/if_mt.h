#pragma once
// Multicast tunnels: the software device "mtun" and the "mt-" devices of
// tunnel PICs, whose units are GRE tunnels to a multicast group.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct iff;
struct ifl;
struct module;

extern ifd *mt_dev;

// The driver's module event: load makes the "mtun" device; unloading is
// refused (22).
int if_mt_modevent(module *mod, int event, void *arg);
// Unit and family requests: none is taken yet (45).
int mt_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
int mt_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *extra);

} // namespace kernel
