// SPDX-License-Identifier: Apache-2.0
// AES-128-CTR over password fields of up to 64 bytes.
//
// CTR mode keeps the length unchanged and makes enciphering and deciphering
// the same operation. The IV is fixed per field length, so a given plaintext
// always enciphers to the same bytes: good enough for a stand-in whose only
// job is to make the caller actually run the ciphertext through a decipher
// step, and reproducible for whoever prepares simulated controller records.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#pragma GCC visibility push(default)
#include "tavrin_common_interface.h"
#pragma GCC visibility pop

namespace {

constexpr int kMaxLength = 64;
constexpr const char *kKeyVar = "TAVRIN_STUB_KEY";
constexpr const char *kFailCallVar = "TAVRIN_STUB_FAIL_CALL";

using Key = std::array<unsigned char, 16>;

// Used when TAVRIN_STUB_KEY is unset.
constexpr Key kBuiltInKey = {0x3c, 0x51, 0x9e, 0x07, 0xa2, 0x6d, 0xf4, 0x18,
                             0x8b, 0x20, 0xc5, 0x7e, 0x93, 0x4a, 0xd6, 0x0f};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Key> current_key() {
    const char *text = std::getenv(kKeyVar);
    if (text == nullptr) return kBuiltInKey;
    Key key{};
    if (std::strlen(text) != 2 * key.size()) {
        std::fprintf(stderr, "tavrin stand-in: %s must be 32 hex digits\n", kKeyVar);
        return std::nullopt;
    }
    for (size_t i = 0; i < key.size(); ++i) {
        const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            std::fprintf(stderr, "tavrin stand-in: %s must be 32 hex digits\n", kKeyVar);
            return std::nullopt;
        }
        key[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return key;
}

// Applies the keystream to `data`. Works on a copy so that `data` is left as
// it was whenever anything fails.
int apply_keystream(char *data, int length) {
    if (data == nullptr || length <= 0 || length > kMaxLength) return -1;
    auto key = current_key();
    if (!key) return -1;

    std::array<unsigned char, 16> iv = {'s', 'n', 'm', 'p', 'u', 's', 'e', 'r',
                                        's', '-', 'c', 't', 'r', 0, 0, 0};
    iv[0] ^= static_cast<unsigned char>(length);

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::array<unsigned char, kMaxLength> out{};
    int out_len = 0, final_len = 0;
    const bool ok =
        ctx != nullptr &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key->data(),
                           iv.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &out_len,
                          reinterpret_cast<const unsigned char *>(data),
                          length) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + out_len, &final_len) == 1 &&
        out_len + final_len == length;
    OPENSSL_cleanse(key->data(), key->size());
    if (ok) std::memcpy(data, out.data(), static_cast<size_t>(length));
    OPENSSL_cleanse(out.data(), out.size());
    return ok ? 0 : -1;
}

// TAVRIN_STUB_FAIL_CALL=N fails the N-th decipher call. Calls are counted
// while the variable is set, and the count starts again whenever a call sees
// a value different from the one the previous call saw (or sees it unset), so
// a test can step N through 1, 2, 3, ... within one process.
bool fail_this_call() {
    static std::mutex mutex;
    static std::optional<std::string> last_value;
    static unsigned long calls = 0;

    const std::lock_guard lock(mutex);
    const char *text = std::getenv(kFailCallVar);
    const std::optional<std::string> value =
        text ? std::optional<std::string>(text) : std::nullopt;
    if (value != last_value) {
        last_value = value;
        calls = 0;
    }
    if (!value) return false;
    ++calls;

    char *end = nullptr;
    const unsigned long n = std::strtoul(value->c_str(), &end, 10);
    if (value->empty() || *end != '\0' || n == 0) {
        std::fprintf(stderr, "tavrin stand-in: ignoring %s=%s\n", kFailCallVar,
                     value->c_str());
        return false;
    }
    return calls == n;
}

} // namespace

extern "C" int TavrinPwDecrypt(char *data, int length) {
    if (fail_this_call()) return -1;
    return apply_keystream(data, length);
}

extern "C" int TavrinPwEncrypt(char *data, int length) {
    return apply_keystream(data, length);
}
