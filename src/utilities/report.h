#pragma once

// Runs the report utility.
void print_report();
