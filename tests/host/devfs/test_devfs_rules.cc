// devfs rules: the matcher, the rule and rule-set requests, hiding and
// unhiding by rule, and the automatic application as devices appear.

#include "devfs_fixture.h"
#include "fs/devfs/devfs_rule.h"
#include "sys/errno.h"
#include "sys/libkern.h"

namespace kernel {

namespace {

using Strings = std::vector<std::string>;

// Starts zeroed, and a rule with no condition bits matches any entry. A pattern counts only with
// DRC_PATHPTRN set, so the two are set together; snprintf cuts an overlong pattern to the field
// and ends it with a NUL.
devfs_rule_spec
new_rule(devfs_rid id, const char *pattern = nullptr)
{
	devfs_rule_spec dr{};
	dr.dr_magic = DEVFS_MAGIC;
	dr.dr_id = id;
	if (pattern != nullptr) {
		dr.dr_icond = DRC_PATHPTRN;
		snprintf(dr.dr_pathptrn, sizeof(dr.dr_pathptrn), "%s", pattern);
	}
	return dr;
}

// dr_iacts says which action fields count, so dr_bacts would be ignored without DRA_BACTS.
devfs_rule_spec
hide(devfs_rid id, const char *pattern)
{
	devfs_rule_spec dr = new_rule(id, pattern);
	dr.dr_iacts = DRA_BACTS;
	dr.dr_bacts = DRB_HIDE;
	return dr;
}

class DevfsRulesTest : public DevfsTest {
protected:
	// Sends a request through the root vnode of the /dev mount, as an ioctl on the directory would
	// arrive. The vnode is locked for the call, and vput drops lock and reference together.
	// Requests may write their answer into data, which the walks below rely on.
	int req(u_long cmd, void *data)
	{
		vnode *vp;
		int error = look("/dev", &vp);
		if (error != 0)
			return error;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		error = VOP_IOCTL(vp, cmd, data, 0, td->td_ucred, td);
		vput(vp);
		return error;
	}

	// The rule numbers of set rsnum, in order.
	std::vector<int> rules_of(devfs_rsnum rsnum)
	{
		std::vector<int> r;
		// Number 0 stands before the first rule. Each request replaces the id with that of the
		// next rule in the set, so dr carries the position: 0, 100, 200 and so on until the
		// request fails.
		devfs_rule_spec dr = new_rule(mkrid(rsnum, 0));
		while (req(DEVFSRULE_GETNEXT, &dr) == 0)
			r.push_back(rid2rn(dr.dr_id));
		return r;
	}

