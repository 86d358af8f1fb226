// The VIA generator's read path over a fake XSTORE and XCRYPT.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "dev/random/randomdev.h"
#include "sys/libkern.h"
#include "machine/cpufunc.h"
#include "machine/host_sched.h"
#include "machine/md_var.h"

namespace kernel {
namespace {

// The generator counts up: byte k of the stream is k & 0xff. Every
// store writes 8 bytes but reports only 5, and every third one fails
// (EDX non-zero).
u_int stream_pos, stores;
const void *last_key;

u_int
fake_xstore(void *buf, u_int *edx)
{
	auto *b = static_cast<u_char *>(buf);
	if (++stores % 3 == 0) {
		std::memset(b, 0xee, 8);
		*edx = 1;
		return 8;
	}
	for (int i = 0; i < 8; i++)
		b[i] = u_char(stream_pos + i);
	stream_pos += 5;
	*edx = 0;
	return 0x20 | 5;	// bits above the count are not a count
}

// "Encryption" adds the first key byte to every input byte.
void
fake_xcrypt(const void *key, const void *cw, const void *in, void *out, u_int blocks)
{
	EXPECT_EQ(*static_cast<const uint32_t *>(cw), 12u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(in) % 16, 0u);
	EXPECT_EQ(blocks, 16u);
	last_key = key;
	u_char k = *static_cast<const u_char *>(key);
	for (u_int i = 0; i < blocks * 16; i++)
		static_cast<u_char *>(out)[i] = u_char(static_cast<const u_char *>(in)[i] + k);
}

struct Nehemiah : ::testing::Test {
	void SetUp() override
	{
		host_kernel_init();
		stream_pos = stores = 0;
		host_via_xstore = fake_xstore;
		host_via_xcrypt_ecb = fake_xcrypt;
		random_nehemiah_init();
	}
	void TearDown() override { random_nehemiah_deinit(); }
};

TEST_F(Nehemiah, ReadWhitensTheStream)
{
	std::vector<u_char> buf(300, 0xcc);
	EXPECT_EQ(random_nehemiah_read(buf.data(), 300), 256);
	// Key: stream bytes 0-15, then the second block and the input. Output
	// byte i = (in + key[0]) ^ in with key[0] = 0.
	const u_char *key = static_cast<const u_char *>(last_key);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(key[i], i);
	for (int i = 0; i < 256; i++)
		ASSERT_EQ(buf[size_t(i)], 0) << i;
	EXPECT_EQ(buf[256], 0xcc) << "nothing past 256 bytes";
	// Each block takes whole stores of 5 bytes, the last one cut short:
	// 20 + 20 + 260 stream bytes.
	EXPECT_EQ(stream_pos, 300u);
}

TEST_F(Nehemiah, ShortReadAndTheAdaptor)
{
	u_char buf[12];
	std::memset(buf, 0xcc, sizeof(buf));
	EXPECT_EQ(random_nehemiah_read(buf, 10), 10);
	EXPECT_EQ(buf[10], 0xcc);
	EXPECT_STREQ(random_nehemiah.ident, "Hardware, VIA Nehemiah");
	EXPECT_NE(random_nehemiah.seeded, 0);
	EXPECT_EQ(random_nehemiah.read(buf, 0), 0);
}

TEST(NehemiahProbe, NeedsTheExtendedLeafBothBitsAndALateStepping)
{
	host_kernel_init();
	u_int saved_class = cpu_class, saved_id = cpu_id;
	const struct {
		u_int cls, id, ext_max, ext_edx;
		bool present;
	} cases[] = {
		{CPUCLASS_686, 0x698, 0xc0000001, 0x0c, true},
		{CPUCLASS_586, 0x693, 0xc0000002, 0xff, true},
		{CPUCLASS_686, 0x692, 0xc0000001, 0x0c, false},	// stepping 2
		{CPUCLASS_486, 0x498, 0xc0000001, 0x0c, false},
		{CPUCLASS_686, 0x698, 0xc0000000, 0x0c, false},	// no leaf 0xC0000001
		{CPUCLASS_686, 0x698, 0xc0000001, 0x04, false},	// present, not enabled
		{CPUCLASS_686, 0x698, 0xc0000001, 0x08, false},
	};
	for (auto &c : cases) {
		const host_cpuid_leaf leaves[] = {
			{0xc0000000, {c.ext_max, 0, 0, 0}},
			{0xc0000001, {0, 0, 0, c.ext_edx}},
		};
		host_set_cpuid(leaves, 2);
		cpu_class = c.cls;
		cpu_id = c.id;
		EXPECT_EQ(random_nehemiah_probe(), c.present) << std::hex << c.id << " " << c.ext_edx;
	}
	host_set_cpuid(nullptr, 0);
	cpu_class = saved_class;
	cpu_id = saved_id;
}

TEST_F(Nehemiah, AsTheHardwareSourceItFeedsReadRandom)
{
	random_set_hardware(&random_nehemiah);
	u_char buf[40];
	std::memset(buf, 0xcc, sizeof(buf));
	EXPECT_EQ(read_random(buf, 32), 32);
	EXPECT_EQ(buf[32], 0xcc);
	EXPECT_GT(stores, 0u);
	random_set_hardware(nullptr);
}

} // namespace
} // namespace kernel
