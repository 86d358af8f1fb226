// The disassembler on byte sequences.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ddb/ddb.h"
#include "sys/systm.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"

using namespace kernel;

// Runs db_disasm over short instruction encodings held in ordinary memory and checks both of its
// results: the text printed to the host console, and the returned address, whose distance from the
// start is the instruction's length. The console must be initialised first because the text is
// read back from it.
TEST(Disasm, PrefixesSizesAndPairs)
{
	host_kernel_init();
	cninit();
	// The 0x66 prefix selects 16-bit operands: b8 then takes only two immediate bytes, 34 12, read
	// as 0x1234, and 98 changes from cwtl to cbtw.
	struct {
		std::vector<uint8_t> bytes;
		const char *want;
		int len;
	} cases[] = {
	    {{0x66, 0xb8, 0x34, 0x12}, "movw\t$0x1234,%ax\n", 4},
	    {{0xf3, 0xa5}, "repe movsl\t(%esi),%es:(%edi)\n", 2},
	    {{0x00, 0x00}, "addb\t%al,(%eax)\n", 2},
	    {{0x98}, "cwtl\n", 1},
	    {{0x66, 0x98}, "cbtw\n", 2},
	    {{0x89, 0xe5}, "movl\t%esp,%ebp\n", 2},
	    {{0x8b, 0x45, 0x08}, "movl\t0x8(%ebp),%eax\n", 3},
	    {{0x8d, 0x04, 0x8b}, "leal\t(%ebx,%ecx,4),%eax\n", 3},
	    {{0xc3}, "ret\n", 1},
	    {{0xcd, 0x80}, "int\t$0x80\n", 2},
	    {{0x0f, 0xa2}, "cpuid\n", 2},
	    {{0x0f, 0xb6, 0xc1}, "movzbl\t%cl,%eax\n", 3},
	    {{0xd4, 0x0a}, "aam\n", 2},
	    {{0xff, 0xd0}, "call\t*%eax\n", 2},
	    {{0xd9, 0xe8}, "fld1\n", 2},
	    {{0x0f, 0xff}, "<bad instruction>\n", 2},
	};
	for (auto &c : cases) {
		// The comparison is for the whole text, so output of the previous case must be gone.
		host_console_clear();
		db_addr_t at = db_addr_t(uintptr_t(c.bytes.data()));
		db_addr_t next = db_disasm(at, false);
		EXPECT_EQ(std::string(host_console_text()), c.want);
		EXPECT_EQ(next - at, db_addr_t(c.len)) << c.want;
	}
}
