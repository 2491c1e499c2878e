// XML attribute escaping: five markup bytes, no character-set handling.
#include "xml_escape.h"

namespace {

// The entity for a markup byte, or empty for a byte kept as it is.
std::string_view entityFor(char byte) {
  switch (byte) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    default: return {};
  }
}

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view text) {
  std::size_t plainFrom = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::string_view entity = entityFor(text[at]);
    if (entity.empty()) continue;
    out.append(text, plainFrom, at - plainFrom).append(entity);
    plainFrom = at + 1;
  }
  out.append(text, plainFrom);
}
