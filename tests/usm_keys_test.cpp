// SPDX-License-Identifier: Apache-2.0
// The key derivation against published test vectors and the agent's own
// numbers. RFC 3414 A.3 gives MD5 and SHA-1; the SHA-2 values come from an
// independent implementation (Python's hashlib) and are checked once more
// against the agent's store in the e2e key test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usm_keys.hpp"

using namespace snmpusers::usm;

namespace {

std::string hex_of(const SecretBytes& key) { return std::string(SecretHex(key).view().substr(2)); }

std::vector<unsigned char> bytes_of(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

const std::vector<unsigned char> rfc_engine = bytes_of("000000000000000000000002");

struct Vector {
    const char* keyword;
    const char* ku;
    const char* kul;  // with engine ID 000000000000000000000002
};

const Vector maplesyrup[] = {
    {"MD5", "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
    {"SHA", "9fb5cc0381497b3793528939ff788d5d79145211", "6695febc9288e36282235fc7151f128497b38f3f"},
    {"SHA-224", "282a5867ee9aac639ad59df9572c7d3ac0fbc13a905b6df07dbbf00b",
     "0bd8827c6e29f8065e08e09237f177e410f69b90e1782be682075674"},
    {"SHA-256", "ab51014d1e077f6017df2b12bee5f5aa72993177e9bb569c4dff5a4ca0b4afac",
     "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
    {"SHA-384",
     "e06eccdf2c68a06ed034723c9c26e0db3b669e1e2efed49150b55377a2e98f383c86fb836857444654b287c93f51ff64",
     "3b298f16164a11184279d5432bf169e2d2a48307de02b3d3f7e2b4f36eb6f0455a53689a3937eea07319a633d2ccba78"},
    {"SHA-512",
     "7e4396de5aadc77be853819b98c9406265b3a9c37cc3176569847a4e4f6fba63dd3a73d04924d31a63f95a601f9385af6be4e"
     "d1b37f87d040f7c6ed6f8d38a91",
     "22a5a36cedfcc085807a128d7bc6c2382167ad6c0dbc5fdff856740f3d84c099ad1ea87a8db096714d9788bd544047c9021e4"
     "229ce27e4c0a69250adfcffbb0b"},
};

TEST(UsmKeys, MasterAndLocalizedKeysOfEveryHash) {
    for (const Vector& v : maplesyrup) {
        SCOPED_TRACE(v.keyword);
        auto hash = hash_of_keyword(v.keyword);
        ASSERT_TRUE(hash);
        auto ku = password_to_key(*hash, "maplesyrup");
        ASSERT_TRUE(ku);
        EXPECT_EQ(ku->size(), digest_length(*hash));
        EXPECT_EQ(hex_of(*ku), v.ku);
        auto kul = localize_key(*hash, ku->bytes(), rfc_engine);
        ASSERT_TRUE(kul);
        EXPECT_EQ(hex_of(*kul), v.kul);
    }
}

// The 1 MiB stream wraps the password wherever it falls: lengths that do not
// divide the chunk, the longest password, one byte.
TEST(UsmKeys, PasswordLengthsThatDoNotDivideTheStream) {
    EXPECT_EQ(hex_of(*password_to_key(Hash::md5, "abcdefghi")), "4dd14ef4448271e6986f5b02e4dc114b");
    EXPECT_EQ(hex_of(*password_to_key(Hash::sha1, std::string(255, 'x') + "y")),
              "fa64adcbb127bedf9837b1ff9c3f498d052b0f1a");
    EXPECT_FALSE(password_to_key(Hash::sha1, ""));
    EXPECT_EQ(hex_of(*password_to_key(Hash::sha1, "a")), hex_of(*password_to_key(Hash::sha1, "aaaaaaaa")));
}

TEST(UsmKeys, PrivacyKeysCutOrExtendedAsTheAgentHoldsThem) {
    auto md5 = localize_key(Hash::md5, password_to_key(Hash::md5, "maplesyrup")->bytes(), rfc_engine);
    auto sha = localize_key(Hash::sha1, password_to_key(Hash::sha1, "maplesyrup")->bytes(), rfc_engine);
    // DES and AES-128 take the first 16 bytes.
    EXPECT_EQ(hex_of(*privacy_key(Hash::sha1, *sha, 16)), "6695febc9288e36282235fc7151f1284");
    EXPECT_EQ(hex_of(*privacy_key(Hash::md5, *md5, 16)), "526f5eed9fcce26f8964c2930787d82b");
    // Longer than the hash: Kul || H(Kul), cut.
    EXPECT_EQ(hex_of(*privacy_key(Hash::sha1, *sha, 24)), "6695febc9288e36282235fc7151f128497b38f3f505e07eb");
    EXPECT_EQ(hex_of(*privacy_key(Hash::md5, *md5, 32)),
              "526f5eed9fcce26f8964c2930787d82bfa24a92467426c2f4b09192be10dfaec");
    EXPECT_FALSE(privacy_key(Hash::md5, *md5, 33));
}

TEST(UsmKeys, Keywords) {
    EXPECT_EQ(hash_of_keyword("SHA"), Hash::sha1);
    EXPECT_FALSE(hash_of_keyword("sha"));  // the agent's keywords are spelled exactly
    EXPECT_FALSE(hash_of_keyword("SHA-1"));
    EXPECT_EQ(privacy_key_length("DES"), 16u);
    EXPECT_EQ(privacy_key_length("AES"), 16u);
    EXPECT_EQ(privacy_key_length("AES-192"), 24u);
    EXPECT_EQ(privacy_key_length("AES-256"), 32u);
    EXPECT_FALSE(privacy_key_length("AES-256-C"));
}

TEST(UsmKeys, SecretBytesMoveAndShrink) {
    SecretBytes a(4);
    a.data()[0] = 1;
    a.data()[3] = 9;
    SecretBytes b(std::move(a));
    EXPECT_EQ(a.size(), 0u);
    ASSERT_EQ(b.size(), 4u);
    b.shrink(2);
    EXPECT_EQ(std::string(SecretHex(b).view()), "0x0100");
}

}  // namespace
