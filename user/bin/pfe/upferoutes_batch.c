/*
 * upferoutes batch: routes of both families at a router's scale.
 *
 *   add N4 N6     adds N4 IPv4 host routes 10.a.b.c/32 (route i: a.b.c
 *                 the 24 bits of i) and N6 IPv6 host routes
 *                 2001:db8:c0::j/128 (the low 24 bits of j), each over the
 *                 table's discard or reject next hop (alternating), in
 *                 runs of RUN requests per write, IPv4 and IPv6 runs in
 *                 turn: "upferoutes: batch add v4 N errors E v6 N errors E
 *                 runs R retried T us U"
 *   del N4 N6     deletes them the same way ("batch del ...")
 *   dump          the kernel's routes through net.routetable, for each
 *                 family and table: "upferoutes: dump af A table T routes
 *                 R pfe P fingerprint F" (P those carrying the engines'
 *                 flag, F their order-free fingerprint of key, length and
 *                 next-hop index, see fp_entry), those outside the batch
 *                 (in table 0) listed in full as "upferoutes: dump route A/T/
 *                 PLEN/KEY/NH", every next hop ("dump nexthop INDEX TYPE")
 *                 and interface object ("dump if ..."), then "upferoutes:
 *                 dump end"
 *   listen N4 N6  an ifstate-mode reader of route records: it counts the
 *                 adds and then the deletes of the batch routes of each
 *                 family, each expected in the order they were written;
 *                 "upferoutes: listen ready", then when all were added
 *                 "upferoutes: listen adds v4 A v6 B order O doubled D",
 *                 and when all were deleted "upferoutes: listen deletes
 *                 v4 A v6 B order O doubled D"
 *   memory        the zone and malloc reports (vm.zone, kern.malloc),
 *                 a line each: "upferoutes: memory zone LINE" and
 *                 "upferoutes: memory malloc LINE", then "... memory end"
 * A run the kernel refuses stops at its refused request; its requests are
 * then sent again one at a time (an add that stood already reads EEXIST,
 * a delete ESRCH, and ENOBUFS waits and tries again), so that every route
 * is written exactly once and an error counts once.
 */
#include "rtsock_client.h"
#include "ulib.h"
#include "upferoutes_batch.h"

#define SYS_setsockopt 105
#define SYS_sysctl 202
#define SYS_mmap 197
#define SYS_munmap 73
#define PROT_RW 0x3
#define MAP_ANON_PRIVATE 0x1002
#define EEXIST 17
#define ESRCH 3
#define ENOBUFS 55
#define RTF_PFE 0x80
#define AF_V4 2
#define AF_V6 28
#define RUN 64
#define REC 320

static unsigned char runbuf[RUN * REC];
static unsigned char one[REC];
static unsigned int seq = 1;

/* Route i of family af (AF_V4 or AF_V6). */
static void
batch_route(struct rtsc_route *r, int af, int i)
{
	memset(r, 0, sizeof *r);
	r->af = (unsigned char)af;
	r->rt_type = 1;
	r->nh_type = (unsigned char)(i % 2);
	if (af == AF_V4) {
		r->plen = 32;
		r->prefix[0] = 10;
		r->prefix[1] = (unsigned char)(i >> 16);
		r->prefix[2] = (unsigned char)(i >> 8);
		r->prefix[3] = (unsigned char)i;
	} else {
		static const unsigned char head[6] = {0x20, 0x01, 0x0d, 0xb8, 0x00, 0xc0};
		r->plen = 128;
		memcpy(r->prefix, head, sizeof head);
		r->prefix[13] = (unsigned char)(i >> 16);
		r->prefix[14] = (unsigned char)(i >> 8);
		r->prefix[15] = (unsigned char)i;
	}
}

/* The batch index of a route's key, or -1 when it is not a batch route. */
static int
batch_index(int af, int plen, const unsigned char *k)
{
	if (af == AF_V4 && plen == 32 && k[0] == 10)
		return k[1] << 16 | k[2] << 8 | k[3];
	if (af == AF_V6 && plen == 128 && k[0] == 0x20 && k[1] == 0x01 && k[2] == 0x0d &&
	    k[3] == 0xb8 && k[4] == 0 && k[5] == 0xc0) {
		for (int b = 6; b < 13; b++)
			if (k[b] != 0)
				return -1;
		return k[13] << 16 | k[14] << 8 | k[15];
	}
	return -1;
}

/* One request alone; EEXIST for an add and ESRCH for a delete mean it
 * stood already (its run was served up to it), ENOBUFS waits. */
