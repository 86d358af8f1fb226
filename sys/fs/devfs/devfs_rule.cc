// Device file system rule sets: storing, deleting and listing rules, and
// running them on the entries of a mount, by request or as populate makes
// each device entry.

#include "fs/devfs/devfs.h"
#include "fs/devfs/devfs_rule.h"
#include "sys/errno.h"
#include "sys/fnmatch.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/priv.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Keeps numbered sets of numbered rules, each pairing conditions with actions on an entry's
// visibility, owner, group or mode. Requests enter through devfs_rules_ioctl, which holds sx_rules
// exclusively around devfs_rules_ioctl_locked; populate enters through devfs_rules_apply, which
// holds it shared. Both paths reach devfs_rule_run, where the entry is changed. Sets, and the
// rules inside them, stay sorted by number, and the lookup of a rule and the get-next requests
// rely on that. References from mounts and including rules keep a set alive when it has no rules.
MALLOC_DEFINE(M_DEVFSRULE, "DEVFS_RULE", "DEVFS rule storage");

// At 1 a rule runs the set it includes, but includes inside that set are skipped; at 0 no include
// runs. The limit also ends the recursion when a set includes itself.
int devfs_rule_depth = 1;
SYSCTL_DECL(_vfs_devfs);
SYSCTL_INT(_vfs_devfs, OID_AUTO, rule_depth, CTLFLAG_RW, &devfs_rule_depth, 0,
    "Max depth of ruleset include");

