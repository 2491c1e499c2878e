// The address space in use, from /proc.
#include "test_limits.h"

#include <unistd.h>

#include <cstdio>

// The first number in statm is the total program size in pages, hence the multiplication by the
// page size.
std::size_t addressSpaceInUse() {
  std::FILE* const statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}
