#pragma once

#include "userdb/db_access.h"

// Runs the expiration utility.
void expiration_reset(Database& db);
