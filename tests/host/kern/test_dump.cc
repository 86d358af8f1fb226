// The full crash dump and the reboot record, written from a fake physical
// memory onto a recording dump device.

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "../sched/sched_fixture.h"
#include "sys/cons.h"
#include "sys/endian.h"
#include "sys/kerneldump.h"
#include "sys/systm.h"
#include "machine/host_console.h"
#include "machine/host_pmap.h"
#include "machine/memsize.h"
#include "vm/vm_page.h"

using namespace kernel;

namespace {

// Runs the crash dump and the reboot record against a small fake memory and checks the bytes, the
// order of writes and the console text they produce. The fixture fills that memory with a pattern,
// describes two ranges of it in dump_avail and points dev at its own device. dumpsys and
// mark_shutdown then call device_write, which logs each call there and copies the data into a byte
// array. The ranges, the dump mode and the dumper are kernel globals, so TearDown puts them back.
constexpr int64_t AREA_OFFSET = 8192;
constexpr vm_paddr_t PHYS_SIZE = 0x40000;

struct write_call {
	bool boundary;
	int64_t offset;
	size_t length;
};

// A dump device over a byte array; it can be told to fail its nth write.
struct device {
	std::vector<uint8_t> bytes;
	std::vector<write_call> calls;
	std::vector<uint8_t> appended;	// every write in order, for live dumps
	// Compared with a count that starts at 0, so -1 lets every write succeed.
	int fail_at = -1;
	int fail_error = EIO;
	int writes = 0;
};
// The device of the running test. SetUp points it at a fixture member, so it is valid only during
// that test.
device *dev;

int
device_write(void *, void *va, vm_offset_t, int64_t offset, size_t length)
{
	// A null address with no length marks the start or the end of a dump. It is logged but does
	// not advance the write count used by fail_at.
	if (va == nullptr && length == 0) {
		dev->calls.push_back({true, 0, 0});
		return 0;
	}
	// Counts from zero, so fail_at = 3 fails the fourth data write. A failed write is counted but
	// not logged.
	if (dev->writes++ == dev->fail_at)
		return dev->fail_error;
	dev->calls.push_back({false, offset, length});
	auto *p = static_cast<const uint8_t *>(va);
	dev->appended.insert(dev->appended.end(), p, p + length);
	// Data outside the array is still kept in appended. The live dump test depends on this, as it
	// never sizes bytes.
	if (offset >= 0 && size_t(offset) + length <= dev->bytes.size())
		std::memcpy(dev->bytes.data() + offset, p, length);
	return 0;
}

uint32_t
le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

uint32_t
xor_words(const uint8_t *p)
{
	// The 128 words of a header block cancel to zero when its parity word is right.
	uint32_t x = 0;
	for (int i = 0; i < 512; i += 4)
		x ^= le32(p + i);
	return x;
}

class DumpTest : public SchedTest {
protected:
	device d;
	vm_paddr_t saved_avail[PHYS_AVAIL_ARRAY_END];

	void SetUp() override
	{
		SchedTest::SetUp();
		dev = &d;
		// Saved before set_ranges overwrites it.
		std::memcpy(saved_avail, dump_avail, sizeof(saved_avail));
		host_phys_init(PHYS_SIZE);
		auto *mem = static_cast<uint8_t *>(host_phys_addr(0));
		for (vm_paddr_t pa = 0; pa < PHYS_SIZE; pa++)
			mem[pa] = uint8_t(pa * 7 + (pa >> 12));
		set_ranges({0x0, 0x3000, 0x10000, 0x15000});
		// Selects the full dump of the ranges.
		do_minidump = 0;
		host_console_clear();
	}

	void TearDown() override
	{
		std::memcpy(dump_avail, saved_avail, sizeof(saved_avail));
		do_minidump = 1;
		(void)set_dumper(nullptr);
		while (cncheckc() != -1)
			;	// input a case left unread
		SchedTest::TearDown();
	}

	static void set_ranges(std::vector<vm_paddr_t> r)
	{
		// The zeros after the last pair end the list.
		std::memset(dump_avail, 0, sizeof(dump_avail));
		for (size_t i = 0; i < r.size(); i++)
			dump_avail[i] = r[i];
	}

	dumperinfo area(int64_t size)
	{
		// The array covers the whole device, including the 8192 bytes before the dump area, so
		// device offsets index it directly. Each call starts again from zeros.
		d.bytes.assign(size_t(AREA_OFFSET + size), 0);
		return dumperinfo{device_write, nullptr, 512, AREA_OFFSET, size};
	}

