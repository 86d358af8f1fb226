/*
 * ISO routes and CLNP echo from a test program, shared by the bench's
 * programs that run the ISO family (uifaddr on Ethernet ports, upppd on
 * PPP units).
 */
#pragma once

/* Bytes in hexadecimal, sep between them (0: none): their count, or -1. */
int uclnp_parse_hex(const char *s, unsigned char *out, int max, char sep);
/* A route of family 7 to prefix hex through the neighbour mac on dev's
 * unit 0, or with mac "-" through the family next hop of dev ("name" or
 * "name.unit": a point-to-point or tunnel unit), through routing socket
 * rts (requests from *seq on): the request's error, -2 for words that are
 * not one. */
int uclnp_route(int rts, unsigned int *seq, const char *hex, const char *mac, char *dev);
/* One echo request to the NSAP hex on a raw CLNP socket, sent with a
 * route-table control message (table 0); with want_er the socket asks
 * for error reports too. Prints "WHO: clnp sent error E", then the first
 * PDU the socket receives within 10 s, "WHO: clnp got type T from HEX
 * unit U bytes N" (U from the receiving-interface control message), or
 * "WHO: clnp timeout". */
void uclnp_echo(const char *who, const char *hex, int want_er);
