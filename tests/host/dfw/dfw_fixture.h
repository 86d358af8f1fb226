#pragma once
// Shared images of the firewall tests.

#include <gtest/gtest.h>

#include "dfw_image.h"
#include "net/dfw/dfw_store.h"
#include "sys/malloc.h"

namespace dfwt {

constexpr uint32_t KEY35 = 35;	// IPv4, chip version 2

// proto (key byte 9) = 6: term 0 (accept, counted); else no match.
inline image
simple_image()
{
	image im;
	im.terms = {term{0, 7, kernel::DFW_TF_COUNT, 0, 0, 0, 0, 1}};
	im.counters = {"tcp-packets"};
	im.text = {t1(0, 0, 9, 1, 6), term_end(0), nomatch};
	return im;
}

// A jump tree over key bytes from offset d: 10/8 (remembered, term 0) and
// 10.1/16 (leaf, term 1); other keys fall to the no-match word after the
// tree instruction. lead, when set, is an instruction before the tree
// (indexes then move up by one).
struct tree_layout {
	uint32_t tree, after, root, c0, c1, remember_cont, remember_prefix, leaf, leaf_prefix,
	    term0, term1;
};
inline image
tree_image(uint32_t d = 0, uint32_t lead = 0, bool has_lead = false, tree_layout *out = nullptr)
{
	const uint32_t s = has_lead ? 1 : 0;
	tree_layout L{};
	L.tree = s;
	L.after = s + 1;
	L.root = s + 2;		// remembered node at bit 8: children at root, root+1
	L.c0 = L.root;
	L.c1 = L.root + 1;
	L.remember_cont = L.root + 2;
	L.remember_prefix = L.root + 3;
	L.leaf = L.root + 4;
	L.leaf_prefix = L.root + 5;
	L.term0 = L.root + 6;
	L.term1 = L.root + 7;
	image im;
	im.terms = {term{0, 1, 0, 0, 0, 0, 0, L.term0}, term{2, 255, 0, 0, 0, 0, 0, L.term1}};
	std::vector<uint32_t> t;
	if (has_lead)
		t.push_back(lead);
	t.push_back(jtree(d, 8, kernel::DFW_NODE_REMEMBER, L.root - (L.tree + 1)));
	t.push_back(nomatch);
	t.push_back(desc(16, kernel::DFW_NODE_LEAF, L.leaf - (L.c0 + 1)));	// bit 8 clear
	t.push_back(desc(kernel::DFW_NODE_END, 0, 0));				// bit 8 set
	t.push_back(term_end(0));	// remembered node's continuation
	t.push_back(0x0a000000);
	t.push_back(term_end(1));	// leaf's continuation
	t.push_back(0x0a010000);
	t.push_back(term_end(0));	// the terms' own termination words
	t.push_back(term_end(1));
	im.text = t;
	if (out)
		*out = L;
	return im;
}

// A validated image in kernel memory, as a request hands it over.
inline kernel::dfw_program_header *
kimage(const image &im)
{
	auto b = im.bytes();
	auto *h = static_cast<kernel::dfw_program_header *>(
	    kernel::malloc(b.size(), kernel::M_IPFW, kernel::M_WAITOK));
	std::memcpy(h, b.data(), b.size());
	EXPECT_EQ(kernel::dfw_image_prepare(uint32_t(b.size()), h), 0);
	return h;
}

} // namespace dfwt
