/*
 * A port with its IPv4 address, as the bench's programs take it from a
 * loader variable or an argument: "em0,0,10.1.0.1/24" (device, unit,
 * address and prefix length; ",T" after it puts the family in route
 * table T). An IPv6 address ("em0,0,2001:db8:1::1/64") makes the IPv6
 * family and address instead, "em0,0,iso:HEX" the ISO family with the NET
 * in hexadecimal, "em0,0,tnp:4" the TNP family with its address (4), and
 * "so-0/0/0,0,ccc" the cross-connect family, which has none.
 * "wan:PT:ENC:LLHEX:UFLAGS:" in front makes a WAN port first: its port
 * type, device encapsulation, the unit's link-level address record in hex
 * ("-" for none) and the unit's flags ("UFLAGS/UENC": and the unit's own
 * encapsulation). Compiled into the C programs that use it.
 */
#pragma once

/* Decimal digits (up to 10) at s into *out: the end, or 0 for none. */
const char *rtsc_number(const char *s, unsigned int *out);
/* Brings the device up and makes the unit, the IPv4 family and the
 * address through routing socket s (requests seq .. seq + 3), printing
 *   WHO: em0.0 10.1.0.1/24 device 0 unit 0 family 0 address 0
 * (each request's error); 1 when all four were taken, else 0. */
int rtsc_port_setup(int s, const char *port, unsigned int seq, const char *who);
/* One more family of a unit that exists, with its address, from the
 * words a port takes ("so-0/0/1,0,iso:HEX", "em0,0,2001:db8::1/64"):
 * the family and the address through routing socket s (requests seq and
 * seq + 1), printing
 *   WHO: so-0/0/1.0 iso/72 family 0 address 0
 * (each request's error); 1 when both were taken, else 0. */
int rtsc_family_setup(int s, const char *word, unsigned int seq, const char *who);
/* The ports the loader variables WHO.0 to WHO.7 name, each set up as
 * rtsc_port_setup does through routing socket s, four requests a variable
 * from *seq on (*seq moves past them): how many were taken. */
int rtsc_kenv_ports_setup(int s, const char *who, unsigned int *seq);
/* Takes down a port rtsc_port_setup set up (the same word): its address,
 * its family and its unit deleted through routing socket s (requests
 * seq .. seq + 2), printing
 *   WHO: em0.0 removed address 0 family 0 unit 0
 * (each request's error); 1 when all three were taken, 0 when one was
 * refused, -1 for a word that names no port (nothing sent). */
int rtsc_port_remove(int s, const char *port, unsigned int seq, const char *who);
/* An ATM port's VPI table option TLV holding the one VPI (1024 VCs) into
 * tlv (RTSC_ATM_VPI_TLV_LEN bytes): its length, 0 when it cannot be built. */
#define RTSC_ATM_VPI_TLV_LEN (4 + 1028)
int rtsc_atm_vpi_tlv(unsigned int vpi, unsigned char *tlv);
/* Opens a routing socket (on failure printing "WHO: no routing socket,
 * error E") and sets up the ports the arguments name (those starting
 * with "-" are options, not ports) or, when they name none, those of the
 * loader variables; requests from *seq on (*seq moves past them). The
 * socket, or -1; *ready counts the ports taken. */
int rtsc_ports_open(int argc, char **argv, const char *who, unsigned int *seq, int *ready);
/* Writes a request of n bytes (n < 0: it could not be built) to routing
 * socket s: 0 when the kernel took it, else its error (-1 for a request
 * not built or written short). */
int rtsc_request(int s, const void *req, int n);
/* The request of n bytes in buf written as rtsc_request does and, when
 * reply is not null, the next message read into buf (size bytes) and
 * decoded into *reply: 0, the write's error, or -1. */
struct rtsc_msg;
int rtsc_exchange(int s, void *buf, int size, int n, struct rtsc_msg *reply);
/* The device as routing socket s answers for it (request seq): its
 * index, state and controller in *out; 0, or the error. */
struct rtsc_iface;
int rtsc_ifd_get(int s, const char *dev, unsigned int seq, struct rtsc_iface *out);
/* The device's unit as routing socket s answers for it (request seq):
 * its index and flags (state) in *out; 0, or the error. */
int rtsc_ifl_get(int s, const char *dev, unsigned int unit, unsigned int seq,
    struct rtsc_iface *out);
/* The index of the device, asked the same way: 0, or the error. */
int rtsc_ifd_index(int s, const char *dev, unsigned int seq, unsigned int *index);
/* The index of the device's logical unit, asked through routing socket
 * s (request seq): 0, or the error. */
int rtsc_ifl_index(int s, const char *dev, unsigned int unit, unsigned int seq,
    unsigned int *index);
/* Sets the device's state word (0 up, 2 down by the administrator)
 * through routing socket s: the request's error. */
int rtsc_port_state(int s, const char *dev, unsigned int word, unsigned int seq);
/* The keepalives of a WAN port's device (the port word as set up): a
 * device change with the port's media record and a keepalive record of
 * type 23 (interval in seconds, up count, down count; 0 for a default)
 * through routing socket s: the request's error, -1 for a port word
 * that names no WAN port. */
int rtsc_port_keepalive(int s, const char *port, int interval, unsigned int up,
    unsigned int down, unsigned int seq);
/* OP (1 add, 3 delete) of the MFR member family (49) of unit 0 of PORT
 * naming the MFR bundle device BUNDLE (at most 15 characters), through
 * routing socket s (request seq): the request's error, -1 for a longer
 * name (nothing sent). */
int rtsc_mfr_member(int s, int op, const char *port, const char *bundle, unsigned int seq);
