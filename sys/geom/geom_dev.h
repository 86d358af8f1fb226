#pragma once
// Device nodes of providers: the disk ioctls they answer and the lookups
// file systems and the root-device prompt use.

#include "sys/types.h"

namespace kernel {

struct cdev;
struct g_class;
struct g_provider;

extern g_class g_dev_class;

enum : u_long {
	DIOCGSECTORSIZE = 0x40046480,	// u_int
	DIOCGMEDIASIZE = 0x40086481,	// off_t
	DIOCGFWSECTORS = 0x40046482,	// u_int
	DIOCGFWHEADS = 0x40046483,	// u_int
	DIOCSKERNELDUMP = 0x80046485,	// u_int: 0 clears
	DIOCGFRONTSTUFF = 0x40086486,	// off_t
};

// The provider behind a node of this class; null for anything else.
g_provider *g_dev_getprovider(cdev *dev);
// The names of all device-node geoms on one line.
void g_dev_print();

} // namespace kernel
