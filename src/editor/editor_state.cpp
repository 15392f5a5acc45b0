// The editor's run-wide state.
#include "editor/editor_state.h"

#include "userdb/user_record.h"

int current_section = 1;
uint8_t password_reveal_level = PRIV_DISGRACE;
bool has_user_files;
