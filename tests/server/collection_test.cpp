// The certificate collection and its enumerator.
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/variant.h"
#include "runtime/LumenaZem.h"
#include "src/control/cert_filter.h"
#include "src/control/certificate.h"
#include "src/control/certificates.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Reads the reference count without changing it: Release returns what is left after undoing the
// AddRef. With two holders the count goes to 3 and back, and 2 is returned. The caller must know
// the object is still alive.
ULONG CountOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

class CollectionTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(lz::MakeObject<lz::Certificates>(collection_), S_OK); }

    // Adds n fresh certificate objects; the collection holds their only reference.
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i) {
            lz::ComPtr<lz::Certificate> certificate;
            ASSERT_EQ(lz::MakeObject<lz::Certificate>(certificate), S_OK);
            ASSERT_EQ(collection_->Add(static_cast<ICertificate*>(certificate.get())), S_OK);
            // Stored through the ICertificate base, the same route Held takes, so the pointers can
            // be compared directly. The local reference ends with this round of the loop.
            entries_.push_back(static_cast<ICertificate*>(certificate.get()));
        }
    }

    // The certificate object a variant holds, or null.
    static IUnknown* Held(const VARIANT& value)
    {
        // An empty variant or one of another type has no object to ask, so it must be sorted out
        // before pdispVal is used.
        if (value.vt != VT_DISPATCH || !value.pdispVal) return nullptr;
        lz::ComPtr<ICertificate> certificate;
        if (FAILED(value.pdispVal->QueryInterface(IID_ICertificate, certificate.outVoid()))) return nullptr;
        // The local reference is released on return, so the result is borrowed. It is good for
        // comparing, and for use only while the variant or the collection still holds the object.
        return certificate.get();
    }

    // Reads an entry by its one-based index for comparison with entries_. Null means either that
    // get_Item failed or that the entry is not a certificate. The variant gives up its reference
    // on return, so the collection must keep the object alive.
    IUnknown* Item(LONG index)
    {
        lz::Variant value;
        if (collection_->get_Item(index, value.out()) != S_OK) return nullptr;
        return Held(*value.get());
    }

    // Asks the collection for a fresh enumerator, which starts at the first entry. The collection
    // hands it out as a plain IUnknown, so the variant enumerator has to be queried from it.
    lz::ComPtr<IEnumVARIANT> Enumerate()
    {
        lz::ComPtr<IUnknown> unknown;
        EXPECT_EQ(collection_->get__NewEnum(unknown.out()), S_OK);
        lz::ComPtr<IEnumVARIANT> enumerator;
        EXPECT_EQ(unknown.as(enumerator), S_OK);
        return enumerator;
    }

    LONG Count()
    {
        // No valid count is negative, so a getter that wrote nothing would be noticed.
        LONG count = -1;
        EXPECT_EQ(collection_->get_Count(&count), S_OK);
        return count;
    }

    lz::ComPtr<lz::Certificates> collection_;
    std::vector<IUnknown*> entries_; // borrowed: the collection keeps them alive
};

TEST_F(CollectionTest, ItemCountsFromOneAndClampsLowIndexes)
{
    lz::Variant value;
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(collection_->get_Item(1, value.out()), E_FAIL);
    EXPECT_EQ(collection_->get_Count(nullptr), E_POINTER);

    Fill(3);
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Item(1), entries_[0]);
    EXPECT_EQ(Item(2), entries_[1]);
    EXPECT_EQ(Item(3), entries_[2]);
    // Indexes below one fall back to the first entry, while an index past the end fails.
    EXPECT_EQ(Item(0), entries_[0]);
    EXPECT_EQ(Item(-1), entries_[0]);
    EXPECT_EQ(collection_->get_Item(4, value.out()), E_FAIL);
    EXPECT_EQ(collection_->get_Item(1, nullptr), E_POINTER);

    // The copy is a new reference: two held by the collection's entry and the variant.
    ASSERT_EQ(collection_->get_Item(1, value.out()), S_OK);
    EXPECT_EQ(CountOf(entries_[0]), 2u);
}

