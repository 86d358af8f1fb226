/*
 * Next-hop kinds through the routing socket, as a routing daemon makes
 * them: unicast, list, indexed and indirect next hops are added (with the
 * reply of add-and-get), read back by index, refused when malformed, and
 * deleted again; a sample next hop over members of the local unit, whose
 * device carries no sampled traffic, and a flood next hop, which needs a
 * bridging table this router has none of, are refused. Replies carry the
 * list and indexed next hops' members. A service next hop over the local
 * unit is added, found by index, refused without members and deleted with
 * the others. A composite next hop over two of the unicast ones is added
 * from its option block, read back with it and deleted. A resolve route
 * is bound to the socket that installs it and goes when that socket
 * closes. A route's reverse-path interface list gives it an
 * interface-list next hop that goes with it. Each step prints one line;
 * the exit status is 0 when every step held.
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_nh.h"
#include "ulib.h"

#define SYS_socket 97
#define AF_INET 2
#define AF_VPLS 50
#define EINVAL 22
#define ENOENT 2
#define EPROTOTYPE 41
#define NH_DISCARD 0
#define NH_UNICAST 2
#define NH_LIST 3
#define NH_INDEXED 4
#define NH_INDIRECT 5
#define NH_RESOLVE 7
#define NH_SAMPLE 20
#define NH_IFLIST 19
#define NH_FLOOD 21
#define NH_SERVICE 22
#define NHC_MSG 83	/* composite next hops answer with their own message */
#define LOCAL_IFL 1	/* the IPv4 family of the default table's local unit */

static unsigned char buf[4096];
static unsigned char info[1024];
#define EXPECT_NAME "unhkinds"
#define EXPECT_EVERY
#include "uexpect.h"
static unsigned int seq = 100;

static int
rsock(int proto)
{
	return syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, proto);
}

/* One request and, for the get ops, its reply: 0, the error, or -1. */
static int
nh_request(int s, unsigned int form, int op, const struct rtsc_nh *nh, struct rtsc_msg *reply)
{
	int e = rtsc_exchange(s, buf, sizeof buf, rtsc_nh_request(form, op, ++seq, nh, buf,
	    sizeof buf), reply);
	if (e != 0 || reply == 0)
		return e;
	return reply->type == 10 && reply->seq == seq ? 0 : -1;
}

static void
nh_of(struct rtsc_nh *nh, unsigned char type, unsigned char kind, int len)
{
	memset(nh, 0, sizeof *nh);
	nh->af = AF_INET;
	nh->type = type;
	nh->ifl = LOCAL_IFL;
	nh->info_kind = kind;
	nh->info = len ? info : 0;
	nh->info_len = (unsigned int)len;
}

/* Adds with add-and-get: the new index, or 0. */
static unsigned int
add(int s, unsigned int form, const struct rtsc_nh *nh)
{
	struct rtsc_msg m;
	if (nh_request(s, form, 8, nh, &m) != 0 || m.op != 4 || m.obj.nh_type != nh->type)
		return 0;
	return m.obj.nh_idx;
}

/* Reads a next hop by index: its type, or -1 with the error in *error. */
static int
get(int s, unsigned int index, unsigned char type, int *error)
{
	struct rtsc_nh nh;
	struct rtsc_msg m;
	nh_of(&nh, type, 0, 0);
	nh.index = index;
	*error = nh_request(s, RTSC_IDR, 4, &nh, &m);
	if (*error != 0 || m.obj.nh_idx != index)
		return -1;
	return m.obj.nh_type;
}

/* Reads a next hop by index: the bytes of its member records and their
 * kind, or -1. */
static int
members(int s, unsigned int index, unsigned char type, unsigned int *kind)
{
	struct rtsc_nh nh;
	struct rtsc_msg m;
	nh_of(&nh, type, 0, 0);
	nh.index = index;
	if (nh_request(s, RTSC_IDR, 4, &nh, &m) != 0 || m.obj.nh_idx != index)
		return -1;
	*kind = m.obj.nhinfo_kind;
	return (int)m.obj.nhinfo_len;
}

/* A route with a reverse-path interface list gets the list's next hop,
 * which reads back with the list's units and goes with the route. */
