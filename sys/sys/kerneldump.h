#pragma once
// Crash dumps: the 512-byte header written before and after every dump and
// alone as the reboot record, and the dump device registration.
//
// Numbers in the header are big-endian, except the parity word; text
// fields are NUL-padded and a text that fills its field has no NUL.

#include "sys/types.h"

namespace kernel {

constexpr const char KDH_MAGIC_DUMP[] = "Quilmar Kernel Dump";
constexpr const char KDH_MAGIC_SHUTDOWN[] = "Velorin Normal Shdn";
constexpr uint32_t KERNELDUMPVERSION = 1;
constexpr uint32_t KERNELDUMP_I386_VERSION = 2;

struct kerneldumpheader {
	char magic[20];
	char architecture[12];
	uint32_t version;
	uint32_t architectureversion;
	uint64_t dumplength;
	uint64_t dumptime;
	uint32_t blocksize;
	char hostname[64];
	char versionstring[192];
	char panicstring[192];
	uint32_t parity;
};
static_assert(sizeof(kerneldumpheader) == 512);
static_assert(offsetof(kerneldumpheader, architecture) == 20);
static_assert(offsetof(kerneldumpheader, version) == 32);
static_assert(offsetof(kerneldumpheader, architectureversion) == 36);
static_assert(offsetof(kerneldumpheader, dumplength) == 40);
static_assert(offsetof(kerneldumpheader, dumptime) == 48);
static_assert(offsetof(kerneldumpheader, blocksize) == 56);
static_assert(offsetof(kerneldumpheader, hostname) == 60);
static_assert(offsetof(kerneldumpheader, versionstring) == 124);
static_assert(offsetof(kerneldumpheader, panicstring) == 316);
static_assert(offsetof(kerneldumpheader, parity) == 508);

// XOR of the record's 128 little-endian words.
uint32_t kerneldump_parity(const kerneldumpheader *kdh);
void mkdumpheader(kerneldumpheader *kdh, uint32_t archver, uint64_t dumplen,
    uint32_t blksz, const char *magic, int live);

// write(priv, virtual, physical, offset, length); a null address with
// length 0 marks the start or end of a dump.
using dumper_t = int(void *priv, void *virtual_addr, vm_offset_t physical,
    int64_t offset, size_t length);

struct dumperinfo {
	dumper_t *dumper;
	void *priv;
	u_int blocksize;
	int64_t mediaoffset;	// byte offset of the dump area
	int64_t mediasize;	// byte size of the dump area
};
static_assert(sizeof(dumperinfo) == 28);
static_assert(offsetof(dumperinfo, mediaoffset) == 12);

extern dumperinfo dumper;
extern int dumping;	// non-live dumps started
extern int dumptid;

// Registers (EBUSY when one is registered) or, with null, clears it.
[[nodiscard]] int set_dumper(const dumperinfo *di);
int pre_dump_checks();
void doadump(dumperinfo *di, int live);

// Live-dump listeners: told when a live kernel dump starts and ends.
enum : int { DUMP_EVENT_START = 1, DUMP_EVENT_END = 2 };
// The dump must hold the ifstate queue still while it runs.
enum : int { DUMP_FLAG_IFSTATE = 0x1 };
using dump_listener_t = void (*)(int event, int flags);
constexpr int DUMP_LISTENERS_MAX = 8;
// Registering a listener twice keeps one; ENOSPC when the table is full.
[[nodiscard]] int dump_listener_register(dump_listener_t listener);
void dump_listeners_notify(int event, int flags);

} // namespace kernel
