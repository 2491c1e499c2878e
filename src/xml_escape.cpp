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

constexpr std::array<bool, 256> kIsMarkup = [] {
  std::array<bool, 256> isMarkup{};
  for (std::size_t byte = 0; byte < kEntities.size(); ++byte) isMarkup[byte] = !kEntities[byte].empty();
  return isMarkup;
}();

std::string_view entityFor(char byte) { return kEntities[static_cast<unsigned char>(byte)]; }
bool isMarkup(char byte) { return kIsMarkup[static_cast<unsigned char>(byte)]; }

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  for (;;) {
    const char* const plain = at;
    while (at != end && !isMarkup(*at)) ++at;
    // Pointer and count: the overload for an iterator pair builds a copy.
    out.append(plain, static_cast<std::size_t>(at - plain));
    if (at == end) return;
    out.append(entityFor(*at));
    ++at;
  }
}
