// brak17: hands the argument vector to the DOS machine, then to start-up.
#include "frame/startup.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  platform_init(argc, argv);
  start_program(argc, argv);
}
