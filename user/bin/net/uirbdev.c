/*
 * The IRB device from user mode, through the routing socket: add requests
 * of another port type and without the device's MAC are refused, the
 * device "irb" is made and a second one refused with EEXIST; a VPLS table
 * is made and an IRB unit bound to it by a point change (a table TLV of
 * the wrong length and a table that does not exist refused); the unit's
 * information names its table and carries its destination-filter record;
 * then the unit (a second delete refused), the table and the device are
 * deleted, and a new device can be made and deleted again. Each step
 * prints one line; then "uirbdev: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_ifdev.h"
#include "rtsc_ifsend.h"
#include "rtsc_port.h"
#include "ulib.h"

#define EINVAL 22
#define EEXIST 17
#define ENOENT 2

#define AF_VPLS 50
#define VPLS_TABLE 9
#define PORTTYPE_IRB 80
#define TLV_IRB_RTB 168
#define TLV_IRB_FILTERS 169
#define TLV_OBJ_INDEX 104
#define OBJ_REPLY_KIND 4
#define OBJ_SLOT_RTB 22

static unsigned char buf[2048];
static unsigned char rbuf[4096];
static unsigned char tlv[64];
static unsigned int seq = 1;
static int s;
#define EXPECT_NAME "uirbdev"
#define EXPECT_EVERY
#include "uexpect.h"

static const unsigned char mac[6] = {0x00, 0x05, 0x85, 0x4a, 0x10, 0x01};

static int
send_req(int n)
{
	return rtsc_request(s, buf, n);
}

static int
device(int op, unsigned short porttype, int with_mac)
{
	unsigned char media[RTSC_MEDIA_LEN];
	rtsc_media_record(media, 0, 0, porttype, 0);
	int add = op == 1;
	return rtsc_ifd_send_media(s, op, seq++, "irb", add ? media : 0, add && with_mac ? mac : 0);
}

static int
table(int op)
{
	struct rtsc_route r;
	memset(&r, 0, sizeof r);
	r.table = VPLS_TABLE;
	r.af = AF_VPLS;
	return send_req(rtsc_table_request(RTSC_IDR, op, seq++, &r, op == 1 ? "irbdev-vpls" : 0,
	    buf, sizeof buf));
}

static int
unit(int op, unsigned int seqno)
{
	return rtsc_ifl_send_plain(s, op, seqno, "irb", 0);
}

/* A point change of unit 0 carrying the table TLV: value_len bytes of
 * value, the table index in the first two. */
static int
bind_table(unsigned short index, unsigned int value_len)
{
	unsigned char v[8];
	memset(v, 0, sizeof v);
	memcpy(v, &index, 2);
	int n = rtsc_tlv_raw(tlv, 0, sizeof tlv, TLV_IRB_RTB, v, value_len);
	if (n < 0)
		return -1;
	struct rtsc_ifcfg c;
	memset(&c, 0, sizeof c);
	c.name = "irb";
	c.unit = 0;
	c.pointchange = 1;
	c.tlv = tlv;
	c.tlv_len = (unsigned int)n;
	return rtsc_ifl_send(s, 2, seq++, &c);
}

static unsigned int
get32(const unsigned char *p)
{
	unsigned int v;
	memcpy(&v, p, 4);
	return v;
}

static unsigned short
get16(const unsigned char *p)
{
	unsigned short v;
	memcpy(&v, p, 2);
	return v;
}

/* The unit's reply (type 6) with the sequence number: its length, or -1. */
static int
read_reply(unsigned int want)
{
	struct rtsc_msg m;
	return rtsc_await(s, rbuf, sizeof rbuf, 6, want, &m);
}

/* In the unit's reply: the object-index item of its table (*table), and
 * the filter record (*count, its length right for it). 0 when both are
 * found. */
static int
scan_info(int n, unsigned int *tbl, int *count)
{
	int found = 0;
	*count = -1;
	for (int i = 0; i + 16 <= n; i++) {
		if (get16(rbuf + i) == TLV_OBJ_INDEX && get16(rbuf + i + 2) == 16 &&
		    get32(rbuf + i + 4) == OBJ_REPLY_KIND && get32(rbuf + i + 8) == OBJ_SLOT_RTB) {
			*tbl = get32(rbuf + i + 12);
			found |= 1;
		}
		if (get16(rbuf + i) == TLV_IRB_FILTERS && get16(rbuf + i + 4) == 0) {
			unsigned short len = get16(rbuf + i + 2), cnt = get16(rbuf + i + 6);
			if (len == 8 + 10 * cnt && i + len <= n) {
				*count = cnt;
				found |= 2;
			}
		}
	}
	return found == 3 ? 0 : -1;
}

int
main(void)
{
	s = rtsc_open();
	expect(s >= 0, "routing socket open");
	expect(device(1, 6, 1) == EINVAL, "device of another port type refused");
	expect(device(1, PORTTYPE_IRB, 0) == EINVAL, "device without its MAC refused");
	expect(device(1, PORTTYPE_IRB, 1) == 0, "device irb added");
	expect(device(1, PORTTYPE_IRB, 1) == EEXIST, "second device refused");
	expect(table(1) == 0, "VPLS table added");
	expect(unit(1, seq++) == 0, "unit irb.0 added");
	expect(unit(1, seq++) == EEXIST, "second unit 0 refused");
	expect(bind_table(VPLS_TABLE, 2) == EINVAL, "table TLV of the wrong length refused");
	expect(bind_table(VPLS_TABLE + 100, 4) == ENOENT, "table that does not exist refused");
	expect(bind_table(VPLS_TABLE, 4) == 0, "unit bound to the VPLS table");
	unsigned int want = seq++;
	int n = unit(4, want) == 0 ? read_reply(want) : -1;
	unsigned int tbl = 0;
	int count = -1;
	expect(n > 0 && scan_info(n, &tbl, &count) == 0, "unit information read");
	printf("uirbdev: information names table %u, %d filter records\n", tbl, count);
	expect(bind_table(0xffff, 4) == 0, "unit unbound");
	expect(unit(3, seq++) == 0, "unit deleted");
	expect(unit(3, seq++) == ENOENT, "second unit delete refused");
	expect(table(3) == 0, "VPLS table deleted");
	expect(device(3, PORTTYPE_IRB, 0) == 0, "device deleted");
	expect(device(1, PORTTYPE_IRB, 1) == 0, "device made again");
	expect(device(3, PORTTYPE_IRB, 0) == 0, "device deleted again");
	printf("uirbdev: %d failed\n", failures);
	return failures == 0 ? 0 : 1;
}
