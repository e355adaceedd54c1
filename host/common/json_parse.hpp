// Reading the page's messages and the SQL tool's request lines. A group of catalog rows
// arrives as one JSON text of 3 MB inside a message, which the general parser read in
// 40-55 ms on the UI thread; this reader takes 9-24 ms (bench-sql prints both).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace orvani {

// What nlohmann::json::parse(text) gives, value for value and type for type (signed,
// unsigned and floating numbers apart), and the same exception for a text it refuses:
// any text the fast reader does not take whole, or might read differently, goes to the
// general parser instead.
nlohmann::json parseJson(std::string_view text);

}  // namespace orvani
