// Self-test of the ifstate queue in the real image: after the queue's
// start-up, two peer clients read a table and its entry in dependency
// order, a change moves a record to the tail, a client that never reads
// holds nothing back, deletes release the records, and the client list
// shows in net.ifstate_clients.

#include "selftest.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int ST_TABLE = 42, ST_ENTRY = 43;	// types no family uses

struct st_obj {
	rts_ifstate ifs;
	rts_ifstate *slot;
	st_obj *parent;
	char name;
};

int st_freed;

rts_ifstate *
st_get_parent(rts_ifstate_client *client, rts_ifstate *r)
{
	st_obj *o = reinterpret_cast<st_obj *>(r);
	return o->parent ? rts_ifstate_chk_if_interesting(client, &o->parent->ifs, 1) : nullptr;
}

rts_ifstate *
st_get_suppress(rts_ifstate_ident *ident)
{
	st_obj *o = reinterpret_cast<st_obj *>(rts_ifstate_from_ident(ident));
	return o->parent ? &o->parent->ifs : nullptr;
}

void
st_free(rts_ifstate *r)
{
	st_freed++;
	free(r, M_IFSTATE);
}

constexpr rts_ifstate_methods st_methods = {
    nullptr, st_get_parent, st_get_suppress, st_free, nullptr, nullptr, nullptr, nullptr, nullptr};

st_obj *
st_make(char name, st_obj *parent)
{
	auto *o = static_cast<st_obj *>(malloc(sizeof(st_obj), M_IFSTATE, M_WAITOK | M_ZERO));
	o->name = name;
	o->parent = parent;
	rts_ifstate_new(&o->ifs, parent ? ST_ENTRY : ST_TABLE, &o->slot, nullptr, 0, IFS_MODE_TAIL);
	return o;
}

void
st_read(const char *who, rts_ifstate_client *c)
{
	printf("selftest: ifstate %s reads", who);
	while (rts_ifstate *r = rts_ifstate_get_next(c)) {
		int ops = rts_ifstate_ops(r, c);
		printf(" %c%c", (ops & IFSOPS_DEL) ? 'd' : (ops & IFSOPS_ADD) ? 'a' : 'c',
		    reinterpret_cast<st_obj *>(r)->name);
		rts_ifstate_dispose(r, c);
	}
	printf("\n");
}

void
ifstate_selftest(void *)
{
	if (!selftest_enabled("ifstate"))
		return;
	mtx_guard g(&Giant);
	if (rts_ifstate_register(ST_TABLE, &st_methods, 0) != 0 ||
	    rts_ifstate_register(ST_ENTRY, &st_methods, 0) != 0) {
		printf("selftest: ifstate register failed\n");
		selftest_exit(false);
	}
	uint64_t interests = (1ull << ST_TABLE) | (1ull << ST_ENTRY);
	rts_ifstate_client *pfe = nullptr, *re = nullptr, *idle = nullptr;
	int e1 = rts_ifstate_client_open(&pfe, IFSTATE_CLIENT_PFE, interests, 0, 0, 0, "tnp-0x10");
	int e2 = rts_ifstate_client_open(&re, IFSTATE_CLIENT_RE, interests, 1, 0, 0, "tnp-0x1");
	int e3 = rts_ifstate_client_open(&idle, IFSTATE_CLIENT_PIC, interests, 0, 0, 0, "pic0");
	printf("selftest: ifstate open %d %d %d ids %u %u %u\n", e1, e2, e3, pfe->id, re->id,
	    idle->id);

	st_obj *t = st_make('T', nullptr);
	st_obj *e = st_make('E', t);
	rts_ifstate_chg(&t->ifs, nullptr, 0);	// the table now stands behind its entry
	st_read("pfe", pfe);
	st_obj *f = st_make('F', t);
	rts_ifstate_chg(&e->ifs, nullptr, 0);
	st_read("pfe", pfe);
	st_read("re", re);

	static char buf[1024];
	size_t len = sizeof(buf);
	int error = kernel_sysctlbyname(nullptr, "net.ifstate_clients", buf, &len, nullptr, 0,
	    nullptr, 0);
	printf("selftest: ifstate clients error %d\n%s", error, error == 0 ? buf : "");

	rts_ifstate_client_close(idle);
	// Entries first, then the table, as owners do.
	st_obj *order[] = {e, f, t};
	for (st_obj *o : order)
		(void)rts_ifstate_selective_del(&o->ifs, ifstate_all_clients_mask, 1);
	st_read("pfe", pfe);
	st_read("re", re);
	// Records of the system's own (the system configuration lives for
	// ever) may stay; none of this test's types may.
	int left = 0;
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
		left += r->ifs_ident.type == ST_TABLE || r->ifs_ident.type == ST_ENTRY;
	printf("selftest: ifstate freed %d queue %s\n", st_freed,
	    left == 0 ? "empty of them" : "not empty of them");
	rts_ifstate_client_close(pfe);
	rts_ifstate_client_close(re);
	printf("selftest: ifstate closed reserved 0x%llx\n",
	    (unsigned long long)rts_clients_reserved);
}

} // namespace

SYSINIT(ifstate_selftest, SI_SUB_IFSTATE, SI_ORDER_ANY, ifstate_selftest, nullptr);

} // namespace kernel