static void
rpf_route(int s)
{
	static const unsigned int units[1] = {LOCAL_IFL};
	struct rtsc_route r;
	struct rtsc_msg m;
	memset(&r, 0, sizeof r);
	r.af = AF_INET;
	r.rt_type = 1;
	r.nh_type = NH_DISCARD;
	r.plen = 32;
	r.prefix[0] = 10;
	r.prefix[1] = 78;
	r.rpf_ifl = units;
	r.rpf_ifl_count = 1;
	int n = rtsc_route_request(RTSC_TLV, 8, ++seq, &r, buf, sizeof buf);
	int e = rtsc_request(s, buf, n);
	n = e == 0 ? read(s, buf, sizeof buf) : -1;
	int ok = e == 0 && n > 0 && rtsc_decode(buf, n, &m) == 0 && m.type == 2 &&
	    m.obj.rpf_nh_idx != 0;
	unsigned int rpf = ok ? m.obj.rpf_nh_idx : 0;
	printf("unhkinds: reverse-path route error %d next hop %u\n", e, rpf);
	expect(ok, "route with a reverse-path interface list");
	unsigned int kind = 0;
	int len = ok ? members(s, rpf, NH_IFLIST, &kind) : -1;
	printf("unhkinds: reverse-path next hop kind %u bytes %d\n", kind, len);
	expect(len == 4 && kind == 1, "reverse-path next hop carries its units");
	n = rtsc_route_request(RTSC_IDR, 3, ++seq, &r, buf, sizeof buf);
	e = rtsc_request(s, buf, n);
	int gerr = 0;
	expect(e == 0 && get(s, rpf, NH_IFLIST, &gerr) < 0 && gerr == ENOENT,
	    "reverse-path next hop gone with its route");
}

static int
del(int s, unsigned int index, unsigned char type)
{
	struct rtsc_nh nh;
	nh_of(&nh, type, 0, 0);
	nh.index = index;
	return nh_request(s, RTSC_TLV, 3, &nh, 0);
}

/* One composite request and, for the get ops, its reply: 0, the error, or
 * -1 when the reply is not the composite's. */
static int
comp_request(int s, int op, const struct rtsc_nh *nh, struct rtsc_msg *reply)
{
	int e = rtsc_exchange(s, buf, sizeof buf, rtsc_nh_request(RTSC_IDR, op, ++seq, nh, buf,
	    sizeof buf), reply);
	if (e != 0 || reply == 0)
		return e;
	return reply->type == NHC_MSG && reply->seq == seq &&
	    reply->obj.nh_type == RTSC_NH_COMPOSITE ? 0 : -1;
}

/* A composite next hop over two unicast members, built from its option
 * block: added, read back with its TLVs, deleted and gone. */
static void
composite(int s, unsigned int m0, unsigned int m1)
{
	static unsigned char opts[64];
	static const unsigned char opaque[7] = {5, 0, 'g', 'u', 'e', 's', 't'};
	unsigned int parts[2] = {m0, m1};
	int n = rtsc_nh_comp_u16(opts, sizeof opts, RTSC_COMP_FUNC, 1);
	n += rtsc_nh_comp_list(opts + n, (int)sizeof opts - n, RTSC_COMP_NHLIST, parts, 2);
	n += rtsc_nh_comp_tlv(opts + n, (int)sizeof opts - n, RTSC_COMP_OPAQUE, opaque,
	    sizeof opaque);
	struct rtsc_nh nh;
	struct rtsc_msg m;
	nh_of(&nh, RTSC_NH_COMPOSITE, 0, 0);
	nh.ifl = 0;
	nh.options = opts;
	nh.options_len = (unsigned int)n;
	int e = comp_request(s, 8, &nh, &m);
	unsigned int index = e == 0 ? m.obj.nh_idx : 0;
	printf("unhkinds: composite add error %d index %u\n", e, index);
	expect(e == 0 && index != 0, "composite add");
	/* Read back: function, the two members and the opaque data, 36
	 * bytes of TLVs. */
	nh_of(&nh, RTSC_NH_COMPOSITE, 0, 0);
	nh.index = index;
	e = comp_request(s, 4, &nh, &m);
	printf("unhkinds: composite read error %d kind %u bytes %u\n", e, m.obj.nhinfo_kind,
	    m.obj.nhinfo_len);
	expect(e == 0 && m.obj.nh_idx == index && m.obj.nhinfo_kind == 255 &&
	    m.obj.nhinfo_len == 36, "composite read back with its TLVs");
	/* No function: refused. */
	nh_of(&nh, RTSC_NH_COMPOSITE, 0, 0);
	nh.options = opts + 8;
	nh.options_len = (unsigned int)n - 8;
	expect(comp_request(s, 1, &nh, 0) == EINVAL, "composite without a function refused");
	e = del(s, index, RTSC_NH_COMPOSITE);
	nh_of(&nh, RTSC_NH_COMPOSITE, 0, 0);
	nh.index = index;
	int gerr = comp_request(s, 4, &nh, &m);
	printf("unhkinds: composite delete error %d then read %d\n", e, gerr);
	expect(e == 0 && gerr == ENOENT, "composite deleted");
}

