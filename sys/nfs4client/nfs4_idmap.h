#pragma once
// The identity map of the version 4 client: owner strings to user and
// group ids and back, asked of the user daemon through the upcall device
// when not known. Each table keeps at most IDMAP_CACHE_MAX answers, the
// oldest given up first: a server names as many owners as it likes.

#include "sys/types.h"

namespace kernel {

enum : uint32_t { IDMAP_TYPE_GID = 1, IDMAP_TYPE_UID = 2 };
inline constexpr int IDMAP_HASH_SIZE = 37;
inline constexpr int IDMAP_NAMEBUF = 252;
inline constexpr int IDMAP_CACHE_MAX = 128;

// The upcall payload and the daemon's answer; the cache keeps the rest.
struct idmap_msg {
	uint32_t id_type;
	uint32_t id_id;
	uint32_t id_namelen;
	char id_name[IDMAP_NAMEBUF];
};
static_assert(sizeof(idmap_msg) == 264);

void idmap_init();
void idmap_uninit();

// An owner string copied out of the map, not NUL-terminated (an entry
// may be given up as soon as the table's lock is released).
struct idmap_name {
	int len;
	char bytes[IDMAP_NAMEBUF];
};

[[nodiscard]] int idmap_uid_to_name(uid_t uid, idmap_name *name);
[[nodiscard]] int idmap_gid_to_name(gid_t gid, idmap_name *name);
[[nodiscard]] int idmap_name_to_uid(const char *name, int len, uid_t *id);
[[nodiscard]] int idmap_name_to_gid(const char *name, int len, gid_t *id);

// The name bucket of a name.
uint32_t idmap_hashf(const char *name, int len);
// The answers a table (IDMAP_TYPE_UID or _GID) holds.
int idmap_cached(uint32_t type);

} // namespace kernel
