/*
 * IPv4 echo requests through a raw ICMP socket, shared by the bench's
 * programs that ping: "uping: 64 bytes from A: icmp_seq=S ttl=T time=M
 * ms" a reply, then "uping: N transmitted, M received".
 */
#pragma once

/* The packet buffer of the helpers (65600 bytes). */
extern unsigned char uping_pkt[65536 + 64];
/* "a.b.c.d" in network order; 0 for a malformed address. */
int uping_parse_addr(const char *s, unsigned int *out);
/* The address in dotted form, in one of four rotating buffers. */
const char *uping_addr_text(unsigned int a);
long uping_now_ms(void);
/* Whether fd becomes readable within ms milliseconds. */
int uping_readable(int fd, long ms);
unsigned short uping_cksum(const unsigned char *p, int n);
/* An echo request of SIZE payload bytes ('a' to 'z' over and over) with
 * the identifier and sequence number, written at icmp: its length. */
int uping_echo_request(unsigned char *icmp, unsigned short ident, unsigned int seq,
    unsigned int size);
/* COUNT echo requests of SIZE payload bytes to dst (network order), each
 * waiting at most 5 seconds for its reply. */
void uping_ping(unsigned int dst, unsigned int count, unsigned int size);
/* The words "ADDR COUNT SIZE" of a ping command: 0 when pinged, -1 (and
 * "uping: refused \"ping\"") for malformed words. */
int uping_ping_command(char *rest);
/* The loader variables PREFIX.cmd.0 ... PREFIX.cmd.99, in order, each
 * with its commas made spaces (the boot line's words have none), to run. */
enum { UPING_BOOT_COMMANDS = 100 };
void uping_boot_commands(const char *prefix, void (*run)(char *line));
