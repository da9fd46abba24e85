// SPDX-License-Identifier: Apache-2.0
#include "usm_keys.hpp"

#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace snmpusers::usm {
namespace {

// Derives the keys of SNMP's user-based security model with OpenSSL digests and holds them in
// buffers that are wiped when released. A password becomes a master key in password_to_key,
// localize_key binds that to one engine ID, and privacy_key fits the localized key to the cipher's
// length. Hashing runs through start_digest, feed and finish in that order, and a failure at any
// step gives an empty result. The fetched digests are shared by the whole process, while each key
// buffer has a single owner.
struct DigestContextFree {
    // Frees and clears the context's state, which holds what it has hashed.
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

const EVP_MD* built_in_digest(Hash hash) {
    switch (hash) {
    case Hash::md5:
        return EVP_md5();
    case Hash::sha1:
        return EVP_sha1();
    case Hash::sha224:
        return EVP_sha224();
    case Hash::sha256:
        return EVP_sha256();
    case Hash::sha384:
        return EVP_sha384();
    case Hash::sha512:
        return EVP_sha512();
    }
    return nullptr;
}

// Slot i holds the digest of the Hash whose value is i, and digest_of indexes by the same cast, so
// the enum's values and the array's size must stay in step.
struct FetchedDigests {
    std::array<EVP_MD*, 6> digests{};
    FetchedDigests() {
        for (size_t i = 0; i < digests.size(); ++i) {
            const EVP_MD* built_in = built_in_digest(static_cast<Hash>(i));
            // The fetch gives null when no provider offers the digest; digest_of then falls back
            // to the built-in one.
            digests[i] = built_in ? EVP_MD_fetch(nullptr, EVP_MD_get0_name(built_in), nullptr) : nullptr;
        }
    }
    ~FetchedDigests() {
        for (EVP_MD* digest : digests) {
            EVP_MD_free(digest);
        }
    }
    // A copy would free the same digests twice.
    FetchedDigests(const FetchedDigests&) = delete;
    FetchedDigests& operator=(const FetchedDigests&) = delete;
};

// OpenSSL 3 looks a digest given as EVP_sha1() up in its providers at every
// initialization, which costs more than hashing a key: an apply localizes
// two keys for every user in the store. Each is fetched once per process.
const EVP_MD* digest_of(Hash hash) {
    // Built at the first call; the language makes this initialization happen once even when
    // threads race for it.
    static const FetchedDigests fetched;
    const auto index = static_cast<size_t>(hash);
    if (index < fetched.digests.size() && fetched.digests[index] != nullptr) {
        return fetched.digests[index];
    }
    return built_in_digest(hash);
}

DigestContext start_digest(Hash hash) {
    DigestContext context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), digest_of(hash), nullptr) == 1) {
        return context;
    }
    return nullptr;
}

bool feed(EVP_MD_CTX* context, std::span<const unsigned char> bytes) {
    return EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1;
}

// `hash` must be the one the context was started with, because it sizes the buffer the digest is
// written to. The context takes no more data afterwards.
std::optional<SecretBytes> finish(EVP_MD_CTX* context, Hash hash) {
    SecretBytes out(digest_length(hash));
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, out.data(), &length) != 1 || length != out.size()) {
        return std::nullopt;
    }
    return out;
}

// The password-to-key stream is 1 MiB of the password repeated.
constexpr size_t key_stream_length = 1048576;
// Hashed in chunks of the password repeated whole, about 4 KiB each: every
// chunk then starts where the password starts.
constexpr size_t chunk_target = 4096;

}  // namespace

std::optional<Hash> hash_of_keyword(std::string_view keyword) {
    static constexpr std::pair<std::string_view, Hash> keywords[] = {
        {"MD5", Hash::md5},         {"SHA", Hash::sha1},        {"SHA-224", Hash::sha224},
        {"SHA-256", Hash::sha256},  {"SHA-384", Hash::sha384},  {"SHA-512", Hash::sha512},
    };
    for (const auto& [name, hash] : keywords) {
        if (name == keyword) {
            return hash;
        }
    }
    return std::nullopt;
}

size_t digest_length(Hash hash) {
    switch (hash) {
    case Hash::md5:
        return 16;
    case Hash::sha1:
        return 20;
    case Hash::sha224:
        return 28;
    case Hash::sha256:
        return 32;
    case Hash::sha384:
        return 48;
    case Hash::sha512:
        return 64;
    }
    return 0;
}

std::optional<size_t> privacy_key_length(std::string_view keyword) {
    if (keyword == "DES" || keyword == "AES" || keyword == "AES-128") {
        return 16;  // DES: 8 bytes of key and 8 of pre-IV
    }
    if (keyword == "AES-192") {
        return 24;
    }
    if (keyword == "AES-256") {
        return 32;
    }
    return std::nullopt;
}

