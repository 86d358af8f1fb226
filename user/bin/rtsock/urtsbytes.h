/*
 * The byte helpers of the routing-socket test programs: host-order
 * fields at an offset, and message items appended padded to 4 bytes.
 */
#pragma once

static inline void
put16(unsigned char *p, int off, unsigned int v)
{
	unsigned short h = (unsigned short)v;
	memcpy(p + off, &h, 2);
}

static inline void
put32(unsigned char *p, int off, unsigned int v)
{
	memcpy(p + off, &v, 4);
}

/* Appends len bytes to m at *at, padded to 4. */
static inline void
item(unsigned char *m, int *at, const void *src, int len)
{
	memcpy(m + *at, src, len);
	*at += len;
	while (*at % 4)
		m[(*at)++] = 0;
}
