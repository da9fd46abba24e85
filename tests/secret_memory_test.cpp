// SPDX-License-Identifier: Apache-2.0
// No key the library derives stays behind in memory it frees: the program's
// own operator delete looks into every block the library hands back while a
// call runs, before the block goes back to the allocator, for the bytes of
// the user's master key and of its localized key.
//
// The replacement allocator stands in for AddressSanitizer's, so the test is
// left out of the sanitizer build.
#include <malloc.h>
#include <openssl/evp.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

#if defined(__SANITIZE_ADDRESS__)
#define SNMPUSERS_TEST_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SNMPUSERS_TEST_OWN_ALLOCATOR 0
#endif
#endif
#ifndef SNMPUSERS_TEST_OWN_ALLOCATOR
#define SNMPUSERS_TEST_OWN_ALLOCATOR 1
#endif

namespace {

// The byte runs looked for, and how often a freed block held one. Fixed
// storage: nothing here may allocate while it looks.
struct Watch {
    std::atomic<bool> armed{false};
    unsigned char patterns[4][64];
    size_t lengths[4] = {0, 0, 0, 0};
    int count = 0;
    std::atomic<long> hits{0};
    std::atomic<long> freed{0};
};
Watch watch;

[[maybe_unused]] void look_into(void* block) {
    if (block == nullptr || !watch.armed.load(std::memory_order_relaxed)) {
        return;
    }
    const size_t size = malloc_usable_size(block);
    watch.freed.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < watch.count; ++i) {
        if (memmem(block, size, watch.patterns[i], watch.lengths[i]) != nullptr) {
            watch.hits.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void watch_for(const std::string& bytes) {
    ASSERT_LT(watch.count, 4);
    ASSERT_LE(bytes.size(), sizeof watch.patterns[0]);
    std::memcpy(watch.patterns[watch.count], bytes.data(), bytes.size());
    watch.lengths[watch.count++] = bytes.size();
}

}  // namespace

#if SNMPUSERS_TEST_OWN_ALLOCATOR
void* operator new(size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept {
    look_into(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#endif

using namespace harness;
using namespace fixture;

namespace {

std::string bytes_of_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 2; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

using SecretMemory = SandboxTest;

TEST_F(SecretMemory, NoDerivedKeyStaysInFreedMemory) {
    if (!SNMPUSERS_TEST_OWN_ALLOCATOR) {
        GTEST_SKIP() << "the sanitizer's allocator is in use";
    }
    const std::string engine_hex = "0x80001f88807c0b1c5a2d0f6a6900000000";
    const std::string master = bytes_of_hex(master_key("SHA", "alicepass1"));
    const std::string kul_input = master + bytes_of_hex(engine_hex) + master;
    unsigned char localized[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(kul_input.data(), kul_input.size(), localized, &length, EVP_sha1(), nullptr);
    watch_for(master);
    watch_for(std::string(reinterpret_cast<char*>(localized), 16));  // the privacy key is its first 16 bytes

    write_file(settings_file, default_settings);
    // A store line of alice's old password: the apply localizes her new
    // master key to judge it (and drops it).
    write_file(agent_store, store_head + store_line("alice") + store_tail);
    write_file("/etc/init.d/netsnmp", "#!/bin/sh\n[ \"$1\" = status ] && exit 3\nexit 0\n", 0755);

    int added = -2, applied = -2;
    capture([&] {
        watch.armed = true;
        added = SNMPAddUser("alice", "alicepass1", 2, 1, 2);
        applied = SNMPApplyUsers();
        watch.armed = false;
    });
    EXPECT_EQ(added, 0);
    EXPECT_EQ(applied, -1) << "no agent answers the confirmation";
    EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_AGENT_NOT_RUNNING);
    EXPECT_NE(read_file(users_file).value_or("").find(master_key("SHA", "alicepass1")), std::string::npos)
        << "the add derived the master key";
    EXPECT_EQ(read_file(agent_store), store_head + store_tail) << "the apply judged the line with the key";
    EXPECT_GT(watch.freed.load(), 0) << "the library's frees are seen";
    EXPECT_EQ(watch.hits.load(), 0) << "freed blocks that still held a key";
}

}  // namespace
