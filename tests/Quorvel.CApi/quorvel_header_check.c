/* The public header compiles as strict C11 and lays the structure out as documented. */
#include "quorvel.h"

_Static_assert(sizeof(QuorvelParams) == 296, "296 bytes");
_Static_assert(offsetof(QuorvelParams, EyeEnlargeRt) == 256, "EyeEnlargeRt at 256");

int quorvel_header_check(void) {
  QuorvelParams p = {0};
  quorvel_process_fn process = 0;
  (void)process;
  return p.Enabled;
}
