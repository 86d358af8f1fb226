#pragma once
// ISO network-layer addresses as the family stores and exchanges them:
// NSAP addresses of up to 20 bytes, the family's 32-byte socket address,
// and the link-level address that names a sender or an outgoing link.

#include "sys/types.h"

namespace kernel {

constexpr int ISO_ADDR_MAX = 20;

// Byte 0 the address length (0..20), then the address bytes, the rest 0.
struct iso_address {
	uint8_t isoa_len;
	uint8_t isoa_genaddr[ISO_ADDR_MAX];
};
static_assert(sizeof(iso_address) == 21);

// Length 32, family 7; byte 4 is 1 in the address of a local next hop.
struct iso_sockaddr {
	uint8_t siso_len;
	uint8_t siso_family;
	uint8_t siso_plen;
	uint8_t siso_slen;
	uint8_t siso_tlen;
	iso_address siso_addr;
	uint8_t siso_pad[6];
};
static_assert(sizeof(iso_sockaddr) == 32);
static_assert(offsetof(iso_sockaddr, siso_addr) == 5);

extern const iso_sockaddr blank_siso;

// Families of link addresses: 18 names a received sender, 13 an output
// destination; output takes either.
constexpr uint8_t ISO_AF_LINK = 18;
constexpr uint8_t ISO_AF_LINKOUT = 13;
constexpr int ISO_LINKADDR_SIZE = 76;

struct iso_link_address {
	uint8_t sdl_len;
	uint8_t sdl_family;
	uint8_t sdl_zero[2];
	uint32_t sdl_index;	// logical-interface index, host order
	uint8_t sdl_type;	// the device's interface type
	uint8_t sdl_nlen;
	uint8_t sdl_alen;
	uint8_t sdl_slen;
	uint8_t sdl_data[ISO_LINKADDR_SIZE - 12];
};
static_assert(sizeof(iso_link_address) == ISO_LINKADDR_SIZE);
static_assert(offsetof(iso_link_address, sdl_index) == 4);
static_assert(offsetof(iso_link_address, sdl_data) == 12);

// 1 when both lengths and all address bytes are equal.
int iso_addrmatch1(const iso_address *a, const iso_address *b);
// Orders addresses by their bytes over the shorter length, the shorter
// first when those are equal: negative, 0 or positive.
int iso_addrcmp(const iso_address *a, const iso_address *b);

} // namespace kernel
