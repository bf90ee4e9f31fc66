/*
 * Draws random bytes from OpenSSL, or from std::random_device when that fails, and writes them as
 * hex for ids and tokens.
 */
#include "core/ids.h"

#include <openssl/rand.h>

#include <random>
#include <stdexcept>

#include "core/text.h"

namespace qiva {

static std::string random_bytes(size_t n) {
  std::string buf(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(n)) != 1) {
    std::random_device rd;
    for (auto& c : buf) c = static_cast<char>(rd());
  }
  return buf;
}

std::string uuid4_hex() {
  std::string b = random_bytes(16);
  // Byte 6 carries the version in its high half: 0xAB becomes 0x4B. Byte 8 gets the variant bits:
  // 0xFF becomes 0xBF.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  return text::hex(b);
}

std::string new_id(const std::string& prefix, size_t digits) {
  return prefix + uuid4_hex().substr(0, digits);
}

std::string random_token_hex() { return text::hex(random_bytes(32)); }

}  // namespace qiva
