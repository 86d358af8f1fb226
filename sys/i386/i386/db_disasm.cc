// The debugger's disassembler: one instruction at a time, AT&T syntax.
// The one-byte map, the 0x0f escape and the ModRM groups follow the
// 80386/80486 opcode maps; floating-point escapes decode by ModRM.

#include "ddb/ddb.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Operand codes.
enum : uint8_t {
	// Zero ends an operand list: the loop in db_disasm stops at the first NONE, so a record with
	// fewer than three operands pads with it.
	NONE = 0,
	E,	// ModRM memory or register, instruction size
	Eb,	// ... forced byte
	Ew,	// ... forced word
	El,	// ... forced long
	Eind,	// indirect branch target: "*" then E
	R,	// register from the reg field
	Rw,	// ... 16-bit
	Ri,	// register from the low three opcode bits
	S,	// segment register from the reg field
	Si,	// segment register from opcode bits 3-5
	A,	// accumulator
	BX,	// (%bx)/(%ebx) with segment override (xlat)
	SI,	// (%si)/(%esi) with segment override
	DI,	// %es:(%di)/(%edi)
	CL,
	DX,
	CR,	// %cr from the reg field
	DR,
	TR,
	I,	// immediate of the operand size
	Ib,
	Iw,
	Ibs,	// sign-extended byte
	Is,	// signed immediate of the operand size
	o1,	// $1
	o3,	// $3
	OS,	// far pointer $seg,$off
	O,	// direct memory offset
	Db,	// relative branch, byte displacement
	Dl,	// relative branch, operand-size displacement
	Iba,	// byte immediate omitted when it is 10 (aam, aad)
	STI,	// %st(i) from r/m
	ST,	// %st
};

// SZ_B prints the suffix b and fixes byte registers. SZ_L means "operand size": it prints l, or w
// after a 0x66 prefix. SZ_SDEP swaps the whole mnemonic instead of adding a suffix.
enum : char { SZ_NONE = 0, SZ_B = 'b', SZ_W = 'w', SZ_L = 'l', SZ_Q = 'q',
	SZ_SNGL = 's', SZ_DBLR = 'd', SZ_EXTR = 'x', SZ_SDEP = 'D' };

// One opcode's record. i_mode holds the operands in print order, source first as AT&T syntax
// wants, and immediates are fetched in that same order. i_has_modrm makes db_disasm consume the
// ModRM byte, with any SIB byte and displacement, before it prints an operand.
struct inst {
	const char *i_name;
	bool i_has_modrm;
	char i_size;
	uint8_t i_mode[3];
	const void *i_extra;	// group table, or the long name of a pair
};

// These expand to braced initialisers, so one spelling serves both the table entries and the
// assignments in db_inst_0f. G leaves the name empty because the reg field of the ModRM byte
// supplies it later; BAD's empty name is what db_disasm reports as a bad instruction.
#define X(n, m, s, a, b, c) {n, m, s, {a, b, c}, nullptr}
#define G(t, s, a, b) {"", true, s, {a, b, NONE}, t}
#define P(n, l) {n, false, SZ_SDEP, {NONE, NONE, NONE}, l}
#define BAD {"", false, SZ_NONE, {NONE, NONE, NONE}, nullptr}

// Groups 1, 2 and 8 need just a name per reg value: their operands and size come from the opcode's
// own record. Reg 5 of db_Grp1, for instance, is sub.
const char *const db_Grp1[] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
const char *const db_Grp2[] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "shl", "sar"};

// Operands differ within this group, since test has an immediate and the others do not, so it
// needs full records. The size stays SZ_NONE here because 0xf6 and 0xf7 share the table; db_disasm
// fills it in from the opcode.
const inst db_Grp3[] = {
	X("test", true, SZ_NONE, I, E, NONE), X("test", true, SZ_NONE, I, E, NONE),
	X("not", true, SZ_NONE, E, NONE, NONE), X("neg", true, SZ_NONE, E, NONE, NONE),
	X("mul", true, SZ_NONE, E, NONE, NONE), X("imul", true, SZ_NONE, E, NONE, NONE),
	X("div", true, SZ_NONE, E, NONE, NONE), X("idiv", true, SZ_NONE, E, NONE, NONE),
};
const inst db_Grp4[] = {
	X("inc", true, SZ_B, E, NONE, NONE), X("dec", true, SZ_B, E, NONE, NONE),
	BAD, BAD, BAD, BAD, BAD, BAD,
};
// Unlike group 3, these records bring their own size, which replaces the SZ_NONE of the 0xff
// entry. The indirect calls and jumps carry no suffix and print their target after a star.
const inst db_Grp5[] = {
	X("inc", true, SZ_L, E, NONE, NONE), X("dec", true, SZ_L, E, NONE, NONE),
	X("call", true, SZ_NONE, Eind, NONE, NONE), X("lcall", true, SZ_NONE, Eind, NONE, NONE),
	X("jmp", true, SZ_NONE, Eind, NONE, NONE), X("ljmp", true, SZ_NONE, Eind, NONE, NONE),
	X("push", true, SZ_L, E, NONE, NONE), BAD,
};
// Selector operands are 16 bits wide, so Ew forces word register names even when the operand size
// is long.
const inst db_Grp6[] = {
	X("sldt", true, SZ_NONE, Ew, NONE, NONE), X("str", true, SZ_NONE, Ew, NONE, NONE),
	X("lldt", true, SZ_NONE, Ew, NONE, NONE), X("ltr", true, SZ_NONE, Ew, NONE, NONE),
	X("verr", true, SZ_NONE, Ew, NONE, NONE), X("verw", true, SZ_NONE, Ew, NONE, NONE),
	BAD, BAD,
};
const inst db_Grp7[] = {
	X("sgdt", true, SZ_NONE, E, NONE, NONE), X("sidt", true, SZ_NONE, E, NONE, NONE),
	X("lgdt", true, SZ_NONE, E, NONE, NONE), X("lidt", true, SZ_NONE, E, NONE, NONE),
	X("smsw", true, SZ_NONE, Ew, NONE, NONE), BAD,
	X("lmsw", true, SZ_NONE, Ew, NONE, NONE), X("invlpg", true, SZ_NONE, E, NONE, NONE),
};
// Reg values 0 to 3 are empty and so end up as bad instructions.
const char *const db_Grp8[] = {"", "", "", "", "bt", "bts", "btr", "btc"};