TEST_F(CollectionTest, AddTakesAReferenceAndRemoveCountsFromZero)
{
    EXPECT_EQ(collection_->Add(nullptr), E_POINTER);
    // With no entries even index 0 is out of range.
    EXPECT_EQ(collection_->Remove(0), E_INVALIDARG);

    Fill(3);
    // A reference of the test's own keeps the object readable after the collection lets go of it.
    // The count is therefore one for the test plus one for each entry: 2 now, 3 after the second
    // Add.
    lz::ComPtr<IUnknown> first(entries_[0]);
    EXPECT_EQ(CountOf(first.get()), 2u);
    ASSERT_EQ(collection_->Add(first.get()), S_OK); // the same object twice: two entries
    EXPECT_EQ(Count(), 4);
    EXPECT_EQ(CountOf(first.get()), 3u);
    EXPECT_EQ(Item(4), entries_[0]);

    ASSERT_EQ(collection_->Remove(0), S_OK);
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Item(1), entries_[1]); // later entries moved forward
    EXPECT_EQ(CountOf(first.get()), 2u);
    // Three entries are left, so the valid indexes are 0 to 2. A negative index is refused here
    // and not clamped as in get_Item.
    EXPECT_EQ(collection_->Remove(3), E_INVALIDARG);
    EXPECT_EQ(collection_->Remove(-1), E_INVALIDARG);

    collection_.reset(); // gives up every entry
    EXPECT_EQ(CountOf(first.get()), 1u);
}

TEST_F(CollectionTest, ObjectsOfAnotherKindAreKeptButNotTakenForCertificates)
{
    lz::ComPtr<lz::CertFilter> filter;
    ASSERT_EQ(lz::MakeObject<lz::CertFilter>(filter), S_OK);
    ASSERT_EQ(collection_->Add(static_cast<ICertFilter*>(filter.get())), S_OK);
    Fill(1);
    // CertificateAt counts from zero, so 0 is the filter and 1 the certificate added after it.
    EXPECT_EQ(collection_->CertificateAt(0), nullptr);
    // The casts go from the object through ICertificate to IUnknown, because entries_ was filled
    // by that route. Another base could give a different address for the same object.
    EXPECT_EQ(static_cast<IUnknown*>(static_cast<ICertificate*>(collection_->CertificateAt(1))), entries_[0]);

    lz::Variant value;
    ASSERT_EQ(collection_->get_Item(1, value.out()), S_OK);
    // Scripts still receive the foreign object as an ordinary dispatch value; only the typed
    // access above turns it away.
    ASSERT_EQ(value.type(), VT_DISPATCH);
    lz::ComPtr<ICertFilter> back;
    EXPECT_EQ(value.get()->pdispVal->QueryInterface(IID_ICertFilter, back.outVoid()), S_OK);
}

