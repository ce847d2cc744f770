#pragma once
// Reads the module's parameter list from its SQLite database (58207.db, table `parameter`) or from
// the tab-separated text form (any path ending in ".csv"). Only supported objects are returned.
// Every failure throws ParameterFileError naming the file and the row or line; no partial list is
// ever returned.
#include <filesystem>
#include <string_view>
#include <vector>

#include "hbridge/parameter.h"

namespace corvel::hbridge {

// ".csv" → the text form, anything else → the database.
std::vector<Parameter> read_parameters_from_file(const std::filesystem::path& path);

// The database: rows with supported = 1, by space, then object. Opened read-only; a missing file
// is an error, never a new empty database.
std::vector<Parameter> read_parameters_from_database(const std::filesystem::path& path);

// The text form, from a file or from text already in memory (`source_name` stands for the file
// in error texts). Lines keep their order.
std::vector<Parameter> read_parameters_from_text_file(const std::filesystem::path& path);
std::vector<Parameter> parse_parameter_text(std::string_view text, std::string_view source_name);

}  // namespace corvel::hbridge
