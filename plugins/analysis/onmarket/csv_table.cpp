#include "plugins/analysis/onmarket/csv_table.h"

#include <csv.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include "plugins/analysis/onmarket/input_error.h"

namespace onmarket {
namespace {

// libcsv calls back through C frames, so the callbacks keep any failure here instead of
// throwing through them.
struct Collector {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> current;
  std::exception_ptr failure;
};

void on_field(void* data, std::size_t length, void* context) {
  auto& collector = *static_cast<Collector*>(context);
  if (collector.failure) return;
  try {
    collector.current.emplace_back(static_cast<const char*>(data), length);
  } catch (...) {
    collector.failure = std::current_exception();
  }
}

void on_record_end(int /*terminator*/, void* context) {
  auto& collector = *static_cast<Collector*>(context);
  if (collector.failure) return;
  try {
    collector.records.push_back(std::move(collector.current));
    collector.current.clear();
  } catch (...) {
    collector.failure = std::current_exception();
  }
}

// Cells keep their blanks: bar_datetime is compared as text, and a trimmed key would join
// rows that differ.
int no_blank_is_trimmed(unsigned char) {
  return 0;
}

class Parser {
 public:
  Parser() {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
    csv_set_space_func(&parser_, no_blank_is_trimmed);
  }
  ~Parser() { csv_free(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  csv_parser* get() { return &parser_; }

 private:
  csv_parser parser_{};
};

}  // namespace

std::optional<std::size_t> CsvTable::column_index(std::string_view name) const {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  return std::nullopt;
}

CsvTable parse_csv(std::string_view text, const std::filesystem::path& source) {
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());

  Collector collector;
  Parser parser;
  const std::size_t parsed =
      csv_parse(parser.get(), text.data(), text.size(), on_field, on_record_end, &collector);
  if (collector.failure) std::rethrow_exception(collector.failure);
  if (parsed != text.size()) {
    throw InputError(source.string() + ", row " + std::to_string(collector.records.size() + 1) +
                     ": not valid CSV (" + csv_strerror(csv_error(parser.get())) + ")");
  }
  if (csv_fini(parser.get(), on_field, on_record_end, &collector) != 0) {
    throw InputError(source.string() + ", row " + std::to_string(collector.records.size() + 1) +
                     ": not valid CSV (a quoted cell is not closed)");
  }
  if (collector.failure) std::rethrow_exception(collector.failure);
  if (collector.records.empty()) throw InputError(source.string() + ": empty file, no header row");

  CsvTable table;
  table.source = source;
  table.header = std::move(collector.records.front());
  table.records.reserve(collector.records.size() - 1);
  for (std::size_t i = 1; i < collector.records.size(); ++i) {
    auto& cells = collector.records[i];
    const std::size_t row = i + 1;
    if (cells.size() != table.header.size()) {
      throw InputError(source.string() + ", row " + std::to_string(row) + ": " +
                       std::to_string(cells.size()) + " cells where the header has " +
                       std::to_string(table.header.size()));
    }
    table.records.push_back(CsvRecord{row, std::move(cells)});
  }
  return table;
}

CsvTable read_csv_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw InputError(file.string() + ": cannot open (" + std::strerror(error) + ")");
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw InputError(file.string() + ": read failed");
  return parse_csv(text.view(), file);
}

}  // namespace onmarket