static void
resolve_route(int s)
{
	static const unsigned char cookie[4] = {32, 0, 2, 5};	/* /32 hosts, 2 held, 5 s */
	struct rtsc_route r;
	struct rtsc_msg m;
	memset(&r, 0, sizeof r);
	r.af = AF_INET;
	r.rt_type = 1;
	r.nh_type = NH_RESOLVE;
	r.plen = 16;
	r.prefix[0] = 10;
	r.prefix[1] = 77;
	r.nhinfo_kind = 2;
	r.nhinfo = cookie;
	r.nhinfo_len = 4;
	int n = rtsc_route_request(RTSC_IDR, 8, ++seq, &r, buf, sizeof buf);
	int e = rtsc_request(s, buf, n);
	expect(e == EPROTOTYPE, "resolve route on a socket of another family refused");
	int b = rsock(AF_INET);
	e = rtsc_request(b, buf, n);
	n = e == 0 ? read(b, buf, sizeof buf) : -1;
	int ok = e == 0 && n > 0 && rtsc_decode(buf, n, &m) == 0 && m.type == 2 &&
	    m.obj.nh_type == NH_RESOLVE && m.obj.plen == 16;
	printf("unhkinds: resolve route error %d next hop type %u index %u\n", e, m.obj.nh_type,
	    m.obj.nh_idx);
	expect(ok, "resolve route bound to its socket");
	unsigned int nh_index = m.obj.nh_idx;
	int gerr = 0;
	expect(ok && get(s, nh_index, NH_RESOLVE, &gerr) == NH_RESOLVE, "resolve next hop read");
	close(b);
	/* The route went with its socket; so did its next hop. */
	n = rtsc_route_request(RTSC_IDR, 4, ++seq, &r, buf, sizeof buf);
	e = rtsc_request(s, buf, n);
	expect(e == ENOENT, "resolve route gone with its socket");
	expect(get(s, nh_index, NH_RESOLVE, &gerr) < 0 && gerr == ENOENT,
	    "resolve next hop gone with its route");
}

