// The registry of device creators: each media or pseudo-interface module
// registers the name prefix of the devices it builds ("ge-", "lo"), and a
// device add finds its creator by the longest prefix of the new name.

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

uint16_t
creator_keylen(const ifd_creator *c)
{
	return uint16_t(strnlen(c->ifc_name, IFNAMSIZ_IFD) + 1);
}

ifd_creator *
from_node(patnode *n)
{
	return reinterpret_cast<ifd_creator *>(n);
}

} // namespace

// A module hands its records in when it loads: a bad one fails that
// load, not the kernel.
int
ifd_add_register(ifd_creator *c)
{
	if (c == nullptr || c->ifc_name[0] == 0 || c->ifc_name[IFNAMSIZ_IFD - 1] != 0 ||
	    c->ifc_create == nullptr) {
		kern_log(LOG_ERR, "ifd_add_register bad register\n");
		return EINVAL;
	}
	patricia_node_init_length(&c->ifc_node, creator_keylen(c));
	if (!patricia_add(&ifd_addroot, &c->ifc_node)) {
		kern_log(LOG_ERR, "ifd_add_register already registered: %s\n", c->ifc_name);
		return EEXIST;
	}
	return 0;
}

void
ifd_add_unregister(ifd_creator *c)
{
	if (c == nullptr || !patricia_delete(&ifd_addroot, &c->ifc_node))
		panic("ifd_add_unregister not registered");
}

// A module's load names its prefix and create method once: a second load
// finds the record registered and leaves it; a refused prefix leaves the
// record empty for the next try.
int
ifd_creator_register(ifd_creator *c, const char *prefix, ifd_create_fn create)
{
	if (c == nullptr)
		return EINVAL;
	if (c->ifc_create != nullptr)
		return 0;
	strlcpy(c->ifc_name, prefix, sizeof c->ifc_name);
	c->ifc_create = create;
	if (int e = ifd_add_register(c)) {
		c->ifc_create = nullptr;
		return e;
	}
	return 0;
}

void
ifd_creator_unregister(ifd_creator *c)
{
	ifd_add_unregister(c);
	c->ifc_create = nullptr;
}

ifd_creator *
ifd_add_find(int namelen, const char *name)
{
	if (namelen <= 0 || name == nullptr)
		return nullptr;
	char key[IFNAMSIZ_IFD];
	int n = int(strnlen(name, size_t(namelen < IFNAMSIZ_IFD ? namelen : IFNAMSIZ_IFD)));
	if (n >= IFNAMSIZ_IFD)
		return nullptr;
	memcpy(key, name, size_t(n));
	key[n] = 0;
	return from_node(patricia_name_match(&ifd_addroot, uint16_t(n + 1), key));
}

ifd_creator *
ifd_add_getnext(int namelen, const char *name)
{
	if (namelen == 0)
		return from_node(patricia_find_next(&ifd_addroot, nullptr));
	char key[IFNAMSIZ_IFD];
	const char *k = name;
	int len = namelen;
	if (namelen < IFNAMSIZ_IFD) {
		memset(key, 0, sizeof(key));
		memcpy(key, name, size_t(namelen));
		key[namelen] = 0;
		k = key;
		len = int(strlen(key)) + 1;
	} else {
		len = IFNAMSIZ_IFD;
	}
	return from_node(patricia_getnext(&ifd_addroot, uint16_t(len), k, false));
}

int
ifd_add_request(int op, int namelen, const char *name, ifd_creator **out)
{
	ifd_creator *c;
	switch (op) {
	case 4:
		if (namelen <= 0)
			return EINVAL;
		c = ifd_add_find(namelen, name);
		break;
	case 5:
		c = ifd_add_getnext(namelen, name);
		break;
	default:
		return EOPNOTSUPP;
	}
	if (out != nullptr)
		*out = c;
	return c != nullptr ? 0 : ENOENT;
}

} // namespace kernel
