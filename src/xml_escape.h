// Escaping of text for XML attribute values.
#pragma once

#include <cstddef>
#include <string_view>

#include "output_buffer.h"

// The most bytes an escaped byte takes: `&quot;` and `&apos;`.
inline constexpr std::size_t kLongestEntity = 6;

// Appends `text` to `out` so that it is safe between the double quotes of an
// XML attribute: & < > ' " become entities, every other byte is kept.
void appendXmlEscaped(OutputBuffer& out, std::string_view text);
