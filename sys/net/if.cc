// Interface records: name and unit trees, lookups by name, index and unit,
// the local device ".local." with its reserved units, and ifinit.

#include "net/if_ioctl.h"
#include "net/if_ksdb.h"
#include "net/if_list.h"
#include "net/if_unnum.h"
#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IFDEVICE, "ifdevice", "interface devices");
MALLOC_DEFINE(M_IFLOGICAL, "iflogical", "logical interfaces");
MALLOC_DEFINE(M_DESTPROF, "destprof", "destination profiles");
MALLOC_DEFINE(M_IFFAMILY, "iffamily", "interface families");
MALLOC_DEFINE(M_IFSTAT, "ifstat", "interface statistics");

ift ifdevtable;
itable32 *iftable[59];
itable32 *iftable_refs;
itable16 *iflocal_ch_tbl;
itable32 *rts_cos_ifl_table;
extern itable32 *rnhnoreftable;
patroot ifd_root;
patroot ifd_addroot;
patroot *ifd_snmp_patroot;
patroot *ifl_snmp_patroot;
ifd ifd_local;
uint32_t ifd_count, ifl_count;
int ifinit_done;
const if_report_hooks *if_reports;

static const uint32_t reserved_rtb_ifll_index[3] = {0, 1, 2};
static const uint32_t reserved_ifl_gen_num[3] = {1, 2, 0};

// ----- devices in the name tree structures

static uint16_t
ifd_keylen(const ifd *d)
{
	return d->ifd_name[IFNAMSIZ_IFD - 1] != 0 ? IFNAMSIZ_IFD
	    : uint16_t(strlen(d->ifd_name) + 1);
}

void
ifd_add(ifd *d)
{
	patricia_node_init_length(&d->ifd_node, ifd_keylen(d));
	(void)patricia_root_init(&d->ifd_units, false, 4, 0);
	(void)patricia_root_init(&d->ifd_children, false, 0, 0);
	if (!patricia_add(&ifd_root, &d->ifd_node))
		panic("ifd_add already added");
	if (d->ifd_controller != nullptr) {
		memcpy(d->ifd_ctl_name, d->ifd_name, IFNAMSIZ_IFD);
		patricia_node_init_length(&d->ifd_ctl_node, ifd_keylen(d));
		if (!patricia_add(&d->ifd_controller->ifd_children, &d->ifd_ctl_node))
			panic("%s: ifd already added", d->ifd_name);
	}
}

void
ifd_remove(ifd *d)
{
	if (!patricia_delete(&ifd_root, &d->ifd_node))
		panic("ifd_remove not in tree");
	if (d->ifd_controller != nullptr &&
	    !patricia_delete(&d->ifd_controller->ifd_children, &d->ifd_ctl_node))
		panic("%s: ifd not in controller uptree", d->ifd_name);
}

static int
ifd_key(const char *name, int len, char *key)
{
	memset(key, 0, IFNAMSIZ_IFD);
	memcpy(key, name, size_t(len));
	if (len < IFNAMSIZ_IFD) {
		key[len] = 0;
		return int(strlen(key)) + 1;
	}
	return IFNAMSIZ_IFD;
}

ifd *
ifd_find(const char *name, int len)
{
	if (len <= 0 || len > IFNAMSIZ_IFD)
		return nullptr;
	char key[IFNAMSIZ_IFD];
	int kl = ifd_key(name, len, key);
	patnode *n = patricia_get(&ifd_root, uint16_t(kl), key);
	return reinterpret_cast<ifd *>(n);
}

static ifd *
ifd_from_ctl(patnode *n)
{
	return n ? reinterpret_cast<ifd *>(reinterpret_cast<char *>(n) - offsetof(ifd, ifd_ctl_node))
	    : nullptr;
}

static ifd *
ifd_next_toplevel(patnode *from)
{
	for (patnode *n = patricia_find_next(&ifd_root, from); n != nullptr;
	    n = patricia_find_next(&ifd_root, n))
		if (reinterpret_cast<ifd *>(n)->ifd_controller == nullptr)
			return reinterpret_cast<ifd *>(n);
	return nullptr;
}