static int
single(int s, int op, const struct rtsc_route *r)
{
	for (int tries = 0; tries < 600; tries++) {
		int n = rtsc_route_request(RTSC_IDR, op, seq++, r, one, sizeof one);
		if (n < 0)
			return -1;
		if (write(s, one, n) == n)
			return 0;
		int e = errno ? errno : -1;
		if ((op == 1 && e == EEXIST) || (op == 3 && e == ESRCH))
			return 0;
		if (e != ENOBUFS)
			return e;
		ulib_nap(100);
	}
	return ENOBUFS;
}

struct fam_run {
	int af, count, next, errors, first;
};

/* Writes the next run of one family's requests. */
static int
run_of(int s, int op, struct fam_run *f, int *retried)
{
	struct rtsc_batch b;
	struct rtsc_route r;
	rtsc_batch_init(&b, runbuf, sizeof runbuf);
	int from = f->next;
	while (f->next < f->count && b.count < RUN) {
		batch_route(&r, f->af, f->next);
		if (rtsc_batch_route(&b, RTSC_IDR, op, seq, &r) != 0)
			break;
		seq++;
		f->next++;
	}
	if (b.count == 0)
		return 0;
	if (write(s, runbuf, b.len) == b.len)
		return 1;
	/* Refused part-way: the rest again, one at a time. */
	(*retried)++;
	for (int i = from; i < f->next; i++) {
		batch_route(&r, f->af, i);
		int e = single(s, op, &r);
		if (e != 0 && f->errors++ == 0)
			f->first = e;
	}
	return 1;
}

static int
write_phase(int s, int op, int n4, int n6)
{
	struct fam_run f[2] = {{AF_V4, n4, 0, 0, 0}, {AF_V6, n6, 0, 0, 0}};
	int runs = 0, retried = 0;
	long long t0 = ulib_mono_us();
	for (int more = 1; more;) {
		more = 0;
		for (int i = 0; i < 2; i++) {
			int did = run_of(s, op, &f[i], &retried);
			runs += did;
			more |= did;
		}
	}
	printf("upferoutes: batch %s v4 %d errors %d first %d v6 %d errors %d first %d "
	    "runs %d retried %d us %u\n", op == 1 ? "add" : "del", n4, f[0].errors, f[0].first,
	    n6, f[1].errors, f[1].first, runs, retried, (unsigned int)(ulib_mono_us() - t0));
	return f[0].errors + f[1].errors ? 1 : 0;
}

/* The order-free fingerprint's share of one route: its key bytes and
 * length hashed, mixed with its next-hop index. The test computes the
 * same of what each engine holds. */
static unsigned int
fp_entry(const unsigned char *key, int plen, unsigned int nh)
{
	unsigned int h = (unsigned int)plen;
	for (int i = 0; i < (plen + 7) / 8; i++)
		h = h * 31 + key[i];
	return (h * 2654435761u) ^ nh;
}

