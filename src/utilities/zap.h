#pragma once

#include <functional>

#include "userdb/db_access.h"
#include "utilities/pass_rules.h"

// Draws the current record (db.record) for the operator's confirmation;
// the editor passes its record screen.
using RecordDisplay = std::function<void(Database&)>;

// Runs the zap utility.  unattended: the criteria of the switches (the /Z
// run: no question asked, its messages on lines of their own); null for the
// operator's zap from the utilities menu, whose dialog asks them.
// show_record draws each user the operator is asked to confirm removing
// (nothing is drawn when it is null).
void zap_users(Database& db, RecordDisplay show_record, const ZapCriteria* unattended);

// The criteria the operator's zap dialog starts from and leaves its answers
// in: the privilege range stays when the operator answers No to the range
// question.
// Start-up gives it the range of the /P switch before the editor runs.
void set_zap_dialog_criteria(const ZapCriteria& criteria);
const ZapCriteria& zap_dialog_criteria();
