// STUB: replaced by the report utility.
#include "utilities/report.h"
void print_report() {}
