#pragma once

// Runs the add_user utility.
void add_user();