ifd *
ifd_findnext(ifd *d)
{
	if (d->ifd_children.root != nullptr) {
		ifd *c = ifd_from_ctl(patricia_find_next(&d->ifd_children, nullptr));
		KASSERT(c != nullptr, ("nifd != NULL"));
		return c;
	}
	while (d->ifd_controller != nullptr) {
		ifd *c = d->ifd_controller;
		if (ifd *s = ifd_from_ctl(patricia_find_next(&c->ifd_children, &d->ifd_ctl_node)))
			return s;
		d = c;
	}
	return ifd_next_toplevel(&d->ifd_node);
}

ifd *
ifd_getnext(const char *name, int len)
{
	if (len == 0)
		return reinterpret_cast<ifd *>(patricia_find_next(&ifd_root, nullptr));
	if (len > IFNAMSIZ_IFD)
		return nullptr;
	if (ifd *d = ifd_find(name, len))
		return ifd_findnext(d);
	return ifd_next_toplevel(nullptr);
}

ifd *
ifd_match(const char *prefix, int len)
{
	return reinterpret_cast<ifd *>(patricia_subtree_match(&ifd_root, uint16_t(8 * len), prefix));
}

ifd *
ifd_match_next(ifd *d, int len)
{
	return reinterpret_cast<ifd *>(patricia_subtree_next(&ifd_root, &d->ifd_node,
	    uint16_t(8 * len)));
}

void
ifd_walk(void (*fn)(void *, ifd *), void *arg)
{
	ifd *d = reinterpret_cast<ifd *>(patricia_find_next(&ifd_root, nullptr));
	while (d != nullptr) {
		ifd *nx = ifd_findnext(d);
		fn(arg, d);
		d = nx;
	}
}

void
ifd_ifh_walk(ifd *d, void (*fn)(void *, ifd *), void *arg)
{
	for (ifd *x = ifd_findnext(d); x != nullptr && x->ifd_level > d->ifd_level;) {
		ifd *nx = ifd_findnext(x);
		fn(arg, x);
		x = nx;
	}
}

// ----- logical interfaces and families

static void
unit_key(uint32_t unit, uint8_t *k)
{
	k[0] = uint8_t(unit >> 24);
	k[1] = uint8_t(unit >> 16);
	k[2] = uint8_t(unit >> 8);
	k[3] = uint8_t(unit);
}

void
ifl_add(ifd *d, ifl *l)
{
	l->ifl_ifd = d;
	unit_key(l->ifl_unit, l->ifl_unit_key);
	patricia_node_init_length(&l->ifl_node, 4);
	if (!patricia_add(&d->ifd_units, &l->ifl_node))
		panic("ifl_add already added");
}

void
ifl_remove(ifl *l)
{
	if (l->ifl_ifd == nullptr || !patricia_delete(&l->ifl_ifd->ifd_units, &l->ifl_node))
		panic("ifl_remove already removed");
	l->ifl_ifd = nullptr;
}

ifl *
ifl_find(ifd *d, uint32_t unit)
{
	uint8_t k[4];
	unit_key(unit, k);
	return reinterpret_cast<ifl *>(patricia_get(&d->ifd_units, 4, k));
}

ifl *
ifl_getnext(ifd *d, uint32_t unit)
{
	uint8_t k[4];
	unit_key(unit, k);
	return reinterpret_cast<ifl *>(patricia_getnext(&d->ifd_units, 4, k, false));
}

ifl *
ifl_findnext(ifd *d, ifl *l)
{
	return reinterpret_cast<ifl *>(patricia_find_next(&d->ifd_units, l ? &l->ifl_node : nullptr));
}

void
ifl_walk(ifd *d, void (*fn)(void *, ifl *), void *arg)
{
	ifl *l = ifl_findnext(d, nullptr);
	while (l != nullptr) {
		ifl *nx = ifl_findnext(d, l);
		fn(arg, l);
		l = nx;
	}
}

void
iff_add(ifl *l, iff *f)
{
	iff **p = &l->ifl_families;
	while (*p != nullptr && (*p)->iff_af < f->iff_af)
		p = &(*p)->iff_next;
	if (*p != nullptr && (*p)->iff_af == f->iff_af)
		panic("iff_add already added af");
	f->iff_next = *p;
	*p = f;
	f->iff_ifl = l;
}

