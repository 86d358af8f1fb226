/*
 * Turns a description of a filter into the packed bytes that the kernel code reads. A test fills
 * an image with records and with text words from the encoders; bytes() then writes the header,
 * terms, instances, counters, policers, entries and text in that order, with filler before the
 * entries, before the text and at the end. held keeps those bytes on the heap, points the header
 * at its policer states and runs dfw_sanitize over them. Nothing here checks indexes or distances,
 * so a test can build bad images as well.
 */
#pragma once
// Builds compiled firewall images for the tests: terms, counters,
// policers, routing instances, an entry table and text words, in host or
// in reversed byte order, with encoders for every instruction form.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/dfw/dfw.h"

namespace dfwt {

using kernel::dfw_program_header;

// Instruction words.
inline uint32_t base(uint32_t off, uint32_t skip = 0) { return off << 4 | skip << 10; }
inline uint32_t term_end(uint32_t t) { return 8 | t << 10; }
constexpr uint32_t nomatch = 4;
// Sets the low bits of both nomatch and term_end. skip counts from the word after this one: a tree
// at word 0 with its root at word 2 passes 1.
inline uint32_t jtree(uint32_t d, uint32_t bit, uint32_t kind, uint32_t skip)
{
	return 4 | 8 | d << 4 | bit << 10 | kind << 19 | skip << 21;
}
// Holds jtree's last three fields, moved down to bit 0. bit must stay below 512 and kind below 4,
// since nothing is masked and a larger value would spill into the next field.
inline uint32_t desc(uint32_t bit, uint32_t kind, uint32_t skip)
{
	return bit | kind << 9 | skip << 11;
}
// kind: 0 equal, 1 greater, 2 any bit, 3 all bits; sense 1 branches on success.
inline uint32_t t1(uint32_t kind, uint32_t sense, uint32_t off, uint32_t dist, uint32_t v)
{
	// t1(0, 0, 9, 1, 6) gives 0x06001241: if key byte 9 is not 6, skip one word. off has six bits,
	// dist twelve and v eight.
	return 1 | kind << 3 | sense << 5 | off << 6 | dist << 12 | v << 24;
}
// Has no offset field, which leaves room for a 16-bit value but only ten bits of distance.
inline uint32_t t2(uint32_t kind, uint32_t sense, uint32_t dist, uint32_t v)
{
	return 2 | kind << 3 | sense << 5 | dist << 6 | v << 16;
}
// Places its fields as t1 does but carries no value. t6 and t7 share this layout and differ only
// in the low three bits.
inline uint32_t t3(uint32_t kind, uint32_t sense, uint32_t off, uint32_t dist)
{
	return 3 | kind << 3 | sense << 5 | off << 6 | dist << 12;
}
// The upper half that holds t2's value is split here into an eight-bit mask and an eight-bit
// value.
inline uint32_t t5(uint32_t kind, uint32_t sense, uint32_t dist, uint32_t mask, uint32_t v)
{
	return 5 | kind << 3 | sense << 5 | dist << 6 | mask << 16 | v << 24;
}
inline uint32_t t6(uint32_t kind, uint32_t sense, uint32_t off, uint32_t dist)
{
	return 6 | kind << 3 | sense << 5 | off << 6 | dist << 12;
}
inline uint32_t t7(uint32_t kind, uint32_t sense, uint32_t off, uint32_t dist)
{
	return 7 | kind << 3 | sense << 5 | off << 6 | dist << 12;
}

struct term {
	uint8_t action = 0;
	uint8_t cls = 0;
	uint32_t flags = 0;
	uint32_t cont = 0, counter = 0, policer = 0, ri = 0;
	// bytes() stores this as a byte offset, so index 1 becomes 4.
	uint32_t termword = 0;	// text word index of its termination word
};

struct policer {
	uint64_t rate = 0, burst = 0;
	uint8_t action = 0, flags = 0;
	std::string name = "p";
};

struct image {
	// chip and version share one header byte, chip in the upper half: 2 and 2 give 0x22.
	uint8_t keykind = 2, chip = 2, flavor = 0, version = 2;
	std::string name = "f";
	uint8_t id[16] = {1};
	std::vector<term> terms;
	std::vector<std::string> counters;
	std::vector<policer> policers;
	std::vector<std::string> ris;
	std::vector<uint32_t> entries;
	std::vector<uint32_t> text;
	uint32_t e_size = 8, f_size = 4, g_size = 12, trailer = 4;

