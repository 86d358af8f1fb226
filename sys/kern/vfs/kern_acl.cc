// The POSIX.1e rules for file systems with access control lists: the
// access decision, the conversions between ACLs and permission modes, the
// validity check and the mode of a new file under a default ACL.

#include "sys/acl.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/priv.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/vnode.h"
#include "vm/uma.h"

namespace kernel {

// Decides access from POSIX.1e ACLs and translates between ACL entries and the nine permission
// bits of a mode. The access check first tries the owner entry, then named users, then groups,
// then the other entry, and the first class that applies settles the answer. The mask limits named
// users and groups, and in the conversion to a mode it takes the place of the group entry.
// acl_posix1e_check establishes what the conversion to a mode relies on, since
// acl_posix1e_acl_to_mode panics on unknown tags or missing base entries. The zone for ACL storage
// is created at start-up.
uma_zone *acl_zone;

void
aclinit(void *)
{
	acl_zone = uma_zcreate("ACL UMA zone", sizeof(acl), nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
}
SYSINIT(acls, SI_SUB_ACL, SI_ORDER_FIRST, aclinit, nullptr);

namespace {

// An entry's bits as access rights (write also allows append).
int
perm_to_access(acl_perm_t perm)
{
	int granted = 0;
	if (perm & ACL_EXECUTE)
		granted |= VEXEC;
	if (perm & ACL_READ)
		granted |= VREAD;
	if (perm & ACL_WRITE)
		granted |= VWRITE | VAPPEND;
	return granted;
}

// True when every requested bit is granted; extra granted bits do not matter, and an empty request
// always passes.
bool
within(int acc_mode, int granted)
{
	return (acc_mode & granted) == acc_mode;
}

} // namespace

int
vaccess_acl_posix1e(vtype, uid_t file_uid, gid_t file_gid, const acl *acl, int acc_mode,
    ucred *cred, int *privused)
{
	if (privused != nullptr)
		*privused = 0;
	if (cred == nullptr)
		return 0;	// the kernel acting for itself
	// Privilege may add any right; jailed superusers count.
	int priv_granted = suser_cred(cred, SUSER_ALLOWJAIL) == 0 ? ACL_PRIV_ACCESS : 0;
	// Tries the ACL's rights alone first, so that *privused is set only when privilege was really
	// needed. A refusal is EPERM if VADMIN was among the requested rights, otherwise EACCES.
	auto decide = [&](int granted) -> int {
		if (within(acc_mode, granted))
			return 0;
		if (within(acc_mode, granted | priv_granted)) {
			if (privused != nullptr)
				*privused = 1;
			return 0;
		}
		return (acc_mode & VADMIN) ? EPERM : EACCES;
	};

	// The owner entry decides alone for the file's owner.
	const acl_entry *acl_mask = nullptr, *acl_other = nullptr;
	// One pass serves two ends: it returns at once for the owner, and for anyone else it remembers
	// the mask and other entries, which may stand anywhere in the array.
	for (int i = 0; i < acl->acl_cnt; i++) {
		const acl_entry &e = acl->acl_entry[i];
		switch (e.ae_tag) {
		case ACL_USER_OBJ:
			if (file_uid != cred->cr_uid)
				break;
			// VADMIN comes from the ACL here and nowhere else, so a caller who is not the owner
			// needs privilege for it. The mask is not applied to the owner.
			return decide(VADMIN | perm_to_access(e.ae_perm));
		case ACL_MASK:
			acl_mask = &e;
			break;
		case ACL_OTHER:
			acl_other = &e;
			break;
		default:
			break;
		}
	}
	if (acl_other == nullptr) {
		printf("vaccess_acl_posix1e: ACL_OTHER missing\n");
		return EPERM;
	}
	// Without a mask entry nothing is filtered: all four rights pass the & below.
	int acl_mask_granted = acl_mask != nullptr ? perm_to_access(acl_mask->ae_perm) :
						     VEXEC | VREAD | VWRITE | VAPPEND;

	// A matching named user is decided here even if refused; group entries are not consulted
	// afterwards. With rw- in the entry and r-- in the mask, only reading is granted.
	for (int i = 0; i < acl->acl_cnt; i++) {
		const acl_entry &e = acl->acl_entry[i];
		if (e.ae_tag == ACL_USER && e.ae_id == cred->cr_uid)
			return decide(perm_to_access(e.ae_perm) & acl_mask_granted);
	}

	// Groups: the first matching entry that alone covers the request
	// wins; rights of several entries are never combined.
	auto group_matches = [&](const acl_entry &e) {
		return (e.ae_tag == ACL_GROUP_OBJ && groupmember(file_gid, cred)) ||
		    (e.ae_tag == ACL_GROUP && groupmember(gid_t(e.ae_id), cred));
	};
	// Remembers that some group entry applied. Such a caller must not fall through to the other
	// entry, which might grant more than the groups do.
	bool group_matched = false;
	for (int i = 0; i < acl->acl_cnt; i++) {
		const acl_entry &e = acl->acl_entry[i];
		if (!group_matches(e))
			continue;
		// With one group entry of r-- and another of -w-, a request for both reading and writing
		// fails, as neither covers it alone.
		if (within(acc_mode, perm_to_access(e.ae_perm) & acl_mask_granted))
			return 0;
		group_matched = true;
	}
	if (group_matched) {
		// A second pass, so that privilege is tried only after no group entry was sufficient by
		// itself; otherwise *privused could be set although a later entry would have granted the
		// request.
		for (int i = 0; i < acl->acl_cnt; i++) {
			const acl_entry &e = acl->acl_entry[i];
			if (!group_matches(e))
				continue;
			int granted = perm_to_access(e.ae_perm) & acl_mask_granted;
			if (within(acc_mode, granted | priv_granted)) {
				if (privused != nullptr)
					*privused = 1;
				return 0;
			}
		}
		return (acc_mode & VADMIN) ? EPERM : EACCES;
	}

	// Everyone else: the other entry, without the mask.
	return decide(perm_to_access(acl_other->ae_perm));
}

// Picks one octal digit of the mode by tag. For mode 0640 and ACL_GROUP_OBJ the shift is 3, 04 <<
// 3 is 040, that bit is set, and the result is ACL_READ. Bits are translated singly, so ACL_*
// values need not equal the mode's. Other tags are reported and give no rights.
acl_perm_t
acl_posix1e_mode_to_perm(acl_tag_t tag, uint16_t mode)
{
	int shift;
	switch (tag) {
	case ACL_USER_OBJ:
		shift = 6;
		break;
	case ACL_GROUP_OBJ:
		shift = 3;
		break;
	case ACL_OTHER:
		shift = 0;
		break;
	default:
		printf("acl_posix1e_mode_to_perm: invalid tag (%d)\n", tag);
		return 0;
	}
	acl_perm_t perm = 0;
	if (mode & (01 << shift))
		perm |= ACL_EXECUTE;
	if (mode & (04 << shift))
		perm |= ACL_READ;
	if (mode & (02 << shift))
		perm |= ACL_WRITE;
	return perm;
}

acl_entry
acl_posix1e_mode_to_entry(acl_tag_t tag, uid_t uid, gid_t gid, uint16_t mode)
{
	acl_entry e = {};
	e.ae_tag = tag;
	e.ae_perm = acl_posix1e_mode_to_perm(tag, mode);
	switch (tag) {
	case ACL_USER_OBJ:
		e.ae_id = uid;
		break;
	case ACL_GROUP_OBJ:
		e.ae_id = gid;
		break;
	case ACL_OTHER:
		e.ae_id = ACL_UNDEFINED_ID;
		break;
	default:
		e.ae_id = ACL_UNDEFINED_ID;
		printf("acl_posix1e_mode_to_entry: invalid tag (%d)\n", tag);
	}
	return e;
}

uint16_t
acl_posix1e_perms_to_mode(const acl_entry *acl_user_obj_entry,
    const acl_entry *acl_group_obj_entry, const acl_entry *acl_other_entry)
{
	// Inverse of acl_posix1e_mode_to_perm for one entry: builds the rwx digit, then moves it to
	// its place.
	auto bits = [](const acl_entry *e, int shift) {
		uint16_t m = 0;
		if (e->ae_perm & ACL_EXECUTE)
			m |= 01;
		if (e->ae_perm & ACL_WRITE)
			m |= 02;
		if (e->ae_perm & ACL_READ)
			m |= 04;
		return uint16_t(m << shift);
	};
	return uint16_t(bits(acl_user_obj_entry, 6) | bits(acl_group_obj_entry, 3) |
	    bits(acl_other_entry, 0));
}

uint16_t
acl_posix1e_acl_to_mode(const acl *acl)
{
	const acl_entry *user_obj = nullptr, *group_obj = nullptr, *other = nullptr,
			*mask = nullptr;
	for (int i = 0; i < acl->acl_cnt; i++) {
		const acl_entry &e = acl->acl_entry[i];
		switch (e.ae_tag) {
		case ACL_USER_OBJ:
			user_obj = &e;
			break;
		case ACL_GROUP_OBJ:
			group_obj = &e;
			break;
		case ACL_OTHER:
			other = &e;
			break;
		case ACL_MASK:
			mask = &e;
			break;
		case ACL_USER:
		case ACL_GROUP:
			break;
		default:
			panic("acl_posix1e_acl_to_mode: bad ae_tag");
		}
	}
	if (user_obj == nullptr || group_obj == nullptr || other == nullptr)
		panic("acl_posix1e_acl_to_mode: missing base ae_tags");
	// When a mask exists it supplies the group digit. Owner rw-, group rwx, mask r-- and other ---
	// give 0640, not 0670.
	return acl_posix1e_perms_to_mode(user_obj, mask != nullptr ? mask : group_obj, other);
}

// The default ACL can only remove permission bits from cmode; bits above 0777 pass unchanged. With
// cmode 02666 and an ACL worth 0640, the result is 02000 | 0640, that is 02640.
uint16_t
acl_posix1e_newfilemode(uint16_t cmode, const acl *dacl)
{
	uint16_t dmode = acl_posix1e_acl_to_mode(dacl);
	return uint16_t((cmode & ~0777) | (cmode & dmode & 0777));
}

// Not a pure test: ids of the entries that take no qualifier are overwritten with
// ACL_UNDEFINED_ID, and those changes remain even if a later entry causes EINVAL.
int
acl_posix1e_check(acl *acl)
{
	// Must come first, as the count bounds the loop over the entry array.
	if (acl->acl_cnt > ACL_MAX_ENTRIES || acl->acl_cnt < 0)
		return EINVAL;
	int num_acl_user_obj = 0, num_acl_user = 0, num_acl_group_obj = 0, num_acl_group = 0;
	int num_acl_other = 0, num_acl_mask = 0;
	for (int i = 0; i < acl->acl_cnt; i++) {
		acl_entry &e = acl->acl_entry[i];
		switch (e.ae_tag) {
		case ACL_USER_OBJ:
			e.ae_id = ACL_UNDEFINED_ID;
			num_acl_user_obj++;
			break;
		case ACL_GROUP_OBJ:
			e.ae_id = ACL_UNDEFINED_ID;
			num_acl_group_obj++;
			break;
		case ACL_MASK:
			e.ae_id = ACL_UNDEFINED_ID;
			num_acl_mask++;
			break;
		case ACL_OTHER:
			e.ae_id = ACL_UNDEFINED_ID;
			num_acl_other++;
			break;
		case ACL_USER:
			if (e.ae_id == ACL_UNDEFINED_ID)
				return EINVAL;
			num_acl_user++;
			break;
		case ACL_GROUP:
			if (e.ae_id == ACL_UNDEFINED_ID)
				return EINVAL;
			num_acl_group++;
			break;
		default:
			return EINVAL;
		}
		// Or-ing with the permitted bits changes nothing unless ae_perm has a bit outside them.
		if ((e.ae_perm | ACL_PERM_BITS) != ACL_PERM_BITS)
			return EINVAL;
	}
	if (num_acl_user_obj != 1 || num_acl_group_obj != 1 || num_acl_other != 1 ||
	    num_acl_mask > 1)
		return EINVAL;
	// A mask is optional for the three base entries alone, but required as soon as a named user or
	// group appears.
	if ((num_acl_user != 0 || num_acl_group != 0) && num_acl_mask != 1)
		return EINVAL;
	return 0;
}

} // namespace kernel