// Group markers: the extra pointer of these records.
enum grp_kind { GRP1, GRP2, GRP3, GRP4, GRP5, GRP6, GRP7, GRP8 };
// i_extra is a pointer, so a group number needs an object whose address can be stored. db_disasm
// reads the kind back through that pointer.
const grp_kind g1 = GRP1, g2 = GRP2, g3 = GRP3, g4 = GRP4, g5 = GRP5, g6 = GRP6,
    g7 = GRP7, g8 = GRP8;

// Fills six consecutive slots: byte and long forms of register to r/m, r/m to register, and
// immediate to accumulator. ALU("sub") starts at 0x28, so 0x2b is the long r/m to register form,
// and the bytes 2b c3 print as subl %ebx,%eax.
#define ALU(n)                                                                \
	X(n, true, SZ_B, R, E, NONE), X(n, true, SZ_L, R, E, NONE),           \
	X(n, true, SZ_B, E, R, NONE), X(n, true, SZ_L, E, R, NONE),           \
	X(n, false, SZ_B, I, A, NONE), X(n, false, SZ_L, I, A, NONE)

// Indexed directly by the opcode byte, so position is meaning: adding or dropping one entry shifts
// every later opcode. The slots for prefixes, for 0x0f and for 0xd8 to 0xdf are BAD because
// db_disasm handles those bytes before it looks here.
const inst db_inst_table[256] = {
	/*00*/ ALU("add"), X("push", false, SZ_L, Si, NONE, NONE), X("pop", false, SZ_L, Si, NONE, NONE),
	/*08*/ ALU("or"), X("push", false, SZ_L, Si, NONE, NONE), BAD,
	/*10*/ ALU("adc"), X("push", false, SZ_L, Si, NONE, NONE), X("pop", false, SZ_L, Si, NONE, NONE),
	/*18*/ ALU("sbb"), X("push", false, SZ_L, Si, NONE, NONE), X("pop", false, SZ_L, Si, NONE, NONE),
	/*20*/ ALU("and"), BAD, X("daa", false, SZ_NONE, NONE, NONE, NONE),
	/*28*/ ALU("sub"), BAD, X("das", false, SZ_NONE, NONE, NONE, NONE),
	/*30*/ ALU("xor"), BAD, X("aaa", false, SZ_NONE, NONE, NONE, NONE),
	/*38*/ ALU("cmp"), BAD, X("aas", false, SZ_NONE, NONE, NONE, NONE),
	/*40*/ X("inc", false, SZ_L, Ri, NONE, NONE), X("inc", false, SZ_L, Ri, NONE, NONE),
	X("inc", false, SZ_L, Ri, NONE, NONE), X("inc", false, SZ_L, Ri, NONE, NONE),
	X("inc", false, SZ_L, Ri, NONE, NONE), X("inc", false, SZ_L, Ri, NONE, NONE),
	X("inc", false, SZ_L, Ri, NONE, NONE), X("inc", false, SZ_L, Ri, NONE, NONE),
	/*48*/ X("dec", false, SZ_L, Ri, NONE, NONE), X("dec", false, SZ_L, Ri, NONE, NONE),
	X("dec", false, SZ_L, Ri, NONE, NONE), X("dec", false, SZ_L, Ri, NONE, NONE),
	X("dec", false, SZ_L, Ri, NONE, NONE), X("dec", false, SZ_L, Ri, NONE, NONE),
	X("dec", false, SZ_L, Ri, NONE, NONE), X("dec", false, SZ_L, Ri, NONE, NONE),
	/*50*/ X("push", false, SZ_L, Ri, NONE, NONE), X("push", false, SZ_L, Ri, NONE, NONE),
	X("push", false, SZ_L, Ri, NONE, NONE), X("push", false, SZ_L, Ri, NONE, NONE),
	X("push", false, SZ_L, Ri, NONE, NONE), X("push", false, SZ_L, Ri, NONE, NONE),
	X("push", false, SZ_L, Ri, NONE, NONE), X("push", false, SZ_L, Ri, NONE, NONE),
	/*58*/ X("pop", false, SZ_L, Ri, NONE, NONE), X("pop", false, SZ_L, Ri, NONE, NONE),
	X("pop", false, SZ_L, Ri, NONE, NONE), X("pop", false, SZ_L, Ri, NONE, NONE),
	X("pop", false, SZ_L, Ri, NONE, NONE), X("pop", false, SZ_L, Ri, NONE, NONE),
	X("pop", false, SZ_L, Ri, NONE, NONE), X("pop", false, SZ_L, Ri, NONE, NONE),
	/*60*/ X("pusha", false, SZ_L, NONE, NONE, NONE), X("popa", false, SZ_L, NONE, NONE, NONE),
	X("bound", true, SZ_L, E, R, NONE), X("arpl", true, SZ_NONE, Rw, Ew, NONE),
	BAD, BAD, BAD, BAD,
	/*68*/ X("push", false, SZ_L, I, NONE, NONE), X("imul", true, SZ_L, I, E, R),
	X("push", false, SZ_L, Ibs, NONE, NONE), X("imul", true, SZ_L, Ibs, E, R),
	X("ins", false, SZ_B, DX, DI, NONE), X("ins", false, SZ_L, DX, DI, NONE),
	X("outs", false, SZ_B, SI, DX, NONE), X("outs", false, SZ_L, SI, DX, NONE),
	/*70*/ X("jo", false, SZ_NONE, Db, NONE, NONE), X("jno", false, SZ_NONE, Db, NONE, NONE),
	X("jb", false, SZ_NONE, Db, NONE, NONE), X("jnb", false, SZ_NONE, Db, NONE, NONE),
	X("jz", false, SZ_NONE, Db, NONE, NONE), X("jnz", false, SZ_NONE, Db, NONE, NONE),
	X("jbe", false, SZ_NONE, Db, NONE, NONE), X("jnbe", false, SZ_NONE, Db, NONE, NONE),
	/*78*/ X("js", false, SZ_NONE, Db, NONE, NONE), X("jns", false, SZ_NONE, Db, NONE, NONE),
	X("jp", false, SZ_NONE, Db, NONE, NONE), X("jnp", false, SZ_NONE, Db, NONE, NONE),
	X("jl", false, SZ_NONE, Db, NONE, NONE), X("jnl", false, SZ_NONE, Db, NONE, NONE),
	X("jle", false, SZ_NONE, Db, NONE, NONE), X("jnle", false, SZ_NONE, Db, NONE, NONE),
	/*80*/ G(&g1, SZ_B, I, E), G(&g1, SZ_L, I, E), G(&g1, SZ_B, I, E), G(&g1, SZ_L, Ibs, E),
	X("test", true, SZ_B, R, E, NONE), X("test", true, SZ_L, R, E, NONE),
	X("xchg", true, SZ_B, R, E, NONE), X("xchg", true, SZ_L, R, E, NONE),
	/*88*/ X("mov", true, SZ_B, R, E, NONE), X("mov", true, SZ_L, R, E, NONE),
	X("mov", true, SZ_B, E, R, NONE), X("mov", true, SZ_L, E, R, NONE),
	X("mov", true, SZ_NONE, S, Ew, NONE), X("lea", true, SZ_L, E, R, NONE),
	X("mov", true, SZ_NONE, Ew, S, NONE), X("pop", true, SZ_L, E, NONE, NONE),
	/*90*/ X("nop", false, SZ_NONE, NONE, NONE, NONE), X("xchg", false, SZ_L, A, Ri, NONE),
	X("xchg", false, SZ_L, A, Ri, NONE), X("xchg", false, SZ_L, A, Ri, NONE),
	X("xchg", false, SZ_L, A, Ri, NONE), X("xchg", false, SZ_L, A, Ri, NONE),
	X("xchg", false, SZ_L, A, Ri, NONE), X("xchg", false, SZ_L, A, Ri, NONE),
	/*98*/ P("cbtw", "cwtl"), P("cwtd", "cltd"),
	X("lcall", false, SZ_NONE, OS, NONE, NONE), X("wait", false, SZ_NONE, NONE, NONE, NONE),
	X("pushf", false, SZ_L, NONE, NONE, NONE), X("popf", false, SZ_L, NONE, NONE, NONE),
	X("sahf", false, SZ_NONE, NONE, NONE, NONE), X("lahf", false, SZ_NONE, NONE, NONE, NONE),
	/*a0*/ X("mov", false, SZ_B, O, A, NONE), X("mov", false, SZ_L, O, A, NONE),
	X("mov", false, SZ_B, A, O, NONE), X("mov", false, SZ_L, A, O, NONE),
	X("movs", false, SZ_B, SI, DI, NONE), X("movs", false, SZ_L, SI, DI, NONE),
	X("cmps", false, SZ_B, SI, DI, NONE), X("cmps", false, SZ_L, SI, DI, NONE),
	/*a8*/ X("test", false, SZ_B, I, A, NONE), X("test", false, SZ_L, I, A, NONE),
	X("stos", false, SZ_B, A, DI, NONE), X("stos", false, SZ_L, A, DI, NONE),
	X("lods", false, SZ_B, SI, A, NONE), X("lods", false, SZ_L, SI, A, NONE),
	X("scas", false, SZ_B, DI, A, NONE), X("scas", false, SZ_L, DI, A, NONE),
	/*b0*/ X("mov", false, SZ_B, I, Ri, NONE), X("mov", false, SZ_B, I, Ri, NONE),
	X("mov", false, SZ_B, I, Ri, NONE), X("mov", false, SZ_B, I, Ri, NONE),
	X("mov", false, SZ_B, I, Ri, NONE), X("mov", false, SZ_B, I, Ri, NONE),
	X("mov", false, SZ_B, I, Ri, NONE), X("mov", false, SZ_B, I, Ri, NONE),
	/*b8*/ X("mov", false, SZ_L, I, Ri, NONE), X("mov", false, SZ_L, I, Ri, NONE),
	X("mov", false, SZ_L, I, Ri, NONE), X("mov", false, SZ_L, I, Ri, NONE),
	X("mov", false, SZ_L, I, Ri, NONE), X("mov", false, SZ_L, I, Ri, NONE),
	X("mov", false, SZ_L, I, Ri, NONE), X("mov", false, SZ_L, I, Ri, NONE),
	/*c0*/ G(&g2, SZ_B, Ib, E), G(&g2, SZ_L, Ib, E),
	X("ret", false, SZ_NONE, Iw, NONE, NONE), X("ret", false, SZ_NONE, NONE, NONE, NONE),
	X("les", true, SZ_L, E, R, NONE), X("lds", true, SZ_L, E, R, NONE),
	X("mov", true, SZ_B, I, E, NONE), X("mov", true, SZ_L, I, E, NONE),
	/*c8*/ X("enter", false, SZ_NONE, Iw, Ib, NONE), X("leave", false, SZ_NONE, NONE, NONE, NONE),
	X("lret", false, SZ_NONE, Iw, NONE, NONE), X("lret", false, SZ_NONE, NONE, NONE, NONE),
	X("int", false, SZ_NONE, o3, NONE, NONE), X("int", false, SZ_NONE, Ib, NONE, NONE),
	X("into", false, SZ_NONE, NONE, NONE, NONE), X("iret", false, SZ_NONE, NONE, NONE, NONE),
	/*d0*/ G(&g2, SZ_B, o1, E), G(&g2, SZ_L, o1, E), G(&g2, SZ_B, CL, E), G(&g2, SZ_L, CL, E),
	X("aam", false, SZ_NONE, Iba, NONE, NONE), X("aad", false, SZ_NONE, Iba, NONE, NONE),
	BAD, X("xlat", false, SZ_B, BX, NONE, NONE),
	/*d8*/ BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD,	// floating point: below
	/*e0*/ X("loopne", false, SZ_NONE, Db, NONE, NONE), X("loope", false, SZ_NONE, Db, NONE, NONE),
	X("loop", false, SZ_NONE, Db, NONE, NONE), X("jcxz", false, SZ_SDEP, Db, NONE, NONE),
	X("in", false, SZ_B, Ib, A, NONE), X("in", false, SZ_L, Ib, A, NONE),
	X("out", false, SZ_B, A, Ib, NONE), X("out", false, SZ_L, A, Ib, NONE),
	/*e8*/ X("call", false, SZ_NONE, Dl, NONE, NONE), X("jmp", false, SZ_NONE, Dl, NONE, NONE),
	X("ljmp", false, SZ_NONE, OS, NONE, NONE), X("jmp", false, SZ_NONE, Db, NONE, NONE),
	X("in", false, SZ_B, DX, A, NONE), X("in", false, SZ_L, DX, A, NONE),
	X("out", false, SZ_B, A, DX, NONE), X("out", false, SZ_L, A, DX, NONE),
	/*f0*/ BAD, BAD, BAD, BAD,
	X("hlt", false, SZ_NONE, NONE, NONE, NONE), X("cmc", false, SZ_NONE, NONE, NONE, NONE),
	G(&g3, SZ_B, NONE, NONE), G(&g3, SZ_L, NONE, NONE),
	/*f8*/ X("clc", false, SZ_NONE, NONE, NONE, NONE), X("stc", false, SZ_NONE, NONE, NONE, NONE),
	X("cli", false, SZ_NONE, NONE, NONE, NONE), X("sti", false, SZ_NONE, NONE, NONE, NONE),
	X("cld", false, SZ_NONE, NONE, NONE, NONE), X("std", false, SZ_NONE, NONE, NONE, NONE),
	G(&g4, SZ_NONE, NONE, NONE), G(&g5, SZ_NONE, NONE, NONE),
};

