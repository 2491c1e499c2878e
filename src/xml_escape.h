// Escaping of text for XML attribute values.
#pragma once

#include <string_view>

#include "output_buffer.h"

// Appends `text` to `out` so that it is safe between the double quotes of an
// XML attribute: & < > ' " become entities, every other byte is kept.
void appendXmlEscaped(OutputBuffer& out, std::string_view text);
