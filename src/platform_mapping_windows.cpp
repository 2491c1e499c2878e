// Windows side of mapped reading: none. Reads are kept there, as mappings
// were not measured on the platform itself (a view of a file also keeps
// the file from being cut short, which needs no guard).
#include "platform_mapping.h"

std::unique_ptr<MappedWindows> mapFileWindows(std::FILE&, std::size_t) { return nullptr; }
