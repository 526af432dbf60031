#include "roundtrip/sha256.h"

#include "roundtrip/text/hex.h"

#include <new>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>
#elif defined(ZELPINE_SHA256_LIBMD)
#include <sha2.h>
#else
#include <openssl/evp.h>
#endif

#if defined(_WIN32)

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State()
    {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
    }
};

namespace {

// The provider is opened once and shared: opening one is far dearer than a
// digest of a small file.
BCRYPT_ALG_HANDLE Sha256Provider()
{
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE{nullptr};
        return opened;
    }();
    return provider;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>())
{
    const BCRYPT_ALG_HANDLE provider = Sha256Provider();
    if (provider == nullptr || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::bad_alloc();
}

void Sha256::Add(const void *bytes, size_t size)
{
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    auto *at = static_cast<PUCHAR>(const_cast<void *>(bytes));
    while (size > 0) {
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        BCryptHashData(state_->hash, at, piece, 0);
        at += piece;
        size -= piece;
    }
}

Sha256Digest Sha256::Finish()
{
    Sha256Digest digest{};
    BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
}

#elif defined(ZELPINE_SHA256_LIBMD)

// The WebAssembly build: libmd's implementation, compiled with it.
struct Sha256::State {
    SHA2_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { SHA256Init(&state_->context); }

void Sha256::Add(const void *bytes, size_t size)
{
    SHA256Update(&state_->context, static_cast<const uint8_t *>(bytes), size);
}

Sha256Digest Sha256::Finish()
{
    Sha256Digest digest{};
    SHA256Final(digest.data(), &state_->context);
    return digest;
}

#else

struct Sha256::State {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

// The implementation fetched once: given EVP_sha256(), every digest's start
// would look it up again among the providers (a sixth of the time of a
// digest of 1,600 bytes). Held for the life of the process.
const EVP_MD *Sha256Implementation()
{
    static const EVP_MD *const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>())
{
    const EVP_MD *implementation = Sha256Implementation();
    if (state_->context == nullptr || implementation == nullptr ||
        EVP_DigestInit_ex(state_->context, implementation, nullptr) != 1)
        throw std::bad_alloc();
}

void Sha256::Add(const void *bytes, size_t size) { EVP_DigestUpdate(state_->context, bytes, size); }

Sha256Digest Sha256::Finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

#endif

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256 &&) noexcept = default;
Sha256 &Sha256::operator=(Sha256 &&) noexcept = default;

std::string HexOf(const Sha256Digest &digest)
{
    return LowerHexOf(digest.data(), digest.size());
}

std::string Sha256Hex(const void *bytes, size_t size)
{
    Sha256 hash;
    hash.Add(bytes, size);
    return HexOf(hash.Finish());
}
