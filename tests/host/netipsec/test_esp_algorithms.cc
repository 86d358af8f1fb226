// The encryption table: rows, lookups, IV lengths, and the maturity checks
// with their key bounds and DES weak-key tests.

#include <gtest/gtest.h>

#include "netipsec/esp_algorithm.h"
#include "xform_fixture.h"

namespace kernel {
namespace {

using namespace testvec;

TEST(EspAlgorithms, RowsAndLookups)
{
	struct {
		int number;
		const char *name;
		int padbound, keymin, keymax, ivlen;
	} const rows[] = {
		{2, "des-cbc", 8, 64, 64, 8},
		{3, "3des-cbc", 8, 192, 192, 8},
		{11, "null", 1, 0, 2048, 0},
		{7, "blowfish-cbc", 8, 40, 448, 8},
		{6, "cast128-cbc", 8, 40, 128, 8},
		{8, "rc5-cbc", 8, 40, 2040, 8},
	};
	TestSa sa(50);
	// The rows are given out of numeric order because each is found by its number, so its place in
	// this list means nothing.
	for (const auto &r : rows) {
		const esp_algorithm *e = esp_algorithm_lookup(r.number);
		ASSERT_NE(e, nullptr) << r.number;
		EXPECT_STREQ(e->name, r.name);
		EXPECT_EQ(e->padbound, r.padbound) << r.name;
		EXPECT_EQ(e->keymin, r.keymin) << r.name;
		EXPECT_EQ(e->keymax, r.keymax) << r.name;
		// The IV length comes from a call that takes the row and the SA, not from a stored number,
		// so it is asked for with an SA at hand.
		EXPECT_EQ(e->ivlen(e, &sa.sa), r.ivlen) << r.name;
	}
	// 0 is the empty row; AES's numbers (12, 13) and any other give null.
	const esp_algorithm *empty = esp_algorithm_lookup(0);
	// Number 0 is found where an unknown number is not, so a caller that tests only for a null row
	// would go on to call through this row's null mature pointer.
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(empty->name, nullptr);
	EXPECT_EQ(empty->mature, nullptr);
	EXPECT_EQ(empty->padbound, 0);
	// 1, 4, 5, 9 and 10 are gaps between rows, while 250 and -1 lie outside the numbers 0 to 11 on
	// either side, so the lookup has to check both bounds.
	for (int n : {1, 4, 5, 9, 10, 12, 13, 250, -1})
		EXPECT_EQ(esp_algorithm_lookup(n), nullptr) << n;
}

TEST(EspAlgorithms, MaturityChecks)
{
	const auto weak = hex("01fe01fe01fe01fe");	// semi-weak
	const auto good = hex("0123456789abcdef");
	// Joins 8-byte DES keys into one 3DES key: three parts give the 192 bits the row wants, two
	// give the 128 bits refused as too short.
	auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
		std::vector<uint8_t> v;
		for (const auto &p : parts)
			v.insert(v.end(), p.begin(), p.end());
		return v;
	};
	// Both parts pass in the plain 3des case, so a refusal with a third part in the middle or last
	// place is due to that part alone.
	const auto k1 = hex("0123456789abcdef"), k3 = hex("456789abcdef0123");
	struct {
		const char *what;
		// The blob carries an algorithm number of its own. In "des unknown" row 2 checks a blob
		// marked 12 and refuses it for that number, although the key itself is good.
		int alg;			// row checked
		std::vector<uint8_t> blob;	// empty: no key
		int mature;
		const char *line;
	} const cases[] = {
		{"des", 2, key_blob_of(2, good), 0, nullptr},
		{"des weak", 2, key_blob_of(2, weak), 1, "esp_descbc_mature: weak key was passed.\n"},
		{"des weak parity", 2, key_blob_of(2, hex("1e1e1e1e0f0f0f0f")), 1,
		    "esp_descbc_mature: weak key was passed.\n"},
		{"des no key", 2, {}, 1, "esp_descbc_mature: no key is given.\n"},
		{"des long", 2, key_blob_of(2, fill(16, 0x23)), 1,
		    "esp_descbc_mature: invalid key length 128.\n"},
		{"des unknown", 2, key_blob_of(12, good), 1,
		    "esp_descbc_mature: unsupported algorithm.\n"},
		{"3des", 3, key_blob_of(3, cat({k1, hex("23456789abcdef01"), k3})), 0, nullptr},
		{"3des weak middle", 3, key_blob_of(3, cat({k1, weak, k3})), 1,
		    "esp_cbc_mature: weak key was passed.\n"},
		{"3des weak last", 3, key_blob_of(3, cat({k1, k3, hex("fefefefefefefefe")})), 1,
		    "esp_cbc_mature: weak key was passed.\n"},
		{"3des short", 3, key_blob_of(3, cat({k1, k3})), 1,
		    "esp_cbc_mature: invalid key length 128.\n"},
		{"blowfish with the weak bytes", 7, key_blob_of(7, cat({k1, weak, k3})), 0, nullptr},
		{"blowfish 40 bits", 7, key_blob_of(7, fill(5, 9)), 0, nullptr},
		{"blowfish 32 bits", 7, key_blob_of(7, fill(4, 9)), 1,
		    "esp_cbc_mature: invalid key length 32.\n"},
		{"blowfish 456 bits", 7, key_blob_of(7, fill(57, 9)), 1,
		    "esp_cbc_mature: invalid key length 456.\n"},
		{"cast 136 bits", 6, key_blob_of(6, fill(17, 9)), 1,
		    "esp_cbc_mature: invalid key length 136.\n"},
		{"rc5 2040 bits", 8, key_blob_of(8, fill(255, 9)), 0, nullptr},
		{"cbc empty row", 7, key_blob_of(0, fill(8, 9)), 1, "esp_cbc_mature: unsupported algorithm.\n"},
		{"cbc blob short of its bits", 7, key_blob_of(7, fill(8, 9), 128), 1,
		    "esp_cbc_mature: no key is given.\n"},
		{"null", 11, {}, 0, nullptr},
	};
	for (const auto &c : cases) {
		TestSa sa(50, {}, c.blob);
		// Without this a line printed by an earlier case could satisfy the check, or spoil a case
		// that expects an empty console.
		console_clear();
		EXPECT_EQ(esp_algorithm_lookup(c.alg)->mature(&sa.sa), c.mature) << c.what;
		if (c.line != nullptr)
			EXPECT_TRUE(console_has(c.line)) << c.what << ": " << host_console_text();
		else
			EXPECT_STREQ(host_console_text(), "") << c.what;
	}
}

} // namespace
} // namespace kernel
