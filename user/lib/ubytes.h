/*
 * Host-order fields of the messages user programs build and read: the
 * fields need not be aligned, so every load and store goes through memcpy.
 */
#pragma once

#include "ulib.h"

static inline unsigned int
get16(const unsigned char *p)
{
	unsigned short v;
	memcpy(&v, p, 2);
	return v;
}

static inline unsigned int
get32(const unsigned char *p)
{
	unsigned int v;
	memcpy(&v, p, 4);
	return v;
}

static inline unsigned long long
get64(const unsigned char *p)
{
	unsigned long long v;
	memcpy(&v, p, 8);
	return v;
}

static inline void
set16(unsigned char *p, unsigned int v)
{
	unsigned short h = (unsigned short)v;
	memcpy(p, &h, 2);
}

static inline void
set32(unsigned char *p, unsigned int v)
{
	memcpy(p, &v, 4);
}