namespace {

// A command the rules do not handle, for the caller to pass on.
constexpr int ENOIOCTL_RULES = -3;

tailq_head<devfs_rule_set, &devfs_rule_set::ds_list> devfs_rulesets;
sx sx_rules;
bool rules_ready;

void
devfs_rules_init(void *)
{
	// Entry points call this too, in case they run before the start-up step; the flag keeps a
	// later call from emptying the set list.
	if (rules_ready)
		return;
	devfs_rulesets.init();
	sx_init(&sx_rules, "DEVFS ruleset lock");
	rules_ready = true;
}

devfs_rule_set *
devfs_ruleset_bynum(devfs_rsnum rsnum)
{
	for (devfs_rule_set *ds = devfs_rulesets.first(); ds != nullptr; ds = devfs_rulesets.next(ds))
		if (ds->ds_number == rsnum)
			return ds;
	return nullptr;
}

devfs_rule_set *
devfs_ruleset_create(devfs_rsnum rsnum)
{
	auto *ds = static_cast<devfs_rule_set *>(malloc(sizeof(devfs_rule_set), M_DEVFSRULE,
	    M_WAITOK | M_ZERO));
	ds->ds_number = rsnum;
	ds->ds_rules.init();
	// Looks for the first larger number to insert before, which keeps the list ascending.
	devfs_rule_set *after = nullptr;
	for (devfs_rule_set *s = devfs_rulesets.first(); s != nullptr; s = devfs_rulesets.next(s)) {
		if (s->ds_number > rsnum) {
			after = s;
			break;
		}
	}
	if (after != nullptr)
		devfs_rulesets.insert_before(after, ds);
	else
		devfs_rulesets.insert_tail(ds);
	return ds;
}

// A set with no rules that no mount uses and no rule includes goes away.
void
devfs_ruleset_reap(devfs_rule_set *ds)
{
	if (ds->ds_rules.empty() && ds->ds_refcount == 0) {
		devfs_rulesets.remove(ds);
		free(ds, M_DEVFSRULE);
	}
}

devfs_rule_entry *
devfs_rule_byid(devfs_rid rid)
{
	devfs_rule_set *ds = devfs_ruleset_bynum(rid2rsn(rid));
	if (ds == nullptr)
		return nullptr;
	for (devfs_rule_entry *dk = ds->ds_rules.first(); dk != nullptr; dk = ds->ds_rules.next(dk)) {
		if (rid2rn(dk->de_rule.dr_id) == rid2rn(rid))
			return dk;
		// Rules ascend, so a larger number means the wanted one is absent.
		if (rid2rn(dk->de_rule.dr_id) > rid2rn(rid))
			break;
	}
	return nullptr;
}

// Set 0 stands for the mount's own set: rule 200 of set 0, on a mount using set 5, becomes rule
// 200 of set 5. On a mount without a set the result still has set 0, which DEVFSRULE_ADD refuses.
devfs_rid
devfs_rid_input(devfs_rid rid, devfs_mountinfo *dm)
{
	if (rid2rsn(rid) != 0)
		return rid;
	return mkrid(dm->dm_ruleset, rid2rn(rid));
}

int
devfs_rule_input(devfs_rule_spec *dr, devfs_mountinfo *dm)
{
	if (dr->dr_magic != DEVFS_MAGIC)
		return ERPCMISMATCH;
	dr->dr_id = devfs_rid_input(dr->dr_id, dm);
	return 0;
}

int
devfs_rule_insert(devfs_rule_spec *dr)
{
	devfs_rule_set *dsi = nullptr;
	// The included set is checked before anything is created, so this failure leaves no empty set
	// behind.
	if (dr->dr_iacts & DRA_INCSET) {
		dsi = devfs_ruleset_bynum(dr->dr_incset);
		if (dsi == nullptr)
			return ESRCH;
	}
	devfs_rsnum rsnum = rid2rsn(dr->dr_id);
	devfs_rule_set *ds = devfs_ruleset_bynum(rsnum);
	if (ds == nullptr)
		ds = devfs_ruleset_create(rsnum);
	uint32_t rnum = rid2rn(dr->dr_id);
	// Rule number 0 asks for one 100 past the last: an empty set gives 100, a last rule of 250
	// gives 350. Numbers must fit 16 bits, so after 65500 the result, 65600, fails with ERANGE.
	if (rnum == 0) {
		devfs_rule_entry *last = ds->ds_rules.last();
		rnum = last == nullptr ? 100 : uint32_t(rid2rn(last->de_rule.dr_id)) + 100;
		if (rnum > 0xffff) {
			devfs_ruleset_reap(ds);
			return ERANGE;
		}
	}
	auto *dk = static_cast<devfs_rule_entry *>(malloc(sizeof(devfs_rule_entry), M_DEVFSRULE,
	    M_WAITOK | M_ZERO));
	dk->de_ruleset = ds;
	if (dsi != nullptr)
		dsi->ds_refcount++;
	dk->de_rule = *dr;
	dk->de_rule.dr_id = mkrid(rsnum, uint16_t(rnum));
	devfs_rule_entry *after = nullptr;
	for (devfs_rule_entry *k = ds->ds_rules.first(); k != nullptr; k = ds->ds_rules.next(k)) {
		if (rid2rn(k->de_rule.dr_id) > rnum) {
			after = k;
			break;
		}
	}
	if (after != nullptr)
		ds->ds_rules.insert_before(after, dk);
	else
		ds->ds_rules.insert_tail(dk);
	return 0;
}

void
devfs_rule_delete(devfs_rule_entry *dk)
{
	// The rule is still on its list here. If it includes its own set, the first reap therefore
	// finds the set non-empty, and only the second, after the removal, can free it.
	if (dk->de_rule.dr_iacts & DRA_INCSET) {
		devfs_rule_set *dsi = devfs_ruleset_bynum(dk->de_rule.dr_incset);
		if (dsi != nullptr) {
			dsi->ds_refcount--;
			devfs_ruleset_reap(dsi);
		}
	}
	devfs_rule_set *ds = dk->de_ruleset;
	ds->ds_rules.remove(dk);
	devfs_ruleset_reap(ds);
	free(dk, M_DEVFSRULE);
}

void devfs_rule_run(const devfs_rule_spec *dr, devfs_entry *de, int depth);

void
devfs_ruleset_run(devfs_rule_set *ds, devfs_entry *de, int depth)
{
	for (devfs_rule_entry *dk = ds->ds_rules.first(); dk != nullptr; dk = ds->ds_rules.next(dk))
		devfs_rule_run(&dk->de_rule, de, depth);
}

void
devfs_rule_run(const devfs_rule_spec *dr, devfs_entry *de, int depth)
{
	if (!devfs_rule_match(dr, de))
		return;
	if (dr->dr_iacts & DRA_BACTS) {
		if (dr->dr_bacts & DRB_HIDE)
			de->de_flags |= DE_WHITEOUT;
		// Unhide comes last, so a rule with both bits leaves the entry visible.
		if (dr->dr_bacts & DRB_UNHIDE)
			de->de_flags &= ~DE_WHITEOUT;
	}
	if (dr->dr_iacts & DRA_UID)
		de->de_uid = dr->dr_uid;
	if (dr->dr_iacts & DRA_GID)
		de->de_gid = dr->dr_gid;
	if (dr->dr_iacts & DRA_MODE)
		de->de_mode = dr->dr_mode;
	// The include runs after this rule's own actions, so the included rules can override them.
	if ((dr->dr_iacts & DRA_INCSET) && depth > 0) {
		devfs_rule_set *ds = devfs_ruleset_bynum(dr->dr_incset);
		if (ds != nullptr)
			devfs_ruleset_run(ds, de, depth - 1);
	}
}

// Children first (including "." and ".."), then the entry itself.
void
devfs_rule_applyde_recursive(const devfs_rule_spec *dr, devfs_entry *de)
{
	for (devfs_entry *de2 = de->de_dlist.first(); de2 != nullptr; de2 = de->de_dlist.next(de2)) {
		// The dot entries have the directory type as well; the flags keep them as leaves, and only
		// real subdirectories are descended into.
		if (de2->de_dirent->d_type == DT_DIR && !(de2->de_flags & (DE_DOT | DE_DOTDOT)))
			devfs_rule_applyde_recursive(dr, de2);
		else
			devfs_rule_run(dr, de2, devfs_rule_depth);
	}
	devfs_rule_run(dr, de, devfs_rule_depth);
}

void
devfs_rule_applydm(const devfs_rule_spec *dr, devfs_mountinfo *dm)
{
	// devfs_cleanup leaves the root null.
	if (dm->dm_rootdir != nullptr)
		devfs_rule_applyde_recursive(dr, dm->dm_rootdir);
}

int
devfs_rules_ioctl_locked(devfs_mountinfo *dm, u_long cmd, void *data)
{
	switch (cmd) {
	case DEVFSRULE_ADD: {
		auto *dr = static_cast<devfs_rule_spec *>(data);
		if (int error = devfs_rule_input(dr, dm))
			return error;
		// Stored rules have nonzero numbers, so an id with rule number 0 finds nothing here and
		// gets its number in devfs_rule_insert.
		if (devfs_rule_byid(dr->dr_id) != nullptr)
			return EEXIST;
		if (rid2rsn(dr->dr_id) == 0)
			return EIO;
		return devfs_rule_insert(dr);
	}
	case DEVFSRULE_DEL: {
		devfs_rid rid = devfs_rid_input(*static_cast<devfs_rid *>(data), dm);
		devfs_rule_entry *dk = devfs_rule_byid(rid);
		if (dk == nullptr)
			return ENOENT;
		devfs_rule_delete(dk);
		return 0;
	}
	case DEVFSRULE_APPLY: {
		auto *dr = static_cast<devfs_rule_spec *>(data);
		if (int error = devfs_rule_input(dr, dm))
			return error;
		if ((dr->dr_iacts & DRA_INCSET) && devfs_ruleset_bynum(dr->dr_incset) == nullptr)
			return ESRCH;
		// The rule runs once from a temporary copy and joins no set, so entries that populate
		// makes later don't get it.
		auto *dk = static_cast<devfs_rule_entry *>(malloc(sizeof(devfs_rule_entry),
		    M_DEVFSRULE, M_WAITOK | M_ZERO));
		dk->de_rule = *dr;
		devfs_rule_applydm(&dk->de_rule, dm);
		free(dk, M_DEVFSRULE);
		return 0;
	}
	case DEVFSRULE_APPLYID: {
		devfs_rid rid = devfs_rid_input(*static_cast<devfs_rid *>(data), dm);
		devfs_rule_entry *dk = devfs_rule_byid(rid);
		if (dk == nullptr)
			return ENOENT;
		devfs_rule_applydm(&dk->de_rule, dm);
		return 0;
	}
	case DEVFSRULE_GETNEXT: {
		auto *dr = static_cast<devfs_rule_spec *>(data);
		if (int error = devfs_rule_input(dr, dm))
			return error;
		devfs_rule_set *ds = devfs_ruleset_bynum(rid2rsn(dr->dr_id));
		if (ds == nullptr)
			return ENOENT;
		// To list a set, start at rule 0 and pass each result back: with rules 100 and 300, 0
		// yields 100, 100 yields 300, and 300 yields ENOENT. The number passed in need not exist.
		for (devfs_rule_entry *dk = ds->ds_rules.first(); dk != nullptr;
		    dk = ds->ds_rules.next(dk)) {
			if (rid2rn(dk->de_rule.dr_id) > rid2rn(dr->dr_id)) {
				*dr = dk->de_rule;
				return 0;
			}
		}
		return ENOENT;
	}
	case DEVFSSET_USE: {
		devfs_rsnum rsnum = *static_cast<devfs_rsnum *>(data);
		devfs_rule_set *ds = devfs_ruleset_bynum(rsnum);
		if (ds == nullptr)
			ds = devfs_ruleset_create(rsnum);
		if (dm->dm_ruleset != 0) {
			devfs_rule_set *old = devfs_ruleset_bynum(dm->dm_ruleset);
			if (old != nullptr) {
				old->ds_refcount--;
				devfs_ruleset_reap(old);
			}
		}
		ds->ds_refcount++;
		dm->dm_ruleset = rsnum;
		return 0;
	}
	case DEVFSSET_APPLY: {
		devfs_rsnum rsnum = *static_cast<devfs_rsnum *>(data);
		if (rsnum == 0)
			rsnum = dm->dm_ruleset;
		devfs_rule_set *ds = devfs_ruleset_bynum(rsnum);
		if (ds == nullptr)
			return ESRCH;
		// Each rule covers the whole tree before the next starts, so where two set the same field
		// the later one wins. The set the mount uses for new entries doesn't change.
		for (devfs_rule_entry *dk = ds->ds_rules.first(); dk != nullptr;
		    dk = ds->ds_rules.next(dk))
			devfs_rule_applydm(&dk->de_rule, dm);
		return 0;
	}
	case DEVFSSET_GETNEXT: {
		auto *rsnum = static_cast<devfs_rsnum *>(data);
		for (devfs_rule_set *ds = devfs_rulesets.first(); ds != nullptr;
		    ds = devfs_rulesets.next(ds)) {
			// Works like the rule listing: start from 0 and pass back each number until ENOENT.
			if (ds->ds_number > *rsnum) {
				*rsnum = ds->ds_number;
				return 0;
			}
		}
		return ENOENT;
	}
	default:
		return ENOIOCTL_RULES;
	}
}

} // namespace

