/*
 * Wraps an OpenSSL digest context: the constructor starts it, update() may feed it any number of
 * times and finish() closes it.
 */
#include "platform/core/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kestrin {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is unavailable");
}
// Defined here because unique_ptr can delete Impl only where the type is complete.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  update(data.data(), data.size());
}

void Sha256::update(const void* data, std::size_t size) {
  // An empty span may carry a null pointer, so nothing is passed on for it.
  if (size) EVP_DigestUpdate(impl_->ctx, data, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
  return out;
}

Sha256Digest Sha256::of(std::span<const std::uint8_t> data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

}  // namespace kestrin
