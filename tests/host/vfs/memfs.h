#pragma once
// A small in-memory file system for the tests of the file-system core. It
// plugs in through the type registry as "memfs": directories, regular
// files, symbolic links; names are looked up through the name cache;
// vnodes are found through the shared vnode hash; file data moves through
// the buffer cache to a per-file "disk" byte array.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/vnode.h"

namespace kernel {

struct memfs_node {
	vtype type = VNON;
	uint16_t mode = 0755;
	uid_t uid = 0;
	gid_t gid = 0;
	uint32_t ino = 0;
	int nlink = 1;
	uint64_t size = 0;
	memfs_node *parent = nullptr;
	std::map<std::string, memfs_node *> entries;
	std::string target;
	std::vector<uint8_t> disk;	// the blocks behind the buffers
	uint32_t flags = 0;
	dev_t rdev = 0;
	timespec atime{}, mtime{}, birthtime{};
	int inactive_calls = 0;
};

struct memfs_mount {
	std::map<uint32_t, memfs_node *> nodes;
	uint32_t next_ino = 2;
	memfs_node *root = nullptr;
	int lookups = 0;	// uncached directory lookups
	int strategy_reads = 0;
	int strategy_writes = 0;
	int fail_writes = 0;	// writes to fail with EIO
	bool strategy_async_hold = false;	// keep async I/O pending
	std::vector<buf *> held;
	int sync_calls = 0;
	// Clustering: blocks reported contiguous after each mapped block (0:
	// none), and whether reads and full-block writes go through the
	// cluster code.
	int bmap_run = 0;
	bool cluster_io = false;
	// Called at every mapping, so a test can change the buffer cache's
	// state between a read's first block and the rest of its cluster.
	void (*on_bmap)() = nullptr;
	struct transfer {
		int cmd;	// BIO_READ or BIO_WRITE
		long offset, bytes;
		bool operator==(const transfer &) const = default;
	};
	std::vector<transfer> transfers;	// every strategy call, in order
};

constexpr int MEMFS_BSIZE = 1024;

extern vfsconf memfs_vfsconf;
extern vnodeops memfs_vnodeops;

memfs_mount *memfs_of(struct mount *mp);
memfs_node *memfs_add(struct mount *mp, memfs_node *dir, const std::string &name, vtype type,
    const std::string &target = "");
memfs_node *memfs_node_of(vnode *vp);
// Completes the I/O held back by strategy_async_hold.
void memfs_complete_held(struct mount *mp);

} // namespace kernel
