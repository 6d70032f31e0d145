#include <cstdio>
#include <cstring>

#include "engine/Registration.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--regserver") == 0) {
    const int code = Quorvel::Engine::RunRegistration(argv[2], stdout);
    std::fflush(stdout);
    return code;
  }
  return 1;
}
