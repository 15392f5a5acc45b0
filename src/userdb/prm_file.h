// The host's parameter file (version 18): the fields this program reads.
#pragma once

#include <cstdint>

constexpr unsigned PRM_FIXED_SIZE = 796;
constexpr uint8_t PRM_VERSION = 18;
// Offsets in the fixed part.
constexpr unsigned PRM_VERSION_OFFSET = 0;
constexpr unsigned PRM_ENCRYPTED_OFFSET = 145;  // bit 0x04
constexpr unsigned PRM_ALIAS_OFFSET = 451;      // bit 0x04
constexpr unsigned PRM_DEMOTE_PRIV_OFFSET = 455;
constexpr unsigned PRM_EXPIRE_DAYS_OFFSET = 462;  // 16-bit signed
constexpr unsigned PRM_INDEX_PATH_OFFSET = 548;   // heap offset
constexpr unsigned PRM_USER_FILE_OFFSET = 560;    // heap offset
constexpr unsigned PRM_STATUS_PATH_OFFSET = 644;  // heap offset

// What the host's parameter file told.
struct HostParameters {
  // The fixed part of the last parameter file read successfully.
  uint8_t fixed_part[PRM_FIXED_SIZE];
  // The host's user file, upper-cased (the live-database comparison).
  char user_file[64];
};
extern HostParameters host_prm;

// Reads opus_path + prm_name; failures are reported and leave the fields.
void read_prm();
// The privilege level the expiration action demotes to (0 = none).
uint8_t prm_demote_level();
