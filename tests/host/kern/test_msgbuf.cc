// The message buffer ring, its adoption after a warm reboot, and what the
// printf front ends put into it.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/msgbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/sysctl.h"
#include "machine/host_console.h"
#include "sysctl_fixture.h"
#include "machine/host_reset.h"

using namespace kernel;

namespace {

// Drives a message ring laid in a plain byte area, with the header in its last bytes and the text
// in front. Text enters through msgbuf_addchar, printf or the log calls and leaves through drain,
// which consumes it, or through peeks and a sysctl, which do not. The fixture gives each test an
// empty ring. Forgetting the mapping while keeping the bytes plays a warm reboot; initialising a
// second area without forgetting plays a remap.
struct Area {
	alignas(4) char bytes[MSGBUF_SIZE];
	msgbuf *header() { return reinterpret_cast<msgbuf *>(bytes + MSGBUF_SIZE - sizeof(msgbuf)); }
};

// Reads until nothing is left, since one call returns at most a bufferful and stops at the ring's
// end. Appending by count keeps null bytes in the text.
std::string
drain(msgbuf *mbp)
{
	std::string s;
	char buf[100];
	int n;
	while ((n = msgbuf_getbytes(mbp, buf, sizeof(buf))) > 0)
		s.append(buf, n);
	return s;
}

class MsgbufTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Forgetting comes first, as msgbufinit would otherwise copy unread text from the previous
		// mapping. Zeroing the area then leaves no valid header to adopt.
		msgbuf_forget_for_test();
		memset(area.bytes, 0, sizeof(area.bytes));
		msgbufinit(area.bytes, sizeof(area.bytes));
	}
	// The area goes away with the fixture, so the global pointer must not outlast it.
	void TearDown() override { msgbuf_forget_for_test(); }
	Area area;
};

} // namespace

TEST_F(MsgbufTest, HeaderAtTheEndOfTheArea)
{
	msgbuf *mbp = area.header();
	EXPECT_EQ(msgbufp, mbp);
	EXPECT_EQ(mbp->magic, MSG_MAGIC);
	EXPECT_EQ(mbp->size, 32740u);
	// Sequences run to 523840, sixteen laps of the ring, so a reader that has been overtaken can
	// be told from one that is level with the writer.
	EXPECT_EQ(mbp->seq_mod, 16u * 32740);
	EXPECT_EQ(mbp->data, area.bytes);
	EXPECT_EQ(msgbuf_getcount(mbp), 0u);
	EXPECT_EQ(msgbuf_getchar(mbp), -1);
}

TEST_F(MsgbufTest, OverflowKeepsTheNewestBytes)
{
	msgbuf *mbp = msgbufp;
	// 32741 characters: the first one is overwritten.
	for (int i = 0; i < 32741; i++)
		msgbuf_addchar(mbp, 'a' + i % 26);
	EXPECT_EQ(msgbuf_getcount(mbp), 32740u);
	std::string s = drain(mbp);
	ASSERT_EQ(s.size(), 32740u);
	EXPECT_EQ(s.front(), 'b');
	// The last character has index 32740, and 32740 % 26 is 6, so it is 'g'.
	EXPECT_EQ(s.back(), 'a' + 32740 % 26);
	// The running checksum must drop the bytes that were overwritten, or a full ring would be
	// rejected after a warm reboot.
	EXPECT_EQ(msgbuf_cksum(mbp), mbp->cksum);
}

TEST_F(MsgbufTest, GetbytesNeverWrapsInOneCall)
{
	msgbuf *mbp = msgbufp;
	for (int i = 0; i < 32740 - 10; i++)
		msgbuf_addchar(mbp, 'x');
	EXPECT_EQ(drain(mbp).size(), 32730u);
	// The reader stands at offset 32730, so these 20 bytes fill the last 10 places and the first
	// 10, and take two calls to read.
	for (int i = 0; i < 20; i++)
		msgbuf_addchar(mbp, 'y');
	char buf[64];
	EXPECT_EQ(msgbuf_getbytes(mbp, buf, sizeof(buf)), 10);	// up to the ring's end
	EXPECT_EQ(msgbuf_getbytes(mbp, buf, sizeof(buf)), 10);
	EXPECT_EQ(msgbuf_getbytes(mbp, buf, sizeof(buf)), 0);
}

