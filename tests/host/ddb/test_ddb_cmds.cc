// The interpreter: lookup by exact name and unique prefix, the quick help,
// expressions, and the commands that inspect and change memory.
#include "ddb_fixture.h"
#include "sys/sysctl.h"

using namespace kernel;

// These tests hand command lines to the fixture's run() and search the text it returns for an
// expected fragment. Where a command's effect is not printed, they read what it changed:
// db_cmd_loop_done, db_radix, db_prev, or static arrays whose addresses are formatted into the
// line. State carries over from one command to the next within a test, so the order of the lines
// matters, for example when an empty line continues an examine or when breakpoints fill their
// table. The secure-mode settings and the read-fault hook are globals, which the tests that change
// them put back by hand.
TEST_F(DdbFixture, CommandLookupAndHelp)
{
	EXPECT_NE(run("wa").find("Ambiguous\n"), std::string::npos);
	EXPECT_NE(run("frob").find("No such command\n"), std::string::npos);
	std::string help = run("help");
	EXPECT_NE(help.find("    DDB Quick Help  \n"), std::string::npos);
	EXPECT_NE(help.find("watchdog"), std::string::npos);
	// A longer word that merely begins with "help" gets the quick help as well.
	EXPECT_NE(run("helpless").find("DDB Quick Help"), std::string::npos);
	std::string show = run("show");
	EXPECT_NE(show.find("registers"), std::string::npos);
	EXPECT_NE(show.find("watches"), std::string::npos);
	// "c" is continue although "call" starts with it too; "co" as well.
	db_cmd_loop_done = 0;
	run("c");
	EXPECT_EQ(db_cmd_loop_done, 1);
	// Cleared again so that the 1 left by "c" cannot satisfy the check on "co".
	db_cmd_loop_done = 0;
	run("co");
	EXPECT_EQ(db_cmd_loop_done, 1);
	db_cmd_loop_done = 0;
	EXPECT_NE(run("? x").find("?\n"), std::string::npos);
}

TEST_F(DdbFixture, Expressions)
{
	// The # operator rounds up to a multiple: 16 # 6 is 18, printed as 12 in hex. A shift count
	// wraps at 32, so 1 << 33 gives 2, while a negative count is an error. Remainder takes the
	// dividend's sign as in C, so -5 % 3 is -2, and /u shows -1 as an unsigned 32-bit value.
	struct {
		const char *line;
		const char *want;
	} cases[] = {
	    {"p 0x10 # 0t6", "12\n"},
	    {"p/d 1 << 0t33", "2\n"},
	    {"p/d 0t7 * (2 + 1)", "21\n"},
	    {"p/d -0t5 % 3", "-2\n"},
	    {"p/x 0xf0 >> 4", "f\n"},
	    {"p 1/0", "Divide by 0\n"},
	    {"p 1 << -1", "Negative shift amount\n"},
	    {"p 12q", "Bad character in number\n"},
	    {"p $nosuch", "Unknown variable\n"},
	    {"p nosuchsymbol", "Symbol not found\n"},
	    {"p (1", "Syntax error\n"},
	    {"p/o 8", "10\n"},
	    {"p/u -1", "4294967295\n"},
	};
	for (auto &c : cases) {
		std::string out = run(c.line);
		EXPECT_NE(out.find(c.want), std::string::npos) << c.line << " gave " << out;
	}
}

TEST_F(DdbFixture, SetRefusedInSecureModeAndWrites)
{
	// The 0t prefix means decimal and 0x hex, so both settings read the same whatever the radix is
	// at that moment. The "=" is optional, as the next set shows.
	run("set $radix = 0t10");
	EXPECT_EQ(db_radix, 10);
	run("set $radix 0x10");
	EXPECT_EQ(db_radix, 16);
	EXPECT_NE(run("set $radix").find("No value\n"), std::string::npos);
	int saved_level = securelevel, saved_console = secureconsole;
	securelevel = 1;
	// A raised securelevel together with an insecure console is what makes set, write and call
	// refuse.
	secureconsole = 0;
	EXPECT_NE(run("set $radix = 8").find("Error: set disabled in secure mode\n"),
	    std::string::npos);
	EXPECT_EQ(db_radix, 16);
	static uint8_t bytes[4] = {1, 2, 3, 4};
	char line[64];
	::snprintf(line, sizeof(line), "w/b %#lx 0x55 0x66", (unsigned long)(uintptr_t)bytes);
	EXPECT_NE(run(line).find("Error: write disabled in secure mode\n"), std::string::npos);
	// The first byte is unchanged, so the refusal comes before anything is stored.
	EXPECT_EQ(bytes[0], 1);
	EXPECT_NE(run("call 0").find("Error: call disabled in secure mode\n"), std::string::npos);
	secureconsole = 1;	// a secure console allows it
	std::string out = run(line);
	EXPECT_EQ(bytes[0], 0x55);
	EXPECT_EQ(bytes[1], 0x66);
	// Two values were given, so they fill two successive bytes and the third keeps its old value.
	EXPECT_EQ(bytes[2], 3);
	EXPECT_NE(out.find("0x55"), std::string::npos) << out;
	securelevel = saved_level;
	secureconsole = saved_console;
	EXPECT_NE(run("w/q 0 1").find("Unknown size\n"), std::string::npos);
}