// The bytes start as zeros. Size 0 still allocates one byte, so data_ points to real storage while
// size_ stays 0.
SecretBytes::SecretBytes(size_t size) : data_(new unsigned char[size == 0 ? 1 : size]()), size_(size) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
    // The source gives up the pointer, so its destructor neither wipes nor frees the buffer now
    // owned here.
    other.data_ = nullptr;
    other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Without this test a self-move would wipe the key it is meant to keep.
    if (this != &other) {
        wipe();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
    if (data_ != nullptr) {
        // Cleared before the delete, with a call the compiler may not drop as a dead store. size_
        // bytes are enough, because shrink has already cleared what it cut off.
        explicit_bzero(data_, size_);
        delete[] data_;
        data_ = nullptr;
    }
    size_ = 0;
}

// The allocation stays as it is and only the tail is cleared: going from 32 to 16 zeroes bytes 16
// to 31. A larger size is ignored.
void SecretBytes::shrink(size_t size) {
    if (size < size_) {
        explicit_bzero(data_ + size, size_ - size);
        size_ = size;
    }
}

std::optional<SecretBytes> password_to_key(Hash hash, std::string_view password) {
    if (password.empty()) {
        return std::nullopt;
    }
    // A password of 10 bytes is repeated 409 times, for a chunk of 4090 bytes; one longer than
    // 4096 bytes makes a chunk by itself.
    const size_t repeats = std::max<size_t>(1, chunk_target / password.size());
    SecretBytes chunk(repeats * password.size());
    for (size_t i = 0; i < repeats; ++i) {
        std::copy(password.begin(), password.end(), chunk.data() + i * password.size());
    }
    DigestContext context = start_digest(hash);
    if (!context) {
        return std::nullopt;
    }
    size_t left = key_stream_length;
    while (left > 0) {
        // The last chunk is cut to end the stream at exactly 1048576 bytes: with chunks of 4090,
        // 256 go in whole and then 1536 bytes of one more.
        const size_t take = std::min(left, chunk.size());
        if (!feed(context.get(), chunk.bytes().first(take))) {
            return std::nullopt;
        }
        left -= take;
    }
    return finish(context.get(), hash);
}

// Hashes the key, the engine ID and the key again. The order is part of the result, and the agent
// must arrive at the same bytes.
std::optional<SecretBytes> localize_key(Hash hash, std::span<const unsigned char> key,
                                        std::span<const unsigned char> engine_id) {
    DigestContext context = start_digest(hash);
    if (!context || !feed(context.get(), key) || !feed(context.get(), engine_id) ||
        !feed(context.get(), key)) {
        return std::nullopt;
    }
    return finish(context.get(), hash);
}

// A key no longer than the digest is the front of the localized key. A longer one continues with
// the hash of the localized key: for SHA and AES-256, 20 bytes and then the first 12 of the second
// digest.
std::optional<SecretBytes> privacy_key(Hash hash, const SecretBytes& localized, size_t length) {
    if (length <= localized.size()) {
        SecretBytes key(length);
        std::copy_n(localized.data(), length, key.data());
        return key;
    }
    // One extra digest can at most double the length, so MD5 with 32 bytes still just fits.
    if (length > 2 * localized.size()) {
        return std::nullopt;  // no hash and cipher of the agent come to this
    }
    DigestContext context = start_digest(hash);
    if (!context || !feed(context.get(), localized.bytes())) {
        return std::nullopt;
    }
    std::optional<SecretBytes> tail = finish(context.get(), hash);
    if (!tail) {
        return std::nullopt;
    }
    SecretBytes key(length);
    std::copy_n(localized.data(), localized.size(), key.data());
    std::copy_n(tail->data(), length - localized.size(), key.data() + localized.size());
    return key;
}

SecretHex::SecretHex(const SecretBytes& key) {
    static const char digits[] = "0123456789abcdef";
    text_.reserve(2 + 2 * key.size());  // filled without growing: no copy left behind
    text_ += "0x";
    for (unsigned char byte : key.bytes()) {
        // High half first, so a byte of 10 is written as 0a and each byte takes the two characters
        // reserved for it.
        text_ += digits[byte >> 4];
        text_ += digits[byte & 15];
    }
}

SecretHex& SecretHex::operator=(SecretHex&& other) noexcept {
    if (this != &other) {
        // The old key is cleared before the move, which may release or reuse its buffer.
        explicit_bzero(text_.data(), text_.capacity());
        text_ = std::move(other.text_);
    }
    return *this;
}

SecretHex::~SecretHex() { explicit_bzero(text_.data(), text_.capacity()); }

}  // namespace snmpusers::usm