// The 0x0f escape, by second byte; missing entries are bad instructions.
const inst *
db_inst_0f(int b, inst *scratch)
{
	// Ordered by the low four bits of the opcode, the condition number. Second byte 0x85 gives
	// index 5, nz, hence jnz; 0x95 gives setnz.
	static const char *const cc[16] = {"o", "no", "b", "nb", "z", "nz", "be", "nbe",
	    "s", "ns", "p", "np", "l", "nl", "le", "nle"};
	// Static because the record handed back keeps a pointer to the name, which must outlive this
	// call. Eight bytes are enough: the longest names, such as setnbe, take six characters and the
	// terminator.
	static char names[2][16][8];
	static bool init;
	if (!init) {
		for (int i = 0; i < 16; i++) {
			snprintf(names[0][i], 8, "j%s", cc[i]);
			snprintf(names[1][i], 8, "set%s", cc[i]);
		}
		init = true;
	}
	*scratch = BAD;
	switch (b) {
	case 0x00: *scratch = G(&g6, SZ_NONE, NONE, NONE); break;
	case 0x01: *scratch = G(&g7, SZ_NONE, NONE, NONE); break;
	case 0x02: *scratch = X("lar", true, SZ_L, E, R, NONE); break;
	case 0x03: *scratch = X("lsl", true, SZ_L, E, R, NONE); break;
	case 0x06: *scratch = X("clts", false, SZ_NONE, NONE, NONE, NONE); break;
	case 0x08: *scratch = X("invd", false, SZ_NONE, NONE, NONE, NONE); break;
	case 0x09: *scratch = X("wbinvd", false, SZ_NONE, NONE, NONE, NONE); break;
	// El keeps the general register 32 bits wide under an operand-size prefix, as moves to and
	// from control, debug and test registers ignore that prefix.
	case 0x20: *scratch = X("mov", true, SZ_L, CR, El, NONE); break;
	case 0x21: *scratch = X("mov", true, SZ_L, DR, El, NONE); break;
	case 0x22: *scratch = X("mov", true, SZ_L, El, CR, NONE); break;
	case 0x23: *scratch = X("mov", true, SZ_L, El, DR, NONE); break;
	case 0x24: *scratch = X("mov", true, SZ_L, TR, El, NONE); break;
	case 0x26: *scratch = X("mov", true, SZ_L, El, TR, NONE); break;
	case 0x30: *scratch = X("wrmsr", false, SZ_NONE, NONE, NONE, NONE); break;
	case 0x31: *scratch = X("rdtsc", false, SZ_NONE, NONE, NONE, NONE); break;
	case 0x32: *scratch = X("rdmsr", false, SZ_NONE, NONE, NONE, NONE); break;
	// Si reads bits 3 to 5 of this second byte: 0xa0 gives 4, %fs, and 0xa8 gives 5, %gs.
	case 0xa0: *scratch = X("push", false, SZ_L, Si, NONE, NONE); break;
	case 0xa1: *scratch = X("pop", false, SZ_L, Si, NONE, NONE); break;
	case 0xa2: *scratch = X("cpuid", false, SZ_NONE, NONE, NONE, NONE); break;
	case 0xa3: *scratch = X("bt", true, SZ_L, R, E, NONE); break;
	// The count is printed first but is encoded last. That works because db_disasm has consumed
	// the ModRM byte and its displacement by the time it fetches the immediate.
	case 0xa4: *scratch = X("shld", true, SZ_L, Ib, R, E); break;
	case 0xa5: *scratch = X("shld", true, SZ_L, CL, R, E); break;
	case 0xa8: *scratch = X("push", false, SZ_L, Si, NONE, NONE); break;
	case 0xa9: *scratch = X("pop", false, SZ_L, Si, NONE, NONE); break;
	case 0xab: *scratch = X("bts", true, SZ_L, R, E, NONE); break;
	case 0xac: *scratch = X("shrd", true, SZ_L, Ib, R, E); break;
	case 0xad: *scratch = X("shrd", true, SZ_L, CL, R, E); break;
	case 0xaf: *scratch = X("imul", true, SZ_L, E, R, NONE); break;
	case 0xb0: *scratch = X("cmpxchg", true, SZ_B, R, E, NONE); break;
	case 0xb1: *scratch = X("cmpxchg", true, SZ_L, R, E, NONE); break;
	case 0xb2: *scratch = X("lss", true, SZ_L, E, R, NONE); break;
	case 0xb3: *scratch = X("btr", true, SZ_L, R, E, NONE); break;
	case 0xb4: *scratch = X("lfs", true, SZ_L, E, R, NONE); break;
	case 0xb5: *scratch = X("lgs", true, SZ_L, E, R, NONE); break;
	// The name already holds the source width and the suffix adds the destination's. 0f b6 c1
	// prints as movzbl %cl,%eax: Eb forces the byte register while R follows the operand size.
	case 0xb6: *scratch = X("movzb", true, SZ_L, Eb, R, NONE); break;
	case 0xb7: *scratch = X("movzw", true, SZ_L, Ew, R, NONE); break;
	case 0xba: *scratch = G(&g8, SZ_L, Ib, E); break;
	case 0xbb: *scratch = X("btc", true, SZ_L, R, E, NONE); break;
	case 0xbc: *scratch = X("bsf", true, SZ_L, E, R, NONE); break;
	case 0xbd: *scratch = X("bsr", true, SZ_L, E, R, NONE); break;
	case 0xbe: *scratch = X("movsb", true, SZ_L, Eb, R, NONE); break;
	case 0xbf: *scratch = X("movsw", true, SZ_L, Ew, R, NONE); break;
	case 0xc0: *scratch = X("xadd", true, SZ_B, R, E, NONE); break;
	case 0xc1: *scratch = X("xadd", true, SZ_L, R, E, NONE); break;
	default:
		// The ranges cover the long conditional jumps, the conditional byte stores and bswap,
		// whose register sits in the low three bits of the second byte. Anything else keeps the
		// BAD record set above.
		if (b >= 0x80 && b <= 0x8f)
			*scratch = X(names[0][b - 0x80], false, SZ_NONE, Dl, NONE, NONE);
		else if (b >= 0x90 && b <= 0x9f)
			*scratch = X(names[1][b - 0x90], true, SZ_NONE, Eb, NONE, NONE);
		else if (b >= 0xc8 && b <= 0xcf)
			*scratch = X("bswap", false, SZ_L, Ri, NONE, NONE);
		break;
	}
	return scratch;
}