	static std::string console() { return host_console_text(); }
};

// Two ranges of 3 and 5 pages: headers round to one page.
constexpr uint64_t DUMPLEN = 0x1000 + 0x3000 + 0x5000;

TEST_F(DumpTest, FullDumpLayoutOnTheDevice)
{
	dumperinfo di = area(1 << 20);
	dumpsys(&di, 0);
	std::string out = console();
	ASSERT_NE(out.find("Dump complete"), std::string::npos) << out;
	// The 32 KB of memory round down to 0 MB in the total, while each chunk's size rounds up to 1
	// MB.
	EXPECT_NE(out.find("Dumping 0 MB (2 chunks)\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  chunk 0: 1MB (3 pages) ... ok\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  chunk 1: 1MB (5 pages) ... ok\n"), std::string::npos) << out;
	ASSERT_GE(d.calls.size(), 3u);
	EXPECT_TRUE(d.calls.front().boundary);
	EXPECT_TRUE(d.calls.back().boundary);
	// Everything between the two boundary calls must be data in whole 512-byte blocks.
	for (size_t i = 1; i + 1 < d.calls.size(); i++) {
		EXPECT_FALSE(d.calls[i].boundary);
		EXPECT_EQ(d.calls[i].length % 512, 0u) << "write " << i;
	}

	// The dump sits at the end of the area: a 512-byte leader, DUMPLEN bytes, a 512-byte trailer.
	// Here that is 8192 + 1048576 - 36864 - 1024 = 1018880.
	size_t leader = size_t(AREA_OFFSET + (1 << 20) - int64_t(DUMPLEN) - 1024);
	const uint8_t *l = d.bytes.data() + leader;
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(l), 19), "Quilmar Kernel Dump");
	EXPECT_EQ(be32_get(l + 36), 2u) << "architecture version";
	EXPECT_EQ(be32_get(l + 44), uint32_t(DUMPLEN));
	EXPECT_EQ(be32_get(l + 56), 512u);
	EXPECT_EQ(xor_words(l), 0u);

	// The core file starts one block after the leader, and the file offsets in its program headers
	// count from here.
	const uint8_t *e = l + 512;
	EXPECT_EQ(std::memcmp(e, "\x7f" "ELF\x01\x01\x01\xff", 8), 0);
	EXPECT_EQ(le16(e + 16), 4) << "core";
	EXPECT_EQ(le16(e + 18), 3) << "i386";
	EXPECT_EQ(le32(e + 28), 52u);
	EXPECT_EQ(le16(e + 44), 2) << "one program header per range";
	// The headers take the first page, so the first range starts at 0x1000 and the second at
	// 0x1000 + 0x3000 = 0x4000, with no gap for the memory hole between them.
	struct { uint32_t offset, addr, size; } want[] = {{0x1000, 0, 0x3000}, {0x4000, 0x10000, 0x5000}};
	for (int i = 0; i < 2; i++) {
		// The program headers follow the 52-byte ELF header, 32 bytes each.
		const uint8_t *ph = e + 52 + 32 * i;
		EXPECT_EQ(le32(ph), 1u);
		EXPECT_EQ(le32(ph + 4), want[i].offset);
		EXPECT_EQ(le32(ph + 8), want[i].addr);
		EXPECT_EQ(le32(ph + 12), want[i].addr);
		EXPECT_EQ(le32(ph + 16), want[i].size);
		EXPECT_EQ(le32(ph + 20), want[i].size);
		EXPECT_EQ(le32(ph + 24), 4u);
		EXPECT_EQ(le32(ph + 28), 4096u);
		EXPECT_EQ(std::memcmp(e + want[i].offset, host_phys_addr(want[i].addr), want[i].size), 0)
		    << "range " << i;
	}
	EXPECT_EQ(std::memcmp(e + DUMPLEN, l, 512), 0) << "the trailer repeats the leader";

	// What a debugger sees: the core file from the ELF header on.
	char path[] = "/tmp/dumpcoreXXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, e, DUMPLEN), ssize_t(DUMPLEN));
	close(fd);
	std::string cmd = std::string("readelf -h -l ") + path + " 2>&1";
	FILE *p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr);
	std::string elf;
	char line[256];
	while (fgets(line, sizeof(line), p) != nullptr)
		elf += line;
	// Needs readelf on the test machine; pclose gives the command's status, so a missing tool
	// fails here too.
	EXPECT_EQ(pclose(p), 0) << elf;
	unlink(path);
	EXPECT_NE(elf.find("CORE (Core file)"), std::string::npos) << elf;
	EXPECT_NE(elf.find("Intel 80386"), std::string::npos) << elf;
	EXPECT_NE(elf.find("LOAD           0x004000 0x00010000 0x00010000 0x05000 0x05000 R   0x1000"),
	    std::string::npos) << elf;
}

