/*
 * Circuit cross-connects as the routing daemon builds them through the
 * routing socket: a cross-connect unit's own next hop (add-and-get) and
 * the circuit route of a unit in the MPLS table (key: the unit's index x
 * 4, 16 bits, prefix length 16) leading to another unit's next hop.
 * Compiled into the C programs that use it.
 */
#pragma once

/* The cross-connect next hop of unit IFL through routing socket s
 * (request seq, buf of size bytes for the exchange): 0 or the error
 * (-1 for an answer that is not the next hop's), its index in *index. */
int rtsc_ccc_nh(int s, void *buf, int size, unsigned int ifl, unsigned int seq,
    unsigned int *index);
/* The circuit route of unit FROM leading to next hop NH: the request's
 * error. */
int rtsc_ccc_circuit(int s, void *buf, int size, unsigned int from, unsigned int nh,
    unsigned int seq);
