// Fuzz target of the BPF validator and interpreter, with libpcap's as the
// reference: every program both validators accept must give the same
// capture length from both interpreters on the same packet, and ours must
// give it again over an mbuf chain of the packet's bytes.
//
// Input: byte 0 is the packet length, byte 1 how far the wire length
// reaches past it, byte 2 where the chain is cut (two nibbles: the first
// and second pieces are 3 + nibble bytes, so that no word spans three
// mbufs, which the chain loads refuse); then the packet, then the program
// as 8-byte instructions in host order.
#include <cstdint>
#include <cstring>

#include "sys/types.h"

using namespace kernel;
using kernel::caddr_t;

#include "../host/bpf/bpf_chain.h"
#include "fuzz_once.h"

// libpcap's own interpreter and validator, over the same record layout.
extern "C" {
struct pcap_insn {
	uint16_t code;
	uint8_t jt;
	uint8_t jf;
	uint32_t k;
};
unsigned int bpf_filter(const pcap_insn *pc, const unsigned char *p, unsigned int wirelen,
    unsigned int buflen);
int bpf_validate(const pcap_insn *f, int len);
}

namespace {

// The instruction set this machine defines; libpcap knows more (modulo,
// exclusive or, the extension loads), and a program using them is
// compared only through ours.
bool
in_our_set(uint16_t code)
{
	switch (code) {
	case BPF_RET | BPF_K: case BPF_RET | BPF_A:
	case BPF_LD | BPF_W | BPF_ABS: case BPF_LD | BPF_H | BPF_ABS:
	case BPF_LD | BPF_B | BPF_ABS: case BPF_LD | BPF_W | BPF_IND:
	case BPF_LD | BPF_H | BPF_IND: case BPF_LD | BPF_B | BPF_IND:
	case BPF_LDX | BPF_MSH | BPF_B: case BPF_LD | BPF_W | BPF_LEN:
	case BPF_LDX | BPF_W | BPF_LEN: case BPF_LD | BPF_IMM: case BPF_LDX | BPF_IMM:
	case BPF_LD | BPF_MEM: case BPF_LDX | BPF_MEM: case BPF_ST: case BPF_STX:
	case BPF_JMP | BPF_JA:
	case BPF_JMP | BPF_JEQ | BPF_K: case BPF_JMP | BPF_JGT | BPF_K:
	case BPF_JMP | BPF_JGE | BPF_K: case BPF_JMP | BPF_JSET | BPF_K:
	case BPF_JMP | BPF_JEQ | BPF_X: case BPF_JMP | BPF_JGT | BPF_X:
	case BPF_JMP | BPF_JGE | BPF_X: case BPF_JMP | BPF_JSET | BPF_X:
	case BPF_ALU | BPF_NEG: case BPF_MISC | BPF_TAX: case BPF_MISC | BPF_TXA:
		return true;
	}
	if (BPF_CLASS(code) == BPF_ALU) {
		uint16_t op = code & 0xf0;
		return (code & ~uint16_t(0xf8)) == BPF_ALU && op <= BPF_RSH;
	}
	return false;
}

// True when every scratch word the program loads was stored on every path
// to the load. libpcap's interpreter leaves its scratch memory as the stack
// held it, so only such programs have one defined result there. Jumps go
// forward only: one pass in order sees every path.
bool
stores_before_loads(const bpf_insn *p, size_t n)
{
	static uint16_t stored[512];
	static bool reached[512];
	std::memset(reached, 0, n * sizeof(bool));
	reached[0] = true;
	stored[0] = 0;
	auto flow = [&](size_t to, uint16_t set) {
		if (to >= n)
			return;
		stored[to] = reached[to] ? uint16_t(stored[to] & set) : set;
		reached[to] = true;
	};
	for (size_t i = 0; i < n; i++) {
		if (!reached[i])
			continue;
		uint16_t set = stored[i];
		const uint16_t code = p[i].code;
		const uint16_t bit = p[i].k < BPF_MEMWORDS ? uint16_t(1u << p[i].k) : 0;
		if (code == (BPF_LD | BPF_MEM) || code == (BPF_LDX | BPF_MEM)) {
			if (!(set & bit))
				return false;
		} else if (BPF_CLASS(code) == BPF_ST || BPF_CLASS(code) == BPF_STX) {
			set |= bit;
		}
		if (BPF_CLASS(code) == BPF_RET)
			continue;
		if (code == (BPF_JMP | BPF_JA)) {
			flow(i + 1 + p[i].k, set);
		} else if (BPF_CLASS(code) == BPF_JMP) {
			flow(i + 1 + p[i].jt, set);
			flow(i + 1 + p[i].jf, set);
		} else {
			flow(i + 1, set);
		}
	}
	return true;
}

} // namespace

FUZZ_TARGET(nullptr, 3, SIZE_MAX)
{
	uint32_t len = data[0];
	uint32_t wirelen = len + data[1];
	uint32_t cut1 = 3 + (data[2] & 0xf), cut2 = cut1 + 3 + (data[2] >> 4);
	data += 3;
	size -= 3;
	if (size < len)
		return;
	// Copies, so that a read past either end shows under the sanitizers.
	auto *pkt = new uint8_t[len ? len : 1];
	std::memcpy(pkt, data, len);
	size_t n = (size - len) / sizeof(bpf_insn);
	if (n == 0 || n > 512) {
		delete[] pkt;
		return;
	}
	auto *prog = new bpf_insn[n];
	std::memcpy(prog, data + len, n * sizeof(bpf_insn));
	static_assert(sizeof(pcap_insn) == sizeof(bpf_insn));

	int ours = kernel::bpf_validate(prog, int(n));
	if (ours) {
		// Shift counts are taken modulo 32 here, while libpcap makes a
		// shift by X of 32 or more give 0: programs shifting by X are
		// compared only through ours.
		bool known = true;
		for (size_t i = 0; i < n; i++)
			known = known && in_our_set(prog[i].code) &&
			    prog[i].code != (BPF_ALU | BPF_LSH | BPF_X) &&
			    prog[i].code != (BPF_ALU | BPF_RSH | BPF_X);
		// buflen 0 means a chain to ours: an empty packet is one empty mbuf.
		uint32_t got;
		if (len == 0) {
			test_chain c(pkt, 0, {});
			got = kernel::bpf_filter(prog, c.head(), wirelen, 0);
		} else {
			got = kernel::bpf_filter(prog, pkt, wirelen, len);
		}
		if (known && stores_before_loads(prog, n) &&
		    ::bpf_validate(reinterpret_cast<const pcap_insn *>(prog), int(n))) {
			uint32_t want = ::bpf_filter(reinterpret_cast<const pcap_insn *>(prog), pkt,
			    wirelen, len);
			if (got != want)
				__builtin_trap();
		}
		// The same bytes as a chain of up to three mbufs.
		if (len > cut1) {
			uint32_t chained;
			if (len > cut2) {
				test_chain c(pkt, len, {cut1, cut2});
				chained = kernel::bpf_filter(prog, c.head(), wirelen, 0);
			} else {
				test_chain c(pkt, len, {cut1});
				chained = kernel::bpf_filter(prog, c.head(), wirelen, 0);
			}
			if (chained != got)
				__builtin_trap();
		}
	}
	delete[] prog;
	delete[] pkt;
}