// The row is the operand size index (0 byte, 1 word, 2 long) and the column the register number.
// In the byte row, numbers 4 to 7 are the high halves %ah to %bh, not parts of %sp to %di.
const char *const db_reg[3][8] = {
	{"%al", "%cl", "%dl", "%bl", "%ah", "%ch", "%dh", "%bh"},
	{"%ax", "%cx", "%dx", "%bx", "%sp", "%bp", "%si", "%di"},
	{"%eax", "%ecx", "%edx", "%ebx", "%esp", "%ebp", "%esi", "%edi"},
};
// Segment numbers 6 and 7 name no register; they print as nothing.
const char *const db_seg_reg[8] = {"%es", "%cs", "%ss", "%ds", "%fs", "%gs", "", ""};
// Indexed by the r/m field under 16-bit addressing. A base and index pair is a single string here,
// so i_addr.index stays null in that mode.
const char *const db_index_reg_16[8] = {"%bx,%si", "%bx,%di", "%bp,%si", "%bp,%di",
    "%si", "%di", "%bp", "%bx"};
const int db_lengths[] = {1, 2, 4, 8, 4, 8, 10};

// A decoded r/m operand. For a register, disp holds the register number and the name is chosen at
// print time, when the operand size is known. For memory, a null base or index means that part is
// absent, and ss is the scale factor itself (1, 2, 4 or 8), not its encoding.
struct i_addr {
	bool is_reg;
	int disp;
	const char *base;
	const char *index;
	int ss;
};

