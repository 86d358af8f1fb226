// The SA messages of the encryption services: an add carries the SPIs,
// the peer address, the HMAC pad states the IPsec computation module
// exports and the encryption key; a delete names the SA by SPI and
// cookie from the record's snapshot. Key bytes never reach the log.

#include "netpfe/families/if_pfe_es.h"

#include "ifjournal/ifs_sadb_records.h"
#include "netinet/ipsec/in_ipsec.h"
#include "netipsec/ipsec_module.h"
#include "net/ipsec/ipsec_sadb.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Places in the 104-byte message.
enum : uint32_t {
	ES_DEV = 0, ES_OP = 4, ES_SPI = 8, ES_AUX_SPI = 12, ES_DEL_COOKIE = 12, ES_DEL_PEER = 14,
	ES_REPLAY = 16, ES_DEL_PROTO = 18, ES_COOKIE = 20, ES_PEER = 22, ES_INNER = 26,
	ES_OUTER = 46, ES_ENC_KEY = 66, ES_PROTO = 90, ES_AUTH_LEN = 91, ES_AUTH_ALG = 92,
	ES_ENC_LEN = 93, ES_ENC_ALG = 94, ES_OUTBOUND = 95, ES_HAS_ENC = 97, ES_ONE = 98,
	ES_HAS_AUTH = 99, ES_SEQ = 100,
};
constexpr uint32_t ES_PAD_LEN = 20, ES_ENC_KEY_MAX = 24;
constexpr uint8_t ES_OP_ADD = 1, ES_OP_DELETE = 2;
constexpr uint8_t IPPROTO_AH_ = 51;

const char *const es_name = "if_pfe_es_sa_update";

// The protocol code: 2 for a pair of SPIs, else 1 for AH, 0 for ESP.
uint8_t
proto_code(uint32_t aux_spi, uint8_t proto)
{
	if (aux_spi != 0)
		return 2;
	return proto == IPPROTO_AH_ ? 1 : 0;
}

// An IPv4 socket address's four bytes, last byte first; zeros for any
// other address.
void
put_peer_address(uint8_t *to, const uint8_t *sa, uint32_t held)
{
	if (held < 8 || sa[0] < 8 || sa[1] != AF_INET)
		return;
	for (int i = 0; i < 4; i++)
		to[i] = sa[4 + 3 - i];
}

// A key blob {u16 algorithm, u16 key bits, key}: its algorithm and the
// key bytes the blob holds, at most max.
struct key_view {
	uint16_t alg = 0;
	uint32_t len = 0;
	const uint8_t *key = nullptr;
};

key_view
key_of(const sadb_block &b, uint32_t max)
{
	key_view k;
	if (b.data == nullptr || b.len < 4)
		return k;
	uint16_t bits;
	memcpy(&k.alg, b.data, 2);
	memcpy(&bits, b.data + 2, 2);
	k.len = bits / 8u;
	if (k.len > uint32_t(b.len) - 4)
		k.len = uint32_t(b.len) - 4;
	if (k.len > max)
		k.len = max;
	k.key = b.data + 4;
	return k;
}

uint8_t
auth_alg_code(uint16_t alg)
{
	return alg == 2 ? 1 : alg == 3 ? 2 : 0;	// HMAC-MD5, HMAC-SHA1
}

uint8_t
enc_alg_code(uint16_t alg)
{
	return alg == 2 ? 2 : alg == 3 ? 1 : 0;	// DES-CBC, 3DES-CBC
}

// The SA's family, its services device and its cookie for an add; false
// (logged) when the SA cannot be sent.
bool
add_target(const char *who, rts_sadb_ifstate *rec, ipsec_sadb_entry **sa, ifd **dev)
{
	*sa = rts_sadb_of(&rec->ifs);
	iff *f = sadbe_iff(*sa);
	if (f == nullptr || f->iff_ifl == nullptr || f->iff_ifl->ifl_ifd == nullptr) {
		kern_log(LOG_ERR, "CRYPTO:%s: No iff configured.\n", who);
		return false;
	}
	if (rec->channel == SADB_NO_CHANNEL) {
		// The services layer gives every SA it binds a cookie; an SA
		// without one has nothing the engine could index it by.
		kern_log(LOG_ERR, "CRYPTO:%s: SA index %d has no cookie, not sent\n", who,
		    int((*sa)->sadbe_index));
		return false;
	}
	*dev = f->iff_ifl->ifl_ifd;
	return true;
}

int
send_es(const char *who, pfe_peer *peer, uint8_t *p)
{
	int error = peer_send(peer, p);
	if (error != 0)
		kern_log(LOG_DEBUG, "CRYPTO:%s - PFE SA op: error:%d\n", who, error);
	return error;
}

} // namespace

