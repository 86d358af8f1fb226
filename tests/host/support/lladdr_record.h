// The link-level address record an interface request carries: the record's
// head, a four-character interface name and a six-byte station address.

#pragma once

#include <cstdint>
#include <cstring>

#include "net/ether/if_ether.h"

struct lladdr_record {
	uint8_t bytes[kernel::SDL_HEAD_LEN + 4 + 6] = {};

	lladdr_record(const char (&name)[5], const uint8_t (&mac)[6])
	{
		sdl()->sdl_len = sizeof(bytes);
		sdl()->sdl_family = kernel::AF_LINK_SDL;
		sdl()->sdl_nlen = 4;
		sdl()->sdl_alen = 6;
		std::memcpy(bytes + kernel::SDL_HEAD_LEN, name, 4);
		std::memcpy(bytes + kernel::SDL_HEAD_LEN + 4, mac, 6);
	}
	kernel::sockaddr_dl *sdl() { return reinterpret_cast<kernel::sockaddr_dl *>(bytes); }
};
