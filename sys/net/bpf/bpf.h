#pragma once
// The BPF filter machine: the classic instruction set that capture filters
// are written in, the interpreter that runs a program over a contiguous
// packet or an mbuf chain, and the validator every program passes before a
// capture device installs it. These records cross the user boundary.

#include "sys/types.h"

namespace kernel {

struct mbuf;

struct bpf_insn {
	uint16_t code;
	uint8_t jt;
	uint8_t jf;
	uint32_t k;
};
static_assert(sizeof(bpf_insn) == 8);
static_assert(offsetof(bpf_insn, jt) == 2);
static_assert(offsetof(bpf_insn, jf) == 3);
static_assert(offsetof(bpf_insn, k) == 4);

// The argument of the filter-setting requests.
struct bpf_program {
	uint32_t bf_len;	// instructions
	bpf_insn *bf_insns;
};
static_assert(sizeof(bpf_program) == 8);

// Instruction classes (bits 0-2).
constexpr uint16_t BPF_LD = 0x00;
constexpr uint16_t BPF_LDX = 0x01;
constexpr uint16_t BPF_ST = 0x02;
constexpr uint16_t BPF_STX = 0x03;
constexpr uint16_t BPF_ALU = 0x04;
constexpr uint16_t BPF_JMP = 0x05;
constexpr uint16_t BPF_RET = 0x06;
constexpr uint16_t BPF_MISC = 0x07;
constexpr uint16_t BPF_CLASS(uint16_t code) { return code & 0x07; }

// Load sizes and modes.
constexpr uint16_t BPF_W = 0x00;
constexpr uint16_t BPF_H = 0x08;
constexpr uint16_t BPF_B = 0x10;
constexpr uint16_t BPF_IMM = 0x00;
constexpr uint16_t BPF_ABS = 0x20;
constexpr uint16_t BPF_IND = 0x40;
constexpr uint16_t BPF_MEM = 0x60;
constexpr uint16_t BPF_LEN = 0x80;
constexpr uint16_t BPF_MSH = 0xa0;

// ALU and jump operations, operand source, return source, register moves.
constexpr uint16_t BPF_ADD = 0x00;
constexpr uint16_t BPF_SUB = 0x10;
constexpr uint16_t BPF_MUL = 0x20;
constexpr uint16_t BPF_DIV = 0x30;
constexpr uint16_t BPF_OR = 0x40;
constexpr uint16_t BPF_AND = 0x50;
constexpr uint16_t BPF_LSH = 0x60;
constexpr uint16_t BPF_RSH = 0x70;
constexpr uint16_t BPF_NEG = 0x80;
constexpr uint16_t BPF_JA = 0x00;
constexpr uint16_t BPF_JEQ = 0x10;
constexpr uint16_t BPF_JGT = 0x20;
constexpr uint16_t BPF_JGE = 0x30;
constexpr uint16_t BPF_JSET = 0x40;
constexpr uint16_t BPF_K = 0x00;
constexpr uint16_t BPF_X = 0x08;
constexpr uint16_t BPF_A = 0x10;
constexpr uint16_t BPF_TAX = 0x00;
constexpr uint16_t BPF_TXA = 0x80;

constexpr int BPF_MEMWORDS = 16;

// Runs the program over the packet; returns the number of bytes to capture
// (0 rejects). buflen 0 means pkt is the first mbuf of a chain. A null
// program accepts everything (0xffffffff).
uint32_t bpf_filter(const bpf_insn *pc, const uint8_t *pkt, uint32_t wirelen,
    uint32_t buflen);

// 1 when the program of len instructions may be installed, else 0.
int bpf_validate(const bpf_insn *f, int len);

// Big-endian word and halfword at a byte offset of a chain; *err = 1 and
// result 0 when the chain is too short.
uint32_t m_xword(const mbuf *m, uint32_t k, int *err);
uint32_t m_xhalf(const mbuf *m, uint32_t k, int *err);

// ----- capture devices: user records and requests

struct bpf_timeval {
	int32_t tv_sec;
	int32_t tv_usec;
};

// One capture record in a buffer; packet bytes start bh_hdrlen bytes from
// the record's start, and the next record at the next multiple of 4.
struct bpf_hdr {
	bpf_timeval bh_tstamp;
	uint32_t bh_caplen;
	uint32_t bh_datalen;
	uint16_t bh_hdrlen;
};
static_assert(offsetof(bpf_hdr, bh_caplen) == 8);
static_assert(offsetof(bpf_hdr, bh_datalen) == 12);
static_assert(offsetof(bpf_hdr, bh_hdrlen) == 16);
constexpr uint32_t BPF_HDR_WRITTEN = 18;	// bytes of bpf_hdr a record carries

constexpr uint32_t BPF_WORDALIGN(uint32_t x) { return (x + 3) & ~3u; }

struct bpf_stat {
	uint32_t bs_recv;
	uint32_t bs_drop;
};
static_assert(sizeof(bpf_stat) == 8);

struct bpf_version {
	uint16_t bv_major;
	uint16_t bv_minor;
};
static_assert(sizeof(bpf_version) == 4);

struct bpf_dltlist {
	uint32_t bfl_len;
	uint32_t *bfl_list;
};
static_assert(sizeof(bpf_dltlist) == 8);

// The interface request of BIOCSETIF, BIOCGETIF and SIOCGIFADDR.
struct bpf_ifreq {
	char ifr_name[60];
	uint8_t ifr_data[16];
};
static_assert(sizeof(bpf_ifreq) == 76);

// One descriptor in net.bpf.stats.
struct xbpf_d {
	uint8_t bd_promisc;
	uint8_t bd_immediate;
	uint8_t bd_pad[2];
	int32_t bd_hdrcmplt;
	int32_t bd_seesent;
	int32_t bd_async;
	uint32_t bd_rcount;
	uint32_t bd_dcount;
	uint32_t bd_fcount;
	int32_t bd_sig;
	int32_t bd_slen;
	int32_t bd_hlen;
	int32_t bd_bufsize;
	int32_t bd_pid;
	char bd_ifname[60];
	char bd_pcomm[20];
	int32_t bd_locked;
};
static_assert(sizeof(xbpf_d) == 132);
static_assert(offsetof(xbpf_d, bd_hdrcmplt) == 4);
static_assert(offsetof(xbpf_d, bd_rcount) == 16);
static_assert(offsetof(xbpf_d, bd_fcount) == 24);
static_assert(offsetof(xbpf_d, bd_slen) == 32);
static_assert(offsetof(xbpf_d, bd_bufsize) == 40);
static_assert(offsetof(xbpf_d, bd_ifname) == 48);
static_assert(offsetof(xbpf_d, bd_pcomm) == 108);
static_assert(offsetof(xbpf_d, bd_locked) == 128);

constexpr u_long BIOCGBLEN = 0x40044266;
constexpr u_long BIOCSBLEN = 0xc0044266;
constexpr u_long BIOCSETF = 0x80084267;
constexpr u_long BIOCFLUSH = 0x20004268;
constexpr u_long BIOCPROMISC = 0x20004269;
constexpr u_long BIOCGDLT = 0x4004426a;
constexpr u_long BIOCGETIF = 0x404c426b;
constexpr u_long BIOCSETIF = 0x804c426c;
constexpr u_long BIOCSRTIMEOUT = 0x8008426d;
constexpr u_long BIOCGRTIMEOUT = 0x4008426e;
constexpr u_long BIOCGSTATS = 0x4008426f;
constexpr u_long BIOCIMMEDIATE = 0x80044270;
constexpr u_long BIOCVERSION = 0x40044271;
constexpr u_long BIOCGRSIG = 0x40044272;
constexpr u_long BIOCSRSIG = 0x80044273;
constexpr u_long BIOCGHDRCMPLT = 0x40044274;
constexpr u_long BIOCSHDRCMPLT = 0x80044275;
constexpr u_long BIOCGSEESENT = 0x40044276;
constexpr u_long BIOCSSEESENT = 0x80044277;
constexpr u_long BIOCSDLT = 0x80044278;
constexpr u_long BIOCGDLTLIST = 0xc0084279;
constexpr u_long BIOCLOCK = 0x2000427a;
constexpr u_long BIOCSETWF = 0x8008427b;
constexpr u_long BPF_SIOCGIFADDR = 0xc04c6921;
constexpr uint16_t BPF_MAJOR_VERSION = 1;
constexpr uint16_t BPF_MINOR_VERSION = 1;

} // namespace kernel
