// Writing JSON text straight into a buffer. Rows of a select are written this way so
// that keys keep the column order and large results are not built twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvani::sql {

// Appends `s` as a JSON string. Bytes that are not valid UTF-8 become U+FFFD: SQLite
// TEXT may hold any bytes, and one bad byte must not fail the whole answer.
void appendJsonString(std::string& out, std::string_view s);

// The same repair, for places that hand text on as a string rather than JSON text.
bool isValidUtf8(std::string_view s) noexcept;
std::string toValidUtf8(std::string_view s);

void appendJsonInt(std::string& out, std::int64_t v);
// Shortest text that reads back to the same double; JSON has no NaN or infinity, so
// those are written as null.
void appendJsonDouble(std::string& out, double v);

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence, marking the cut.
std::string clipForMessage(std::string_view s, std::size_t max = 80);

}  // namespace orvani::sql
