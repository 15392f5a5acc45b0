#pragma once

#include <functional>

#include "userdb/db_access.h"

// Draws the current record (db.record) for the operator's confirmation;
// the editor passes its record screen.
using RecordDisplay = std::function<void(Database&)>;

// Runs the zap utility.  show_record draws each user the operator is asked
// to confirm removing (nothing is drawn when it is null).
void zap_users(Database& db, RecordDisplay show_record = nullptr);
