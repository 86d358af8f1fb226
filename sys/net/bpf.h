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

} // namespace kernel
