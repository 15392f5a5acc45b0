// The help screens over the record screen.
#pragma once

#include <cstdint>

#include "userdb/db_access.h"

// key: the scan code of F1 or F2, or '?'.
void show_help(Database& db, uint8_t key);
void draw_help_box(int left, int top, int right, int bottom, bool shadow);
