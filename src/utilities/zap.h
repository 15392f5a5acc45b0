#pragma once

// Runs the zap utility.
void zap_users();
