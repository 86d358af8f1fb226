#pragma once
// The key a filter program reads, laid out from the family's field record
// for the program's layout version: each version is a list of moves, so a
// family's versions are data and every family lays out alike.

#include "sys/types.h"

namespace kernel {

enum dfw_move_op : uint8_t {
	DFW_MOVE_COPY,	// len bytes as they are
	DFW_MOVE_OR,	// len bytes or-ed into what is there
	DFW_MOVE_FLAG,	// value when the byte is nonzero, else 0
	DFW_MOVE_LEN,	// a 16-bit length, 12 more up to 52, else 14 more
};

// One move: len bytes of the field record from `from` to the key at `to`.
struct dfw_move {
	uint8_t to;
	uint8_t from;
	uint8_t len;
	dfw_move_op op = DFW_MOVE_COPY;
	uint8_t value = 0;
};

// A layout version: its moves and the key's size.
struct dfw_keymap {
	const dfw_move *moves;
	uint8_t count;
	uint8_t size;
};

template <uint8_t N>
constexpr dfw_keymap
dfw_keymap_of(const dfw_move (&moves)[N], uint8_t size)
{
	return {moves, N, size};
}

// Whether every move of the version stays inside a field record of
// fields bytes and a key of its size, at most max.
constexpr bool
dfw_keymap_fits(const dfw_keymap &v, uint32_t fields, uint32_t max)
{
	if (v.size > max)
		return false;
	for (uint8_t i = 0; i < v.count; i++) {
		const dfw_move &mv = v.moves[i];
		const uint32_t n = mv.op == DFW_MOVE_COPY || mv.op == DFW_MOVE_OR ? mv.len :
		    mv.op == DFW_MOVE_LEN ? 2 : 1;
		if (mv.from + n > fields || mv.to + n > v.size)
			return false;
	}
	return true;
}

template <size_t N>
constexpr bool
dfw_keymaps_fit(const dfw_keymap (&versions)[N], uint32_t fields, uint32_t max)
{
	for (const dfw_keymap &v : versions)
		if (!dfw_keymap_fits(v, fields, max))
			return false;
	return true;
}

// Lays the field record F out as version's key in rec, which holds max
// bytes and is cleared first: the key's size, 0 for a version past the
// table.
uint32_t dfw_map_key(const dfw_keymap *versions, uint32_t nversions, uint32_t version,
    const uint8_t *F, uint8_t *rec, uint32_t max);

} // namespace kernel
