// Randomised images against the validator and the executor: whatever the
// validator accepts, the executor runs to an end over any key without
// reading outside the image, the key block or the log buffer (this program
// also runs under the address and undefined-behaviour sanitizers). Inputs
// are the test images with random words, bits and header fields changed,
// and wholly random texts.

#include <random>

#include "dfw_fixture.h"

using namespace kernel;
using namespace dfwt;

namespace {

image
random_text_image(std::mt19937 &rng)
{
	auto r = [&](uint32_t lo, uint32_t hi) {
		return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
	};
	image im;
	const uint32_t nt = r(0, 4), nw = r(1, 24);
	im.counters = {"a", "b"};
	im.policers = {policer{r(0, 5000), r(0, 20000), uint8_t(r(0, 1)), uint8_t(r(0, 255))}};
	im.ris = {"ri"};
	for (uint32_t t = 0; t < nt; t++)
		im.terms.push_back(term{uint8_t(r(0, 5)), uint8_t(r(0, 255)), r(0, 0x401f), r(0, nw),
		    r(0, 2), r(0, 1), r(0, 1), r(0, nw - 1)});
	// Words of every form, with small fields so that some are valid.
	for (uint32_t i = 0; i < nw; i++) {
		const uint32_t left = nw - i;
		switch (r(0, 9)) {
		case 0: im.text.push_back(base(r(0, 40), r(0, 1) ? 0 : r(0, left))); break;
		case 1: im.text.push_back(term_end(r(0, nt))); break;
		case 2: im.text.push_back(nomatch); break;
		case 3: im.text.push_back(jtree(r(0, 36), r(0, 40), r(0, 3), r(0, left))); break;
		case 4: im.text.push_back(desc(r(0, 1) ? 511 : r(0, 40), r(0, 3), r(0, left))); break;
		case 5: im.text.push_back(t1(r(0, 3), r(0, 1), r(0, 36), r(0, left), r(0, 255))); break;
		case 6: im.text.push_back(t2(r(0, 3), r(0, 1), r(0, left), r(0, 0xffff))); break;
		case 7: im.text.push_back(t7(r(0, 3), r(0, 1), r(0, 36), r(0, left))); break;
		case 8: im.text.push_back(r(0, 3) << 2 | r(0, nt) << 10); break;
		default: im.text.push_back(r(0, 0xffffffff)); break;
		}
	}
	return im;
}

void
mutate(std::vector<uint8_t> &b, std::mt19937 &rng)
{
	auto r = [&](uint32_t lo, uint32_t hi) {
		return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
	};
	const uint32_t n = r(1, 4);
	for (uint32_t k = 0; k < n; k++) {
		const uint32_t at = r(sizeof(dfw_program_header) - 64, uint32_t(b.size()) - 1);
		if (at >= 340 && at < 344)
			continue;	// the kernel's own pointer
		switch (r(0, 2)) {
		case 0: b[at] ^= uint8_t(1u << r(0, 7)); break;
		case 1: b[at] = uint8_t(r(0, 255)); break;
		default: b[at] = uint8_t(b[at] + r(0, 3) - 1); break;
		}
	}
}

TEST(DfwFuzz, AcceptedImagesRunSafely)
{
	std::mt19937 rng(0xdf3);
	std::vector<image> seeds = {simple_image(), tree_image(), tree_image(4),
	    tree_image(31, t1(0, 1, 9, 3, 6), true)};
	seeds[0].policers = {policer{100, 1000}};
	seeds[0].terms[0].flags |= DFW_TF_POLICE | DFW_TF_LOG | DFW_TF_ALERT;
	long accepted = 0, runs = 0;
	for (int iter = 0; iter < 6000; iter++) {
		image im = iter % 2 ? random_text_image(rng) : seeds[size_t(iter / 2) % seeds.size()];
		const bool reversed = (iter % 7) == 3;
		held h(im, reversed);
		if (iter % 2 == 0)
			mutate(h.bytes, rng);
		const uint32_t keylen = dfw_key_length(h.hdr()) ? dfw_key_length(h.hdr()) : KEY35;
		// Exactly sized scratch: the sanitizers see a mark past the end.
		uint32_t ts = h.hdr()->dph_text_size;
		if (h.hdr()->dph_magic == DFW_MAGIC_SWAPPED)
			ts = __builtin_bswap32(ts);
		if (ts / 4 > h.size())
			continue;
		std::vector<uint16_t> marks(2 * (ts / 4));
		if (dfw_sanitize(h.size(), h.bytes.data(), keylen, marks.data()) != 0)
			continue;
		if (h.hdr()->dph_flavor == DFW_FLAVOR_RELAY)
			continue;
		accepted++;
		for (int k = 0; k < 8; k++) {
			std::vector<uint8_t> key(keylen), log(35);
			for (auto &x : key)
				x = uint8_t(k & 1 ? rng() : (rng() & 1) * 10);
			for (auto &x : log)
				x = uint8_t(rng());
			uint8_t cls;
			dfw_ri_out ri{};
			int sample;
			const int a = dfw_match(1, h.bytes.data(), keylen, key.data(), uint32_t(log.size()),
			    log.data(), dfw_police_hook_std, nullptr, nullptr, &cls, nullptr, &ri, 0,
			    &sample);
			ASSERT_GE(a, 0);
			ASSERT_LE(a, 5);
			if (a == DFW_ROUTE && ri.name != nullptr) {
				// The name lies inside the image.
				ASSERT_GE(reinterpret_cast<const uint8_t *>(ri.name), h.bytes.data());
				ASSERT_LE(reinterpret_cast<const uint8_t *>(ri.name) + ri.len,
				    h.bytes.data() + h.bytes.size());
			}
			runs++;
		}
	}
	// The inputs must reach the executor often enough to mean something.
	EXPECT_GT(accepted, 500);
	RecordProperty("accepted", int(accepted));
}

} // namespace
