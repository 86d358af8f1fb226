// What the firewall validator refuses, under which counter, and what it
// accepts and normalises.

#include <functional>

#include "dfw_fixture.h"

using namespace kernel;
using namespace dfwt;

namespace {

// One row of the table below. `make` runs when the test reaches the row, so an image is built at
// that time and not during static initialisation. `counter` is a pointer to member, which lets the
// test find the same field in a saved copy of the statistics.
struct refusal {
	const char *what;
	std::function<std::vector<uint8_t>()> make;
	uint32_t dfw_err_stats::*counter;	// null: refused without a counter
	uint32_t keylen = KEY35;
};

// Takes the image by value and edits it before bytes() lays it out. patch() below works on the
// finished bytes instead, for header values that have to disagree with the rest of the image.
std::vector<uint8_t>
with(image im, const std::function<void(image &)> &f)
{
	f(im);
	return im.bytes();
}

// Changes header fields of a built image in place.
std::vector<uint8_t>
patch(std::vector<uint8_t> b, const std::function<void(dfw_program_header *)> &f)
{
	f(reinterpret_cast<dfw_program_header *>(b.data()));
	return b;
}

// A chain of n remembered nodes (bits 0 .. n-1) ending in a leaf.
image
remember_chain(uint32_t n)
{
	// Word 0 enters the tree and word 1 is the no-match word. A distance counts from the following
	// word, so the 1 in word 0 leads to word 2, where node 0 begins.
	image im;
	im.text = {jtree(0, 0, DFW_NODE_REMEMBER, 1), nomatch};
	for (uint32_t j = 0; j < n; j++) {
		// Words needed for the j prefix bits in front of node j, rounded up: 0 for j = 0, 1 for j
		// = 1 to 32, 2 for j = 33. The node takes 3 + np words in all.
		const uint32_t np = (j + 31) / 32;
		const uint32_t kind = j + 1 < n ? DFW_NODE_REMEMBER : DFW_NODE_LEAF;
		// The first child is the next node. From this word a distance of 2 + np skips the other
		// descriptor, the continuation and the prefix words: node 0 at word 2 has np = 0 and leads
		// to word 5.
		im.text.push_back(desc(j + 1, kind, 2 + np));
		// The second child ends the walk. That is allowed because the nodes are remembered ones;
		// the row with a plain test node below is refused for the same ending.
		im.text.push_back(desc(DFW_NODE_END, 0, 0));
		im.text.push_back(0xc);		// no match at this node
		for (uint32_t k = 0; k < np; k++)
			im.text.push_back(0);
	}
	// The leaf that the last node points to: its continuation, then n prefix bits rounded up to
	// whole words, which is 1 word for n = 32 and 2 for n = 33.
	im.text.push_back(0xc);
	for (uint32_t k = 0; k < (n + 31) / 32; k++)
		im.text.push_back(0);
	return im;
}

// A row must break one rule and keep the others, since the test demands that no counter besides
// the named one moves. Several rows sit one step past a limit whose last good value is in the
// Accepts test.
const refusal refusals[] = {
	{"version 3", [] { return with(simple_image(), [](image &i) { i.version = 3; }); },
	    &dfw_err_stats::bad_version},
	{"magic", [] { return patch(simple_image().bytes(), [](dfw_program_header *h) {
		 h->dph_magic = 0xFED2BEEE; }); }, &dfw_err_stats::bad_magic},
	{"shorter than a header", [] { return std::vector<uint8_t>(343, 0); }, &dfw_err_stats::bad_size},
	{"sizes do not add up", [] { auto b = simple_image().bytes(); b.pop_back(); return b; },
	    &dfw_err_stats::bad_size},
	{"term section not a multiple of 52", [] {
		 return patch(simple_image().bytes(), [](dfw_program_header *h) {
			 // The 4 bytes move from the trailer to the terms, so the total still adds up and the
			 // image gets past the size check to the one on the section's length.
			 h->dph_term_size += 4;
			 h->dph_trailer_size -= 4;
		 }); }, &dfw_err_stats::bad_segsize},
	{"no text", [] { image i; i.text.clear(); return i.bytes(); }, &dfw_err_stats::no_text},
	{"action 6", [] { return with(simple_image(), [](image &i) { i.terms[0].action = 6; }); },
	    &dfw_err_stats::bad_action},
	{"counter index", [] { return with(simple_image(), [](image &i) { i.terms[0].counter = 1; }); },
	    &dfw_err_stats::bad_counter},
	{"policer index", [] { return with(simple_image(), [](image &i) {
		 i.terms[0].flags |= DFW_TF_POLICE; }); }, &dfw_err_stats::bad_policer},
	{"termination beyond the text", [] { return with(simple_image(), [](image &i) {
		 i.terms[0].termword = 3; }); }, &dfw_err_stats::bad_directory_offset},
	{"termination on a test", [] { return with(simple_image(), [](image &i) {
		 i.terms[0].termword = 0; }); }, &dfw_err_stats::bad_termination},
	{"two terms, one termination", [] { return with(simple_image(), [](image &i) {
		 i.terms.push_back(i.terms[0]); }); }, &dfw_err_stats::multiple_reference},
	{"word after the end unreached", [] { return with(simple_image(), [](image &i) {
		 i.text.push_back(nomatch); }); }, &dfw_err_stats::ins_unreached},
	{"tree falls into its node", [] { return with(tree_image(), [](image &i) {
		 // Distance 0 puts the node in the word right after the tree instruction, which is also
		 // where control goes when the tree finds nothing.
		 i.text[0] = jtree(0, 8, DFW_NODE_REMEMBER, 0); }); }, &dfw_err_stats::vtree_sequential},
	{"text ends falling through", [] { image i; i.text = {base(3)}; return i.bytes(); },
	    &dfw_err_stats::truncated},
	{"32-bit test without its word", [] { image i; i.text = {t3(0, 0, 0, 0)}; return i.bytes(); },
	    &dfw_err_stats::truncated},
	{"masked 32-bit test over a target", [] {
		 image i;
		 // The first test branches from word 0 to word 2. The masked test at word 1 owns words 2
		 // and 3 as its value and mask, so the branch would land on an operand.
		 i.text = {t1(0, 1, 0, 1, 1), t7(0, 0, 0, 0), nomatch, nomatch, nomatch};
		 return i.bytes(); }, &dfw_err_stats::bad_branch},
	{"16-bit test over a target", [] {
		 image i;
		 // Same collision with a single operand: the test at word 1 owns word 2, the branch
		 // target. The null counter makes the test check that no statistic moves here.
		 i.text = {t1(0, 1, 0, 1, 1), t6(0, 0, 0, 0), nomatch, nomatch};
		 return i.bytes(); }, nullptr},
	{"16-bit test at offset 34 of 35", [] {
		 // Two bytes at offset 34 would be bytes 34 and 35, and a 35-byte key ends at byte 34.
		 image i; i.text = {base(34), t2(0, 0, 0, 0x1234), nomatch}; return i.bytes(); },
	    &dfw_err_stats::bad_data_offset},
	{"byte test past the key", [] {
		 image i; i.text = {t1(0, 0, 35, 0, 1), nomatch}; return i.bytes(); },
	    &dfw_err_stats::bad_data_offset},
	{"tree data offset at the key length", [] { return with(tree_image(), [](image &i) {
		 i.text[0] = jtree(35, 8, DFW_NODE_REMEMBER, 1); }); }, &dfw_err_stats::bad_data_offset},
	{"branch past the end", [] { image i; i.text = {t1(0, 0, 0, 2, 1), nomatch}; return i.bytes(); },
	    &dfw_err_stats::branch_too_far},
	{"skip past the end", [] { image i; i.text = {base(0, 1)}; return i.bytes(); },
	    &dfw_err_stats::branch_too_far},
	{"branch into a test node", [] {
		 tree_layout L;
		 auto i = tree_image(0, 0, true, &L);
		 // A branch in word 0 lands on word 1 + distance, so L.root - 1 hits the root node
		 // exactly. The leaf row below aims the same way.
		 i.text[0] = t1(0, 1, 9, L.root - 1, 6);
		 return i.bytes(); }, &dfw_err_stats::branch_into_vtree},
	{"branch to a leaf's body", [] {
		 tree_layout L;
		 auto i = tree_image(0, 0, true, &L);
		 i.text[0] = t1(0, 1, 9, L.leaf - 1, 6);
		 return i.bytes(); }, &dfw_err_stats::branch_into_vtree},
	{"no-match word with bit 4", [] { image i; i.text = {0x14}; return i.bytes(); },
	    &dfw_err_stats::noref_termination},
	{"term end that no term names", [] { return with(simple_image(), [](image &i) {
		 // The term points at word 1 while its end sits in word 2, leaving that end without a term
		 // that points to it.
		 i.text[2] = term_end(0); i.terms[0].termword = 1; i.text[1] = nomatch; }); },
	    &dfw_err_stats::noref_termination},
	{"continuation names a missing term", [] { return with(tree_image(), [](image &i) {
		 // Word 6 is the leaf's continuation: the root's first descriptor is word 2 and its
		 // distance of 3 leads to 2 + 1 + 3.
		 i.text[6] = term_end(2); }); }, &dfw_err_stats::noref_termination},
	{"test node at the available bits", [] { return with(tree_image(31), [](image &i) {
		 // From offset 31 a 35-byte key has 4 bytes left, bits 0 to 31, so bit 32 is the first
		 // that cannot be tested.
		 i.text[0] = jtree(31, 32, DFW_NODE_REMEMBER, 1); }); }, &dfw_err_stats::bad_vtree_bit},
	{"leaf prefix above the available bits", [] { return with(tree_image(33), [](image &i) {
		 // Offset 33 leaves 2 bytes, 16 bits. A prefix length may equal that number, unlike a
		 // tested bit, so 17 is the first bad length.
		 i.text[2] = desc(17, DFW_NODE_LEAF, 3); }); }, &dfw_err_stats::bad_vtree_bit},
	{"a test between a tree and its nodes", [] {
		 image i;
		 i.terms = {term{0, 0, 0, 0, 0, 0, 0, 7}};
		 i.text = {jtree(0, 3, DFW_NODE_TEST, 2), t1(0, 0, 0, 0, 1), nomatch,
		     desc(8, DFW_NODE_LEAF, 1), desc(8, DFW_NODE_LEAF, 0), 0xc, 0xc, term_end(0)};
		 return i.bytes(); }, &dfw_err_stats::bad_vtree_bit},
	{"walk end under a plain test node", [] { return with(tree_image(), [](image &i) {
		 i.text[0] = jtree(0, 8, DFW_NODE_TEST, 1); }); }, &dfw_err_stats::bad_vtree_pointer},
	{"33 remembered nodes on one path", [] { return remember_chain(33).bytes(); },
	    &dfw_err_stats::bad_vtree_pointer},
	{"second child already a target", [] {
		 image i = tree_image(0, t1(0, 1, 9, 3, 6), true);
		 return i.bytes(); }, &dfw_err_stats::vtree_misalign},
	{"interleaved trees", [] {
		 image i;
		 // The first tree's node is at word 0 + 1 + 2 = 3 and the second tree's at 1 + 1 + 0 = 2,
		 // so the second tree starts inside the first.
		 i.text = {jtree(0, 8, DFW_NODE_LEAF, 2), jtree(0, 8, DFW_NODE_LEAF, 0), nomatch,
		     0xc, 0};
		 return i.bytes(); }, &dfw_err_stats::vtree_interleaved},
	{"continuation with bit 0", [] { return with(tree_image(), [](image &i) {
		 i.text[4] = term_end(0) | 1; }); }, &dfw_err_stats::vtree_bad_nexthop},
	{"entry index beyond the text", [] { return with(simple_image(), [](image &i) {
		 i.entries = {0, 3}; }); }, &dfw_err_stats::branch_too_far},
	{"continue beyond the text", [] { return with(simple_image(), [](image &i) {
		 i.terms[0].action = DFW_CONTINUE; i.terms[0].cont = 3; }); },
	    &dfw_err_stats::branch_too_far},
};

TEST(DfwSanitize, Refusals)
{
	for (const auto &r : refusals) {
		auto b = r.make();
		// Two marks per text word. The text is part of the image, so the image's own size in words
		// is a sufficient bound even when the header's sizes are wrong.
		std::vector<uint16_t> marks(2 * (b.size() / 4 + 1));
		// The counters are global and keep growing from row to row, so the check compares against
		// a copy taken just before the call.
		const dfw_err_stats before = kernel::dfw_stats;
		EXPECT_EQ(dfw_sanitize(uint32_t(b.size()), b.data(), r.keylen, marks.data()), EINVAL)
		    << r.what;
		// Exactly the named counter moved, by one.
		const auto *x = reinterpret_cast<const uint32_t *>(&before);
		const auto *y = reinterpret_cast<const uint32_t *>(&kernel::dfw_stats);
		// Walks the statistics as an array of 32-bit words, which holds as long as the struct has
		// no members of another size. The named field is recognised by its address within the
		// copy.
		for (size_t k = 0; k < sizeof before / 4; k++) {
			uint32_t want = x[k];
			if (r.counter != nullptr &&
			    reinterpret_cast<const uint32_t *>(&(before.*r.counter)) == &x[k])
				want++;
			EXPECT_EQ(y[k], want) << r.what << " counter " << k;
		}
	}
}

TEST(DfwSanitize, Accepts)
{
	const struct {
		const char *what;
		image im;
	} cases[] = {
		{"one no-match word", [] { image i; i.text = {nomatch}; return i; }()},
		{"the simple program", simple_image()},
		{"the tree", tree_image()},
		{"16-bit test at offset 33 of 35",
		    [] { image i; i.text = {base(33), t2(0, 0, 0, 0x1234), nomatch}; return i; }()},
		{"test node one below the available bits", [] {
			 auto i = tree_image(31);
			 i.text[0] = jtree(31, 31, DFW_NODE_REMEMBER, 1);
			 i.text[2] = desc(32, DFW_NODE_LEAF, 3);
			 return i; }()},
		{"leaf prefix at the available bits", [] {
			 auto i = tree_image(33);
			 i.text[2] = desc(16, DFW_NODE_LEAF, 3);
			 return i; }()},
		{"32 remembered nodes on one path", remember_chain(32)},
		{"a masked 32-bit test", [] {
			 // The masked test fills words 0 to 2, and its distance counts from after the
			 // operands. Distance 0 is therefore word 3, so success and failure both reach the
			 // no-match word.
			 image i; i.text = {t7(3, 1, 4, 0), 0x0a000000, 0x00ffffff, nomatch}; return i; }()},
		{"a flavor-2 image whatever its text",
		    [] { image i; i.flavor = 2; i.text = {0xffffffff, 7}; return i; }()},
		{"a continue to another entry point", [] {
			 auto i = simple_image();
			 i.terms[0].action = DFW_CONTINUE;
			 // Word 2 is the last of the program's three; the refusals use 3 for the same field.
			 i.terms[0].cont = 2;
			 return i; }()},
	};
	for (const auto &c : cases) {
		held h(c.im);
		EXPECT_EQ(h.sanitize(KEY35), 0) << c.what;
	}
}

TEST(DfwSanitize, ReversedImageTurnsToHostOrder)
{
	image im = tree_image();
	// Entries, a policer and a counter are added so that their sections go through the byte
	// reversal too.
	im.entries = {0, 1};
	im.policers = {policer{1000, 50000, 0, 0, "pol"}};
	im.counters = {"c"};
	held host(im), rev(im, true);
	// Guards the test itself: if both images were already equal, the comparison after validation
	// would prove nothing.
	ASSERT_NE(host.bytes, rev.bytes);
	ASSERT_EQ(host.sanitize(KEY35), 0);
	ASSERT_EQ(rev.sanitize(KEY35), 0);
	auto strip = [](std::vector<uint8_t> b) {
		std::memset(&b[340], 0, 4);	// each holds its own state array
		return b;
	};
	EXPECT_EQ(strip(host.bytes), strip(rev.bytes));
	EXPECT_EQ(rev.hdr()->dph_magic, DFW_MAGIC);
	// Validating again sees a host-order image and changes nothing.
	auto once = rev.bytes;
	EXPECT_EQ(rev.sanitize(KEY35), 0);
	EXPECT_EQ(rev.bytes, once);
}

TEST(DfwSanitize, ClearsCountsAndPolicerState)
{
	image im = simple_image();
	im.policers = {policer{}};
	held h(im);
	// Non-zero values beforehand, so the zeros checked below have to come from the validator.
	h.state[0] = dfw_police_state{{5, 6}, 7, 8};
	ASSERT_EQ(h.sanitize(KEY35), 0);
	dfw_layout L;
	dfw_layout_of(h.hdr(), &L);
	for (uint32_t off : {132u, 136u, 140u})
		EXPECT_EQ(host32_get(&h.bytes[L.counters + off]), 0u);
	EXPECT_EQ(h.state[0].ps_credit, 0u);
	EXPECT_EQ(h.state[0].ps_last.tv_sec, 0);
}

TEST(DfwSanitize, CheckFilterKeyLengths)
{
	const struct {
		uint8_t kind, chip;
		int product;
		uint32_t want;
	} cases[] = {
		{2, 0, 0, 29}, {2, 1, 0, 31}, {2, 2, 0, 35}, {2, 3, 0, 39},
		{3, 0, 0, 48}, {3, 1, 0, 52}, {3, 3, 0, 56}, {4, 3, 0, 40},
		{5, 3, 0, 40}, {5, 3, 33, 56}, {5, 2, 33, 40}, {7, 0, 0, 40},
		{1, 0, 0, 0}, {8, 0, 0, 0},
	};
	for (const auto &c : cases) {
		image im;
		im.keykind = c.kind;
		im.chip = c.chip;
		// A lone no-match word reads no key byte, so the key length by itself decides whether the
		// filter passes; a length of 0 means refusal.
		im.text = {nomatch};
		auto b = im.bytes();
		// A global that dfw_key_length() depends on: kind 5 on chip 3 gives 40 bytes, but 56 with
		// product 33. It is set back to 0 after the loop so that later tests are unaffected.
		vlx_product_type = c.product;
		EXPECT_EQ(dfw_key_length(reinterpret_cast<dfw_program_header *>(b.data())), c.want)
		    << int(c.kind) << "/" << int(c.chip);
		EXPECT_EQ(dfw_check_filter(uint32_t(b.size()), b.data()), c.want ? 0 : EINVAL);
	}
	vlx_product_type = 0;
	// A test at key offset 30 fits chip 2's 35 bytes but not chip 0's 29.
	image im;
	// The 32-bit test reads bytes 30 to 33 and so needs a key of at least 34 bytes. Both images
	// carry this same text and differ in the chip alone.
	im.text = {t3(0, 0, 30, 0), 1, nomatch};
	auto ok = im.bytes();
	im.chip = 0;
	auto bad = im.bytes();
	EXPECT_EQ(dfw_check_filter(uint32_t(ok.size()), ok.data()), 0);
	EXPECT_EQ(dfw_check_filter(uint32_t(bad.size()), bad.data()), EINVAL);
}

} // namespace