TEST_F(DumpTest, AreaSizeLimit)
{
	// The smallest area that fits is the dump plus the slack; one block less is refused.
	struct { int64_t size; bool fits; } cases[] = {
		{int64_t(DUMPLEN) + DUMP_AREA_SLACK - 512, false},
		{int64_t(DUMPLEN) + DUMP_AREA_SLACK, true},
	};
	for (auto c : cases) {
		// The device outlives each round, so its log must be emptied before the calls are counted.
		d.calls.clear();
		host_console_clear();
		dumperinfo di = area(c.size);
		dumpsys(&di, 0);
		std::string out = console();
		if (c.fits) {
			EXPECT_NE(out.find("Dump complete"), std::string::npos) << out;
			continue;
		}
		EXPECT_NE(out.find("\nDump failed. Partition too small.\n"), std::string::npos) << out;
		ASSERT_EQ(d.calls.size(), 1u) << "nothing but the opening boundary";
		EXPECT_TRUE(d.calls[0].boundary);
	}
}

TEST_F(DumpTest, ConsoleKeysDuringTheDump)
{
	dumperinfo di = area(1 << 20);
	// A key other than CTRL-C only prints the hint, and the dump goes on to its end.
	host_console_input("x");
	dumpsys(&di, 0);
	std::string out = console();
	EXPECT_NE(out.find(" (CTRL-C to abort) "), std::string::npos) << out;
	EXPECT_NE(out.find("Dump complete"), std::string::npos) << out;

	host_console_clear();
	d.calls.clear();
	// CTRL-C stops the dump within the first chunk.
	host_console_input("\x03");
	dumpsys(&di, 0);
	out = console();
	EXPECT_NE(out.find("  chunk 0: 1MB (3 pages) ... fail\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\nDump aborted\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("Dump complete"), std::string::npos) << out;
	EXPECT_FALSE(d.calls.back().boundary) << "no closing boundary after a failure";
}

TEST_F(DumpTest, DeviceErrorIsReported)
{
	dumperinfo di = area(1 << 20);
	// Lets three writes through, so the error strikes after the dump has begun. The 5 in the
	// message is EIO, the device's default error.
	d.fail_at = 3;
	dumpsys(&di, 0);
	std::string out = console();
	EXPECT_NE(out.find("\n** DUMP FAILED (ERROR 5) **\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("Dump complete"), std::string::npos) << out;
}

TEST_F(DumpTest, LiveDumpAppendsTheHeaderGapAsZeros)
{
	dumperinfo di = {device_write, nullptr, 512, 0, 0xffffffff};
	dumpsys(&di, 1);
	EXPECT_NE(console().find("Dump complete"), std::string::npos) << console();
	// dumpsys lowers the huge size it was given to what this dump needs.
	EXPECT_EQ(di.mediasize, int64_t(DUMPLEN) + DUMP_AREA_SLACK);
	ASSERT_EQ(d.appended.size(), 512 + DUMPLEN + 512);
	const uint8_t *a = d.appended.data();
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(a + 316), 15), "Tarvo Live Dump");
	// After the ELF and program headers (116 bytes, one block) the rest of
	// the first page is written zeros.
	for (size_t i = 512 + 512; i < 512 + 4096; i++)
		ASSERT_EQ(a[i], 0) << "byte " << i;
	EXPECT_EQ(std::memcmp(a + 512 + 4096, host_phys_addr(0), 0x3000), 0);
	// calls[0] is the opening boundary, so the first data write is calls[1].
	EXPECT_EQ(d.calls[1].offset, 0) << "a live dump starts at the file's beginning";
}

TEST_F(DumpTest, RangesAndTheDumpablePageBitmap)
{
	// The pair of zeros ends the list and gives no range. The end of each range is exclusive, so
	// 0x2000 and 0x30000 are not dumpable.
	set_ranges({0x1000, 0x2000, 0x8000, 0x9000, 0x20000, 0x30000, 0, 0});
	md_pa_init();
	std::vector<std::pair<uint32_t, uint32_t>> seen;
	for (md_pa *m = md_pa_first(); m != nullptr; m = md_pa_next(m))
		seen.push_back({m->md_start, m->md_size});
	EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{
	    {0x1000, 0x1000}, {0x8000, 0x1000}, {0x20000, 0x10000}}));
	struct { vm_paddr_t pa; bool dumpable; } cases[] = {
		{0x0fff, false}, {0x1000, true}, {0x1fff, true}, {0x2000, false},
		{0x8800, true}, {0x2ffff, true}, {0x30000, false},
	};
	for (auto c : cases)
		EXPECT_EQ(is_dumpable(c.pa), c.dumpable) << std::hex << c.pa;

	// Eight bytes hold one bit for each of 64 page frames. Address 0x3000 is frame 3, so byte 0
	// gets 0x08; frame 33 is bit 1 of byte 4, so 0x02.
	std::vector<uint8_t> bitmap(8, 0);
	uint8_t *saved = vm_page_dump;
	int saved_size = vm_page_dump_size;
	vm_page_dump = bitmap.data();
	vm_page_dump_size = int(bitmap.size());
	dump_add_page(0x21000);	// frame 33: word 1, bit 1
	dump_add_page(0x3000);
	EXPECT_EQ(bitmap[4], 0x02);
	EXPECT_EQ(bitmap[0], 0x08);
	EXPECT_TRUE(dump_page_marked(0x21fff));
	dump_drop_page(0x21000);
	EXPECT_FALSE(dump_page_marked(0x21000));
	dump_add_page(0x1000000);	// past the bitmap: ignored
	EXPECT_FALSE(dump_page_marked(0x1000000));
	// The global points into a local vector, so it must be restored before that vector goes away.
	vm_page_dump = saved;
	vm_page_dump_size = saved_size;
}