void
iff_remove(iff *f)
{
	ifl *l = f->iff_ifl;
	iff **p = l ? &l->ifl_families : nullptr;
	while (p != nullptr && *p != nullptr && *p != f)
		p = &(*p)->iff_next;
	if (p == nullptr || *p == nullptr)
		panic("iff_remove not present");
	*p = f->iff_next;
	f->iff_next = nullptr;
	f->iff_ifl = nullptr;
}

iff *
iff_find(ifl *l, int af)
{
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		if (f->iff_af == af)
			return f;
	return nullptr;
}

iff *
iff_getnext(ifl *l, int af)
{
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		if (f->iff_af > af)
			return f;
	return nullptr;
}

int
if_fullname(const char *name, int len, int *devlen, uint32_t *unit)
{
	int n = 0;
	while (n < len && name[n] != '.' && name[n] != 0)
		n++;
	if (n < 1 || n > IFNAMSIZ_IFD)
		return EINVAL;
	*devlen = n;
	*unit = 0;
	if (n < len && name[n] == '.') {
		uint32_t u = 0;
		for (int i = n + 1; i < len && name[i] != 0; i++) {
			if (name[i] < '0' || name[i] > '9')
				return EINVAL;
			u = u * 10 + uint32_t(name[i] - '0');
		}
		*unit = u;
	}
	return 0;
}

ifl *
ifunit(const char *name, int len)
{
	int dl;
	uint32_t unit;
	if (if_fullname(name, len, &dl, &unit) != 0)
		return nullptr;
	ifd *d = ifd_find(name, dl);
	return d ? ifl_find(d, unit) : nullptr;
}

ifd *ifd_by_index(uint32_t i) { return static_cast<ifd *>(ift_lookup(&ifdevtable, i)); }

ifl *
ifl_by_index(uint32_t i)
{
	return iftable[0] ? static_cast<ifl *>(itable32_lookup(iftable[0], i)) : nullptr;
}

iff *
iff_by_index(uint32_t i, int af)
{
	if (af < 0 || af > AF_MAX_RT || iftable[af] == nullptr)
		return nullptr;
	return static_cast<iff *>(itable32_lookup(iftable[af], i));
}

// ----- the local device

ifl *
iflocal_find(uint32_t unit)
{
	return ifl_find(&ifd_local, unit);
}

static void
iflocal_record_change_index(ifl *l, uint16_t idx)
{
	l->ifl_localch = idx;
	struct ent { uint32_t ifl; uint16_t idx; };
	auto *e = static_cast<ent *>(malloc(8, M_IFDEVICE, M_NOWAIT | M_ZERO));
	if (e == nullptr)
		return;
	e->ifl = l->ifl_index;
	e->idx = idx;
	if (itable16_insert(iflocal_ch_tbl, e, idx) != 0)
		free(e, M_IFDEVICE);
}

static void
iflocal_forget_change_index(ifl *l)
{
	if (iflocal_ch_tbl == nullptr)
		return;
	if (void *e = itable16_lookup(iflocal_ch_tbl, l->ifl_localch)) {
		if (static_cast<uint32_t *>(e)[0] == l->ifl_index) {
			itable16_remove(iflocal_ch_tbl, l->ifl_localch);
			free(e, M_IFDEVICE);
		}
	}
}