// One instruction being decoded.
struct decoder {
	db_addr_t loc;
	const char *seg = nullptr;
	bool size16 = false;	// operand-size prefix
	bool addr16 = false;	// address-size prefix
	int regmodrm = 0;
	i_addr addr{};

	// Fetches one byte and steps past it. The mask keeps the result within 0 to 255, so it can
	// index the 256-entry opcode table.
	int
	byte()
	{
		int b = db_get_value(loc, 1, false) & 0xff;
		loc++;
		return b;
	}

	// Fetches an operand of size bytes and moves loc beyond it. Because every fetch advances loc,
	// calls must follow the encoding order, and loc ends up at the next instruction.
	int
	value(int size, bool sign)
	{
		int v = db_get_value(loc, size, sign);
		loc += size;
		return v;
	}

	// Turns a ModRM byte into addr and consumes the SIB byte and displacement that belong to it.
	// Example: ModRM 0x44, SIB 0x98, then 0x08 gives mod 1 with r/m 4, so scale 4, index %ebx,
	// base %eax and displacement 8.
	void
	read_address(int modrm)
	{
		int mod = modrm >> 6, rm = modrm & 7;
		addr = i_addr{};
		if (mod == 3) {
			addr.is_reg = true;
			addr.disp = rm;
			return;
		}
		if (addr16) {
			// This encoding would be plain (%bp); the processor instead defines it as a bare
			// 16-bit address without a base.
			if (mod == 0 && rm == 6) {
				addr.disp = value(2, false);
				return;
			}
			if (mod == 1)
				addr.disp = value(1, true);
			else if (mod == 2)
				addr.disp = value(2, true);
			addr.base = db_index_reg_16[rm];
			return;
		}
		if (rm == 4) {
			int sib = byte();
			int ss = sib >> 6, index = (sib >> 3) & 7, base = sib & 7;
			// Index number 4 would be %esp, which cannot be an index; it stands for "no index", so
			// the scale is left out too.
			if (index != 4) {
				addr.index = db_reg[2][index];
				addr.ss = 1 << ss;
			}
			// The base takes the place of r/m, so the test below for a missing base serves
			// addresses with and without a SIB byte.
			rm = base;
		}
		// No base, just a 32-bit displacement. An index found in the SIB byte is kept: ModRM 0x04
		// with SIB 0x8d yields a displacement plus %ecx times 4.
		if (mod == 0 && rm == 5) {
			addr.disp = value(4, false);
			return;
		}
		if (mod == 1)
			addr.disp = value(1, true);
		else if (mod == 2)
			addr.disp = value(4, false);
		addr.base = db_reg[2][rm];
	}

