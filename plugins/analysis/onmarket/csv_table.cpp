/*
 * Turns CSV bytes into a checked CsvTable or refuses them with an InputError. Both entry points
 * drive a Reader: feed() takes the text in order, in as many calls as needed, and finish() comes
 * last and only once, because it flushes the final record and moves the table out. In between,
 * libcsv hands finished cells to add_field(), which gathers them in current_, and end_record()
 * turns them into the header or a record. A failure in those steps waits in failure_ until libcsv
 * has returned.
 */
#include "plugins/analysis/onmarket/csv_table.h"

#include <csv.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "plugins/analysis/onmarket/input_error.h"

namespace onmarket {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// Cells keep their blanks: bar_datetime is compared as text, and a trimmed key would join
// rows that differ.
int no_blank_is_trimmed(unsigned char) {
  return 0;
}

// Feeds libcsv piece by piece and checks the limits between pieces and in its callbacks.
// libcsv calls back through C frames, so the callbacks keep any failure here instead of
// throwing through them.
class Reader {
 public:
  Reader(const std::filesystem::path& source, const CsvLimits& limits)
      : source_(source), limits_(limits) {
    // CSV_STRICT makes a stray quote an error instead of part of the cell; CSV_STRICT_FINI makes
    // csv_fini report a quoted cell still open at the end, which finish() relies on.
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
    csv_set_space_func(&parser_, no_blank_is_trimmed);
  }
  ~Reader() { csv_free(&parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void feed(std::string_view text) {
    // Left in place, the byte order mark would become part of the first column's name and
    // column_index() would not find that column. Only the start of the text can hold one, hence
    // the test of fed_.
    if (fed_ == 0) {
      constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
      if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    }
    while (!text.empty()) {
      const std::string_view piece = text.substr(0, kChunkBytes);
      text.remove_prefix(piece.size());
      fed_ += piece.size();
      if (fed_ > limits_.max_file_bytes) {
        throw InputError(source_.string() + ": larger than " +
                         byte_size_text(limits_.max_file_bytes) + ", the limit for a result table");
      }
      if (piece.find('\0') != std::string_view::npos) {
        throw InputError(where() + ": holds a NUL byte; not a text table");
      }
      const std::size_t parsed =
          csv_parse(&parser_, piece.data(), piece.size(), on_field, on_record_end, this);
      // Comes before the size test: after a failure the callbacks ignore the rest of the piece, so
      // libcsv can still report it fully parsed and the failure would go unnoticed.
      if (failure_) std::rethrow_exception(failure_);
      if (parsed != piece.size()) {
        throw InputError(where() + ": not valid CSV (" + csv_strerror(csv_error(&parser_)) + ")");
      }
      // A cell still being read lives in libcsv's buffer until it ends.
      check_cell(parser_.entry_pos);
      check_line(parser_.entry_pos);
    }
  }

  CsvTable finish() {
    // A last line without a line end is still pending here; csv_fini delivers it through the same
    // callbacks, so failure_ has to be looked at once more afterwards.
    if (csv_fini(&parser_, on_field, on_record_end, this) != 0) {
      throw InputError(where() + ": not valid CSV (a quoted cell is not closed)");
    }
    if (failure_) std::rethrow_exception(failure_);
    if (!have_header_) throw InputError(source_.string() + ": empty file, no header row");
    table_.source = source_;
    return std::move(table_);
  }

 private:
  // Number of the record being read, not of a text line, since a quoted cell may span lines. With
  // the header and 3 records stored, the next one is row 3 + 2 = 5.
  std::size_t row() const { return table_.records.size() + (have_header_ ? 2 : 1); }
  std::string where() const { return source_.string() + ", row " + std::to_string(row()); }

  void check_cell(std::size_t bytes) const {
    if (bytes <= limits_.max_cell_bytes) return;
    std::string at = where();
    // The count of finished cells is the index of the one being read. While the header itself is
    // read there are no names yet, and a record that is too wide has none for its extra cells.
    if (have_header_ && current_.size() < table_.header.size()) {
      at += ", column '" + table_.header[current_.size()] + "'";
    }
    throw InputError(at + ": cell longer than " + byte_size_text(limits_.max_cell_bytes) +
                     ", the limit for a result table cell");
  }
  void check_line(std::size_t pending) const {
    if (line_bytes_ + pending <= limits_.max_line_bytes) return;
    throw InputError(where() + ": line longer than " + byte_size_text(limits_.max_line_bytes) +
                     ", the limit for a result table line");
  }

  void add_field(const char* data, std::size_t length) {
    check_cell(length);
    line_bytes_ += length + 1;  // and its separator
    check_line(0);
    current_.emplace_back(data, length);
  }

  void end_record() {
    if (!have_header_) {
      table_.header = std::move(current_);
      have_header_ = true;
    } else {
      if (table_.records.size() >= limits_.max_records) {
        throw InputError(where() + ": more than " + std::to_string(limits_.max_records) +
                         " rows below the header, the limit for a result table");
      }
      if (current_.size() != table_.header.size()) {
        throw InputError(where() + ": " + std::to_string(current_.size()) +
                         " cells where the header has " + std::to_string(table_.header.size()));
      }
      table_.records.push_back(CsvRecord{row(), std::move(current_)});
    }
    current_.clear();
    line_bytes_ = 0;
  }

  static void on_field(void* data, std::size_t length, void* context) {
    auto& reader = *static_cast<Reader*>(context);
    if (reader.failure_) return;
    try {
      reader.add_field(static_cast<const char*>(data), length);
    } catch (...) {
      reader.failure_ = std::current_exception();
    }
  }

  static void on_record_end(int /*terminator*/, void* context) {
    auto& reader = *static_cast<Reader*>(context);
    if (reader.failure_) return;
    try {
      reader.end_record();
    } catch (...) {
      reader.failure_ = std::current_exception();
    }
  }

  // Held by reference: the caller's path and limits must outlive the Reader, as they do in the two
  // functions below that create one.
  const std::filesystem::path& source_;
  const CsvLimits& limits_;
  csv_parser parser_{};
  CsvTable table_;
  bool have_header_ = false;
  std::vector<std::string> current_;
  std::size_t line_bytes_ = 0;
  std::size_t fed_ = 0;
  std::exception_ptr failure_;
};

// Owns the descriptor, so it is closed on return and also when a check or a read throws. The
// negative result of a failed open is held too, but not closed.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string byte_size_text(std::size_t bytes) {
  // Largest unit first, and only one that divides evenly: 1,572,864 gives "1536 KiB" rather than a
  // rounded MiB figure, and 1,500 gives "1500 bytes".
  constexpr std::pair<std::size_t, const char*> kUnits[] = {
      {std::size_t{1} << 30, "GiB"}, {std::size_t{1} << 20, "MiB"}, {std::size_t{1} << 10, "KiB"}};
  for (const auto& [size, name] : kUnits) {
    if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + " " + name;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::optional<std::size_t> CsvTable::column_index(std::string_view name) const {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  return std::nullopt;
}

CsvTable parse_csv(std::string_view text, const std::filesystem::path& source,
                   const CsvLimits& limits) {
  Reader reader(source, limits);
  reader.feed(text);
  return reader.finish();
}

CsvTable read_csv_file(const std::filesystem::path& file, const CsvLimits& limits) {
  // Opened without waiting (a FIFO's open would wait for a writer, its reads for ever), then
  // refused unless it is a regular file: only a file has an end to read to.
  const File in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) {
    // Copied first, since building the message may itself change errno.
    const int error = errno;
    throw InputError(file.string() + ": cannot open (" + std::strerror(error) + ")");
  }
  struct stat status {};
  // Asks about the open descriptor, not the path, so the answer holds for the very file that is
  // read below.
  if (::fstat(in.get(), &status) != 0) {
    const int error = errno;
    throw InputError(file.string() + ": cannot read its status (" + std::strerror(error) + ")");
  }
  if (S_ISDIR(status.st_mode)) {
    throw InputError(file.string() + ": is a folder, not a result table file");
  }
  if (!S_ISREG(status.st_mode)) {
    throw InputError(file.string() + ": is " +
                     (S_ISFIFO(status.st_mode)   ? "a FIFO"
                      : S_ISCHR(status.st_mode)  ? "a character device"
                      : S_ISSOCK(status.st_mode) ? "a socket"
                                                 : "a special file") +
                     ", not a regular result table file");
  }
  // Back to blocking reads, as a file always gives.
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  Reader reader(file, limits);
  std::string buffer(kChunkBytes, '\0');
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      throw InputError(file.string() + ": read failed (" + std::strerror(error) + ")");
    }
    if (n == 0) break;
    // A read may end inside a cell, even a quoted one; the parser keeps its state from one feed()
    // to the next.
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return reader.finish();
}

}  // namespace onmarket