int
if_pfe_es_sa_update(pfe_peer *peer, int op, rts_sadb_ifstate *rec)
{
	if (ipsec_module_vector == nullptr)
		return 0;
	int error;
	uint8_t *p;
	if (op == SADB_OP_ADD) {
		ipsec_sadb_entry *sa;
		ifd *dev;
		if (!add_target(es_name, rec, &sa, &dev))
			return 0;
		p = ifm::build(peer, IF_MSG_IFD_IOCTL_SUBTYPE, IF_PFE_ES_SA_LEN, dev->ifd_fpc, 1, &error, 1);
		if (p == nullptr)
			return error;
		const bool out = sa->sadbe_dir == SADB_DIR_OUT;
		const uint32_t seq = out ? ipsec_get_seq_no_snapshot(sadbe_iff(sa)->iff_ifl, 0) : 0;
		if (out)
			kern_log(LOG_DEBUG, "CRYPTO:%s - Adding Encrypt SA with index:%d sequence "
			    "number: %d\n", es_name, int(rec->channel), int(seq));
		else
			kern_log(LOG_DEBUG, "CRYPTO:%s - Adding Decrypt SA with index:%d\n", es_name,
			    int(rec->channel));
		be32_put(p + ES_DEV, dev->ifd_index);
		p[ES_OP] = ES_OP_ADD;
		memcpy(p + ES_SPI, &sa->sadbe_spi, 4);	// kept in network order
		memcpy(p + ES_AUX_SPI, &sa->sadbe_aux_spi, 4);
		be32_put(p + ES_REPLAY, sa->sadbe_replay.wsize == 0 ? 1 : sa->sadbe_replay.wsize == 32 ? 3 : 0);
		be16_put(p + ES_COOKIE, rec->channel);
		if (out)
			put_peer_address(p + ES_PEER, sa->sadbe_dst, sa->dst_len);
		else
			put_peer_address(p + ES_PEER, sa->sadbe_src, sa->src_len);
		const key_view auth = key_of(sa->sadbe_key_auth, 255);
		if (auth.key != nullptr && ipsec_module_vector->auth_pads != nullptr) {
			uint8_t inner[64] = {}, outer[64] = {};
			ipsec_module_vector->auth_pads(sa->sadbe_key_auth.data, inner, outer);
			memcpy(p + ES_INNER, inner, ES_PAD_LEN);
			memcpy(p + ES_OUTER, outer, ES_PAD_LEN);
			memset(inner, 0, sizeof inner);
			memset(outer, 0, sizeof outer);
		}
		const key_view enc = key_of(sa->sadbe_key_enc, ES_ENC_KEY_MAX);
		if (enc.key != nullptr)
			memcpy(p + ES_ENC_KEY, enc.key, enc.len);
		p[ES_PROTO] = proto_code(sa->sadbe_aux_spi, sa->sadbe_proto);
		p[ES_AUTH_LEN] = uint8_t(auth.len);
		p[ES_AUTH_ALG] = auth_alg_code(auth.alg);
		p[ES_ENC_LEN] = uint8_t(enc.len);
		p[ES_ENC_ALG] = enc_alg_code(enc.alg);
		p[ES_OUTBOUND] = out ? 1 : 0;
		p[ES_HAS_ENC] = p[ES_ENC_ALG] != 0 ? 1 : 0;
		p[ES_ONE] = 1;
		p[ES_HAS_AUTH] = p[ES_AUTH_ALG] != 0 ? 1 : 0;
		// An outbound SA goes on from the sequence number a primary
		// device's unit of the same number carried over (0 for none).
		be32_put(p + ES_SEQ, seq);
		return send_es(es_name, peer, p);
	}
	if (op == SADB_OP_DELETE) {
		const sadb_del_ident *id = rec->del_ident;
		if (id == nullptr)
			return 0;
		p = ifm::build(peer, IF_MSG_IFD_IOCTL_SUBTYPE, IF_PFE_ES_SA_LEN, id->fpc, 1, &error, 1);
		if (p == nullptr)
			return error;
		const bool out = id->direction == SADB_DIR_OUT;
		if (out)
			kern_log(LOG_DEBUG, "CRYPTO:%s - Deleting Encrypt SA withindex:%d\n", es_name,
			    int(rec->channel));
		else
			kern_log(LOG_DEBUG, "CRYPTO:%s - Deleting Decrypt SA with index:%d\n", es_name,
			    int(rec->channel));
		be32_put(p + ES_DEV, id->dev_index);
		p[ES_OP] = ES_OP_DELETE;
		memcpy(p + ES_SPI, &id->spi, 4);
		be16_put(p + ES_DEL_COOKIE, rec->channel);
		put_peer_address(p + ES_DEL_PEER, out ? id->dst : id->src, sizeof id->src);
		p[ES_DEL_PROTO] = proto_code(id->aux_spi, id->proto);
		return send_es(es_name, peer, p);
	}
	kern_log(LOG_ERR, "CRYPTO : Invalid op for sadb_update %d op\n", op);
	return 0;
}

int
if_pfe_es_pass_through_sa_update(pfe_peer *peer, int op, rts_sadb_ifstate *rec)
{
	const char *who = "if_pfe_es_pass_through_sa_update";
	int error;
	uint8_t *p;
	if (op == SADB_OP_ADD) {
		ipsec_sadb_entry *sa;
		ifd *dev;
		if (!add_target(who, rec, &sa, &dev))
			return 0;
		p = ifm::build(peer, IF_MSG_IFD_IOCTL_SUBTYPE, IF_PFE_ES_SA_LEN, dev->ifd_fpc, 1, &error, 1);
		if (p == nullptr)
			return error;
		be32_put(p + ES_DEV, dev->ifd_index);
		p[ES_OP] = ES_OP_ADD;
		be16_put(p + ES_COOKIE, rec->channel);
		p[ES_OUTBOUND] = 1;
		return send_es(who, peer, p);
	}
	if (op == SADB_OP_DELETE) {
		const sadb_del_ident *id = rec->del_ident;
		if (id == nullptr)
			return 0;
		p = ifm::build(peer, IF_MSG_IFD_IOCTL_SUBTYPE, IF_PFE_ES_SA_LEN, id->fpc, 1, &error, 1);
		if (p == nullptr)
			return error;
		be32_put(p + ES_DEV, id->dev_index);
		p[ES_OP] = ES_OP_DELETE;
		be16_put(p + ES_DEL_COOKIE, rec->channel);
		return send_es(who, peer, p);
	}
	kern_log(LOG_ERR, "CRYPTO : Invalid op for sadb_update %d op\n", op);
	return 0;
}

} // namespace kernel