	bool set_listed(devfs_rsnum rsnum)
	{
		// The same kind of walk over set numbers, starting below the first.
		devfs_rsnum n = 0;
		while (req(DEVFSSET_GETNEXT, &n) == 0)
			if (n == rsnum)
				return true;
		return false;
	}
};

TEST_F(DevfsRulesTest, MatcherTable)
{
	cdev *tty = mk("ttyd0");
	cdev *disk = mk("disk/ad0", 0600, 0, 0, &tdev_disk_sw);
	// These entries are built by hand and belong to no mount. The second argument is the length of
	// the name, and de_cdp ties an entry to a real device, from which the matcher takes the full
	// name and the switch flags.
	devfs_entry *dev_tty = devfs_newdirent("ttyd0", 5);
	dev_tty->de_dirent->d_type = DT_CHR;
	dev_tty->de_cdp = cdev2priv(tty);
	devfs_entry *dev_disk = devfs_newdirent("ad0", 3);
	dev_disk->de_dirent->d_type = DT_CHR;
	dev_disk->de_cdp = cdev2priv(disk);
	devfs_entry *dir = devfs_newdirent("disk", 4);
	dir->de_dirent->d_type = DT_DIR;
	devfs_entry *lnk = devfs_newdirent("cons", 4);
	lnk->de_dirent->d_type = DT_LNK;
	devfs_entry *other = devfs_newdirent("odd", 3);
	other->de_dirent->d_type = DT_FIFO;
	struct {
		devfs_entry *de;
		int cond;
		int dswflags;
		const char *pattern;
		int expect;
	} cases[] = {
		{dev_tty, 0, 0, "", 1},			// no condition matches all
		{other, 0, 0, "", 1},
		{dev_tty, DRC_PATHPTRN, 0, "tty*", 1},
		{dev_tty, DRC_PATHPTRN, 0, "cua*", 0},
		{dev_tty, DRC_PATHPTRN, 0, "ttyd[0-3]", 1},
		{dev_tty, DRC_PATHPTRN, 0, "ttyd[!0]", 0},
		{dev_disk, DRC_PATHPTRN, 0, "disk/*", 1},	// the full device name
		{dev_disk, DRC_PATHPTRN, 0, "ad0", 0},
		{dev_disk, DRC_PATHPTRN, 0, "*0", 1},		// '*' crosses the slash
		{dir, DRC_PATHPTRN, 0, "di?k", 1},		// a directory's own name
		{lnk, DRC_PATHPTRN, 0, "cons", 1},
		{other, DRC_PATHPTRN, 0, "*", 0},		// no name for other kinds
		{dev_disk, DRC_DSWFLAGS, 0x2, "", 1},
		{dev_tty, DRC_DSWFLAGS, 0x2, "", 0},
		{dir, DRC_DSWFLAGS, 0x2, "", 0},
		{dev_disk, DRC_DSWFLAGS | DRC_PATHPTRN, 0x2, "disk/*", 1},
		{dev_disk, DRC_DSWFLAGS | DRC_PATHPTRN, 0x2, "tty*", 0},
	};
	for (auto &c : cases) {
		devfs_rule_spec dr = new_rule(0);
		dr.dr_icond = c.cond;
		dr.dr_dswflags = c.dswflags;
		snprintf(dr.dr_pathptrn, sizeof(dr.dr_pathptrn), "%s", c.pattern);
		EXPECT_EQ(devfs_rule_match(&dr, c.de), c.expect)
		    << c.de->de_dirent->d_name() << " " << c.cond << " " << c.pattern;
	}
	// A destroyed device no longer matches by its switch flags.
	destroy(disk);
	devfs_rule_spec dr = new_rule(0);
	dr.dr_icond = DRC_DSWFLAGS;
	dr.dr_dswflags = 0x2;
	// The same flag matched this entry in the table above; only the destroy has changed since.
	EXPECT_EQ(devfs_rule_match(&dr, dev_disk), 0);
	// A pattern that fills its whole field is still taken as a string.
	memset(dr.dr_pathptrn, '*', sizeof(dr.dr_pathptrn));
	dr.dr_icond = DRC_PATHPTRN;
	EXPECT_EQ(devfs_rule_match(&dr, dev_tty), 1);
	for (devfs_entry *de : {dev_tty, dev_disk, dir, lnk, other}) {
		// The device records were only borrowed, so the link is cut before the entry is deleted.
		// No mount is passed, since none holds these entries.
		de->de_cdp = nullptr;
		devfs_delete(nullptr, de);
	}
}

TEST_F(DevfsRulesTest, WrongMagicIsRefused)
{
	devfs_rule_spec dr = hide(mkrid(40, 0), "x");
	dr.dr_magic = 0x12345678;
	EXPECT_EQ(req(DEVFSRULE_ADD, &dr), ERPCMISMATCH);
	EXPECT_EQ(req(DEVFSRULE_APPLY, &dr), ERPCMISMATCH);
	EXPECT_EQ(req(DEVFSRULE_GETNEXT, &dr), ERPCMISMATCH);
	EXPECT_FALSE(set_listed(40));
}

TEST_F(DevfsRulesTest, AutomaticNumbersStepByAHundred)
{
	for (int i = 0; i < 3; i++) {
		// Rule number 0 asks for the next free step: the last number in the set plus 100, or 100
		// in an empty set.
		devfs_rule_spec dr = hide(mkrid(41, 0), "nothing");
		ASSERT_EQ(req(DEVFSRULE_ADD, &dr), 0);
	}
	EXPECT_EQ(rules_of(41), (std::vector<int>{100, 200, 300}));
	devfs_rule_spec dup = hide(mkrid(41, 200), "nothing");
	EXPECT_EQ(req(DEVFSRULE_ADD, &dup), EEXIST);
	devfs_rule_spec mid = hide(mkrid(41, 150), "nothing");
	ASSERT_EQ(req(DEVFSRULE_ADD, &mid), 0);
	EXPECT_EQ(rules_of(41), (std::vector<int>{100, 150, 200, 300}));

	devfs_rule_spec high = hide(mkrid(42, 65500), "nothing");
	ASSERT_EQ(req(DEVFSRULE_ADD, &high), 0);
	// The next step would be 65500 + 100 = 65600, which doesn't fit the 16 bits of a rule number,
	// so the request fails and the set stays as it was.
	devfs_rule_spec next = hide(mkrid(42, 0), "nothing");
	EXPECT_EQ(req(DEVFSRULE_ADD, &next), ERANGE);
	EXPECT_EQ(rules_of(42), (std::vector<int>{65500}));

	// Rule sets are global and outlive the mount, so a test has to delete what it adds.
	for (int rn : {100, 150, 200, 300}) {
		devfs_rid rid = mkrid(41, uint16_t(rn));
		ASSERT_EQ(req(DEVFSRULE_DEL, &rid), 0);
	}
	devfs_rid rid = mkrid(42, 65500);
	ASSERT_EQ(req(DEVFSRULE_DEL, &rid), 0);
	EXPECT_EQ(req(DEVFSRULE_DEL, &rid), ENOENT);
	// Sets no mount uses and no rule includes go with their last rule.
	EXPECT_FALSE(set_listed(41));
	EXPECT_FALSE(set_listed(42));
}

TEST_F(DevfsRulesTest, RulesWithoutASetGoIntoTheMountsSet)
{
	// With id 0 the rule names no set, and the mount uses none yet, so there is nowhere to put it.
	devfs_rule_spec dr = hide(0, "nothing");
	EXPECT_EQ(req(DEVFSRULE_ADD, &dr), EIO);
	devfs_rsnum use = 43;
	ASSERT_EQ(req(DEVFSSET_USE, &use), 0);
	EXPECT_TRUE(set_listed(43)) << "using a set makes it";
	// Built afresh so that set and rule number are both 0 again: the set comes from the mount, 43,
	// and the number is chosen, 100.
	dr = hide(0, "nothing");
	ASSERT_EQ(req(DEVFSRULE_ADD, &dr), 0);
	EXPECT_EQ(rid2rsn(dr.dr_id), 43) << "the set is written back";
	EXPECT_EQ(rules_of(43), (std::vector<int>{100}));
	devfs_rid rid = 100;	// set part 0: the mount's set
	ASSERT_EQ(req(DEVFSRULE_DEL, &rid), 0);
	EXPECT_TRUE(set_listed(43)) << "still used by the mount";
	// Using set 0 releases the mount's hold on set 43, which is empty by now and so goes.
	devfs_rsnum off = 0;
	ASSERT_EQ(req(DEVFSSET_USE, &off), 0);
	EXPECT_FALSE(set_listed(43));
}

TEST_F(DevfsRulesTest, HidingByRuleAndUnhidingAgain)
{
	mk("secret0");
	mk("plain");
	// DEVFSRULE_APPLY runs the rule once over the present entries without storing it, so this test
	// has no rule to delete.
	devfs_rule_spec dr = hide(0, "secret*");
	ASSERT_EQ(req(DEVFSRULE_APPLY, &dr), 0);
	EXPECT_EQ(look_err("/dev/secret0"), ENOENT);
	EXPECT_EQ(look_err("/dev/plain"), 0);
	EXPECT_EQ(names("/dev"), (Strings{".", "..", "plain"}));
	devfs_rule_spec un = new_rule(0, "secret*");
	un.dr_iacts = DRA_BACTS;
	un.dr_bacts = DRB_UNHIDE;
	ASSERT_EQ(req(DEVFSRULE_APPLY, &un), 0);
	EXPECT_EQ(look_err("/dev/secret0"), 0);
	// Both at once leave the entry visible.
	un.dr_bacts = DRB_HIDE | DRB_UNHIDE;
	ASSERT_EQ(req(DEVFSRULE_APPLY, &un), 0);
	EXPECT_EQ(look_err("/dev/secret0"), 0);
}

TEST_F(DevfsRulesTest, OwnerGroupAndModeByStoredRule)
{
	mk("owned", 0600);
	// An explicit number, 10, lets the requests below name the rule. The mount uses no set, so the
	// stored rule changes nothing until it is applied by id.
	devfs_rule_spec dr = new_rule(mkrid(44, 10), "owned");
	dr.dr_iacts = DRA_UID | DRA_GID | DRA_MODE;
	dr.dr_uid = 12;
	dr.dr_gid = 34;
	dr.dr_mode = 0640;
	ASSERT_EQ(req(DEVFSRULE_ADD, &dr), 0);
	devfs_rid rid = mkrid(44, 10);
	ASSERT_EQ(req(DEVFSRULE_APPLYID, &rid), 0);
	vattr va;
	ASSERT_EQ(getattr("/dev/owned", &va), 0);
	EXPECT_EQ(va.va_uid, 12u);
	EXPECT_EQ(va.va_gid, 34u);
	// The mask keeps the permission bits and drops any file type bits.
	EXPECT_EQ(va.va_mode & 07777, 0640);
	rid = mkrid(44, 11);
	EXPECT_EQ(req(DEVFSRULE_APPLYID, &rid), ENOENT);
	rid = mkrid(44, 10);
	ASSERT_EQ(req(DEVFSRULE_DEL, &rid), 0);
}

TEST_F(DevfsRulesTest, MountsSetRunsOnNewDevicesAndIncludesAreBounded)
{
	// Set 45 hides "inc*" and is included by set 46, which the mount uses.
	devfs_rule_spec inner = hide(mkrid(45, 0), "inc*");
	ASSERT_EQ(req(DEVFSRULE_ADD, &inner), 0);
	devfs_rule_spec missing = new_rule(mkrid(46, 0));
	missing.dr_iacts = DRA_INCSET;
	// Set 99 doesn't exist, and the include is refused both when storing the rule and when
	// applying it directly.
	missing.dr_incset = 99;
	EXPECT_EQ(req(DEVFSRULE_ADD, &missing), ESRCH);
	EXPECT_EQ(req(DEVFSRULE_APPLY, &missing), ESRCH);
	devfs_rule_spec outer = new_rule(mkrid(46, 0));
	outer.dr_iacts = DRA_INCSET;
	outer.dr_incset = 45;
	ASSERT_EQ(req(DEVFSRULE_ADD, &outer), 0);
	devfs_rsnum use = 46;
	ASSERT_EQ(req(DEVFSSET_USE, &use), 0);
	// Made after the mount took set 46, so the rules run as the entry appears: rule 100 of set 46
	// includes set 45, whose pattern hides the name.
	mk("inc0");
	mk("other0");
	EXPECT_EQ(look_err("/dev/inc0"), ENOENT);
	EXPECT_EQ(look_err("/dev/other0"), 0);
	// At depth 0 includes do nothing.
	devfs_rule_depth = 0;
	mk("inc1");
	// This look-up must come before the depth is raised again. The mount makes entries for new
	// devices when something looks into it, and that is when the rules run.
	EXPECT_EQ(look_err("/dev/inc1"), 0);
	devfs_rule_depth = 1;
	// A set including itself stops after the configured depth.
	devfs_rule_spec self = new_rule(mkrid(46, 0));
	self.dr_iacts = DRA_INCSET;
	self.dr_incset = 46;
	ASSERT_EQ(req(DEVFSRULE_ADD, &self), 0);
	devfs_rule_depth = 5;
	mk("inc2");
	EXPECT_EQ(look_err("/dev/inc2"), ENOENT);
	// Set 0 means the set the mount uses, here 46. It runs over the entries already there, and so
	// hides "inc1", which was made while includes were off.
	devfs_rsnum apply = 0;
	EXPECT_EQ(req(DEVFSSET_APPLY, &apply), 0);
	EXPECT_EQ(look_err("/dev/inc1"), ENOENT) << "applying the set reaches older entries";
	devfs_rule_depth = 1;
	apply = 47;
	EXPECT_EQ(req(DEVFSSET_APPLY, &apply), ESRCH);
	// Set 46 goes first, because its rule 100 includes set 45. With that rule gone, deleting the
	// last rule of set 45 removes the set as well.
	for (int rn : {100, 200}) {
		devfs_rid rid = mkrid(46, uint16_t(rn));
		ASSERT_EQ(req(DEVFSRULE_DEL, &rid), 0);
	}
	devfs_rid rid = mkrid(45, 100);
	ASSERT_EQ(req(DEVFSRULE_DEL, &rid), 0);
	EXPECT_FALSE(set_listed(45));
}

TEST_F(DevfsRulesTest, OnlyTheSuperUserMayAskAnything)
{
	ucred *saved = td->td_ucred;
	// req() passes the thread's credential, so swapping it here makes the requests below come from
	// user 1001. The old one must be put back, as the fixture goes on using the thread.
	td->td_ucred = user_cred(1001, 1001);
	devfs_rule_spec dr = hide(mkrid(48, 0), "x");
	EXPECT_EQ(req(DEVFSRULE_ADD, &dr), EPERM);
	int junk = 0;
	EXPECT_EQ(req(0x20004499, &junk), EPERM) << "even for an unknown command";
	crfree(td->td_ucred);
	td->td_ucred = saved;
	// The same number gives ENOTTY to the super-user, so the privilege check comes before the
	// command is looked at.
	EXPECT_EQ(req(0x20004499, &junk), ENOTTY);
	// Called directly, the handler answers -3 for a command it doesn't know; through the vnode, as
	// in the line above, the caller sees ENOTTY.
	EXPECT_EQ(devfs_rules_ioctl(VFSTODEVFS(devmp), 0x20004499, &junk, td), -3);
}

} // namespace

} // namespace kernel