TEST_F(MsgbufTest, LappedReaderResynchronises)
{
	msgbuf *mbp = msgbufp;
	// 98225 characters are under the modulus of 523840, so the overrun is still visible and the
	// unread count is held to one ring.
	for (int i = 0; i < 3 * 32740 + 5; i++)
		msgbuf_addchar(mbp, i % 2 ? 'o' : 'e');
	EXPECT_EQ(msgbuf_getcount(mbp), 32740u);
	EXPECT_EQ(drain(mbp).size(), 32740u);
}

TEST_F(MsgbufTest, SequencesWrapAtTheModulus)
{
	msgbuf *mbp = msgbufp;
	// Far more than seq_mod characters: sequences stay normalised.
	for (uint32_t i = 0; i < mbp->seq_mod + 100; i++)
		msgbuf_addchar(mbp, 'z');
	// 523940 characters taken modulo 523840 leave 100.
	EXPECT_EQ(mbp->write_seq, 100u);
	// Sequences only tell laps apart within one modulus: a reader that
	// never read sees the distance modulo seq_mod.
	EXPECT_EQ(msgbuf_getcount(mbp), 100u);
}

TEST_F(MsgbufTest, PeekLeavesTheReaderAlone)
{
	msgbuf *mbp = msgbufp;
	for (char c : std::string("hello"))
		msgbuf_addchar(mbp, c);
	// A private sequence starts at the oldest retained byte: the whole
	// ring, still zero where nothing was written yet.
	unsigned seq;
	// A null buffer of length 0 reads nothing and just sets seq, which must be done before the
	// loop uses it.
	EXPECT_EQ(msgbuf_peekbytes(mbp, nullptr, 0, &seq), 0);
	std::string seen;
	char buf[128];
	int n;
	while ((n = msgbuf_peekbytes(mbp, buf, sizeof(buf), &seq)) > 0)
		seen.append(buf, n);
	ASSERT_EQ(seen.size(), 32740u);
	EXPECT_EQ(seen.substr(32735), "hello");
	EXPECT_EQ(seen.find_first_not_of('\0'), 32735u);
	EXPECT_EQ(msgbuf_getcount(mbp), 5u);	// the log reader's bytes stay unread
}

TEST_F(MsgbufTest, WarmRebootAdoptsAValidBuffer)
{
	for (char c : std::string("before reboot\n"))
		msgbuf_addchar(msgbufp, c);
	// The next boot maps the same area again.
	msgbuf_forget_for_test();
	// The header and text are still in the area, so a matching magic, size and checksum let the
	// old ring be kept.
	msgbufinit(area.bytes, sizeof(area.bytes));
	EXPECT_EQ(drain(msgbufp), "before reboot\n");
}

TEST_F(MsgbufTest, WarmRebootClearsACorruptBuffer)
{
	for (char c : std::string("garbled"))
		msgbuf_addchar(msgbufp, c);
	area.bytes[0] ^= 0x55;	// the checksum no longer matches
	msgbuf_forget_for_test();
	cninit();
	host_console_clear();
	// Raised only around the call whose notice is checked. The console is cleared first so that
	// the text found comes from this call.
	bootverbose = 1;
	msgbufinit(area.bytes, sizeof(area.bytes));
	bootverbose = 0;
	EXPECT_EQ(msgbuf_getcount(msgbufp), 0u);
	EXPECT_NE(std::string(host_console_text()).find("Old msgbuf not recovered"),
	    std::string::npos);
}

TEST_F(MsgbufTest, WrongMagicOrSizeStartsFresh)
{
	for (char c : std::string("abc"))
		msgbuf_addchar(msgbufp, c);
	area.header()->magic = 0;
	msgbuf_forget_for_test();
	msgbufinit(area.bytes, sizeof(area.bytes));
	EXPECT_EQ(msgbuf_getcount(msgbufp), 0u);
	EXPECT_EQ(area.header()->magic, MSG_MAGIC);
}

TEST_F(MsgbufTest, RemappingCopiesUnreadText)
{
	for (char c : std::string("moved"))
		msgbuf_addchar(msgbufp, c);
	// Static, so the area is still there when TearDown forgets the mapping.
	static Area other;
	msgbufinit(other.bytes, sizeof(other.bytes));
	EXPECT_EQ(msgbufp, other.header());
	EXPECT_EQ(drain(msgbufp), "moved");
}

TEST_F(MsgbufTest, PrintfReachesConsoleAndLog)
{
	cninit();
	host_console_clear();
	kernel::printf("hello %d\n", 42);
	EXPECT_STREQ(host_console_text(), "hello 42\n");
	EXPECT_EQ(drain(msgbufp), "hello 42\n");
}