	// Prints what read_address stored. The size selects the register name and has no effect on a
	// memory operand.
	void
	print_address(int size)
	{
		if (addr.is_reg) {
			db_printf("%s", db_reg[size][addr.disp]);
			return;
		}
		if (seg != nullptr)
			db_printf("%s:", seg);
		// A zero displacement is dropped when a register follows, but an absolute address of 0
		// must still print, or the operand would be empty.
		if (addr.disp != 0 || (addr.base == nullptr && addr.index == nullptr))
			db_printsym(addr.disp, DB_STGY_ANY);
		if (addr.base != nullptr || addr.index != nullptr) {
			db_printf("(");
			if (addr.base != nullptr)
				db_printf("%s", addr.base);
			// The comma comes even without a base, giving the form (,%ecx,4).
			if (addr.index != nullptr)
				db_printf(",%s,%d", addr.index, addr.ss);
			db_printf(")");
		}
	}
};

// Floating-point escapes: memory forms by reg field, register forms
// printed generically.
const char *const db_fpu_mem[8][8] = {
	{"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"},
	{"fld", "", "fst", "fstp", "fldenv", "fldcw", "fnstenv", "fnstcw"},
	{"fiadd", "fimul", "ficom", "ficomp", "fisub", "fisubr", "fidiv", "fidivr"},
	{"fild", "", "fist", "fistp", "", "fld", "", "fstp"},
	{"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"},
	{"fld", "", "fst", "fstp", "frstor", "", "fnsave", "fnstsw"},
	{"fiadd", "fimul", "ficom", "ficomp", "fisub", "fisubr", "fidiv", "fidivr"},
	{"fild", "", "fist", "fistp", "fbld", "fild", "fbstp", "fistp"},
};
// Suffixes parallel to db_fpu_mem; 0 means the mnemonic takes none. The same letter has two
// meanings: s is a 32-bit real for fadd but a 16-bit integer for fiadd, and l is a 64-bit real or
// a 32-bit integer.
const char db_fpu_mem_size[8][8] = {
	{'s', 's', 's', 's', 's', 's', 's', 's'},
	{'s', 0, 's', 's', 0, 0, 0, 0},
	{'l', 'l', 'l', 'l', 'l', 'l', 'l', 'l'},
	{'l', 0, 'l', 'l', 0, 't', 0, 't'},
	{'l', 'l', 'l', 'l', 'l', 'l', 'l', 'l'},
	{'l', 0, 'l', 'l', 0, 0, 0, 0},
	{'s', 's', 's', 's', 's', 's', 's', 's'},
	{'s', 0, 's', 's', 0, 'q', 0, 'q'},
};
const char *const db_fpu_reg_d8[8] = {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"};

// Decodes one instruction of the 0xd8 to 0xdf range; the caller adds the newline. The low opcode
// bits pick the table row and the reg field the column: dd 45 f8 is row 5, column 0, fld with
// suffix l, at displacement -8 from %ebp.
void
db_disasm_esc(decoder &d, int inst)
{
	int modrm = d.byte();
	int reg = (modrm >> 3) & 7;
	int esc = inst - 0xd8;
	if ((modrm >> 6) != 3) {
		d.read_address(modrm);
		const char *name = db_fpu_mem[esc][reg];
		// The displacement is already consumed here, so the caller still resumes behind the whole
		// operand.
		if (name[0] == '\0') {
			db_printf("<bad instruction>");
			return;
		}
		db_printf("%s", name);
		if (db_fpu_mem_size[esc][reg] != 0)
			db_printf("%c", db_fpu_mem_size[esc][reg]);
		db_printf("\t");
		d.print_address(2);
		return;
	}
	// With mod 3 the low three bits are a stack register. d9 c9 has escape 1, reg 1 and register
	// 1, and prints fxch %st(1). Some tests compare the full ModRM byte because there it selects
	// an operation and not a register.
	int st = modrm & 7;
	if (esc == 0) {
		db_printf("%s\t%%st(%d),%%st", db_fpu_reg_d8[reg], st);
	} else if (esc == 1 && reg == 0) {
		db_printf("fld\t%%st(%d)", st);
	} else if (esc == 1 && reg == 1) {
		db_printf("fxch\t%%st(%d)", st);
	} else if (esc == 7 && modrm == 0xe0) {
		db_printf("fnstsw\t%%ax");
	} else if (esc == 4 && reg != 2 && reg != 3) {
		db_printf("%s\t%%st,%%st(%d)", db_fpu_reg_d8[reg], st);
	} else if (esc == 5 && (reg == 2 || reg == 3)) {
		db_printf("%s\t%%st(%d)", reg == 2 ? "fst" : "fstp", st);
	} else if (esc == 1 && modrm == 0xe8) {
		db_printf("fld1");
	} else if (esc == 1 && modrm == 0xee) {
		db_printf("fldz");
	} else if (esc == 3 && modrm == 0xe3) {
		db_printf("fninit");
	} else {
		db_printf("<bad instruction>");
	}
}

} // namespace

