// A CSV file read whole into text cells: a header row, then records of the same width.
// Parsing is libcsv's (quoted cells holding commas, CR, LF or CRLF line ends); this unit only
// keeps the cells and the record numbers that error messages point at, and bounds what a
// file may hold so that an endless or binary input stops with an error instead of eating
// the memory.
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

// Far above what a result table holds (a day of one-second bars is 23,400 rows of about
// 100 bytes); only a runaway or wrong file reaches them.
struct CsvLimits {
  std::size_t max_file_bytes = std::size_t{1} << 30;   // 1 GiB
  std::size_t max_line_bytes = std::size_t{1} << 20;   // 1 MiB, one record with its cells
  std::size_t max_cell_bytes = std::size_t{64} << 10;  // 64 KiB
  std::size_t max_records = 5'000'000;                 // rows below the header
};

// Reads a regular file; a missing or unreadable path, anything but a regular file (a folder,
// a FIFO, a device), a NUL byte (not text) or a limit passed is an InputError naming the
// file and, where there is one, the row.
CsvTable read_csv_file(const std::filesystem::path& file, const CsvLimits& limits = {});

// Parses text already in memory; `source` only names it in error messages.
CsvTable parse_csv(std::string_view text, const std::filesystem::path& source,
                   const CsvLimits& limits = {});

// How limits are written in messages: "1 MiB", "64 KiB", "100 bytes".
std::string byte_size_text(std::size_t bytes);

}  // namespace onmarket