ifl *
ifll_for_rtb_create(uint32_t iflidx, uint32_t unit, uint32_t gen)
{
	if (unit > 2)
		panic("%s called with non reserved rtb %d", "ifll_for_rtb_create", int(unit));
	auto *l = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (l == nullptr)
		panic("%s(): No memory for initial .local..%d ifl \n", "ifll_for_rtb_create", int(unit));
	l->ifl_unit = unit;
	l->ifl_gen = gen;
	l->ifl_flags = IFF_POINTOPOINT;
	l->ifl_devword = uint32_t(ifd_local.ifd_words[2]);
	if (unit == 0) {
		l->ifl_index = 0;
		if (itable32_insert(iftable[0], l, 0) != 0)
			panic("%s(): Error in inserting initial ifl .local..0 \n", "ifll_for_rtb_create");
		ifl_add(&ifd_local, l);
		ifl_count++;
		iflocal_record_change_index(l, 1);
		if (if_reports != nullptr && if_reports->ifl != nullptr)
			if_reports->ifl(1, l);
	} else {
		iflocal_record_change_index(l, unit == 1 ? 0 : 2);
		if (ifl_attach(&ifd_local, l, iflidx) != 0)
			panic("%s(): Could not attach .local..%d ifl (idx:%d) to .local \n",
			    "ifll_for_rtb_create", int(unit), int(iflidx));
	}
	return l;
}

void
iflocal_reserved_ifls_create()
{
	for (uint32_t i = 0; i < 3; i++)
		(void)ifll_for_rtb_create(reserved_rtb_ifll_index[i], i, reserved_ifl_gen_num[i]);
}

int
local_iflconfig(ifd *d, ifl *l, int op, const void *rqp, ifl **out, uint16_t localch)
{
	const auto *rq = static_cast<const local_ifl_req *>(rqp);
	if (op == 1) {
		auto *n = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_NOWAIT | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->ifl_unit = rq->unit;
		n->ifl_lrid = rq->lrid;
		n->ifl_flags = IFF_POINTOPOINT;
		n->ifl_devword = uint32_t(d->ifd_words[2]);
		uint16_t ch = localch;
		if (ch == 0) {
			uint32_t i;
			if (itable16_alloc(iflocal_ch_tbl, ITABLE_INVALID, &i, ITABLE_RANGE_GENERAL) == 0) {
				itable16_remove(iflocal_ch_tbl, i);
				ch = uint16_t(i);
			}
		}
		if (ch != 0)
			iflocal_record_change_index(n, ch);
		int error = ifl_attach(d, n, rq->index);
		if (error != 0) {
			kern_log(LOG_ERR, "%s: error in attaching ifl %u\n", "local_iflconfig", rq->unit);
			iflocal_forget_change_index(n);
			free(n, M_IFLOGICAL);
			return error;
		}
		if (out)
			*out = n;
		return 0;
	}
	if (op == 3) {
		if (l->ifl_families != nullptr)
			return EISCONN;
		iflocal_forget_change_index(l);
		ifl_detach(l);
		free(l, M_IFLOGICAL);
		return 0;
	}
	return EOPNOTSUPP;
}

int
iffl_attach(iff *f, uint32_t unit)
{
	ifl *l = iflocal_find(unit);
	if (l == nullptr)
		return ENOENT;
	int error = itable32_insert(iftable[f->iff_af], f, l->ifl_index);
	if (error != 0)
		return error;
	iff_add(l, f);
	if (if_reports != nullptr && if_reports->iff != nullptr)
		if_reports->iff(1, f);
	return 0;
}

int
iffl_detach(iff *f)
{
	if (f->iff_addrs != nullptr)
		panic("%s(): addresses still configured on family", "iffl_detach");
	if (f->iff_ifl == nullptr)
		return ENOENT;
	if (if_reports != nullptr && if_reports->iff != nullptr)
		if_reports->iff(3, f);
	itable32_remove(iftable[f->iff_af], f->iff_ifl->ifl_index);
	iff_remove(f);
	return 0;
}

extern const iff_procs *rt_local_iff_procs[59];

