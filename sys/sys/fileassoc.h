/*
 * Stores data for up to FILEASSOC_NHOOKS named hooks in tables that each belong to one mount and
 * hash their files into buckets. A hook has to be registered first, because the slot number it
 * holds is what the calls that store, find and clear data take. The same slot indexes the hook
 * registry, the mount-wide data in a table and the data in each file record. The device half at
 * the end wraps this in fixed-size request records.
 */
#pragma once
// File associations: named hooks hang data on the files of a mounted file
// system, keyed by the file's id within its mount, and on the mount's
// table as a whole. The "fileassoc" device sets and reads them by path.

#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct mount;
struct vnode;
struct cdev;
struct thread;

constexpr int FILEASSOC_NHOOKS = 6;
// Levels handed to the hooks' callbacks.
constexpr int FILEASSOC_LEVEL_TABLE = 0;
// One cleanup or add callback serves both kinds of data, so this argument is how it tells a file's
// data from the table's own.
constexpr int FILEASSOC_LEVEL_FILE = 1;
constexpr size_t FILEASSOC_DATA_MAX = 2048;
constexpr size_t FILEASSOC_PATH_MAX = 1024;
constexpr size_t FILEASSOC_NAME_MAX = 256;

using fileassoc_cleanup_t = int (*)(void *data, size_t length, int level);
using fileassoc_add_t = int (*)(void **data, size_t *length, int level, void **old);
// Called on each file's data of one hook by fileassoc_table_run.
using fileassoc_run_t = int (*)(void *data, size_t length);

struct fileassoc_hook {
	const char *name;	// null: the slot is free
	fileassoc_cleanup_t cleanup;
	fileassoc_add_t add;
};

struct fileassoc_data {
	void *data;
	size_t length;
};

struct fileassoc_file {
	uint32_t id;
	// Indexed by hook slot, like fileassoc_hooks and the table's array; the shared bound makes a
	// valid slot fit all three.
	fileassoc_data hooks[FILEASSOC_NHOOKS];
	list_entry<fileassoc_file> link;
};
using fileassoc_bucket = list_head<fileassoc_file, &fileassoc_file::link>;

struct fileassoc_table {
	fileassoc_bucket *buckets;
	size_t nbuckets_asked;
	mount *mp;
	uint32_t mask;
	fileassoc_data hooks[FILEASSOC_NHOOKS];
	list_entry<fileassoc_table> link;
};
using fileassoc_table_list = list_head<fileassoc_table, &fileassoc_table::link>;

extern fileassoc_hook fileassoc_hooks[FILEASSOC_NHOOKS];
extern int fileassoc_nhooks;
extern fileassoc_table_list fileassoc_tables;

uint32_t fileassoc_hash(uint64_t id);

void fileassoc_init();
int fileassoc_register(const char *name, fileassoc_cleanup_t cleanup, fileassoc_add_t add);
int fileassoc_deregister(int slot);
int fileassoc_lookup_id(const char *name);

int fileassoc_table_add(mount *mp, size_t buckets);
int fileassoc_table_delete(mount *mp);
int fileassoc_table_clear(mount *mp, int slot);
int fileassoc_table_run(mount *mp, int slot, fileassoc_run_t fn);
int fileassoc_tabledata_add(mount *mp, int slot, void *data, size_t length);
int fileassoc_tabledata_clear(mount *mp, int slot);
void *fileassoc_tabledata_lookup(mount *mp, int slot, size_t *length);

fileassoc_file *fileassoc_file_lookup(vnode *vp, uint64_t id);
fileassoc_file *fileassoc_file_add(vnode *vp, uint64_t id);
int fileassoc_file_delete(vnode *vp);

void *fileassoc_lookup(vnode *vp, int slot, size_t *length);
// The hint forms take the file's id from the caller, where the plain forms get only the vnode.
void *fileassoc_lookup_hint(vnode *vp, int slot, uint64_t id, size_t *length);
int fileassoc_add(vnode *vp, int slot, void *data, size_t length);
int fileassoc_add_hint(vnode *vp, int slot, uint64_t id, void *data, size_t length);
int fileassoc_clear(vnode *vp, int slot);

// The control device.
struct fileassoc_req {
	char path[FILEASSOC_PATH_MAX];
	char hook[FILEASSOC_NAME_MAX];
	uint32_t length;
	uint8_t data[FILEASSOC_DATA_MAX];
};
// 1024 bytes of path and 256 of hook name put length at 1280; 4 more and 2048 of data make 3332,
// without padding.
static_assert(sizeof(fileassoc_req) == 3332);
static_assert(__builtin_offsetof(fileassoc_req, length) == 1280);

struct fileassoc_table_req {
	uint32_t buckets;
	char path[FILEASSOC_PATH_MAX];
};
static_assert(sizeof(fileassoc_table_req) == 1028);

// Bits 16 and up of a request code hold the argument's size below the direction bits: 0xd04 is
// 3332, sizeof(fileassoc_req), and 0x404 is 1028, sizeof(fileassoc_table_req). Resizing either
// record therefore means new codes.
constexpr u_long FILEASSOC_SET = 0x8d045301;
constexpr u_long FILEASSOC_GET = 0xcd045302;
constexpr u_long FILEASSOC_DEBUG_ON = 0xc0045303;
constexpr u_long FILEASSOC_DEBUG_OFF = 0x20005304;
constexpr u_long FILEASSOC_SET_UNGATED = 0x8d045305;
constexpr u_long FILEASSOC_TABLE_ADD = 0x84045306;

extern int fileassoc_debug;
extern cdev *fileassoc_dev;

int fileassocioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td);
int fileassocopen(cdev *dev, int flags, int fmt, thread *td);
int fileassocclose(cdev *dev, int flags, int fmt, thread *td);
void fileassocattach();
void fileassoc_drvinit(void *);

} // namespace kernel
