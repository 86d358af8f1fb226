/*
 * The replication requests of the routing socket (type 80) as ukvr and
 * ukvrd write them.
 */
#pragma once

#include "ulib.h"

/* Builds one type-80 request into m: operation op, code, two arguments,
 * the sequence number and the primary's and secondary's handles (all
 * ones: none), the handles big-endian. */
static inline void
ukvr_msg(unsigned char m[80], int op, unsigned int code, int a1, int a2, unsigned int seq,
    unsigned long long pri, unsigned long long sec)
{
	memset(m, 0, 80);
	unsigned int w = 1;
	memcpy(m, &w, 4);
	m[4] = 88;
	m[5] = 80;
	m[6] = (unsigned char)op;
	w = 80;
	memcpy(m + 8, &w, 4);
	memcpy(m + 12, &seq, 4);
	m[20] = 80;
	memcpy(m + 24, &code, 4);
	memcpy(m + 36, &a1, 4);
	memcpy(m + 40, &a2, 4);
	for (int i = 0; i < 8; i++) {
		m[52 + i] = (unsigned char)(pri >> (56 - 8 * i));
		m[60 + i] = (unsigned char)(sec >> (56 - 8 * i));
	}
}