TEST_F(DumpTest, RebootRecord)
{
	dumperinfo di = area(1 << 20);
	mark_shutdown(&di);
	// The dumper passed in is not enough: until set_dumper has installed one, nothing is written.
	EXPECT_NE(console().find("Normal shutdown (no dump device defined)\n"), std::string::npos);
	EXPECT_TRUE(d.calls.empty());

	ASSERT_EQ(set_dumper(&di), 0);
	host_console_clear();
	mark_shutdown(&di);
	EXPECT_NE(console().find("recorded reboot as normal shutdown\n"), std::string::npos)
	    << console();
	ASSERT_EQ(d.calls.size(), 3u);
	EXPECT_TRUE(d.calls[0].boundary);
	EXPECT_TRUE(d.calls[2].boundary);
	// The record is a single header block in the last block of the area, where a full dump has its
	// trailer.
	EXPECT_EQ(d.calls[1].offset, AREA_OFFSET + (1 << 20) - 512);
	const uint8_t *r = d.bytes.data() + d.bytes.size() - 512;
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(r), 19), "Velorin Normal Shdn");
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 316)), "Tarvo Normal Shutdown");
	// A length of zero, since no dump data goes with the record.
	EXPECT_EQ(be32_get(r + 44), 0u);
	EXPECT_EQ(xor_words(r), 0u);

	// Each error has its own reason line ahead of the general one; ENOSPC has none.
	struct { int error; const char *reason; } failures[] = {
		{EINTR, "aborted from console\n"}, {EIO, "i/o error\n"}, {ENXIO, "device bad\n"},
		{EFAULT, "device not ready\n"}, {EINVAL, "area improper\n"}, {ENOSPC, ""},
	};
	for (auto f : failures) {
		host_console_clear();
		// Restarts the count so that fail_at = 0 hits the first write in each round.
		d.writes = 0;
		d.fail_at = 0;
		d.fail_error = f.error;
		mark_shutdown(&di);
		std::string want = std::string(f.reason) + "Could not write reboot record!\n";
		EXPECT_NE(console().find(want), std::string::npos) << f.error << ": " << console();
		EXPECT_EQ(console().find("recorded reboot"), std::string::npos);
	}
}

TEST_F(DumpTest, OneLiveDumpRequestPendingAtATime)
{
	// No dump process runs here, so the first request stays pending.
	EXPECT_EQ(kern_request_live_dump_proc("first"), 0);
	EXPECT_NE(console().find("kern_request_live_dump_proc: Triggered dump\n"), std::string::npos);
	EXPECT_EQ(kern_request_live_dump_proc("second"), EBUSY);
}

} // namespace
