// The remote stub over a fake debug port: framing, checksums, run-length
// compression of replies, and the requests' checks.
#include <gtest/gtest.h>
#include <deque>
#include <cstdio>
#include <string>

#include "gdb/gdb.h"
#include "sys/kdb.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/frame.h"
#include "machine/host_console.h"
#include "machine/host_db.h"
#include "machine/host_sched.h"
#include "sys/cons.h"

using namespace kernel;

namespace {

// The stub talks to a port made of two buffers: it reads the peer's bytes from rx, and what it
// sends collects in tx. The whole conversation is queued before gdb_trap runs, so each
// acknowledgement has to stand in the queue where the stub will look for it. The fixture empties
// both buffers and sets up the frame, thread and context that the stub reports on.
std::deque<int> rx;
std::string tx;

// An empty queue yields '+', so a stub waiting for an acknowledgement gets one instead of hanging.
int fake_getc() { if (rx.empty()) return '+'; int c = rx.front(); rx.pop_front(); return c; }
int fake_checkc() { return fake_getc(); }
void fake_putc(int c) { tx += char(c); }
void fake_init() {}
void fake_term() {}
int fake_probe() { return 0; }

} // namespace

GDB_DBGPORT(fake, fake_probe, fake_init, fake_term, fake_checkc, fake_getc, fake_putc);

static std::string
packet(const std::string &payload)
{
	// The checksum is the byte sum modulo 256 in two hex digits: "c" is 0x63, which gives "$c#63".
	unsigned sum = 0;
	for (char c : payload)
		sum += uint8_t(c);
	char tail[4];
	::snprintf(tail, sizeof(tail), "#%02x", sum & 0xff);
	return "$" + payload + tail;
}

// A request as the peer sends it, with its acknowledgement of the reply.
static std::string
req(const std::string &payload)
{
	return packet(payload) + "+";
}

static void
feed_gdb(const std::string &s)
{
	for (char c : s)
		rx.push_back(uint8_t(c));
}

struct GdbStub : ::testing::Test {
	trapframe tf{};
	void SetUp() override {
		host_kernel_init();
		cninit();
		rx.clear();
		tx.clear();
		(void)gdb_init();
		kdb_frame = &tf;
		kdb_thread = curthread;
		// Set before makectx fills the context from the frame. In the stop report the value
		// appears in memory order, as 341240c0.
		tf.tf_eip = int(0xc0401234);
		makectx(&tf, &kdb_pcb);
		kdb_thrctx = &kdb_pcb;
	}
	// Runs the stub on the given requests, each acknowledged by the
	// fake peer, ending with a continue.
	std::string serve(const std::string &requests) {
		feed_gdb("+");	// the stop report's acknowledgement
		feed_gdb(requests);
		// Continue makes gdb_trap return. It has no acknowledgement after it because no reply
		// follows.
		feed_gdb(packet("c"));
		kdb_active = 1;
		(void)gdb_trap(3, 0);
		kdb_active = 0;
		return tx;
	}
};

TEST_F(GdbStub, RunLengthCompression)
{
	gdb_tx_begin('\0');
	gdb_tx_str("aaaaa");
	(void)gdb_tx_end();
	// After one literal character, '*' is followed by the number of repeats plus 29: four more is
	// 33, which is '!'.
	EXPECT_EQ(tx.substr(0, 5), "$a*!#");
	tx.clear();
	gdb_tx_begin('\0');
	gdb_tx_str("bbbbbbbb");
	(void)gdb_tx_end();
	// Seven or six repeats would encode as '$' or '#', which frame packets. So three are sent
	// literally and five as '"' (34).
	EXPECT_EQ(tx.substr(0, 7), "$bbb*\"#");
	tx.clear();
	gdb_tx_begin('\0');
	gdb_tx_str("cc");
	(void)gdb_tx_end();
	// A single repeat would encode as 30, which is not printable, so short runs stay literal.
	EXPECT_EQ(tx.substr(0, 4), "$cc#");
}

TEST_F(GdbStub, BadChecksumIsRefusedAndReported)
{
	host_console_clear();
	// The right checksum would be fa. The refused packet gets '-' and no reply, hence no '+'
	// queued after it.
	std::string out = serve("$m0,1#00" + req("?"));
	EXPECT_NE(out.find("-"), std::string::npos);
	EXPECT_NE(std::string(host_console_text()).find("GDB: packet `m0,1' has invalid checksum"),
	    std::string::npos);
	EXPECT_NE(out.find("$S05#"), std::string::npos) << out;
}

TEST_F(GdbStub, MemoryRequestsAreChecked)
{
	static uint8_t mem[4] = {0xde, 0xad, 0xbe, 0xef};
	char m[64], mbad[64], wshort[64], wok[64];
	auto a = (unsigned long)(uintptr_t)mem;
	::snprintf(m, sizeof(m), "m%lx,4", a);
	::snprintf(mbad, sizeof(mbad), "m%lx", a);
	::snprintf(wshort, sizeof(wshort), "M%lx,2:123", a);
	::snprintf(wok, sizeof(wok), "M%lx,2:0102", a);
	host_db_fault = [](vm_offset_t addr, size_t) { return addr == 0x10; };
	std::string out = serve(req(m) + req(mbad) + req("m10,1") + req(wshort) + req(wok) + req("Hg0") +
	    req("Hgzz") + req("T7fffffff") + req("qFoo"));
	host_db_fault = nullptr;
	// Error replies carry the errno in hex: EINVAL (22) is E16, EIO (5) is E05 and ENOENT (2) is
	// E02.
	EXPECT_NE(out.find("$deadbeef#"), std::string::npos) << out;
	EXPECT_NE(out.find("$E16#"), std::string::npos) << out;
	EXPECT_NE(out.find("$E05#"), std::string::npos) << out;
	EXPECT_EQ(mem[0], 0x01);	// the short write wrote nothing, the good one did
	EXPECT_EQ(mem[1], 0x02);
	EXPECT_EQ(mem[2], 0xbe);
	EXPECT_NE(out.find("$OK#"), std::string::npos);
	EXPECT_NE(out.find("$E02#"), std::string::npos);
	// An unknown query gets an empty reply, whose checksum is 0.
	EXPECT_NE(out.find("$#00"), std::string::npos);
	// The stop report: T05, eip (register 8) and the thread.
	EXPECT_EQ(out.substr(0, 17), "$T0508:341240c0;t") << out;
}

TEST_F(GdbStub, WritesRefusedInSecureMode)
{
	static uint8_t mem[1] = {7};
	char w[64];
	::snprintf(w, sizeof(w), "M%lx,1:09", (unsigned long)(uintptr_t)mem);
	int saved_level = securelevel, saved_console = secureconsole;
	securelevel = 1;
	secureconsole = 0;
	// Tries both kinds of write, one to memory and one to register 8, which is eip; both must
	// leave their target unchanged.
	std::string out = serve(req(w) + req("P8=00104000"));
	securelevel = saved_level;
	secureconsole = saved_console;
	EXPECT_EQ(mem[0], 7);
	EXPECT_EQ(tf.tf_eip, int(0xc0401234));
	EXPECT_NE(out.find("$E01#"), std::string::npos) << out;
}

TEST_F(GdbStub, OversizedPacketFailsTheStub)
{
	// The packet has no '#', so it outgrows the stub's buffer before it can end. The leading '+'
	// answers the stop report.
	feed_gdb("+$" + std::string(450, 'x'));
	kdb_active = 1;
	EXPECT_EQ(gdb_trap(3, 0), 0);
	kdb_active = 0;
	EXPECT_EQ(tx.back(), '-');
	rx.clear();
}
