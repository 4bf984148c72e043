// The object helpers: interface tables, lifetimes, aggregation and the shared
// IObjectSafety and ISupportErrorInfo.
#include "platform/com/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <vector>

namespace {

DECLARE_IID(IProbe, "5A0C7E21-3B44-4C1F-9D2E-6F7A8B9C0D11");
DECLARE_IID(IOther, "5A0C7E21-3B44-4C1F-9D2E-6F7A8B9C0D12");

struct IProbe : IUnknown {
    virtual LONG STDMETHODCALLTYPE Value() = 0;
};

} // namespace

DECLARE_IID_OF(IProbe);

namespace {

// Number of Probe objects alive. Tests expect 0 before they create any and 0 after the last
// release, so a leaked object can also fail a later test.
std::atomic<LONG> liveProbes{0};

// Answers three interfaces from one table and takes its safety and error-info behaviour from the
// helper bases. Constructor and destructor are protected, so tests create it through the lz
// helpers and end it by releasing references.
class Probe : public lz::Implements<IProbe, lz::ObjectSafety, lz::SupportErrorInfoOf<IProbe>>,
              public lz::CountedIn<liveProbes> {
public:
    // Identifies the class itself and is not listed in the table below.
    static constexpr IID kObjectIid = MakeGuid("5A0C7E21-3B44-4C1F-9D2E-6F7A8B9C0D13");
    // The table is static, so the returned span stays valid. IUnknown is not listed, yet the
    // object answers it.
    static std::span<const lz::InterfaceEntry<Probe>> Interfaces()
    {
        static constexpr lz::InterfaceEntry<Probe> table[] = {
            lz::Answer<Probe, IProbe>(),
            lz::Answer<Probe, IObjectSafety>(),
            lz::Answer<Probe, ISupportErrorInfo>(),
        };
        return table;
    }
    LONG STDMETHODCALLTYPE Value() override { return value_; }

    std::vector<DWORD> reported; // what the safety hook saw

protected:
    explicit Probe(LONG value = 7) : value_(value) {}
    ~Probe() = default;
    // Records the options the base reports after a change, so a test can compare the whole
    // sequence of notifications.
    void SafetyOptionsChanged(DWORD options) override { reported.push_back(options); }

private:
    LONG value_;
};

// Another class answering IProbe, which ObjectCast must not take for a Probe.
class Plain : public lz::Implements<IProbe> {
public:
    static std::span<const lz::InterfaceEntry<Plain>> Interfaces()
    {
        static constexpr lz::InterfaceEntry<Plain> table[] = {lz::Answer<Plain, IProbe>()};
        return table;
    }
    LONG STDMETHODCALLTYPE Value() override { return 0; }

protected:
    Plain() = default;
    ~Plain() = default;
};

// Reads the count with no lasting effect: at 2, AddRef makes it 3 and Release returns 2. The
// caller must hold a reference, or the Release would be the last one. For an interface of an
// aggregated object this reads the outer object's count.
ULONG CountOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// An outer object that aggregates a Probe and passes every interface but its own
// IUnknown to the inner object.
class Outer final : public IUnknown {
public:
    // Must succeed before QueryInterface is asked for anything but IUnknown, because those
    // requests go to inner_. It asks for IUnknown since creation with an outer object refuses
    // other interfaces.
    HRESULT Init() { return lz::CreateInstance<Probe>(this, IID_IUnknown, inner_.outVoid()); }
    IUnknown* inner() const { return inner_.get(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        // Answering IUnknown here gives the whole aggregate the outer object's identity.
        if (iid == IID_IUnknown) {
            *result = this;
            AddRef();
            return S_OK;
        }
        // The inner object answers, but the reference it adds for a returned interface lands on
        // this outer object.
        return inner_->QueryInterface(iid, result);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; } // lives on the test's stack
    ULONG references = 1;

private:
    lz::ComPtr<IUnknown> inner_;
};

TEST(ObjectTest, AnswersExactlyItsTableWithOneIdentity)
{
    lz::ComPtr<Probe> probe;
    ASSERT_EQ(lz::MakeObject<Probe>(probe), S_OK);
    lz::ComPtr<IUnknown> identity;
    ASSERT_EQ(probe->QueryInterface(IID_IUnknown, identity.outVoid()), S_OK);
    // From each interface the way back to IUnknown must lead to the same pointer, because callers
    // compare those pointers to tell whether two interfaces belong to one object.
    for (const IID* iid : {&IID_IProbe, &IID_IObjectSafety, &IID_ISupportErrorInfo}) {
        lz::ComPtr<IUnknown> answered, again;
        ASSERT_EQ(probe->QueryInterface(*iid, answered.outVoid()), S_OK);
        ASSERT_EQ(answered->QueryInterface(IID_IUnknown, again.outVoid()), S_OK);
        EXPECT_EQ(again.get(), identity.get());
    }
    // Starts non-null to show that a refused request clears it.
    void* none = &none;
    EXPECT_EQ(probe->QueryInterface(IID_IOther, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(probe->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(probe->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ObjectTest, CountsReferencesAndLiveObjects)
{
    ASSERT_EQ(liveProbes, 0);
    {
        lz::ComPtr<Probe> probe;
        // Arguments after the pointer reach the constructor, so 42 replaces the default 7.
        ASSERT_EQ(lz::MakeObject<Probe>(probe, 42), S_OK);
        EXPECT_EQ(probe->Value(), 42);
        EXPECT_EQ(liveProbes, 1);
        // Creation leaves exactly one reference, the one held by probe.
        EXPECT_EQ(CountOf(static_cast<IProbe*>(probe.get())), 1u);
        lz::ComPtr<IObjectSafety> safety;
        ASSERT_EQ(probe->QueryInterface(IID_IObjectSafety, safety.outVoid()), S_OK);
        // The second interface shares the object's count: one reference for probe, one for safety.
        EXPECT_EQ(CountOf(safety.get()), 2u);
    }
    EXPECT_EQ(liveProbes, 0);
}

TEST(ObjectTest, FailedCreationLeavesNothingBehind)
{
    void* result = &result;
    EXPECT_EQ(lz::CreateObject<Probe>(IID_IOther, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(lz::CreateObject<Probe>(IID_IProbe, nullptr), E_POINTER);

    Outer outer;
    result = &result;
    // With an outer object, only IUnknown may be requested at creation. Any other interface would
    // delegate to the outer object and leave its creator no way to control the inner one's
    // lifetime.
    EXPECT_EQ(lz::CreateInstance<Probe>(&outer, IID_IProbe, &result), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(result, nullptr);
    // None of the refused calls above may leave an object alive.
    EXPECT_EQ(liveProbes, 0);

    ASSERT_EQ(lz::CreateInstance<Probe>(nullptr, IID_IProbe, &result), S_OK);
    EXPECT_EQ(liveProbes, 1);
    // Attach takes over the reference already held by the raw pointer without adding one, so reset
    // drops the count from 1 to 0 and destroys the object.
    lz::ComPtr<IProbe>::Attach(static_cast<IProbe*>(result)).reset();
    EXPECT_EQ(liveProbes, 0);
}

TEST(ObjectTest, AggregatedObjectForwardsToItsOuterObject)
{
    {
        // Declared first so that it outlives the interface pointers below, whose references count
        // on it. Its own end releases the inner object.
        Outer outer;
        ASSERT_EQ(outer.Init(), S_OK);
        EXPECT_EQ(liveProbes, 1);
        EXPECT_EQ(outer.references, 1u); // making the inner object takes no outer reference

        lz::ComPtr<IProbe> probe;
        ASSERT_EQ(outer.QueryInterface(IID_IProbe, probe.outVoid()), S_OK);
        EXPECT_EQ(probe->Value(), 7);
        // One for the test and one for probe: a reference to an inner interface is counted on the
        // outer object.
        EXPECT_EQ(outer.references, 2u);

        // Every interface of the inner object shows the outer identity.
        lz::ComPtr<IUnknown> identity;
        ASSERT_EQ(probe->QueryInterface(IID_IUnknown, identity.outVoid()), S_OK);
        EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
        // Gives back the outer reference that identity took, so that probe holds the only extra
        // one when it is reset below.
        identity.reset();

        // The inner unknown is the non-delegating one, counted on its own.
        EXPECT_NE(outer.inner(), static_cast<IUnknown*>(&outer));
        // Still 1 while probe is alive, because just the outer object's own pointer counts here.
        EXPECT_EQ(CountOf(outer.inner()), 1u);
        probe.reset();
        EXPECT_EQ(outer.references, 1u);
    }
    EXPECT_EQ(liveProbes, 0);
}

TEST(ObjectTest, ObjectCastFindsOnlyItsOwnClass)
{
    lz::ComPtr<Probe> probe;
    ASSERT_EQ(lz::MakeObject<Probe>(probe), S_OK);
    lz::ComPtr<IObjectSafety> safety;
    ASSERT_EQ(probe->QueryInterface(IID_IObjectSafety, safety.outVoid()), S_OK);
    EXPECT_EQ(lz::ObjectCast<Probe>(safety.get()).get(), probe.get());

    lz::ComPtr<Plain> plain;
    ASSERT_EQ(lz::MakeObject<Plain>(plain), S_OK);
    // Plain answers IProbe under the same identifier, so finding that interface is not enough for
    // the cast to succeed.
    EXPECT_FALSE(lz::ObjectCast<Probe>(static_cast<IProbe*>(plain.get())));
    EXPECT_FALSE(lz::ObjectCast<Probe>(nullptr));
    // The two references are those of probe and safety; the temporary results of the casts have
    // given theirs back.
    EXPECT_EQ(CountOf(static_cast<IProbe*>(probe.get())), 2u); // the casts kept no reference
}

TEST(ObjectTest, SafetyOptionsFollowTheMaskRules)
{
    struct Step {
        const IID* iid;
        DWORD mask;
        DWORD enabled;
        HRESULT result;
        DWORD options; // the options afterwards
    };
    // The steps build on each other, so their order matters. The new options are (old & ~mask) |
    // (enabled & mask). From 3, mask 1 with enabled 0 gives 2; then mask 2 with enabled 1 gives 0;
    // then mask 1 with enabled 3 gives 1. Mask 7 fails because it contains the unsupported bit 4,
    // even though enabled is just 1.
    const Step steps[] = {
        {&IID_IProbe, 3, 3, S_OK, 3},
        {&IID_ISupportErrorInfo, 1, 0, S_OK, 2},   // another interface, the same options
        {&IID_IProbe, 4, 4, E_FAIL, 2},            // unsupported bit: nothing changes
        {&IID_IProbe, 7, 1, E_FAIL, 2},
        {&IID_IPersistStream, 3, 0, E_NOINTERFACE, 2},
        {&IID_IObjectSafety, 2, 1, S_OK, 0},       // enabled bits outside the mask are ignored
        {&IID_IUnknown, 1, 3, S_OK, 1},
    };
    lz::ComPtr<Probe> probe;
    ASSERT_EQ(lz::MakeObject<Probe>(probe), S_OK);
    lz::ComPtr<IObjectSafety> safety;
    ASSERT_EQ(probe->QueryInterface(IID_IObjectSafety, safety.outVoid()), S_OK);
    std::vector<DWORD> expectedReports;
    for (const Step& step : steps) {
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(*step.iid, step.mask, step.enabled), step.result);
        // The hook must run for successful steps only and see the resulting options, here 3, 2, 0
        // and 1.
        if (step.result == S_OK) expectedReports.push_back(step.options);
        DWORD supported = 0, enabled = 0;
        // Read through IProbe whichever interface the step named, which shows that the object
        // keeps one set of options for all of them.
        ASSERT_EQ(safety->GetInterfaceSafetyOptions(IID_IProbe, &supported, &enabled), S_OK);
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, step.options);
    }
    EXPECT_EQ(probe->reported, expectedReports);

    // Starts at 9 to show that a refused interface sets both outputs to zero.
    DWORD supported = 9, enabled = 9;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IPersistStream, &supported, &enabled), E_NOINTERFACE);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IProbe, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IProbe, &supported, nullptr), E_POINTER);
}

TEST(ObjectTest, SupportsErrorInfoForItsOwnInterfaceOnly)
{
    lz::ComPtr<Probe> probe;
    ASSERT_EQ(lz::MakeObject<Probe>(probe), S_OK);
    lz::ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(probe->QueryInterface(IID_ISupportErrorInfo, support.outVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IProbe), S_OK);
    // The object implements this interface too, but its helper base was given IProbe alone, so the
    // answer is S_FALSE.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IObjectSafety), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
}

} // namespace
