// A CSV file read whole into text cells: a header row, then records of the same width.
// Parsing is libcsv's (quoted cells holding commas, CR, LF or CRLF line ends); this unit only
// keeps the cells and the record numbers that error messages point at.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace onmarket {

struct CsvRecord {
  std::size_t row = 0;  // record number in the file; the header is row 1
  std::vector<std::string> cells;
};

struct CsvTable {
  std::filesystem::path source;
  std::vector<std::string> header;
  std::vector<CsvRecord> records;

  // First column of that name, as readers of such files expect.
  std::optional<std::size_t> column_index(std::string_view name) const;
};

// Reads a file; a missing or unreadable file is an InputError naming it.
CsvTable read_csv_file(const std::filesystem::path& file);

// Parses text already in memory; `source` only names it in error messages.
CsvTable parse_csv(std::string_view text, const std::filesystem::path& source);

}  // namespace onmarket
