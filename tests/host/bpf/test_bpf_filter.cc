// The filter machine's own cases: bounds of packet loads on buffers and
// chains, the arithmetic corners and what the validator refuses.

#include <gtest/gtest.h>

#include "bpf_chain.h"

using namespace kernel;

namespace {

// Byte i holds i + 1, so a loaded value tells which offsets it came from: the word at 56 reads
// 0x393a3b3c. In the 60-byte packet no byte is 0, which keeps a successful load apart from a
// rejected one.
std::vector<uint8_t>
counting(uint32_t n)
{
	std::vector<uint8_t> v(n);
	for (uint32_t i = 0; i < n; i++)
		v[i] = uint8_t(i + 1);
	return v;
}

TEST(BpfFilter, NullProgramPassesEverything)
{
	uint8_t b[4] = {};
	EXPECT_EQ(bpf_filter(nullptr, b, 4, 4), 0xffffffffu);
}

// One packet load, run as a small program that returns what was loaded. For BPF_IND codes the
// offset is k + x; for the others x has no effect on the result.
struct load_case {
	const char *what;
	uint16_t code;
	uint32_t k;
	uint32_t x;		// loaded into X first
	std::vector<uint32_t> cuts;	// empty: contiguous
	uint32_t want;		// A returned, 0 when rejected
};

TEST(BpfFilter, PacketLoads)
{
	const auto pkt = counting(60);
	// The last valid start in 60 bytes is 56 for a word, 58 for a half and 59 for a byte. Offset
	// 0xfffffffe plus 4 wraps to 2, and k = 2 with X = 0xffffffff wraps to 1, so a check on the
	// wrapped sum would let both through. Cuts {30, 31} spread the word at 29 over three mbufs,
	// which is rejected although its bytes exist. The header length is four times the low nibble:
	// offset 33 holds 0x22, giving 8.
	const load_case cases[] = {
		{"word at buflen-4", BPF_LD | BPF_W | BPF_ABS, 56, 0, {}, 0x393a3b3c},
		{"word at buflen-3", BPF_LD | BPF_W | BPF_ABS, 57, 0, {}, 0},
		{"word far beyond", BPF_LD | BPF_W | BPF_ABS, 0xfffffffe, 0, {}, 0},
		{"half at buflen-2", BPF_LD | BPF_H | BPF_ABS, 58, 0, {}, 0x3b3c},
		{"half at buflen-1", BPF_LD | BPF_H | BPF_ABS, 59, 0, {}, 0},
		{"byte at buflen", BPF_LD | BPF_B | BPF_ABS, 60, 0, {}, 0},
		{"chain: half at 59 of 60", BPF_LD | BPF_H | BPF_ABS, 59, 0, {30}, 0},
		{"chain: half spanning", BPF_LD | BPF_H | BPF_ABS, 29, 0, {30}, 0x1e1f},
		{"chain: word spanning 1+3", BPF_LD | BPF_W | BPF_ABS, 29, 0, {30}, 0x1e1f2021},
		{"chain: word spanning 3+1", BPF_LD | BPF_W | BPF_ABS, 27, 0, {30, 31}, 0x1c1d1e1f},
		{"chain: word over three mbufs", BPF_LD | BPF_W | BPF_ABS, 29, 0, {30, 31}, 0},
		{"chain: word at end", BPF_LD | BPF_W | BPF_ABS, 56, 0, {10, 20}, 0x393a3b3c},
		{"chain: word past end", BPF_LD | BPF_W | BPF_ABS, 57, 0, {10, 20}, 0},
		{"chain: byte in third", BPF_LD | BPF_B | BPF_ABS, 25, 0, {10, 20}, 26},
		{"chain: byte past end", BPF_LD | BPF_B | BPF_ABS, 60, 0, {10, 20}, 0},
		{"indexed word", BPF_LD | BPF_W | BPF_IND, 50, 6, {}, 0x393a3b3c},
		{"indexed word past end", BPF_LD | BPF_W | BPF_IND, 50, 7, {}, 0},
		{"indexed X alone too big", BPF_LD | BPF_B | BPF_IND, 1, 0xffffffff, {}, 0},
		{"indexed k+X wraps", BPF_LD | BPF_B | BPF_IND, 2, 0xffffffff, {30}, 0},
		{"indexed half chain", BPF_LD | BPF_H | BPF_IND, 20, 9, {30}, 0x1e1f},
		{"indexed byte chain", BPF_LD | BPF_B | BPF_IND, 40, 19, {30}, 60},
		{"ip header length", BPF_LDX | BPF_MSH | BPF_B, 4, 0, {}, 4 * 5},
		{"ip header length chain", BPF_LDX | BPF_MSH | BPF_B, 33, 0, {30}, 4 * 2},
		{"ip header length past end", BPF_LDX | BPF_MSH | BPF_B, 60, 0, {}, 0},
	};
	for (const auto &c : cases) {
		// The header-length load is the one code here that fills X, while BPF_RET | BPF_A returns
		// A. Adding 0 in the other cases keeps every program at four instructions, the count
		// passed to bpf_validate.
		bool to_x = c.code == (BPF_LDX | BPF_MSH | BPF_B);
		const bpf_insn prog[] = {
			I(BPF_LDX | BPF_IMM, c.x),
			I(c.code, c.k),
			// A rejected load returns 0 before this; a load into X
			// moves to A (no case loads a value of 0).
			to_x ? I(BPF_MISC | BPF_TXA, 0) : I(BPF_ALU | BPF_ADD | BPF_K, 0),
			I(BPF_RET | BPF_A, 0),
		};
		ASSERT_EQ(bpf_validate(prog, 4), 1) << c.what;
		uint32_t got;
		if (c.cuts.empty()) {
			got = bpf_filter(prog, pkt.data(), 60, 60);
		} else {
			ASSERT_LE(c.cuts.size(), 2u);
			// A second cut lies above the first and so cannot be 0, which leaves 0 free to mean
			// that there is none and to select the two-piece chain.
			const uint32_t c0 = c.cuts[0], c1 = c.cuts.size() > 1 ? c.cuts[1] : 0;
			test_chain one(pkt.data(), 60, {c0}), two(pkt.data(), 60, {c0, c1});
			// The last argument is 0 for a chain, where the pointer is the first mbuf and not
			// packet bytes; the contiguous call passes 60 there.
			got = bpf_filter(prog, (c1 ? two : one).head(), 60, 0);
		}
		EXPECT_EQ(got, c.want) << c.what;
	}
}

struct alu_case {
	const char *what;
	std::vector<bpf_insn> prog;
	uint32_t want;
};

TEST(BpfFilter, ArithmeticAndJumps)
{
	uint8_t pkt[8] = {};
	// X is 0 until loaded, so the first program divides by 0 and never reaches its return of 99.
	// Shift counts are taken modulo 32: 33 acts as 1 (5 becomes 10) and 36 as 4 (0x100 becomes
	// 0x10). A signed divide of 0xfffffff0 by 16 would give 0xffffffff instead of 0x0fffffff. 9 &
	// 6 is 0, so the bit test takes its false branch over one instruction and returns 2.
	const alu_case cases[] = {
		{"divide by X = 0 stops with 0",
		    {I(BPF_LD | BPF_IMM, 7), I(BPF_ALU | BPF_DIV | BPF_X, 0),
		        I(BPF_RET | BPF_K, 99)}, 0},
		{"unsigned divide",
		    {I(BPF_LD | BPF_IMM, 0xfffffff0), I(BPF_ALU | BPF_DIV | BPF_K, 16),
		        I(BPF_RET | BPF_A, 0)}, 0x0fffffff},
		{"left shift by 33 shifts by 1",
		    {I(BPF_LD | BPF_IMM, 5), I(BPF_ALU | BPF_LSH | BPF_K, 33),
		        I(BPF_RET | BPF_A, 0)}, 10},
		{"right shift by X = 36 shifts by 4",
		    {I(BPF_LDX | BPF_IMM, 36), I(BPF_LD | BPF_IMM, 0x100),
		        I(BPF_ALU | BPF_RSH | BPF_X, 0), I(BPF_RET | BPF_A, 0)}, 0x10},
		{"negate", {I(BPF_LD | BPF_IMM, 1), I(BPF_ALU | BPF_NEG, 0),
		        I(BPF_RET | BPF_A, 0)}, 0xffffffff},
		{"scratch round trip",
		    {I(BPF_LD | BPF_IMM, 42), I(BPF_ST, 15), I(BPF_LD | BPF_IMM, 0),
		        I(BPF_LDX | BPF_MEM, 15), I(BPF_MISC | BPF_TXA, 0),
		        I(BPF_RET | BPF_A, 0)}, 42},
		{"greater is unsigned",
		    {I(BPF_LD | BPF_IMM, 0x80000000), I(BPF_JMP | BPF_JGT | BPF_K, 1, 0, 1),
		        I(BPF_RET | BPF_K, 1), I(BPF_RET | BPF_K, 2)}, 1},
		{"bit test against X",
		    {I(BPF_LDX | BPF_IMM, 6), I(BPF_LD | BPF_IMM, 9),
		        I(BPF_JMP | BPF_JSET | BPF_X, 0, 0, 1), I(BPF_RET | BPF_K, 1),
		        I(BPF_RET | BPF_K, 2)}, 2},
		{"always jump skips k",
		    {I(BPF_JMP | BPF_JA, 1), I(BPF_RET | BPF_K, 1), I(BPF_RET | BPF_K, 2)}, 2},
		{"length loads wirelen",
		    {I(BPF_LDX | BPF_W | BPF_LEN, 0), I(BPF_MISC | BPF_TXA, 0),
		        I(BPF_RET | BPF_A, 0)}, 1500},
		{"an unknown code stops with 0",
		    {I(BPF_LD | BPF_H | BPF_IMM, 5), I(BPF_RET | BPF_K, 9)}, 0},
	};
	for (const auto &c : cases) {
		// The programs that stop with 0 must validate as well, so that their result comes from the
		// run and not from a refusal.
		ASSERT_EQ(bpf_validate(c.prog.data(), int(c.prog.size())), 1) << c.what;
		// The wire length 1500 differs from the 8 bytes present, so the length case shows which of
		// the two is loaded.
		EXPECT_EQ(bpf_filter(c.prog.data(), pkt, 1500, 8), c.want) << c.what;
	}
}

// A program may load a scratch word it never stored: it reads 0, never
// what an earlier run (or anything else on the stack) left there, which
// would otherwise reach user space as the capture length.
TEST(BpfFilter, ScratchMemoryStartsAtZeroInEveryRun)
{
	uint8_t pkt[8] = {};
	// Stores a nonzero pattern in every scratch word, then returns it from A, so the caller can
	// see that the run got through all the stores.
	std::vector<bpf_insn> fill;
	fill.push_back(I(BPF_LD | BPF_IMM, 0xdeadbeef));
	for (uint32_t k = 0; k < BPF_MEMWORDS; k++)
		fill.push_back(I(BPF_ST, k));
	fill.push_back(I(BPF_RET | BPF_A, 0));
	ASSERT_EQ(bpf_validate(fill.data(), int(fill.size())), 1);
	for (uint32_t k = 0; k < BPF_MEMWORDS; k++) {
		// Scratch words can be read into A or into X by separate instructions, so each word is
		// checked through both.
		for (bool index : {false, true}) {
			SCOPED_TRACE(std::string(index ? "LDX" : "LD") + " M[" + std::to_string(k) + "]");
			std::vector<bpf_insn> peek = index ?
			    std::vector<bpf_insn>{I(BPF_LDX | BPF_MEM, k), I(BPF_MISC | BPF_TXA, 0),
			        I(BPF_RET | BPF_A, 0)} :
			    std::vector<bpf_insn>{I(BPF_LD | BPF_MEM, k), I(BPF_RET | BPF_A, 0)};
			ASSERT_EQ(bpf_validate(peek.data(), int(peek.size())), 1)
			    << "the validator takes it";
			// Has to run directly before each peek: it leaves the pattern behind for a machine
			// that does not clear its scratch words.
			ASSERT_EQ(bpf_filter(fill.data(), pkt, 8, 8), 0xdeadbeefu);
			EXPECT_EQ(bpf_filter(peek.data(), pkt, 8, 8), 0u);
		}
	}
}

TEST(BpfValidate, RefusesAndAccepts)
{
	// Jumps count from the following instruction. At index 0, k = 0 reaches index 1 and k = 1
	// reaches index 2, past a two-instruction program; k = 0xffffffff wraps to index 0 and must
	// still be refused. Scratch indexes run from 0 to 15. A constant divisor of 0 is refused up
	// front, while a divisor in X is known only at run time and is left to bpf_filter.
	const struct {
		const char *what;
		std::vector<bpf_insn> prog;
		int want;
	} cases[] = {
		{"empty program", {}, 0},
		{"single return", {I(BPF_RET | BPF_K, 1)}, 1},
		{"last not a return", {I(BPF_LD | BPF_IMM, 1)}, 0},
		{"always jump past the end", {I(BPF_JMP | BPF_JA, 1), I(BPF_RET | BPF_K, 1)}, 0},
		{"always jump to the last", {I(BPF_JMP | BPF_JA, 0), I(BPF_RET | BPF_K, 1)}, 1},
		{"huge always jump", {I(BPF_JMP | BPF_JA, 0xffffffff), I(BPF_RET | BPF_K, 1)}, 0},
		{"true branch past the end",
		    {I(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0), I(BPF_RET | BPF_K, 1)}, 0},
		{"false branch past the end",
		    {I(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1), I(BPF_RET | BPF_K, 1)}, 0},
		{"jump as last instruction", {I(BPF_JMP | BPF_JA, 0)}, 0},
		{"store to M[16]", {I(BPF_ST, 16), I(BPF_RET | BPF_K, 1)}, 0},
		{"store index to M[16]", {I(BPF_STX, 16), I(BPF_RET | BPF_K, 1)}, 0},
		{"load from M[16]", {I(BPF_LD | BPF_MEM, 16), I(BPF_RET | BPF_K, 1)}, 0},
		{"load index from M[16]", {I(BPF_LDX | BPF_MEM, 16), I(BPF_RET | BPF_K, 1)}, 0},
		{"M[15] is fine", {I(BPF_ST, 15), I(BPF_LDX | BPF_MEM, 15), I(BPF_RET | BPF_K, 1)}, 1},
		{"divide by constant 0", {I(BPF_ALU | BPF_DIV | BPF_K, 0), I(BPF_RET | BPF_K, 1)}, 0},
		{"divide by X is fine", {I(BPF_ALU | BPF_DIV | BPF_X, 0), I(BPF_RET | BPF_K, 1)}, 1},
	};
	// For the empty program data() may be null, so the refusal has to come from the count alone.
	for (const auto &c : cases)
		EXPECT_EQ(bpf_validate(c.prog.data(), int(c.prog.size())), c.want) << c.what;
}

} // namespace