TEST_F(DdbFixture, ExamineSearchAndRepeat)
{
	static uint32_t words[4] = {0x11223344, 0xaabbccdd, 0x00001200, 0};
	char line[64];
	::snprintf(line, sizeof(line), "x/x %#lx,2", (unsigned long)(uintptr_t)words);
	std::string out = run(line);
	EXPECT_NE(out.find("11223344"), std::string::npos) << out;
	EXPECT_NE(out.find("aabbccdd"), std::string::npos) << out;
	// An empty line repeats the examine at the next address.
	out = run("");
	EXPECT_NE(out.find("1200"), std::string::npos) << out;
	// A mask compares only the second byte.
	::snprintf(line, sizeof(line), "search %#lx 0x1200 0xff00",
	    (unsigned long)(uintptr_t)words);
	run(line);
	// Under the mask the words compare as 0x3300, 0xcc00 and 0x1200, so the third is the first
	// match, and db_prev is left at its address.
	EXPECT_EQ(db_prev, db_addr_t(uintptr_t(&words[2])));
	::snprintf(line, sizeof(line), "search/b %#lx 0xbb", (unsigned long)(uintptr_t)words);
	run(line);
	// 0xaabbccdd lies in memory as dd cc bb aa from offset 4, which puts 0xbb at offset 6.
	EXPECT_EQ(db_prev, db_addr_t(uintptr_t(words)) + 6);
	EXPECT_NE(run("search/q 0 0").find("Bad modifier\n"), std::string::npos);
	EXPECT_NE(run("search").find("Address missing\n"), std::string::npos);
	EXPECT_NE(run("search 0").find("Value missing\n"), std::string::npos);
}

TEST_F(DdbFixture, ReadFaultsAreReported)
{
	host_db_fault = [](vm_offset_t a, size_t) { return a == 0x1000; };
	std::string out = run("x/x 0x1000");
	// Cleared straight after the command, since the hook is global and would go on failing reads
	// of that address.
	host_db_fault = nullptr;
	EXPECT_NE(out.find("*** error reading from address 1000 ***\n"), std::string::npos) << out;
}

TEST_F(DdbFixture, BreakpointTableAndKill)
{
	EXPECT_NE(run("show breaks").find("No breakpoints set\n"), std::string::npos);
	run("break 0xc0001000");
	EXPECT_NE(run("break 0xc0001000").find("Already set.\n"), std::string::npos);
	EXPECT_NE(run("d 0xc0002000").find("Not set.\n"), std::string::npos);
	// One breakpoint is already set; these 99 more, up to 0xc0001063, bring the table to its limit
	// of 100.
	for (int i = 1; i < 100; i++) {
		char line[32];
		::snprintf(line, sizeof(line), "break %#x", 0xc0001000 + i);
		run(line);
	}
	std::string out = run("break 0xc0003000");
	EXPECT_NE(out.find("All breakpoints used.\nToo many breakpoints.\n"), std::string::npos)
	    << out;
	// Deleting one entry frees a slot, so the address refused just before is now accepted.
	run("d 0xc0001005");
	EXPECT_EQ(run("break 0xc0003000").find("Too many"), std::string::npos);
	// The signal comes first and the process ID second; a bad signal is reported whether or not
	// the process exists.
	EXPECT_NE(run("kill 129 1").find("Signal number out of range\n"), std::string::npos);
	EXPECT_NE(run("kill").find("Missing signal number\n"), std::string::npos);
	EXPECT_NE(run("kill 9").find("Missing process ID\n"), std::string::npos);
	EXPECT_NE(run("kill 9 31337").find("Can't find process with pid 31337\n"),
	    std::string::npos);
}

TEST_F(DdbFixture, HardwareWatchpointsSplitIntoSlots)
{
	// An x86 debug register watches at most 4 bytes here, so 6 bytes take two slots: 4 at the
	// start and 2 at offset 4.
	run("hwatch 0xc0400000,6");
	std::string out = run("show watches");
	EXPECT_NE(out.find("  0      enabled        write    4  0xc0400000\n"), std::string::npos)
	    << out;
	EXPECT_NE(out.find("  1      enabled        write    2  0xc0400004\n"), std::string::npos);
	EXPECT_NE(out.find("  2      disabled\n"), std::string::npos);
	// One delete with a length of 8 clears both slots, and the next watch can use slot 1 again.
	run("dhwatch 0xc0400000,8");
	run("hwatch 0xc0500000,7");
	out = run("show watches");
	// Of 7 bytes, 3 remain after the first slot. No slot has that length, so the second is widened
	// to 4 and the watch covers 8 bytes.
	EXPECT_NE(out.find("  1      enabled        write    4  0xc0500004\n"), std::string::npos)
	    << out;
	run("dhwatch 0xc0500000,8");
	// 17 bytes would need five slots and the processor has four. The delete before it makes sure
	// that the length, not slots still in use, causes the failure.
	EXPECT_NE(run("hwatch 0xc0600000,0t17").find("hardware watchpoint could not be set\n"),
	    std::string::npos);
}
