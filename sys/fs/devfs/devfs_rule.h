#pragma once
// Device file system rules: numbered rule sets shared by all mounts that
// hide, unhide or re-own entries as a mount's populate step makes them, and
// the requests that manage them on any devfs directory.
//
// Locking: sx_rules ("DEVFS ruleset lock") guards devfs_rulesets and every
// set's rule list and reference count: exclusive for requests, shared for
// the automatic application. Order: the mount's lock, then sx_rules.

#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct devfs_entry;
struct devfs_mountinfo;
struct thread;

constexpr uint32_t DEVFS_MAGIC = 0xdb0a087a;
constexpr int DEVFS_MAXPTRNLEN = 200;

using devfs_rid = uint32_t;	// set number << 16 | rule number
using devfs_rsnum = uint16_t;

// Conditions (dr_iacts), actions (dr_bacts) and boolean actions.
enum : int { DRC_DSWFLAGS = 0x1, DRC_PATHPTRN = 0x2 };
enum : int { DRA_BACTS = 0x1, DRA_UID = 0x2, DRA_GID = 0x4, DRA_MODE = 0x8, DRA_INCSET = 0x10 };
enum : int { DRB_HIDE = 0x1, DRB_UNHIDE = 0x2 };

// The rule record exchanged with user space, in native order.
struct devfs_rule_spec {
	uint32_t dr_magic;
	devfs_rid dr_id;
	int dr_icond;
	int dr_dswflags;
	char dr_pathptrn[DEVFS_MAXPTRNLEN];
	int dr_iacts;
	int dr_bacts;
	uint32_t dr_uid;
	uint32_t dr_gid;
	uint16_t dr_mode;
	devfs_rsnum dr_incset;
};
static_assert(sizeof(devfs_rule_spec) == 236);
static_assert(offsetof(devfs_rule_spec, dr_pathptrn) == 16);
static_assert(offsetof(devfs_rule_spec, dr_iacts) == 216);
static_assert(offsetof(devfs_rule_spec, dr_uid) == 224);
static_assert(offsetof(devfs_rule_spec, dr_mode) == 232);
static_assert(offsetof(devfs_rule_spec, dr_incset) == 234);

constexpr devfs_rsnum rid2rsn(devfs_rid rid) { return devfs_rsnum(rid >> 16); }
constexpr uint16_t rid2rn(devfs_rid rid) { return uint16_t(rid & 0xffff); }
constexpr devfs_rid mkrid(devfs_rsnum rsn, uint16_t rn) { return devfs_rid(rsn) << 16 | rn; }

// The requests (group 'D').
enum : u_long {
	DEVFSRULE_ADD = 0xc0ec4400,
	DEVFSRULE_DEL = 0x80044401,
	DEVFSRULE_APPLY = 0x80ec4402,
	DEVFSRULE_APPLYID = 0x80044403,
	DEVFSRULE_GETNEXT = 0xc0ec4404,
	DEVFSSET_USE = 0x8002440a,
	DEVFSSET_APPLY = 0x8002440b,
	DEVFSSET_GETNEXT = 0xc002440c,
};

struct devfs_rule_set;

// A stored rule; owned by its set (memory class "DEVFS_RULE").
struct devfs_rule_entry {
	tailq_entry<devfs_rule_entry> de_list;
	devfs_rule_set *de_ruleset;
	devfs_rule_spec de_rule;	// dr_id carries the final number
};

struct devfs_rule_set {
	tailq_entry<devfs_rule_set> ds_list;	// in devfs_rulesets
	tailq_head<devfs_rule_entry, &devfs_rule_entry::de_list> ds_rules;	// ascending
	devfs_rsnum ds_number;
	int ds_refcount;	// mounts using it and rules including it
};

extern int devfs_rule_depth;	// vfs.devfs.rule_depth

// Populate's hook: runs the mount's set on a new entry (mount lock held).
void devfs_rules_apply(devfs_mountinfo *dm, devfs_entry *de);
// Unmount's hook: drops the mount's use of its set.
void devfs_rules_cleanup(devfs_mountinfo *dm);
// The requests above; -3 for any other command. Mount lock held, mount
// populated.
[[nodiscard]] int devfs_rules_ioctl(devfs_mountinfo *dm, u_long cmd, void *data, thread *td);

// The matching step alone: non-zero when the rule's conditions hold for
// the entry (exposed for its tests).
int devfs_rule_match(const devfs_rule_spec *dr, devfs_entry *de);

} // namespace kernel