TEST_F(CollectionTest, NextHandsOutEntriesAndReportsTheEnd)
{
    Fill(2);
    const lz::ComPtr<IEnumVARIANT> enumerator = Enumerate();
    VARIANT items[5];
    // A value no call here can produce, so each check sees a count written by Next.
    ULONG fetched = 9;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(enumerator->Next(1, items, &fetched), S_OK);
        EXPECT_EQ(fetched, 1u);
        EXPECT_EQ(Held(items[0]), entries_[i]);
        // Each filled variant carries a reference of its own. These are plain VARIANTs without a
        // destructor, so the test has to clear them.
        VariantClear(&items[0]);
    }
    EXPECT_EQ(enumerator->Next(1, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    ASSERT_EQ(enumerator->Reset(), S_OK);
    ASSERT_EQ(enumerator->Next(1, items, nullptr), S_OK); // one entry needs no count back
    EXPECT_EQ(Held(items[0]), entries_[0]);
    VariantClear(&items[0]);

    ASSERT_EQ(enumerator->Reset(), S_OK);
    // Five are asked for and two are there: the result is S_FALSE, yet the two are delivered and
    // counted. Only items[0] and items[1] were filled, so only they are cleared.
    EXPECT_EQ(enumerator->Next(5, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(Held(items[0]), entries_[0]);
    EXPECT_EQ(Held(items[1]), entries_[1]);
    VariantClear(&items[0]);
    VariantClear(&items[1]);

    EXPECT_EQ(enumerator->Next(1, nullptr, &fetched), E_POINTER);
    // With more than one requested the caller could not tell how many arrived, so the count is
    // required.
    EXPECT_EQ(enumerator->Next(2, items, nullptr), E_POINTER);
}

TEST_F(CollectionTest, SkipStopsAtTheEnd)
{
    Fill(2);
    lz::ComPtr<IEnumVARIANT> enumerator = Enumerate();
    EXPECT_EQ(enumerator->Skip(0), S_OK);
    // Moving two forward ends exactly behind the last entry, which still counts as complete.
    // Skipping three from the start falls one short and gives S_FALSE.
    EXPECT_EQ(enumerator->Skip(2), S_OK);
    enumerator = Enumerate();
    EXPECT_EQ(enumerator->Skip(3), S_FALSE);
    VARIANT item;
    ULONG fetched = 9;
    // The incomplete skip has moved the position to the end, so nothing is left to fetch.
    EXPECT_EQ(enumerator->Next(1, &item, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(CollectionTest, CloneContinuesIndependentlyFromTheSamePosition)
{
    Fill(2);
    const lz::ComPtr<IEnumVARIANT> enumerator = Enumerate();
    VARIANT item;
    ASSERT_EQ(enumerator->Next(1, &item, nullptr), S_OK);
    VariantClear(&item);

    lz::ComPtr<IEnumVARIANT> clone;
    // The position is behind the first entry at this point, so both enumerators must deliver
    // entries_[1] next.
    ASSERT_EQ(enumerator->Clone(clone.out()), S_OK);
    EXPECT_EQ(enumerator->Clone(nullptr), E_POINTER);
    ASSERT_EQ(clone->Next(1, &item, nullptr), S_OK);
    EXPECT_EQ(Held(item), entries_[1]);
    VariantClear(&item);
    EXPECT_EQ(clone->Next(1, &item, nullptr), S_FALSE);

    ASSERT_EQ(enumerator->Next(1, &item, nullptr), S_OK); // the original did not move
    EXPECT_EQ(Held(item), entries_[1]);
    VariantClear(&item);
}

TEST_F(CollectionTest, EnumeratorWalksTheCurrentListAndKeepsItAlive)
{
    Fill(3);
    const lz::ComPtr<IEnumVARIANT> enumerator = Enumerate();
    VARIANT item;
    ASSERT_EQ(enumerator->Next(1, &item, nullptr), S_OK);
    VariantClear(&item);
    // The position is an index into the live list. After the first Next it is 1; removing entry 0
    // turns the list of three into second, third, so index 1 now means the third. The second entry
    // is passed over.
    ASSERT_EQ(collection_->Remove(0), S_OK); // a removal before the position moves the rest forward
    ASSERT_EQ(enumerator->Next(1, &item, nullptr), S_OK);
    EXPECT_EQ(Held(item), entries_[2]);
    VariantClear(&item);

    Fill(1); // added during the walk: still reached
    IUnknown* added = entries_.back();
    // The test's reference to the collection goes away in the middle of the walk. The enumerator
    // must hold the entries itself for the next call to find the added certificate.
    collection_.reset();
    ASSERT_EQ(enumerator->Next(1, &item, nullptr), S_OK);
    EXPECT_EQ(Held(item), added);
    VariantClear(&item);
    EXPECT_EQ(enumerator->Next(1, &item, nullptr), S_FALSE);
}

// A page's loop of Add calls stops at the limit with a clear error; the collection
// stays whole and usable.
TEST_F(CollectionTest, AddStopsAtItsLimit)
{
    lz::ComPtr<lz::Certificate> certificate;
    ASSERT_EQ(lz::MakeObject<lz::Certificate>(certificate), S_OK);
    // One object is added again and again, so the loop fills the list with references and creates
    // no further certificates.
    IUnknown* object = static_cast<ICertificate*>(certificate.get());
    HRESULT result = S_OK;
    // The loop may try one Add more than the limit allows. With a working limit that extra call
    // fails and added equals the limit; without one, added would end at the limit plus one and the
    // loop would still finish.
    std::size_t added = 0;
    while (added <= lz::Certificates::kMostAddedEntries && (result = collection_->Add(object)) == S_OK) ++added;
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_EQ(added, lz::Certificates::kMostAddedEntries);
    LONG count = 0;
    ASSERT_EQ(collection_->get_Count(&count), S_OK);
    EXPECT_EQ(static_cast<std::size_t>(count), lz::Certificates::kMostAddedEntries);
    EXPECT_EQ(collection_->Remove(0), S_OK);
    EXPECT_EQ(collection_->Add(object), S_OK) << "room again after a removal";
    // The list is full again, so the one-based index of its last entry equals the count read
    // before the removal.
    EXPECT_EQ(Item(count), object);
}

} // namespace
