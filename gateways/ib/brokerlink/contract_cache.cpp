// Cache files: a fixed header, then the record as the fields of TWS's own contract-data
// message (the one field list the client decodes with), preceded by the security code.
//
//   "BLCD"            magic
//   u16 format        kFormat; any other value is refused (an older or newer layout)
//   u16 version       the server version the field list was walked at
//   u32 length        payload bytes after the header
//   u32 crc32         of the payload
//   payload           NUL-terminated fields: code, then the contract-data fields
//
// Integers are big-endian, as on the wire.
#include "gateways/ib/brokerlink/contract_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tws/fields/contract_data.h"
#include "tws/protocol/server_versions.h"
#include "tws/wire/reader.h"
#include "tws/wire/writer.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

namespace {

using velkor_trader::fmt;
using velkor_trader::ValueError;

constexpr char kMagic[4] = {'B', 'L', 'C', 'D'};
constexpr std::uint16_t kFormat = 1;
constexpr std::size_t kHeaderSize = 4 + 2 + 2 + 4 + 4;
// Walked at the newest version the client speaks; a file keeps the version it was
// written at, so a later client still reads it with the same fields.
constexpr int kFieldVersion = tws::kMaxClientVersion;

bool plain_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_be(std::string& out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

std::uint32_t get_be(std::string_view in, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

[[noreturn]] void bad_file(const std::filesystem::path& file, std::string_view why) {
  throw ValueError(fmt("Contract-details cache file ", file.string(), " is unusable (", why,
                       "); delete it to fetch the contract from TWS again"));
}

}  // namespace

std::string cache_file_name(std::string_view code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool dots_only = code == "." || code == "..";
  std::string name;
  if (code.empty()) return "%";
  for (char c : code) {
    if (plain_char(c) && !dots_only) {
      name.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      name.push_back('%');
      name.push_back(kHex[b >> 4]);
      name.push_back(kHex[b & 0xFu]);
    }
  }
  return name;
}

std::string cache_file_name(std::string_view code, std::string_view expiry) {
  if (expiry.empty()) return cache_file_name(code);
  return cache_file_name(code) + "@" + cache_file_name(expiry);
}

std::string encode_contract_details(std::string_view code, const tws::ContractDetails& details) {
  tws::fields::ContractData message;
  message.details = details;
  tws::wire::Writer w;
  w.begin();
  w(code);
  tws::fields::contract_data_fields(w, message, kFieldVersion);
  const std::string_view payload = w.payload();

  std::string out(kMagic, sizeof kMagic);
  put_be(out, kFormat, 2);
  put_be(out, static_cast<std::uint32_t>(kFieldVersion), 2);
  put_be(out, static_cast<std::uint32_t>(payload.size()), 4);
  put_be(out, crc32(payload), 4);
  out.append(payload);
  return out;
}

tws::ContractDetails decode_contract_details(std::string_view code, std::string_view bytes,
                                             const std::filesystem::path& file) {
  if (bytes.size() < kHeaderSize) bad_file(file, "shorter than its header");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    bad_file(file, "not a brokerlink contract-details file");
  }
  const auto format = get_be(bytes, 4, 2);
  if (format != kFormat) {
    bad_file(file, fmt("format ", format, ", this program reads format ", kFormat));
  }
  const auto version = static_cast<int>(get_be(bytes, 6, 2));
  if (version > tws::kMaxClientVersion) {
    bad_file(file, fmt("written at server version ", version, ", newer than this program's"));
  }
  const std::string_view payload = bytes.substr(kHeaderSize);
  if (get_be(bytes, 8, 4) != payload.size()) bad_file(file, "truncated or overlong");
  if (get_be(bytes, 12, 4) != crc32(payload)) bad_file(file, "checksum mismatch");

  tws::fields::ContractData message;
  try {
    tws::wire::Reader r(payload);
    std::string stored_code;
    r(stored_code);
    if (stored_code != code) bad_file(file, fmt("it holds the contract of ", stored_code));
    tws::fields::contract_data_fields(r, message, version);
    if (!r.at_end()) bad_file(file, "fields left over");
  } catch (const tws::wire::DecodeError& e) {
    bad_file(file, e.what());
  }
  return std::move(message.details);
}

std::optional<tws::ContractDetails> load_contract_details(const std::filesystem::path& dir,
                                                          std::string_view code,
                                                          std::string_view expiry) {
  const auto file = dir / cache_file_name(code, expiry);
  // Only a missing file means "not cached"; anything else there that cannot be read
  // (a directory, no permission) is reported like a damaged file.
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (ec) bad_file(file, ec.message());
  if (status.type() != std::filesystem::file_type::regular) bad_file(file, "not a file");
  std::string bytes;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) bad_file(file, "cannot be opened");
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) bad_file(file, "read failed");
  } catch (const std::ios_base::failure& e) {
    bad_file(file, e.what());
  }
  return decode_contract_details(code, bytes, file);
}

void store_contract_details(const std::filesystem::path& dir, std::string_view code,
                            const tws::ContractDetails& details, std::string_view expiry) {
  const auto file = dir / cache_file_name(code, expiry);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    throw ValueError(fmt("Cannot create the contract-details cache directory ", dir.string(), ": ",
                         ec.message()));
  }
  // '~' never occurs in a cache file name, so a left-over temporary is never read as one.
  static std::atomic<unsigned> counter{0};
  const auto temp = dir / fmt(file.filename().string(), "~", ::getpid(), "-", counter++);
  const std::string bytes = encode_contract_details(code, details);

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  int error = ok ? 0 : errno;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      error = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // On disk before the rename makes it visible under its real name.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    std::filesystem::remove(temp, ec);
    throw ValueError(fmt("Cannot write the contract-details cache file ", file.string(), ": ",
                         std::generic_category().message(error)));
  }
}

}  // namespace brokerlink