	// The image bytes; reversed writes every converted field swapped.
	std::vector<uint8_t> bytes(bool reversed = false) const
	{
		// Single bytes, names, the id and the filler are written the same way in both orders.
		auto sw = [&](uint32_t v) { return reversed ? __builtin_bswap32(v) : v; };
		auto sw64 = [&](uint64_t v) { return reversed ? __builtin_bswap64(v) : v; };
		dfw_program_header h{};
		h.dph_magic = sw(kernel::DFW_MAGIC);
		h.dph_flavor = flavor;
		h.dph_version = uint8_t(chip << 4 | version);
		h.dph_namelen = uint8_t(name.size());
		h.dph_keykind = keykind;
		std::memcpy(h.dph_name, name.data(), name.size());
		std::memcpy(h.dph_id, id, 16);
		// The factors 52, 133, 144 and 176 must match the record lengths built below, or every
		// later section would be looked for in the wrong place.
		h.dph_term_size = sw(uint32_t(terms.size() * 52));
		h.dph_ri_size = sw(uint32_t(ris.size() * 133));
		h.dph_counter_size = sw(uint32_t(counters.size() * 144));
		h.dph_policer_size = sw(uint32_t(policers.size() * 176));
		h.dph_e_size = sw(e_size);
		h.dph_f_size = sw(f_size);
		h.dph_entry_size = sw(uint32_t(entries.size() * 4));
		h.dph_g_size = sw(g_size);
		h.dph_text_size = sw(uint32_t(text.size() * 4));
		h.dph_trailer_size = sw(trailer);
		std::vector<uint8_t> b(sizeof h);
		std::memcpy(b.data(), &h, sizeof h);
		// Overwrites four bytes that must already exist, hence the resize before each append.
		// memcpy is used because 133-byte instance records can leave later words unaligned.
		auto put32 = [&](std::vector<uint8_t> &v, size_t at, uint32_t x) {
			x = sw(x);
			std::memcpy(&v[at], &x, 4);
		};
		for (const term &t : terms) {
			std::vector<uint8_t> r(52, 0);
			r[0] = t.action;
			r[4] = t.cls;
			put32(r, 8, t.flags);
			put32(r, 12, t.cont);
			put32(r, 16, t.counter);
			put32(r, 20, t.policer);
			put32(r, 24, t.ri);
			put32(r, 40, t.termword * 4);
			b.insert(b.end(), r.begin(), r.end());
		}
		for (const auto &n : ris) {
			std::vector<uint8_t> r(133, 0);
			r[4] = uint8_t(n.size());
			std::memcpy(&r[5], n.data(), n.size());
			b.insert(b.end(), r.begin(), r.end());
		}
		for (const auto &n : counters) {
			std::vector<uint8_t> r(144, 0);
			r[3] = uint8_t(n.size());
			std::memcpy(&r[4], n.data(), n.size());
			std::memset(&r[132], 0x5a, 12);	// stale counts the validator clears
			b.insert(b.end(), r.begin(), r.end());
		}
		for (const auto &p : policers) {
			std::vector<uint8_t> r(176, 0);
			uint64_t rate = sw64(p.rate), burst = sw64(p.burst);
			std::memcpy(&r[0], &rate, 8);
			std::memcpy(&r[8], &burst, 8);
			r[27] = uint8_t(p.name.size());
			std::memcpy(&r[28], p.name.data(), p.name.size());
			r[156] = p.action;
			r[158] = p.flags;
			b.insert(b.end(), r.begin(), r.end());
		}
		b.insert(b.end(), e_size + f_size, 0xee);
		for (uint32_t e : entries) {
			b.resize(b.size() + 4);
			put32(b, b.size() - 4, e);
		}
		b.insert(b.end(), g_size, 0x99);
		for (uint32_t w : text) {
			b.resize(b.size() + 4);
			put32(b, b.size() - 4, w);
		}
		b.insert(b.end(), trailer, 0x77);
		return b;
	}
};

// An image the kernel holds: exactly sized heap bytes (so the sanitizers
// see any read past them) and its policer state array.
struct held {
	std::vector<uint8_t> bytes;
	std::vector<kernel::dfw_police_state> state;
	held(const image &im, bool reversed = false) : bytes(im.bytes(reversed))
	{
		state.resize(im.policers.size());
		// The header keeps a raw pointer into state, so state must not be resized after this.
		hdr()->dph_police_state = state.empty() ? nullptr : state.data();
	}
	dfw_program_header *hdr() { return reinterpret_cast<dfw_program_header *>(bytes.data()); }
	uint32_t size() const { return uint32_t(bytes.size()); }
	int sanitize(uint32_t keylen)
	{
		// Scratch space for one call: two marks for each four-byte word, plus a spare pair.
		std::vector<uint16_t> marks(2 * (bytes.size() / 4 + 1));
		return kernel::dfw_sanitize(size(), bytes.data(), keylen, marks.data());
	}
};

} // namespace dfwt
