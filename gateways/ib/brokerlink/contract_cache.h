// The on-disk cache of contract details: one file per security code, so a restart skips
// one TWS round trip per security. A file is written whole under a temporary name and then
// renamed, so a crash never leaves half a file; it carries a format version, the code it
// belongs to, its length and a checksum, so a foreign, older or damaged file is reported
// naming the file instead of being read as a garbage record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tws/records/contract.h"

namespace brokerlink {

// The file name a code is cached under. Codes of [A-Za-z0-9._-] keep their plain name
// (existing caches still work); any other byte, and the names "." and "..", are written
// as %XX, so no code can name a path outside the cache directory. The empty code is "%".
std::string cache_file_name(std::string_view code);
// The file name of the record of a future of a given expiry: the code's name, "@", the
// expiry's name ("CME.ES@202703"), so two futures that share a code keep a file each. A
// code's own "@" is written %40, so no plain code's name is ever one of these. An empty
// expiry gives the code's name.
std::string cache_file_name(std::string_view code, std::string_view expiry);

// The bytes of one cache file, and back. decode throws ValueError naming `file`.
std::string encode_contract_details(std::string_view code, const tws::ContractDetails& details);
tws::ContractDetails decode_contract_details(std::string_view code, std::string_view bytes,
                                             const std::filesystem::path& file);

// The cached record of `code`; empty when there is no file. A file that exists but cannot
// be read or decoded is a ValueError naming it.
// With an expiry, the record of the future of that expiry.
std::optional<tws::ContractDetails> load_contract_details(const std::filesystem::path& dir,
                                                          std::string_view code,
                                                          std::string_view expiry = {});
// Creates the directory (parents included) and writes the file atomically; ValueError
// naming the file when that fails.
void store_contract_details(const std::filesystem::path& dir, std::string_view code,
                            const tws::ContractDetails& details, std::string_view expiry = {});

}  // namespace brokerlink
