// The cache of opened private keys on its own, with the clock in the test's hands:
// what it serves, what it drops, and that a served key outlives its entry.
#include "platform/crypt/provider/internal/opened_key_cache.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

using lz::crypt::EvpPkeyPtr;
using lz::crypt::FileIdentity;
using lz::crypt::OpenedKeyCache;
using lz::crypt::OpenedKeySource;
using namespace std::chrono_literals;

namespace {

// Drives the cache through Keep, Find, Forget and Size without any files. Source and kSealed give
// the entry that a test keeps; it then asks again at a later time, or with one detail changed, and
// checks both the answer and how many entries remain. Where time matters, the test passes the time
// points itself.
const std::vector<BYTE> kSealed = {1, 2, 3, 4};

// Returns equal values on every call, so two calls name the same entry and a test can alter a
// single field of its own copy.
OpenedKeySource Source()
{
    OpenedKeySource source;
    source.uniqueName = "container";
    source.keySpec = 2;
    source.container = FileIdentity{1, 10, 100, 1000, 1000};
    source.protection = FileIdentity{1, 11, 32, 500, 500};
    return source;
}

EvpPkeyPtr NewKey()
{
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{512}));
}

TEST(OpenedKeyCache, AnEntryLastsSixtySecondsFromItsLastUse)
{
    OpenedKeyCache cache;
    const EvpPkeyPtr key = NewKey();
    const auto t0 = OpenedKeyCache::Clock::time_point{} + 1h;
    cache.Keep(Source(), kSealed, key.get(), t0);
    EXPECT_EQ(cache.Find(Source(), kSealed, t0 + 50s).get(), key.get());
    // The use at 50 s restarted the count: 109 s after Keep is only 59 s after that use.
    EXPECT_EQ(cache.Find(Source(), kSealed, t0 + 109s).get(), key.get()) << "used 59 s ago";
    // 169 - 109 is exactly 60 s, and that already counts as expired.
    EXPECT_EQ(cache.Find(Source(), kSealed, t0 + 169s), nullptr) << "unused for 60 s";
    EXPECT_EQ(cache.Size(), 0u);

    // Any access drops the idle ones, whichever slot it asks for.
    OpenedKeySource other = Source();
    other.uniqueName = "other";
    cache.Keep(Source(), kSealed, key.get(), t0);
    cache.Keep(other, kSealed, key.get(), t0 + 30s);
    // At this moment the first entry has been idle for 60 s and the asked one for 30 s, so one of
    // the two remains.
    EXPECT_EQ(cache.Find(other, kSealed, t0 + 60s).get(), key.get());
    EXPECT_EQ(cache.Size(), 1u);
}

TEST(OpenedKeyCache, OnlyTheSameFilesAndBytesAreServed)
{
    struct Case {
        const char* what;
        void (*change)(OpenedKeySource&, std::vector<BYTE>&);
        bool entryDropped; // the slot's entry is stale, not another slot's
    };
    // The first four cases keep the name, key spec and folder, so they reach the kept entry, find
    // it out of date and remove it. The last two ask for a different slot and leave the entry
    // alone.
    const Case cases[] = {
        {"other sealed bytes", [](OpenedKeySource&, std::vector<BYTE>& sealed) { sealed.back() ^= 1; }, true},
        {"container file replaced", [](OpenedKeySource& s, std::vector<BYTE>&) { ++s.container.inode; }, true},
        {"container file changed", [](OpenedKeySource& s, std::vector<BYTE>&) { ++s.container.changedNs; }, true},
        {"protection file changed", [](OpenedKeySource& s, std::vector<BYTE>&) { ++s.protection.modifiedNs; }, true},
        {"other key spec", [](OpenedKeySource& s, std::vector<BYTE>&) { s.keySpec = 1; }, false},
        {"machine's folder", [](OpenedKeySource& s, std::vector<BYTE>&) { s.machine = true; }, false},
    };
    const EvpPkeyPtr key = NewKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedKeyCache cache;
        cache.Keep(Source(), kSealed, key.get());
        OpenedKeySource asked = Source();
        std::vector<BYTE> sealed = kSealed;
        c.change(asked, sealed);
        EXPECT_EQ(cache.Find(asked, sealed), nullptr);
        EXPECT_EQ(cache.Size(), c.entryDropped ? 0u : 1u);
    }
}

TEST(OpenedKeyCache, AServedKeyOutlivesItsEntry)
{
    OpenedKeyCache cache;
    // The key made here is released at the end of the statement, so Keep must take a reference of
    // its own.
    cache.Keep(Source(), kSealed, NewKey().get()); // the cache holds the only reference
    const std::shared_ptr<EVP_PKEY> served = cache.Find(Source(), kSealed);
    ASSERT_TRUE(served);
    // Names the folder and the container but no key spec.
    cache.Forget(false, "container");
    EXPECT_EQ(cache.Size(), 0u);
    // Reading the key after its entry is gone works only because the served pointer holds a share
    // of it.
    EXPECT_EQ(EVP_PKEY_get_bits(served.get()), 512);
}

} // namespace
