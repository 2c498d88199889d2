// Contract-details cache files as the disk hands them back: any bytes are either a record
// or a ValueError naming the file, nothing else. Byte 0: bits 1-2 pick the security code
// the file is read for, bit 0 re-seals the header (length and checksum) over the rest, so
// the fuzzer gets past the checksum into the field decoding. A record read from a file,
// written again and read back, must write the same bytes: the cache is its own fixed point.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateways/ib/brokerlink/contract_cache.h"
#include "velkor_trader/errors.h"

namespace {

constexpr std::size_t kHeaderSize = 16;  // magic, format, version, length, checksum
constexpr std::array<std::string_view, 4> kCodes = {"HK.01157", "EUR.USD", "CC.BTCUSD", "US.AAPL"};

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

void put_be(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view code = kCodes[(data[0] >> 1) % kCodes.size()];
  std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) && file.size() >= kHeaderSize) {
    const std::string_view payload = std::string_view(file).substr(kHeaderSize);
    put_be(file, 8, static_cast<std::uint32_t>(payload.size()));
    put_be(file, 12, crc32(payload));
  }
  tws::ContractDetails details;
  try {
    details = brokerlink::decode_contract_details(code, file, "fuzz/cache-file");
  } catch (const velkor_trader::ValueError& e) {
    if (std::string_view(e.what()).find("fuzz/cache-file") == std::string_view::npos) {
      std::fprintf(stderr, "refusal does not name the file: %s\n", e.what());
      std::abort();
    }
    return 0;
  }
  const std::string once = brokerlink::encode_contract_details(code, details);
  const std::string twice = brokerlink::encode_contract_details(
      code, brokerlink::decode_contract_details(code, once, "fuzz/written"));
  if (once != twice) {
    std::fprintf(stderr, "a written record does not read back the same\n");
    std::abort();
  }
  return 0;
}
