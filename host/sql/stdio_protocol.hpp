// The line protocol of the stdio tool: one JSON request per line in, one JSON answer
// per line out, {"id":…,"ok":true,"result":…} or {"id":…,"ok":false,"error":"…"}.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sql_service.hpp"

namespace orvani::sql {

// Longest request line the tool reads; longer lines are answered with an error.
inline constexpr std::size_t kMaxRequestLine = 32u << 20;

// Appends the answer line, with its newline, for one request line. Never throws.
void appendAnswer(std::string& out, SqlService& service, std::string_view line);

// Appends the answer, with its newline, for a line that could not be read whole.
void appendError(std::string& out, std::string_view message);

}  // namespace orvani::sql