// Prints the instruction at loc and returns the address just past the bytes it consumed, so a
// caller can list code by feeding the result back in. For 83 c0 05 the table gives group 1 with
// Ibs and E; reg 0 names add and r/m 0 is %eax, so it prints addl with the immediate 5 and %eax.
db_addr_t
db_disasm(db_addr_t loc, bool)
{
	decoder d{loc};
	int opc = d.byte();
	bool prefix = true;
	// Prefixes may come in any order and number. Size and segment prefixes are remembered for the
	// operands, the last segment one winning, while lock and the repeat prefixes print at once,
	// ahead of the mnemonic.
	do {
		switch (opc) {
		case 0x66: d.size16 = true; break;
		case 0x67: d.addr16 = true; break;
		case 0x26: d.seg = "%es"; break;
		case 0x36: d.seg = "%ss"; break;
		case 0x2e: d.seg = "%cs"; break;
		case 0x3e: d.seg = "%ds"; break;
		case 0x64: d.seg = "%fs"; break;
		case 0x65: d.seg = "%gs"; break;
		case 0xf0: db_printf("lock "); break;
		case 0xf2: db_printf("repne "); break;
		case 0xf3: db_printf("repe "); break;
		default: prefix = false; break;
		}
		if (prefix)
			opc = d.byte();
	} while (prefix);

	// This comes after the prefix loop so that a segment override or address size applies to the
	// memory operand.
	if (opc >= 0xd8 && opc <= 0xdf) {
		db_disasm_esc(d, opc);
		db_printf("\n");
		return d.loc;
	}
	inst scratch;
	const inst *ip;
	int regop = opc;	// the byte whose low bits name a register
	if (opc == 0x0f) {
		regop = d.byte();
		ip = db_inst_0f(regop, &scratch);
	} else {
		ip = &db_inst_table[opc];
	}
	int modrm = 0;
	// The address bytes must be read before the operand loop, because immediates follow them in
	// the encoding although they print first.
	if (ip->i_has_modrm) {
		modrm = d.byte();
		d.regmodrm = modrm;
		d.read_address(modrm);
	}
	const char *name = ip->i_name;
	int size = ip->i_size;
	const uint8_t *mode = ip->i_mode;
	inst grp;
	// Pair records also use i_extra, but for a string. Without the size test that text would be
	// read as a group number.
	if (ip->i_extra != nullptr && ip->i_size != SZ_SDEP) {
		int reg = (modrm >> 3) & 7;
		switch (*static_cast<const grp_kind *>(ip->i_extra)) {
		case GRP1: name = db_Grp1[reg]; break;
		case GRP2: name = db_Grp2[reg]; break;
		case GRP8: name = db_Grp8[reg]; break;
		// A copy is needed because the table is const and its size is blank. The local size
		// already holds the opcode's value, so it is not reloaded, and grp has to live until the
		// operands are printed.
		case GRP3: grp = db_Grp3[reg]; grp.i_size = ip->i_size; ip = &grp; name = ip->i_name;
			mode = ip->i_mode;
			if (reg < 2)
				mode = db_Grp3[0].i_mode;
			break;
		// From here on the group record replaces name, size and operands together.
		case GRP4: ip = &db_Grp4[reg]; name = ip->i_name; size = ip->i_size; mode = ip->i_mode; break;
		case GRP5: ip = &db_Grp5[reg]; name = ip->i_name; size = ip->i_size; mode = ip->i_mode; break;
		case GRP6: ip = &db_Grp6[reg]; name = ip->i_name; size = ip->i_size; mode = ip->i_mode; break;
		case GRP7: ip = &db_Grp7[reg]; name = ip->i_name; size = ip->i_size; mode = ip->i_mode; break;
		}
	}
	// Placed after group selection, so it catches unused opcodes and unused reg values alike.
	if (name == nullptr || name[0] == '\0') {
		db_printf("<bad instruction>\n");
		return d.loc;
	}
	// Operand size index into the register tables: 0 byte, 1 word, 2 long.
	int opsz = size == SZ_B ? 0 : (d.size16 ? 1 : 2);
	// The operand size picks one of two mnemonics: 0x98 prints cwtl, or cbtw after 0x66. 0xe3 has
	// no second name and depends on the address size, since that decides whether %cx or %ecx is
	// tested.
	if (size == SZ_SDEP) {
		const char *longname = static_cast<const char *>(ip->i_extra);
		if (ip->i_extra == nullptr)
			longname = name;
		if (opc == 0xe3)
			db_printf("%s", d.addr16 ? "jcxz" : "jecxz");
		else
			db_printf("%s", d.size16 ? name : longname);
	} else {
		db_printf("%s", name);
		if (size == SZ_B)
			db_printf("b");
		else if (size == SZ_W)
			db_printf("w");
		else if (size == SZ_L)
			db_printf("%s", d.size16 ? "w" : "l");
	}
	bool first = true;
	for (int i = 0; i < 3 && mode[i] != NONE; i++) {
		int reg = (modrm >> 3) & 7;
		int imm;
		// Handled ahead of the separator so that an omitted operand leaves no stray tab. The byte
		// is consumed even when it is the default 10.
		if (mode[i] == Iba) {
			imm = d.value(1, false);
			if (imm != 10)
				db_printf("%s$%#r", first ? "\t" : ",", imm);
			first = false;
			continue;
		}
		db_printf(first ? "\t" : ",");
		first = false;
		switch (mode[i]) {
		case E: d.print_address(opsz); break;
		case Eb: d.print_address(0); break;
		case Ew: d.print_address(1); break;
		case El: d.print_address(2); break;
		case Eind: db_printf("*"); d.print_address(d.size16 ? 1 : 2); break;
		case R: db_printf("%s", db_reg[opsz][reg]); break;
		case Rw: db_printf("%s", db_reg[1][reg]); break;
		// regop is the second byte after an 0x0f escape, so 0f c9 names register 1, %ecx.
		case Ri: db_printf("%s", db_reg[opsz][regop & 7]); break;
		case S: db_printf("%s", db_seg_reg[reg]); break;
		case Si: db_printf("%s", db_seg_reg[(regop >> 3) & 7]); break;
		case A: db_printf("%s", db_reg[opsz][0]); break;
		case BX:
			if (d.seg) db_printf("%s:", d.seg);
			db_printf("(%s)", d.addr16 ? "%bx" : "%ebx");
			break;
		case SI:
			if (d.seg) db_printf("%s:", d.seg);
			db_printf("(%s)", d.addr16 ? "%si" : "%esi");
			break;
		// A string destination is tied to %es; an override affects the source operand, which is
		// why SI honours d.seg and this does not.
		case DI: db_printf("%%es:(%s)", d.addr16 ? "%di" : "%edi"); break;
		case CL: db_printf("%%cl"); break;
		case DX: db_printf("%%dx"); break;
		case CR: db_printf("%%cr%d", reg); break;
		case DR: db_printf("%%dr%d", reg); break;
		case TR: db_printf("%%tr%d", reg); break;
		case I:
			imm = d.value(opsz == 0 ? 1 : opsz == 1 ? 2 : 4, false);
			db_printf("$%#r", imm);
			break;
		case Ib: imm = d.value(1, false); db_printf("$%#r", imm); break;
		case Iw: imm = d.value(2, false); db_printf("$%#r", imm); break;
		case Ibs:
			// One byte widened to the operand size. 0xff becomes -1, and with a 16-bit operand the
			// mask reduces that to 0xffff.
			imm = d.value(1, true);
			if (d.size16)
				imm &= 0xffff;
			db_printf("$%+#r", imm);
			break;
		case Is:
			imm = d.value(opsz == 1 ? 2 : 4, true);
			db_printf("$%+#r", imm);
			break;
		case o1: db_printf("$1"); break;
		case o3: db_printf("$3"); break;
		case OS: {
			// The offset precedes the selector in memory but is printed after it, hence the two
			// fetches before the print.
			int off = d.value(d.size16 ? 2 : 4, false);
			int segv = d.value(2, false);
			db_printf("$%#r,%#r", segv, off);
			break;
		}
		case O: {
			// The length follows the address size, not the operand size: even the byte form 0xa0
			// carries a four-byte offset unless 0x67 was given.
			int off = d.value(d.addr16 ? 2 : 4, false);
			if (d.seg)
				db_printf("%s:%+#r", d.seg, off);
			else
				db_printsym(off, DB_STGY_ANY);
			break;
		}
		case Db: {
			int disp = d.value(1, true);
			// Displacements count from the next instruction, and loc is already there because the
			// displacement is the last field. eb fe at 0x1000 leaves loc at 0x1002, and adding -2
			// gives 0x1000, a jump to itself.
			db_addr_t target = d.loc + db_addr_t(disp);
			if (d.size16)
				target &= 0xffff;
			db_printsym(db_expr_t(target), DB_STGY_PROC);
			break;
		}
		case Dl: {
			int disp = d.value(d.size16 ? 2 : 4, true);
			db_addr_t target = d.loc + db_addr_t(disp);
			// A 16-bit operand size truncates the instruction pointer, so the target wraps within
			// 64 KiB.
			if (d.size16)
				target &= 0xffff;
			db_printsym(db_expr_t(target), DB_STGY_PROC);
			break;
		}
		default: break;
		}
	}
	db_printf("\n");
	return d.loc;
}

} // namespace kernel