TEST_F(MsgbufTest, LogPriorityPrefixes)
{
	cninit();
	// With the log open, the messages go to the ring with their priorities; left at 0 they would
	// go to the console instead.
	log_open = 1;
	// A prefix depends on whether a line is under way, which carries over from earlier tests. The
	// newline ends such a line, and the drain throws it away.
	msglogchar('\n', -1);	// start from a clean line state
	drain(msgbufp);
	kernel::printf("dangling");
	kern_log(LOG_ERR, "err line\n");
	kern_log(LOG_ERR, "again\n");
	kern_log(LOG_CONSOLE | LOG_INFO, "cons\r\n");
	log_open = 0;
	// The unfinished printf line is closed with a newline before the first prefix. LOG_ERR is 3,
	// LOG_CONSOLE | LOG_INFO is 112 + 6 = 118, and the carriage return is dropped.
	EXPECT_EQ(drain(msgbufp), "dangling\n<3>err line\n<3>again\n<118>cons\n");
}

TEST_F(MsgbufTest, LogGoesToConsoleWhenTheLogDeviceIsClosed)
{
	cninit();
	drain(msgbufp);
	host_console_clear();
	kern_log(LOG_WARNING, "nobody listens\n");
	EXPECT_STREQ(host_console_text(), "nobody listens\n");
	EXPECT_EQ(msgbuf_getcount(msgbufp), 0u);
}

TEST_F(MsgbufTest, TablefullLogsAnError)
{
	log_open = 1;
	msglogchar('\n', -1);
	drain(msgbufp);
	tablefull("proc");
	log_open = 0;
	EXPECT_EQ(drain(msgbufp), "<3>proc: table is full\n");
}

TEST_F(MsgbufTest, Hexdump)
{
	cninit();
	host_console_clear();
	unsigned char data[20];
	for (int i = 0; i < 20; i++)
		data[i] = 0x41 + i;
	// An unprintable byte, shown as 07 in hex and as a dot in the text column.
	data[3] = 0x07;
	hexdump(data, 20, nullptr, 0);
	EXPECT_STREQ(host_console_text(),
	    "0000   41 42 43 07 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  |ABC.EFGHIJKLMNOP|\n"
	    "0010   51 52 53 54                                      |QRST            |\n");
	host_console_clear();
	// The low byte of the flags is the number of columns and the next byte the character put
	// before each value.
	hexdump(data, 4, "> ", 4 | (':' << 8) | HD_OMIT_CHARS);
	EXPECT_STREQ(host_console_text(), "> 0000  :41:42:43:07\n");
	host_console_clear();
	hexdump(data, 2, nullptr, HD_OMIT_COUNT | HD_OMIT_HEX);
	EXPECT_STREQ(host_console_text(), "  |AB              |\n");
}

TEST_F(MsgbufTest, ReadAndClearThroughSysctl)
{
	register_static_sysctls_once();
	for (char c : std::string("via sysctl\n"))
		msgbuf_addchar(msgbufp, c);
	// Larger than the ring, so the whole of it fits in one read.
	std::vector<char> out(40000);
	size_t len = out.size(), got = 0;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "kern.msgbuf", out.data(), &len, nullptr, 0, &got, 0), 0);
	ASSERT_EQ(got, 32740u);	// the whole ring, oldest byte first
	EXPECT_EQ(std::string(out.data() + got - 11, 11), "via sysctl\n");
	EXPECT_EQ(msgbuf_getcount(msgbufp), 11u);	// the log reader's bytes stay

	int one = 1;
	// Level 2 refuses the clear and level 1 allows it, which pins the limit between them. The
	// refused call must leave the text in place.
	securelevel = 2;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "kern.msgbuf_clear", nullptr, nullptr, &one,
	    sizeof(one), nullptr, 0), EPERM);
	EXPECT_EQ(msgbuf_getcount(msgbufp), 11u);
	securelevel = 1;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "kern.msgbuf_clear", nullptr, nullptr, &one,
	    sizeof(one), nullptr, 0), 0);
	securelevel = -1;
	EXPECT_EQ(msgbuf_getcount(msgbufp), 0u);
	// Starts at -1 so that the 0 read back must have come from the sysctl.
	int v = -1;
	len = sizeof(v);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "kern.msgbuf_clear", &v, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(v, 0);	// the switch falls back
}
