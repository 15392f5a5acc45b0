// STUB: replaced by the parameter file reader.
#include "frame/prm_file.h"
uint8_t prm_fixed_part[PRM_FIXED_SIZE];
char host_user_file[64];
void read_prm() {}
uint8_t prm_demote_level() { return prm_fixed_part[PRM_DEMOTE_PRIV_OFFSET]; }