int
main(void)
{
	struct rtsc_nh nh;
	int s = rsock(0);
	expect(s >= 0, "open");
	/* Unicast members: one in each form. */
	unsigned int u[3];
	for (int i = 0; i < 3; i++) {
		nh_of(&nh, NH_UNICAST, RTSC_NHI_NONE, 0);
		u[i] = add(s, i == 1 ? RTSC_TLV : RTSC_IDR, &nh);
	}
	expect(u[0] && u[1] && u[2] && u[0] != u[1] && u[1] != u[2], "unicast adds");

	int len = rtsc_nh_list_entry(info, u[0]);
	len += rtsc_nh_list_entry(info + len, u[1]);
	nh_of(&nh, NH_LIST, RTSC_NHI_LIST, len);
	unsigned int list = add(s, RTSC_TLV, &nh);
	expect(list != 0, "list add");
	nh_of(&nh, NH_LIST, RTSC_NHI_LIST, len - 4);
	expect(nh_request(s, RTSC_IDR, 1, &nh, 0) == EINVAL, "list with a cut member refused");

	len = rtsc_nh_idxd_entry(info, 0, u[0]);
	len += rtsc_nh_idxd_entry(info + len, 1, u[1]);
	len += rtsc_nh_idxd_entry(info + len, RTSC_NH_IDXD_DEFAULT, u[2]);
	nh_of(&nh, NH_INDEXED, RTSC_NHI_INDEXED, len);
	unsigned int idxd = add(s, RTSC_IDR, &nh);
	expect(idxd != 0, "indexed add");
	/* Slots run below the board's count of 4: slot 4 is no slot. */
	len = rtsc_nh_idxd_entry(info, 0, u[0]);
	len += rtsc_nh_idxd_entry(info + len, 4, u[1]);
	len += rtsc_nh_idxd_entry(info + len, RTSC_NH_IDXD_DEFAULT, u[2]);
	nh_of(&nh, NH_INDEXED, RTSC_NHI_INDEXED, len);
	expect(nh_request(s, RTSC_IDR, 1, &nh, 0) == EINVAL, "indexed slot equal to the count refused");

	len = rtsc_nh_list_entry(info, u[1]);
	len += rtsc_nh_list_entry(info + len, u[2]);
	nh_of(&nh, NH_INDIRECT, NH_LIST, len);
	nh.fwd_type = NH_LIST;
	unsigned int indr = add(s, RTSC_IDR, &nh);
	expect(indr != 0, "indirect add");

	/* The local unit's device carries no sampled traffic. */
	len = rtsc_nh_sample_entry(info, u[0]);
	len += rtsc_nh_sample_entry(info + len, u[2]);
	nh_of(&nh, NH_SAMPLE, RTSC_NHI_LIST, len);
	expect(nh_request(s, RTSC_TLV, 1, &nh, 0) == EINVAL, "sample over local members refused");

	len = rtsc_nh_flood_entry(info, u[0], 0);
	nh_of(&nh, NH_FLOOD, RTSC_NHI_FLOOD, len);
	nh.table = 5;
	nh.subtype = 2;
	nh.af = AF_VPLS;
	int e = nh_request(s, RTSC_IDR, 1, &nh, 0);
	printf("unhkinds: flood add error %d\n", e);
	expect(e == ENOENT, "flood without a bridging table refused");

	/* A service over the local unit; one without members is refused. */
	unsigned int svc_ifl = LOCAL_IFL;
	len = rtsc_nh_service_block(info, 0x5eed, &svc_ifl, 1, 1, 0, "svc-a");
	nh_of(&nh, NH_SERVICE, RTSC_NHI_SERVICE, len);
	unsigned int svc = add(s, RTSC_IDR, &nh);
	printf("unhkinds: service add index %u\n", svc);
	expect(svc != 0, "service add");
	len = rtsc_nh_service_block(info, 0x5eee, &svc_ifl, 0, 1, 0, "svc-b");
	nh_of(&nh, NH_SERVICE, RTSC_NHI_SERVICE, len);
	expect(nh_request(s, RTSC_TLV, 1, &nh, 0) == EINVAL, "service without members refused");

	composite(s, u[0], u[1]);

	struct {
		unsigned int index;
		unsigned char type;
		const char *what;
	} made[] = {
		{svc, NH_SERVICE, "service"},
		{indr, NH_INDIRECT, "indirect"},
		{idxd, NH_INDEXED, "indexed"}, {list, NH_LIST, "list"},
		{u[0], NH_UNICAST, "unicast 0"}, {u[1], NH_UNICAST, "unicast 1"},
		{u[2], NH_UNICAST, "unicast 2"},
	};
	int n = (int)(sizeof made / sizeof made[0]);
	int reads = 0, deletes = 0, gone = 0;
	for (int i = 0; i < n; i++) {
		int err = 0;
		reads += get(s, made[i].index, made[i].type, &err) == made[i].type;
	}
	expect(reads == n, "read back by index");
	/* Replies carry the members: 100-byte list records, 116-byte
	 * indexed ones (three plain members without addresses). */
	unsigned int lkind = 0, ikind = 0;
	int llen = members(s, list, NH_LIST, &lkind), ilen = members(s, idxd, NH_INDEXED, &ikind);
	printf("unhkinds: members list kind %u bytes %d indexed kind %u bytes %d\n", lkind, llen,
	    ikind, ilen);
	expect(lkind == 3 && llen == 200 && ikind == 4 && ilen == 348, "members in replies");
	/* Users first: a member goes only when nothing holds it. */
	for (int i = 0; i < n; i++) {
		int err = del(s, made[i].index, made[i].type);
		if (err != 0)
			printf("unhkinds: delete %s error %d\n", made[i].what, err);
		deletes += err == 0;
	}
	expect(deletes == n, "deletes");
	for (int i = 0; i < n; i++) {
		int err = 0;
		gone += get(s, made[i].index, made[i].type, &err) < 0 && err == ENOENT;
	}
	expect(gone == n, "gone after delete");
	expect(del(s, list, NH_LIST) == ENOENT, "second delete refused");

	resolve_route(s);
	rpf_route(s);
	close(s);
	printf("unhkinds: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
