#pragma once

// Runs the sort utility.
void sort_users();
