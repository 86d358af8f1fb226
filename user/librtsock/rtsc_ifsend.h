/*
 * Interface requests built and written in one call, for the programs
 * that configure devices, units and families step by step through a
 * routing socket and check each step's error. Each returns the
 * request's error as rtsc_request does: 0 when the kernel took it, its
 * error, or -1 for a request not built or written short.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct rtsc_ifcfg;
struct rtsc_msg;

/* A device's media record as the kernel reads it (host order): the MTU
 * at byte 8, the encapsulation at 17, the port type at 22 and the PIC's
 * kind at 24; the rest zero. */
#define RTSC_MEDIA_LEN 92
#define RTSC_MEDIA_MTU 8
#define RTSC_MEDIA_ENCAPS 17
#define RTSC_MEDIA_LINKFLAGS 20
#define RTSC_MEDIA_PORTTYPE 22
#define RTSC_MEDIA_PICTYPE 24
void rtsc_media_record(unsigned char rec[RTSC_MEDIA_LEN], unsigned int mtu, unsigned char enc,
    unsigned short porttype, unsigned short pictype);

/* A routing socket (on failure -1, errno set). */
int rtsc_open(void);

/* Device request OP (RTSC_IF_ADD ...) as c says, request seq. */
int rtsc_ifd_send(int s, int op, unsigned int seq, const struct rtsc_ifcfg *c);
/* The device NAME alone with its media record (RTSC_MEDIA_LEN bytes, or
 * null for none) and the link-level record of its Ethernet address MAC
 * (null for none). */
int rtsc_ifd_send_media(int s, int op, unsigned int seq, const char *name, const void *media,
    const unsigned char *mac);
/* The PIC of the device DEV reports its health STATUS (1 up, 2 down): a
 * device change carrying only the health TLV (142). */
int rtsc_pic_health(int s, unsigned int seq, const char *dev, unsigned int status);
/* Unit request OP as c says. */
int rtsc_ifl_send(int s, int op, unsigned int seq, const struct rtsc_ifcfg *c);
/* Unit UNIT of the device NAME, nothing more. */
int rtsc_ifl_send_plain(int s, int op, unsigned int seq, const char *name, unsigned int unit);
/* Family AF of unit UNIT of the device NAME, nothing more. */
int rtsc_iff_send_plain(int s, int op, unsigned int seq, const char *name, unsigned int unit,
    unsigned char af);

/* A unit's family whose link-level record names the bundle the unit
 * belongs to: the record of len bytes {len, type at byte 8, the bundle's
 * name at 12 (up to 13 bytes), namelen at 25, role at 26, then extra},
 * zero past what it holds. The aggregate member family (45) is one. */
#define RTSC_MEMBER_REC_MAX 128
struct rtsc_member {
	unsigned char af;
	unsigned char type;
	const char *bundle;
	unsigned char namelen;		/* as the record says it, right or not */
	unsigned char role;
	const void *extra;		/* null for none */
	unsigned int extra_len;
	unsigned int len;		/* 0: just what it holds (27 + extra_len) */
};
/* Family m->af of unit UNIT of DEV with the member record; -1 for a
 * record that cannot hold what m gives (nothing sent). */
int rtsc_iff_send_member(int s, int op, unsigned int seq, const char *dev, unsigned int unit,
    const struct rtsc_member *m);
/* A bundle unit of an lsq device joining (op 1) or leaving (3) the
 * redundant bundle BUNDLE: family 52 on unit UNIT of DEV, its member
 * record of TYPE (244 a child) with the name's length NAMELEN and the
 * role PRIMARY. */
int rtsc_rlsq_child(int s, int op, unsigned int seq, const char *dev, unsigned int unit,
    unsigned char type, const char *bundle, unsigned char namelen, int primary);

/* A plain request (not IDR) that names a device: header version
 * VERSION, message type TYPE, operation OP and sequence number SEQ, a
 * fixed part of FIXLEN bytes (zero past the header) whose byte NAME_AT
 * holds the name's length with its NUL, then the name and its NUL padded
 * to 4. Built in buf (size bytes): its length, or -1 when it does not fit. */
int rtsc_named_request(void *buf, int size, unsigned char version, unsigned char type,
    unsigned char op, unsigned int seq, int fixlen, int name_at, const char *name);

/* Reads from s into buf (size bytes) until the message of type TYPE with
 * sequence number SEQ comes, decoded into *m, within 64 messages: its
 * length, or -1 (a read that fails, or none came). */
int rtsc_await(int s, void *buf, int size, int type, unsigned int seq, struct rtsc_msg *m);

#ifdef __cplusplus
}
#endif
