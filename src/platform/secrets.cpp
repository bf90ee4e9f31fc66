/*
 * Encrypts short texts for storage and opens them again, with one key kept in a file under the
 * user's config folder. Both directions fetch the key through the same locked loader, which
 * creates the file when it is first needed. The marker in front of a stored value decides whether
 * it is decrypted or handed back unchanged. Failures to load the key, encrypt or decrypt surface
 * as std::runtime_error.
 */
#include "platform/secrets.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/text.h"
#include "platform/paths.h"

namespace qiva::platform {
namespace fs = std::filesystem;

namespace {

// These sizes are part of the stored format: changing one makes existing values unreadable. A
// 5-byte text becomes 12 + 5 + 16 = 33 bytes, which is 44 base64 characters after the marker.
constexpr size_t KEY_LEN = 32, NONCE_LEN = 12, TAG_LEN = 16;

// Reads the key file, creating it (mode 0600) on first use.
std::string load_key() {
  fs::path path = config_dir() / "qiva" / "secret.key";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string key(KEY_LEN, '\0');
    ssize_t n = ::read(fd, key.data(), KEY_LEN);
    ::close(fd);
    if (n == static_cast<ssize_t>(KEY_LEN)) return key;
    throw std::runtime_error("read(" + path.string() + "): secret key file is damaged");
  }
  std::string key(KEY_LEN, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), KEY_LEN) != 1)
    throw std::runtime_error("RAND_bytes(): no randomness for the secret key");
  // O_EXCL lets exactly one creator succeed, so two processes starting together cannot each keep a
  // different key.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another thread or process created it first: use theirs.
    if (errno == EEXIST) return load_key();
    throw std::runtime_error("open(" + path.string() + "): cannot create the secret key file");
  }
  // The umask can take bits away from the mode given to open; fchmod sets exactly 0600 whatever
  // the umask is.
  bool ok = ::write(fd, key.data(), KEY_LEN) == static_cast<ssize_t>(KEY_LEN);
  ::fchmod(fd, 0600);
  ::close(fd);
  if (!ok) throw std::runtime_error("write(" + path.string() + "): cannot write the secret key file");
  return key;
}

// The mutex orders the threads of this process; between processes O_EXCL does that work. Nothing
// is cached: the file is read again on each call.
std::string key() {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  return load_key();
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

bool is_protected(const std::string& stored) { return stored.starts_with(SECRET_MARKER); }

std::string protect(const std::string& plain) {
  // Returns before the key is loaded, so an empty text creates no key file.
  if (plain.empty()) return "";
  std::string k = key();
  unsigned char nonce[NONCE_LEN];
  // A new nonce for each call: GCM must not reuse one under the same key. It also makes equal
  // texts encrypt differently.
  RAND_bytes(nonce, NONCE_LEN);
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(plain.size(), '\0');
  unsigned char tag[TAG_LEN];
  int len = 0, fin = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(k.data()), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, tag) != 1)
    throw std::runtime_error("protect(): encryption failed");
  // unprotect cuts the blob by position, so this order must stay the same on both sides.
  std::string blob(reinterpret_cast<char*>(nonce), NONCE_LEN);
  blob += out;
  blob.append(reinterpret_cast<char*>(tag), TAG_LEN);
  return std::string(SECRET_MARKER) + text::base64_encode(blob);
}

std::string unprotect(const std::string& stored) {
  if (!is_protected(stored)) return stored;
  std::string blob;
  try {
    blob = text::base64_decode(stored.substr(std::string(SECRET_MARKER).size()));
  } catch (const std::exception&) {
    throw std::runtime_error("unprotect(): the protected value is damaged");
  }
  // Without this check the subtraction below would wrap around to a huge size. Exactly 28 bytes is
  // accepted and means an empty ciphertext.
  if (blob.size() < NONCE_LEN + TAG_LEN) throw std::runtime_error("unprotect(): the protected value is damaged");
  std::string k = key();
  size_t n = blob.size() - NONCE_LEN - TAG_LEN;
  std::string out(n, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  auto data = reinterpret_cast<const unsigned char*>(blob.data());
  std::string tag = blob.substr(NONCE_LEN + n);
  // The tag has to be set before the final call, because that call verifies it. By then `out`
  // already holds decrypted bytes, but they are returned only when verification succeeds. For a
  // 33-byte blob, n is 5 and the tag starts at byte 17.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(k.data()), data) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, data + NONCE_LEN,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1)
    throw std::runtime_error("unprotect(): the value was protected with another key or is damaged");
  return out;
}

}  // namespace qiva::platform