int
local_iffconfig(ifl *l, iff *f, int op, const void *rqp, iff **out, void *)
{
	const auto *rq = static_cast<const local_iff_req *>(rqp);
	if (op == 1) {
		auto *n = static_cast<iff *>(malloc(sizeof(iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->iff_filterword = -1;
		n->iff_af = rq->af;
		n->iff_rtbindex = rq->rtbindex;
		n->iff_proc = rt_local_iff_procs[rq->af];
		int error = iffl_attach(n, l->ifl_unit);
		if (error != 0) {
			free(n, M_IFFAMILY);
			return error;
		}
		if (out)
			*out = n;
		return 0;
	}
	if (op == 3) {
		int error = iffl_detach(f);
		if (error != 0)
			return error;
		free(f, M_IFFAMILY);
		return 0;
	}
	return EOPNOTSUPP;
}

// ----- start-up

static void
ifd_local_fill()
{
	memset(&ifd_local, 0, sizeof(ifd_local));
	strlcpy(ifd_local.ifd_name, ".local.", sizeof(ifd_local.ifd_name));
	ifd_local.ifd_index = 0;
	ifd_local.ifd_devflags = 0x103;
	ifd_local.ifd_ifflags = IFF_POINTOPOINT;
	ifd_local.ifd_media[0] = 1;
	ifd_local.ifd_media[1] = 1;
	ifd_local.ifd_media[2] = 255;
	ifd_local.ifd_fpc = 255;
	ifd_local.ifd_counters[128] = 3;	// statistics flags word
	ifd_local.ifd_gen = 1;
	ifd_local.ifd_kflags = IFDKF_PRIVATE;
	ifd_local.ifd_words[0] = ifd_local.ifd_words[1] = ifd_local.ifd_words[2] = -1;
}

void if_slowtimo_start();
// The socket layer's entry for interface ioctls, served from here on.
extern int (*so_ifioctl)(socket *so, u_long cmd, caddr_t data, thread *td);

void
ifinit(void *)
{
	if (ifinit_done)
		return;
	(void)patricia_root_init(&ifd_root, false, 0, 0);
	(void)patricia_root_init(&ifd_addroot, false, 0, 0);
	ifd_snmp_patroot = patricia_root_init(nullptr, false, 4, 0);
	if (ifd_snmp_patroot == nullptr)
		panic("Unable to allocate memory for ifd SNMP tree's root.\n");
	ifl_snmp_patroot = patricia_root_init(nullptr, false, 4, 0);
	if (ifl_snmp_patroot == nullptr)
		panic("Unable to allocate memory for ifl SNMP tree's root.\n");
	ift_init(&ifdevtable, 1, 1);
	ifd_local_fill();
	if (ift_insert(&ifdevtable, &ifd_local, 0) != 0)
		panic("ifinit ifdevtable");
	ifd_add(&ifd_local);
	if (if_reports != nullptr && if_reports->ifd != nullptr)
		if_reports->ifd(1, &ifd_local, 0);
	for (int f = 0; f <= AF_MAX_RT; f++) {
		iftable[f] = itable32_create(0, 64);
		if (iftable[f] == nullptr)
			panic("Could not create iftable");
		itable32_set_packed(iftable[f], 1);
		itable32_set_maxindex(iftable[f], 16382);
		rt_table_if[f] = itable32_create(0, 0);
		if (rt_table_if[f] == nullptr)
			panic("Could not create rt_table_if");
		itable32_set_packed(rt_table_if[f], 1);
	}
	constexpr uint32_t a = rt_table_max_af_with_reserved_nexthops;
	nhid_init(((3 * a + 24 * a + 9) / 64) * 64 + 64, 192);
	nhid_set_maxidx(NHID_DEFAULT_MAXIDX);
	rnhnoreftable = itable32_create(0, 0);
	if (rnhnoreftable == nullptr)
		panic("Could not create rnhnoreftable");
	rnh_rusage_init();
	iftable_refs = itable32_create(0, 64);
	if (iftable_refs == nullptr)
		panic("Could not create iftable_refs");
	itable32_set_maxindex(iftable_refs, 16382);
	rts_cos_ifl_table = itable32_create(0, 0);
	if (rts_cos_ifl_table == nullptr)
		panic("Could not create rts_cos_ifl_table");
	iflocal_ch_tbl = itable16_create(0, 0);
	itable16_set_packed(iflocal_ch_tbl, 1);
	itable16_set_maxindex(iflocal_ch_tbl, 8192);
	iflocal_reserved_ifls_create();
	ksdb_init();
	iflt_init();
	iff_unnum_init(16382);
	ifinit_done = 1;
	so_ifioctl = ifioctl;
	if_slowtimo_start();
}
SYSINIT(ifinit, SI_SUB_CONFIGURE, SI_ORDER_FIRST, ifinit, nullptr);

} // namespace kernel
