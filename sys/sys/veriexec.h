#pragma once
// Verified execution: SHA-1 fingerprints of the files that may run (or be
// opened under verification), keyed by file-system device and inode,
// loaded at run time through the "veriexec" device and checked by exec.

#include <cstddef>

#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct thread;
struct vnode;
struct exec_image;
struct cdev;

// State bits of veriexec_state.
enum : int { VERIEXEC_LOADED = 0x1, VERIEXEC_ACTIVE = 0x2, VERIEXEC_ENFORCE = 0x4,
	VERIEXEC_LOCKED = 0x8 };
// Flags of a fingerprint entry.
enum : uint8_t { VERIEXEC_INDIRECT = 0x1, VERIEXEC_FILE = 0x2, VERIEXEC_NOTRACE = 0x4,
	VERIEXEC_MEMWRITE = 0x8 };
constexpr uint8_t FINGERPRINT_TYPE_SHA1 = 2;
constexpr size_t SHA1_FINGERPRINT_LEN = 20;
constexpr size_t VERIEXEC_PATH_MAX = 1024;
// Vnode flags a matching entry hands on to the vnode.
constexpr u_int VV_MEMWRITE_EXEC = 0x800;

struct veriexec_file_entry {
	uint8_t flags;
	uint8_t type;
	uint32_t inode;
	uint8_t fingerprint[SHA1_FINGERPRINT_LEN];
	list_entry<veriexec_file_entry> entries;
};
using veriexec_file_list = list_head<veriexec_file_entry, &veriexec_file_entry::entries>;
struct veriexec_devhead {
	uint32_t unit;
	veriexec_file_list file_head;
	list_entry<veriexec_devhead> entries;
};
using veriexec_devhead_list = list_head<veriexec_devhead, &veriexec_devhead::entries>;
static_assert(sizeof(veriexec_file_entry) == 36);
static_assert(sizeof(veriexec_devhead) == 16);

// The load record, a fixed 1,046-byte format.
struct veriexec_params {
	uint8_t flags;
	uint8_t type;
	char file[VERIEXEC_PATH_MAX];
	uint8_t fingerprint[SHA1_FINGERPRINT_LEN];
};
static_assert(sizeof(veriexec_params) == 1046);
static_assert(offsetof(veriexec_params, file) == 2);
static_assert(offsetof(veriexec_params, fingerprint) == 1026);

// The device's commands (group 'S').
constexpr u_long VERIEXEC_LOAD = 0x84165301;
constexpr u_long VERIEXEC_ACTIVE_CMD = 0x20005302;
constexpr u_long VERIEXEC_ENFORCE_CMD = 0x20005303;
constexpr u_long VERIEXEC_LOCK = 0x20005304;
constexpr u_long VERIEXEC_DEBUG_ON = 0xc0045305;
constexpr u_long VERIEXEC_DEBUG_OFF = 0x20005306;
constexpr u_long VERIEXEC_GETSTATE = 0x40045307;
constexpr u_long VERIEXEC_RELOAD = 0x84165308;

extern int veriexec_state;
extern int veriexec_debug;
extern veriexec_devhead_list veriexec_dev_head;
extern veriexec_devhead_list veriexec_file_dev_head;

// SHA-1 over Debian's libmd, finished here so that the kernel never runs
// the library's stack-protected padding step.
struct sha1_ctx {
	uint32_t state[5];
	uint64_t count;
	uint8_t buffer[64];
	uint64_t bytes;
};
void sha1_init(sha1_ctx *ctx);
void sha1_loop(sha1_ctx *ctx, const uint8_t *data, size_t len);
void sha1_result(sha1_ctx *ctx, uint8_t digest[SHA1_FINGERPRINT_LEN]);

[[nodiscard]] int check_veriexec(exec_image *imgp, int check_file_list, thread *td);
veriexec_file_entry *get_veriexec_inode(veriexec_devhead_list *list, uint32_t device,
    uint32_t inode, int *device_found);
[[nodiscard]] int evaluate_fingerprint(vnode *vp, veriexec_file_entry *entry, thread *td,
    uint64_t size, uint8_t *digest);
[[nodiscard]] int sha1_fingerprint(vnode *vp, veriexec_file_entry *entry, thread *td,
    uint64_t size, uint8_t *digest);
int fingerprintcmp(veriexec_file_entry *entry, const uint8_t *digest);
// The identify text into a buffer of VERIEXEC_IDENT_LEN bytes.
constexpr size_t VERIEXEC_IDENT_LEN = 1152;
void identify_error(exec_image *imgp, char *buf);
[[nodiscard]] int veriexec_unmounted(uint32_t device, thread *td);
// Commands 1 and 8: loads one record.
[[nodiscard]] int veriexec_load(const veriexec_params *params, u_long cmd, thread *td);
[[nodiscard]] int verifiedexecioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td);
void verifiedexecattach();

} // namespace kernel
