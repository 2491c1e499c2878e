// Escaping of text for XML attribute values.
#pragma once

#include <string>
#include <string_view>

// Appends `text` to `out` so that it is safe between the double quotes of an
// XML attribute: & < > ' " become entities, every other byte is kept.
void appendXmlEscaped(std::string& out, std::string_view text);
