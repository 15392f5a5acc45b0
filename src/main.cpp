// brak17: answers --help and --version, else hands the argument vector to
// the DOS machine, then to start-up.
#include "frame/startup.h"
#include "frame/switches.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  int status;
  if (answer_information_option(argc, argv, &status)) return status;
  platform_init(argc, argv);
  start_program(argc, argv);
}