static int
routetable_oid(int *oid)
{
	int query[2] = {0, 3};
	size_t len = 16 * sizeof(int);
	const char *name = "net.routetable";
	if (syscall_raw(SYS_sysctl, query, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	return (int)(len / sizeof(int));
}

/* One table's routes: 0, or -1 when it has none (or the dump failed). */
static int
dump_table(int af, int table)
{
	int oid[24];
	int n = routetable_oid(oid);
	if (n < 0)
		return -1;
	oid[n] = 0;
	oid[n + 1] = af;
	oid[n + 2] = 1;
	oid[n + 3] = 0;
	oid[n + 4] = table;
	size_t need = 0;
	if (syscall_raw(SYS_sysctl, oid, n + 5, 0, &need, 0, 0) != 0)
		return -1;
	/* Room for routes added between the probe and the copy. */
	size_t size = (need + need / 4 + 65536 + 4095) & ~(size_t)4095;
	unsigned char *buf = (unsigned char *)syscall_raw(SYS_mmap, 0, size, PROT_RW,
	    MAP_ANON_PRIVATE, -1, 0, 0, 0);
	if ((long)buf == -1 || buf == 0) {
		printf("upferoutes: dump af %d table %d no memory for %u\n", af, table,
		    (unsigned int)size);
		return -1;
	}
	size_t got = size;
	int e = syscall_raw(SYS_sysctl, oid, n + 5, buf, &got, 0, 0) != 0 ? errno : 0;
	unsigned int routes = 0, pfe = 0, fp = 0, bad = 0;
	for (size_t off = 0; e == 0 && off < got;) {
		int rl = rtsc_record_len(buf + off, (int)(got - off));
		struct rtsc_msg m;
		if (rl <= 0 || rtsc_decode(buf + off, rl, &m) != 0) {
			bad++;
			break;
		}
		off += (size_t)rl;
		if (m.type != 2)
			continue;
		routes++;
		if (!(m.obj.rt_flags & RTF_PFE))
			continue;
		pfe++;
		fp += fp_entry(m.obj.prefix, m.obj.plen, m.obj.nh_idx);
		if (table == 0 && batch_index(af, m.obj.plen, m.obj.prefix) >= 0)
			continue;
		char key[40];
		int at = 0;
		for (int i = 0; i < (m.obj.plen + 7) / 8 && at < 34; i++) {
			static const char hex[] = "0123456789abcdef";
			key[at++] = hex[m.obj.prefix[i] >> 4];
			key[at++] = hex[m.obj.prefix[i] & 15];
		}
		key[at] = 0;
		printf("upferoutes: dump route %d/%d/%d/%s/%u\n", af, table, m.obj.plen, key,
		    m.obj.nh_idx);
	}
	(void)syscall_raw(SYS_munmap, buf, size);
	if (e != 0 || bad) {
		printf("upferoutes: dump af %d table %d error %d bad %u\n", af, table, e, bad);
		return -1;
	}
	printf("upferoutes: dump af %d table %d routes %u pfe %u fingerprint 0x%x\n", af, table,
	    routes, pfe, fp);
	return 0;
}

/* A net.routetable request of nwords words after the node into a
 * mapping of its own: the bytes, or 0 (with *size 0) when it failed. */
static unsigned char *
dump_request(const int *words, int nwords, size_t *got, size_t *size)
{
	int oid[24];
	int n = routetable_oid(oid);
	*size = 0;
	if (n < 0)
		return 0;
	for (int i = 0; i < nwords; i++)
		oid[n + i] = words[i];
	size_t need = 0;
	if (syscall_raw(SYS_sysctl, oid, n + nwords, 0, &need, 0, 0) != 0)
		return 0;
	size_t sz = (need + need / 4 + 65536 + 4095) & ~(size_t)4095;
	unsigned char *buf = (unsigned char *)syscall_raw(SYS_mmap, 0, sz, PROT_RW,
	    MAP_ANON_PRIVATE, -1, 0, 0, 0);
	if ((long)buf == -1 || buf == 0)
		return 0;
	*got = sz;
	if (syscall_raw(SYS_sysctl, oid, n + nwords, buf, got, 0, 0) != 0) {
		(void)syscall_raw(SYS_munmap, buf, sz);
		return 0;
	}
	*size = sz;
	return buf;
}

/* Every next hop ("dump nexthop INDEX TYPE") and every interface object
 * (device, unit, family, address: "dump if KIND INDEX ..."). */
static void
dump_objects(void)
{
	static const int nh_words[6] = {0, 0, 6, 0, 0, 0};
	static const int if_words[4] = {0, 0, 3, 0};
	const int *req[2] = {nh_words, if_words};
	int nreq[2] = {6, 4};
	for (int k = 0; k < 2; k++) {
		size_t got = 0, size = 0;
		unsigned char *buf = dump_request(req[k], nreq[k], &got, &size);
		if (buf == 0) {
			printf("upferoutes: dump %s error %d\n", k == 0 ? "nexthops" : "interfaces",
			    errno);
			continue;
		}
		for (size_t off = 0; off < got;) {
			int rl = rtsc_record_len(buf + off, (int)(got - off));
			struct rtsc_msg m;
			if (rl <= 0 || rtsc_decode(buf + off, rl, &m) != 0) {
				printf("upferoutes: dump bad record at %u\n", (unsigned int)off);
				break;
			}
			off += (size_t)rl;
			if (m.type == 10 || m.type == 83)
				printf("upferoutes: dump nexthop %u %u\n", m.obj.nh_idx, m.obj.nh_type);
			else if (m.type == 5)
				printf("upferoutes: dump if device %u %s\n", m.ifc.devindex, m.ifc.name);
			else if (m.type == 6)
				printf("upferoutes: dump if unit %u device %u number %u\n", m.ifc.index,
				    m.ifc.devindex, m.ifc.unit);
			else if (m.type == 7)
				printf("upferoutes: dump if family %u af %u\n", m.ifc.index, m.ifc.af);
			else if (m.type == 8)
				printf("upferoutes: dump if address %u af %u plen %u\n", m.ifc.index,
				    m.ifc.af, m.ifc.plen);
		}
		(void)syscall_raw(SYS_munmap, buf, size);
	}
}

static void
dump(void)
{
	static const int afs[2] = {AF_V4, AF_V6};
	for (int i = 0; i < 2; i++)
		for (int t = 0; t < 8; t++)
			(void)dump_table(afs[i], t);
	dump_objects();
	printf("upferoutes: dump end\n");
}

/* The ifstate reader: adds, then deletes, each in the order written. */
static int
listen(int n4, int n6)
{
	int s = syscall_raw(97, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	unsigned int bits[2] = {1u << RTSC_BIT_RT, 0};
	unsigned int mode = 0x19;	/* ifstate, a replay first, its end marker */
	if (s < 0 || syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, bits, 8) ||
	    syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_ASYNC_MODE, &mode, 4)) {
		printf("upferoutes: listen error %d\n", errno);
		return 1;
	}
	printf("upferoutes: listen ready\n");
	int want[2] = {n4, n6};
	int adds[2] = {0, 0}, dels[2] = {0, 0}, order = 0, doubled = 0, said = 0;
	static unsigned char buf[4096];
	while (dels[0] < n4 || dels[1] < n6 || (!said && (n4 || n6))) {
		int n = read(s, buf, sizeof buf);
		if (n <= 0) {
			printf("upferoutes: listen read error %d\n", errno);
			return 1;
		}
		struct rtsc_msg m;
		if (rtsc_decode(buf, n, &m) != 0 || m.type != 2)
			continue;
		int f = m.obj.af == AF_V4 ? 0 : m.obj.af == AF_V6 ? 1 : -1;
		int i = f < 0 || m.obj.table != 0 ? -1 :
		    batch_index(m.obj.af, m.obj.plen, m.obj.prefix);
		if (i < 0 || i >= want[f])
			continue;
		if (m.op == 1 || m.op == 2) {
			if (i < adds[f])
				doubled++;
			else if (i != adds[f]++)
				order++;
		} else if (m.op == 3) {
			if (i < dels[f])
				doubled++;
			else if (i != dels[f]++)
				order++;
		}
		if (!said && adds[0] >= n4 && adds[1] >= n6) {
			printf("upferoutes: listen adds v4 %d v6 %d order %d doubled %d\n", adds[0],
			    adds[1], order, doubled);
			said = 1;
		}
	}
	printf("upferoutes: listen deletes v4 %d v6 %d order %d doubled %d\n", dels[0], dels[1],
	    order, doubled);
	return 0;
}

/* A text report, a line at a time. */
static void
report(const char *name, const char *what)
{
	size_t len = 0;
	if (sysctlbyname(name, 0, &len, 0, 0) != 0) {
		printf("upferoutes: memory %s error %d\n", what, errno);
		return;
	}
	size_t size = (len + len / 2 + 4096 + 4095) & ~(size_t)4095;
	char *buf = (char *)syscall_raw(SYS_mmap, 0, size, PROT_RW, MAP_ANON_PRIVATE, -1, 0, 0, 0);
	if ((long)buf == -1 || buf == 0)
		return;
	len = size - 1;
	if (sysctlbyname(name, buf, &len, 0, 0) != 0) {
		printf("upferoutes: memory %s error %d\n", what, errno);
	} else {
		buf[len] = 0;
		for (char *l = buf; *l;) {
			char *e = l;
			while (*e && *e != '\n')
				e++;
			int more = *e != 0;
			*e = 0;
			if (e > l)
				printf("upferoutes: memory %s %s\n", what, l);
			l = more ? e + 1 : e;
		}
	}
	(void)syscall_raw(SYS_munmap, buf, size);
}

int
batch_main(int s, int argc, char **argv)
{
	const char *phase = argv[0];
	int n4 = argc > 1 ? leading_decimal(argv[1]) : 0, n6 = argc > 2 ? leading_decimal(argv[2]) : 0;
	if (n4 > 1 << 24 || n6 > 1 << 24) {
		printf("upferoutes: batch counts over %d\n", 1 << 24);
		return 2;
	}
	if (strcmp(phase, "add") == 0 && argc == 3)
		return write_phase(s, 1, n4, n6);
	if (strcmp(phase, "del") == 0 && argc == 3)
		return write_phase(s, 3, n4, n6);
	if (strcmp(phase, "dump") == 0) {
		dump();
		return 0;
	}
	if (strcmp(phase, "listen") == 0 && argc == 3)
		return listen(n4, n6);
	if (strcmp(phase, "memory") == 0) {
		report("vm.zone", "zone");
		report("kern.malloc", "malloc");
		printf("upferoutes: memory end\n");
		return 0;
	}
	printf("upferoutes: batch usage: add|del N4 N6, dump, listen N4 N6, memory\n");
	return 2;
}
