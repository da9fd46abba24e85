// SPDX-License-Identifier: Apache-2.0
// The keys of the user-based security model: a password turned into a master
// key (Ku), a master key localized to an engine (Kul), and a privacy key
// stretched to the length its cipher needs, the way the agent does it.
//
// Nothing here writes a file; every buffer that holds a password or a key is
// wiped when it dies, on every path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace snmpusers::usm {

enum class Hash { md5, sha1, sha224, sha256, sha384, sha512 };

// The hash of an authentication keyword of a createUser directive ("MD5",
// "SHA", "SHA-224", ...), as the agent spells it.
std::optional<Hash> hash_of_keyword(std::string_view keyword);
size_t digest_length(Hash hash);

// The key length a privacy keyword's cipher takes: 16 for DES and AES, 24 for
// AES-192, 32 for AES-256.
std::optional<size_t> privacy_key_length(std::string_view keyword);

// A fixed-size run of bytes that clears itself when it dies. It never grows,
// so no copy of a key is ever left behind in freed memory.
class SecretBytes {
public:
    explicit SecretBytes(size_t size);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    std::span<const unsigned char> bytes() const { return {data_, size_}; }
    // Keeps the first `size` bytes and wipes the rest.
    void shrink(size_t size);

private:
    void wipe();
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// RFC 3414 A.2 (RFC 7860 for SHA-2): the first 1,048,576 bytes of the password
// repeated, through the hash. Nothing when the password is empty or the hash
// is unavailable (MD5 under a FIPS provider).
std::optional<SecretBytes> password_to_key(Hash hash, std::string_view password);

// RFC 3414 2.6: Kul = H(Ku || engineID || Ku).
std::optional<SecretBytes> localize_key(Hash hash, std::span<const unsigned char> key,
                                        std::span<const unsigned char> engine_id);

// The privacy key the agent holds for a localized key: its first `length`
// bytes, or, when the hash is shorter than the cipher's key (MD5 or SHA-1
// with AES-192, up to SHA-224 with AES-256), Kul || H(Kul) cut to `length`.
// That is the Blumenthal extension net-snmp applies to AES-192/256; the
// agent's store was compared with it for every pair (tests/agent/FINDINGS.md).
// Nothing when even that is too short.
std::optional<SecretBytes> privacy_key(Hash hash, const SecretBytes& localized, size_t length);

// "0x" and two lower-case hex digits per byte: a key as the agent reads it
// after "-m". Kept in a buffer that is wiped when it dies.
class SecretHex {
public:
    explicit SecretHex(const SecretBytes& key);
    // A move takes the buffer over; the text is at least 34 bytes, longer
    // than any in-place string, so nothing stays behind in the source.
    SecretHex(SecretHex&& other) noexcept = default;
    SecretHex& operator=(SecretHex&& other) noexcept;
    SecretHex(const SecretHex&) = delete;
    SecretHex& operator=(const SecretHex&) = delete;
    ~SecretHex();
    std::string_view view() const { return text_; }

private:
    std::string text_;
};

}  // namespace snmpusers::usm
