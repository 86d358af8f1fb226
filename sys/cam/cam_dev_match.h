#pragma once
// The device-table match request: the patterns a caller gives and the
// nodes of the registry it gets back. These records cross to user space.

#include "cam/cam_ccb.h"

namespace kernel {

enum dev_match_ret : uint32_t {
	CAM_DEV_MATCH_LAST = 0,
	CAM_DEV_MATCH_MORE = 1,
	CAM_DEV_MATCH_LIST_CHANGED = 2,
	CAM_DEV_MATCH_SIZE_ERROR = 3,
	CAM_DEV_MATCH_ERROR = 4,
};

enum dev_match_type : uint32_t { DEV_MATCH_PERIPH = 0, DEV_MATCH_DEVICE = 1, DEV_MATCH_BUS = 2 };

struct bus_match_pattern {
	path_id_t path_id;
	char dev_name[DEV_IDLEN];
	uint32_t unit_number;
	uint32_t bus_id;
	uint32_t flags;	// 0x1 path id, 0x2 name, 0x4 unit, 0x8 bus number
};

struct device_match_pattern {
	path_id_t path_id;
	target_id_t target_id;
	lun_id_t target_lun;
	scsi_static_inquiry_pattern inq_pat;
	uint32_t flags __attribute__((aligned(4)));	// 0x1 path, 0x2 target, 0x4 unit, 0x8 inquiry
};

struct periph_match_pattern {
	char periph_name[DEV_IDLEN];
	uint32_t unit_number;
	path_id_t path_id;
	target_id_t target_id;
	lun_id_t target_lun;
	uint32_t flags;	// 0x01 path, 0x02 target, 0x04 unit, 0x08 name, 0x10 peripheral unit
};

struct dev_match_pattern {
	uint32_t type;
	union {
		periph_match_pattern periph_pattern;
		device_match_pattern device_pattern;
		bus_match_pattern bus_pattern;
		uint8_t bytes[52];
	} pattern;
};
static_assert(sizeof(dev_match_pattern) == 56);
static_assert(offsetof(dev_match_pattern, pattern.device_pattern.flags) == 52);
static_assert(offsetof(dev_match_pattern, pattern.periph_pattern.flags) == 36);
static_assert(offsetof(dev_match_pattern, pattern.bus_pattern.flags) == 32);

struct bus_match_result {
	path_id_t path_id;
	char dev_name[DEV_IDLEN];
	uint32_t unit_number;
	uint32_t bus_id;
};

struct device_match_result {
	path_id_t path_id;
	target_id_t target_id;
	lun_id_t target_lun;
	scsi_inquiry_data inq_data;
	uint32_t flags;	// 0x1 unconfigured
};

struct periph_match_result {
	char periph_name[DEV_IDLEN];
	uint32_t unit_number;
	path_id_t path_id;
	target_id_t target_id;
	lun_id_t target_lun;
};

struct dev_match_result {
	uint32_t type;
	union {
		periph_match_result periph_result;
		device_match_result device_result;
		bus_match_result bus_result;
		uint8_t bytes[272];
	} result;
};
static_assert(sizeof(dev_match_result) == 276);
static_assert(offsetof(dev_match_result, result.device_result.flags) == 272);

struct ccb_dev_position {
	uint32_t generations[4];
	uint32_t position_type;
	void *cookies[5];
};

struct ccb_dev_match_body {
	ccb_hdr ccb_h;
	uint32_t status;
	uint32_t num_patterns;
	uint32_t pattern_buf_len;
	dev_match_pattern *patterns;
	uint32_t num_matches;
	uint32_t match_buf_len;
	dev_match_result *matches;
	ccb_dev_position pos;
};
static_assert(offsetof(ccb_dev_match_body, status) == 96);
static_assert(offsetof(ccb_dev_match_body, patterns) == 108);
static_assert(offsetof(ccb_dev_match_body, matches) == 120);
static_assert(offsetof(ccb_dev_match_body, pos) == 124);
static_assert(offsetof(ccb_dev_match_body, pos.position_type) == 140);
static_assert(sizeof(void *) != 4 || offsetof(ccb_dev_match_body, pos.cookies[4]) == 160);
static_assert(sizeof(ccb_dev_match_body) <= sizeof(ccb));

inline ccb_dev_match_body *
dev_match_body(ccb *c)
{
	return reinterpret_cast<ccb_dev_match_body *>(c);
}

} // namespace kernel
