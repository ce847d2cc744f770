#include <cstdio>
#include <cstring>

#include "app/version.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-V") == 0) {
    std::printf("Corvel version %s%s\n", CORVEL_VERSION, CORVEL_BUILD_MARKER);
    return 0;
  }
  return 0;
}
