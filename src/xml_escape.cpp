// XML attribute escaping: five markup bytes, no character-set handling.
#include "xml_escape.h"

#include <algorithm>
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
constexpr std::size_t kLongestEntity = 6;
// Text is escaped in pieces, so the room asked of the buffer stays small
// however long the text.
constexpr std::size_t kPieceSize = 4096;

constexpr std::array<bool, 256> kIsMarkup = [] {
  std::array<bool, 256> isMarkup{};
  for (std::size_t byte = 0; byte < kEntities.size(); ++byte) isMarkup[byte] = !kEntities[byte].empty();
  return isMarkup;
}();

std::string_view entityFor(char byte) { return kEntities[static_cast<unsigned char>(byte)]; }
bool isMarkup(char byte) { return kIsMarkup[static_cast<unsigned char>(byte)]; }

}  // namespace

void appendXmlEscaped(OutputBuffer& out, std::string_view text) {
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, kPieceSize);
    char* at = out.room(kLongestEntity * piece.size());
    for (const char byte : piece) {
      if (!isMarkup(byte)) {
        *at++ = byte;
        continue;
      }
      const std::string_view entity = entityFor(byte);
      at = std::copy(entity.begin(), entity.end(), at);
    }
    out.commit(at);
    text.remove_prefix(piece.size());
  }
}