// All conditions present must hold, so a rule with none matches any entry, directories included.
int
devfs_rule_match(const devfs_rule_spec *dr, devfs_entry *de)
{
	cdev_priv *cdp = de->de_cdp;
	if (dr->dr_icond & DRC_DSWFLAGS) {
		if (cdp == nullptr || !(cdp->cdp_flags & CDP_ACTIVE))
			return 0;
		cdevsw *dsw = cdp->cdp_c.si_devsw;
		// One flag bit in common is enough.
		if (dsw == nullptr || (dsw->d_flags & uint32_t(dr->dr_dswflags)) == 0)
			return 0;
	}
	if (dr->dr_icond & DRC_PATHPTRN) {
		// The pattern is NUL-terminated within its field even when the
		// caller filled all of it.
		char pattern[DEVFS_MAXPTRNLEN];
		strlcpy(pattern, dr->dr_pathptrn, sizeof(pattern));
		const char *name;
		int type = de->de_dirent->d_type;
		// A device is matched by its full name, a directory or link by its last component: pattern
		// "b" misses the device "a/b" but matches a link "b" inside a. Without fnmatch flags "*"
		// also crosses slashes, so "a*" matches "a/b".
		if (cdp != nullptr && type == DT_CHR)
			name = cdp->cdp_c.si_name;
		else if (type == DT_DIR || type == DT_LNK)
			name = de->de_dirent->d_name();
		else
			return 0;
		if (fnmatch(pattern, name, 0) != 0)
			return 0;
	}
	return 1;
}

