/*
 * The capture device as user programs see it: its ioctls and the records
 * they and read(2) pass.
 */
#ifndef UBPF_H
#define UBPF_H

#define BIOCGBLEN 0x40044266
#define BIOCSBLEN 0xc0044266
#define BIOCSETF 0x80084267
#define BIOCFLUSH 0x20004268
#define BIOCGDLT 0x4004426a
#define BIOCGETIF 0x404c426b
#define BIOCSETIF 0x804c426c
#define BIOCSRTIMEOUT 0x8008426d
#define BIOCGRTIMEOUT 0x4008426e
#define BIOCGSTATS 0x4008426f
#define BIOCIMMEDIATE 0x80044270

struct bpf_insn {
	unsigned short code;
	unsigned char jt, jf;
	unsigned int k;
};
struct bpf_program {
	unsigned int len;
	const struct bpf_insn *insns;
};
struct bpf_hdr {
	long sec, usec;
	unsigned int caplen, datalen;
	unsigned short hdrlen;
};
struct bpf_stat {
	unsigned int recv, drop;
};
/* The interface request BIOCSETIF and BIOCGETIF take. */
struct ifreq {
	char name[60];
	unsigned char data[16];
};

/* The engine's captures carry an extension header ("MGC", flags, TLV
 * length, TLVs) before the frame. These seven instructions keep the
 * frames whose Ethernet type behind it is 0x88b5: A = TLV length, X = 6 +
 * it, then the type. A filter that tests more first jumps to the last one
 * to refuse. */
#define UBPF_KEEP_88B5 \
	{0x28, 0, 0, 4},		/* ldh [4] */ \
	{0x04, 0, 0, 6},		/* add #6 */ \
	{0x07, 0, 0, 0},		/* tax */ \
	{0x48, 0, 0, 12},		/* ldh [x + 12] */ \
	{0x15, 0, 1, 0x88b5},		/* jeq #0x88b5 */ \
	{0x06, 0, 0, 0xffffffff},	/* ret #-1 */ \
	{0x06, 0, 0, 0}			/* ret #0 */
static const struct bpf_insn ubpf_keep_88b5[] = {UBPF_KEEP_88B5};

#endif
