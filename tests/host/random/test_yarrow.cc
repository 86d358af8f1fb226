// The generator's primitives against the published vectors of FIPS 180-2
// and FIPS-197, and the generator's own rules: how output is cut from
// blocks, when the key is replaced, and when the pools reseed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../crypto/hexbytes.h"
#include "../sched/sched_fixture.h"
#include "crypto/rijndael.h"
#include "crypto/sha256.h"
#include "dev/random/yarrow.h"

namespace kernel {

namespace {

using testvec::tohex;

TEST(Sha256, PublishedVectors)
{
	struct {
		std::string msg;
		const char *digest;
	} cases[] = {
		{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
		{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
		    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
		{std::string(1000000, 'a'),
		    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
	};
	for (auto &c : cases) {
		// Fed in uneven pieces, so block boundaries fall anywhere.
		SHA256_CTX ctx;
		SHA256_Init(&ctx);
		size_t at = 0, step = 1;
		while (at < c.msg.size()) {
			size_t n = std::min(step, c.msg.size() - at);
			SHA256_Update(&ctx, c.msg.data() + at, n);
			at += n;
			step = step * 3 + 1;
		}
		uint8_t d[32];
		SHA256_Final(d, &ctx);
		EXPECT_EQ(tohex(d, 32), c.digest) << c.msg.size();
	}
}

TEST(Rijndael, PublishedVectorAndCbc)
{
	uint8_t key[32], pt[16];
	for (int i = 0; i < 32; i++)
		key[i] = uint8_t(i);
	for (int i = 0; i < 16; i++)
		pt[i] = uint8_t(i * 0x11);
	rijndael_key k{};
	uint8_t out[32];
	rijndael_cbc_encrypt(&k, pt, out, 16);	// no key yet: refused
	rijndael_set_key256(&k, key);
	rijndael_encrypt_block(&k, pt, out);
	EXPECT_EQ(tohex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
	// CBC with a zero vector: the second block is E(P2 xor C1).
	uint8_t two[32], cbc[32], x[16];
	memcpy(two, pt, 16);
	memcpy(two + 16, pt, 16);
	rijndael_cbc_encrypt(&k, two, cbc, 32);
	EXPECT_EQ(memcmp(cbc, out, 16), 0);
	for (int i = 0; i < 16; i++)
		x[i] = uint8_t(pt[i] ^ out[i]);
	rijndael_encrypt_block(&k, x, out);
	EXPECT_EQ(memcmp(cbc + 16, out, 16), 0);
}

int reseeds;
void count_reseed() { reseeds++; }

class YarrowTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		random_yarrow_init_alg();
		reseeds = 0;
		random_yarrow_reseeded = count_reseed;
	}
	void TearDown() override
	{
		random_yarrow_reseeded = nullptr;
		random_yarrow_deinit_alg();
		SchedTest::TearDown();
	}
	static std::vector<uint8_t> read(int n)
	{
		std::vector<uint8_t> b(static_cast<size_t>(n));
		EXPECT_EQ(random_yarrow_read(b.data(), n), n);
		return b;
	}
	static void event(int source, int bits)
	{
		static uint64_t counter;
		harvest h{};
		h.somecounter = ++counter;
		h.size = 4;
		h.bits = bits;
		h.source = source;
		memcpy(h.entropy, &counter, sizeof(counter));
		random_process_event(&h);
	}
};

TEST_F(YarrowTest, SmallReadsShareABlock)
{
	std::vector<uint8_t> whole = read(32);
	random_yarrow_init_alg();
	std::vector<uint8_t> a = read(16), b = read(16);
	a.insert(a.end(), b.begin(), b.end());
	EXPECT_EQ(a, whole) << "two 16-byte reads are the halves of one block";
	// A read larger than what is left of the block gets only the rest.
	random_yarrow_init_alg();
	(void)read(20);
	uint8_t buf[31];
	EXPECT_EQ(random_yarrow_read(buf, 31), 12);
	EXPECT_EQ(random_yarrow_read(buf, 31), 31) << "then a fresh block";
}

TEST_F(YarrowTest, GateRekeysEveryTenBlocks)
{
	(void)read(32);	// the first read runs the pending gate, then block 1
	for (int block = 2; block <= 12; block++) {
		uint8_t before[32];
		memcpy(before, random_state.key.key, 32);
		(void)read(32);
		bool rekeyed = memcmp(before, random_state.key.key, 32) != 0;
		EXPECT_EQ(rekeyed, block == 10) << block;
	}
	EXPECT_EQ(random_state.outputblocks, 2u);
}

TEST_F(YarrowTest, PoolsReseedAtTheirThresholds)
{
	// Events alternate between the pools: a source's fast-pool total passes
	// 192 bits with its 193rd fast event, the 385th in all.
	for (int i = 1; i < 385; i++)
		event(1, 1);
	EXPECT_EQ(reseeds, 0);
	std::vector<uint8_t> before = read(32);
	event(1, 1);
	EXPECT_EQ(reseeds, 1);
	EXPECT_EQ(random_state.pool[FAST].source[1].bits, 0u) << "the fast pool starts over";
	EXPECT_EQ(random_state.pool[SLOW].source[1].bits, 192u) << "the slow pool keeps counting";
	// One source over the slow threshold is not enough; a second one is.
	for (int i = 0; i < 2 * 70; i++)
		event(1, 1);
	EXPECT_GT(random_state.pool[SLOW].source[1].bits, 256u);
	int n = 0;
	while (random_state.pool[SLOW].source[1].bits != 0 && n < 2000) {
		event(4, 1);
		n++;
	}
	EXPECT_EQ(random_state.pool[SLOW].source[1].bits, 0u) << "a slow reseed happened";
	EXPECT_GE(n, 2 * 257 - 1) << "only once source 4 passed 256 slow bits too";
	EXPECT_LE(n, 2 * 257);
	// Fractions of a bit carry over.
	random_yarrow_init_alg();
	for (int i = 0; i < 4; i++) {
		harvest h{};
		h.frac = 600;
		h.source = 2;
		random_process_event(&h);
	}
	EXPECT_EQ(random_state.pool[FAST].source[2].bits, 1u);
	EXPECT_EQ(random_state.pool[FAST].source[2].frac, 176u);
	// A reseed uses at most 16 hash values.
	random_state.bins = 40;
	random_yarrow_reseed();
	EXPECT_EQ(random_state.bins, 16u);
	EXPECT_NE(read(32), before);
}

} // namespace

} // namespace kernel