void
devfs_rules_apply(devfs_mountinfo *dm, devfs_entry *de)
{
	if (dm->dm_ruleset == 0)
		return;
	devfs_rules_init(nullptr);
	// Shared is enough because the sets are only read. The entry itself is covered by the mount's
	// lock, which populate already holds, so sx_rules comes after that lock.
	sx_slock(&sx_rules);
	devfs_rule_set *ds = devfs_ruleset_bynum(dm->dm_ruleset);
	if (ds != nullptr)
		devfs_ruleset_run(ds, de, devfs_rule_depth);
	sx_sunlock(&sx_rules);
}

void
devfs_rules_cleanup(devfs_mountinfo *dm)
{
	if (dm->dm_ruleset == 0)
		return;
	devfs_rules_init(nullptr);
	sx_xlock(&sx_rules);
	devfs_rule_set *ds = devfs_ruleset_bynum(dm->dm_ruleset);
	if (ds != nullptr) {
		// Dropping the mount's reference can free the set if it has no rules and nothing else
		// refers to it.
		ds->ds_refcount--;
		devfs_ruleset_reap(ds);
	}
	dm->dm_ruleset = 0;
	sx_xunlock(&sx_rules);
}

int
devfs_rules_ioctl(devfs_mountinfo *dm, u_long cmd, void *data, thread *td)
{
	if (int error = suser(td))
		return error;
	devfs_rules_init(nullptr);
	sx_xlock(&sx_rules);
	int error = devfs_rules_ioctl_locked(dm, cmd, data);
	sx_xunlock(&sx_rules);
	return error;
}

// Ordered after the device step of the same subsystem.
SYSINIT(devfs_rules, SI_SUB_DEVFS, SI_ORDER_SECOND, devfs_rules_init, nullptr);

} // namespace kernel
