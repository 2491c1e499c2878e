// XML attribute escaping: five markup bytes, no character-set handling.
#include "xml_escape.h"

#include <array>

namespace {

// The entity of each markup byte; empty for a byte kept as it is. A table
// lookup per byte, as names and queries are escaped for every object.
constexpr std::array<std::string_view, 256> kEntities = [] {
  std::array<std::string_view, 256> entities{};
  entities['&'] = "&amp;";
  entities['<'] = "&lt;";
  entities['>'] = "&gt;";
  entities['\''] = "&apos;";
  entities['"'] = "&quot;";
  return entities;
}();

std::string_view entityFor(char byte) { return kEntities[static_cast<unsigned char>(byte)]; }

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view text) {
  const char* plain = text.data();
  const char* const end = plain + text.size();
  for (const char* at = plain; at != end; ++at) {
    const std::string_view entity = entityFor(*at);
    if (entity.empty()) continue;
    out.append(plain, at).append(entity);
    plain = at + 1;
  }
  out.append(plain, end);
}
