// SHA-256 digests as lower-case hexadecimal text, in one call or fed piece by piece.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace base {

using Sha256Digest = std::array<unsigned char, 32>;

// Incremental SHA-256. Feed any number of spans, then take the digest once.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::byte> data);
  void update(std::string_view data);
  // The digest of everything fed so far; the object must not be fed or finished again.
  Sha256Digest finish();
  // finish() as 64 lower-case hexadecimal characters.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Sha256Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

// Lower-case hexadecimal text of `bytes`, two characters a byte.
std::string to_hex(std::span<const unsigned char> bytes);

// True when `text` is exactly 64 lower-case hexadecimal characters.
bool is_sha256_hex(std::string_view text);

}  // namespace base
