// The control's store getters: which store each reads, when location and language
// are fixed, the failed-open message per store, and MyStore.
#include "platform/ui/scripted.h"
#include "src/control/control.h"
#include "src/runtime/process_flags.h"
#include "store_test_support.h"

namespace {

using lz::Bstr;
using lz::Certificates;
using lz::ComPtr;
using lz::Control;
using lz::test::CommonNames;
using Names = std::vector<std::string>;
using Getter = HRESULT (Control::*)(ICertificates**);

constexpr DWORD kUser = CERT_SYSTEM_STORE_CURRENT_USER;
constexpr DWORD kMachine = CERT_SYSTEM_STORE_LOCAL_MACHINE;

class StoreGettersTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Stores are files that outlast a test, so they are removed before the control is made and
        // again after it is gone.
        lz::test::ForgetSystemStores();
        lz::ui::scripted::Use();
        lz::ui::scripted::Reset();
        ASSERT_EQ(lz::MakeObject<Control>(control), S_OK);
    }
    void TearDown() override
    {
        // The control goes first, as it keeps its store holders, and the database they read is
        // removed next.
        control.reset();
        lz::test::ForgetSystemStores();
    }

    // Expects S_OK even when the store cannot be opened: such a read gives an empty collection.
    // The cast is unchecked and holds only while the getters return this module's own class.
    ComPtr<Certificates> Read(Getter getter)
    {
        ComPtr<ICertificates> collection;
        EXPECT_EQ((control.get()->*getter)(collection.out()), S_OK);
        // The getters hand out collections of this module.
        return ComPtr<Certificates>(static_cast<Certificates*>(collection.get()));
    }
    ComPtr<ICertFilter> Filter()
    {
        ComPtr<ICertFilter> filter;
        EXPECT_EQ(control->get_Filter(filter.out()), S_OK);
        return filter;
    }

    ComPtr<Control> control;
};

TEST_F(StoreGettersTest, EachGetterReadsItsOwnStore)
{
    struct Case {
        Getter getter;
        const char16_t* store;
    };
    const Case cases[] = {{&Control::get_MyCertificates, u"MY"},
                          {&Control::get_OtherCertificates, u"AddressBook"},
                          {&Control::get_CACertificates, u"CA"},
                          {&Control::get_RootCertificates, u"ROOT"}};
    // All four stores are filled before the first read, each with a certificate named after its
    // store, so a getter that reads the wrong one shows the wrong name.
    for (const Case& c : cases) lz::test::AddToSystemStore(c.store, kUser, {lz::Utf16ToUtf8(c.store)});
    for (const Case& c : cases) {
        SCOPED_TRACE(lz::Utf16ToUtf8(c.store));
        EXPECT_EQ(CommonNames(*Read(c.getter).get()), Names{lz::Utf16ToUtf8(c.store)});
        ICertificates** none = nullptr;
        EXPECT_EQ((control.get()->*c.getter)(none), E_POINTER);
    }
}

// MY is first read with EN and the user's location, ROOT only after both were changed. MY
// therefore keeps flags 1 and 0 at its second read, while ROOT gets 0 and 1.
TEST_F(StoreGettersTest, LocationAndLanguageAreThoseInForceAtTheFirstRead)
{
    lz::test::AddToSystemStore(u"MY", kUser, {"User Personal"});
    lz::test::AddToSystemStore(u"MY", kMachine, {"Machine Personal"});
    lz::test::AddToSystemStore(u"ROOT", kUser, {"User Root"});
    lz::test::AddToSystemStore(u"ROOT", kMachine, {"Machine Root"});
    // The exact match on ROOT further down needs a store that lists only the certificates added
    // here.
    ASSERT_TRUE(lz::test::TurnSystemAnchorsOff());

    ASSERT_EQ(control->put_LangCode(Bstr(u"EN").get()), S_OK);
    const ComPtr<Certificates> first = Read(&Control::get_MyCertificates);
    ASSERT_EQ(control->put_LangCode(Bstr(u"CN").get()), S_OK);
    ASSERT_EQ(Filter()->put_UseLocalMachineCertStore(1), S_OK);

    const ComPtr<Certificates> again = Read(&Control::get_MyCertificates);
    ASSERT_EQ(CommonNames(*again.get()), Names{"User Personal"});
    EXPECT_NE(again->CertificateAt(0), first->CertificateAt(0)); // new objects at every read
    EXPECT_EQ(again->CertificateAt(0)->LanguageFlag(), 1);
    EXPECT_EQ(again->CertificateAt(0)->LocationFlag(), 0);

    const ComPtr<Certificates> root = Read(&Control::get_RootCertificates);
    ASSERT_EQ(CommonNames(*root.get()), Names{"Machine Root"});
    EXPECT_EQ(root->CertificateAt(0)->LanguageFlag(), 0);
    EXPECT_EQ(root->CertificateAt(0)->LocationFlag(), 1);
}

TEST_F(StoreGettersTest, StoreThatCannotBeOpenedIsReportedOncePerStore)
{
    // A directory in the place of the database file makes opening fail. ForgetSystemStores clears
    // it too, because remove_all also takes directories.
    std::filesystem::create_directories(lz::test::StoreDatabase(kUser));
    // Three reads, one message: a store's failure is shown at the first read only. Shown() adds
    // up, so the CA store's own message then makes it two.
    for (int read = 0; read < 3; ++read) EXPECT_EQ(Read(&Control::get_MyCertificates)->Size(), 0u);
    EXPECT_EQ(lz::ui::scripted::Shown().size(), 1u);
    EXPECT_EQ(Read(&Control::get_CACertificates)->Size(), 0u);
    EXPECT_EQ(lz::ui::scripted::Shown().size(), 2u);
}

TEST_F(StoreGettersTest, MyStoreIsTheHolderThatMyCertificatesReads)
{
    lz::test::AddToSystemStore(u"MY", kMachine, {"Machine Personal"});
    ASSERT_EQ(Filter()->put_UseLocalMachineCertStore(1), S_OK);
    lz::StoreHolder* holder = nullptr;
    // Asking for the holder counts as the first read and fixes the location, here the local
    // machine, before MyCertificates is called.
    ASSERT_EQ(control->MyStore(holder), S_OK);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->LocationFlag(), 1);
    EXPECT_EQ(CommonNames(holder->Collection()), Names{"Machine Personal"});

    // Switching back comes too late: the collection still lists the machine's certificate, and
    // MyStore returns the same holder. The test does not release that pointer, as it belongs to
    // the control.
    ASSERT_EQ(Filter()->put_UseLocalMachineCertStore(0), S_OK);
    EXPECT_EQ(CommonNames(*Read(&Control::get_MyCertificates).get()), Names{"Machine Personal"});
    lz::StoreHolder* again = nullptr;
    ASSERT_EQ(control->MyStore(again), S_OK);
    EXPECT_EQ(again, holder);
}

} // namespace
