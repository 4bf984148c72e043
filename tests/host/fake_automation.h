// An automation object for the host's tests: members described by a small table
// (with type information built from it), calls recorded, results chosen per test.
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"

#include <functional>
#include <string>
#include <vector>

namespace lz::testing {

struct FakeMember {
    std::u16string name;
    DISPID id;
    INVOKEKIND kind;
    int parameters = 0; // besides the result
};

struct RecordedCall {
    DISPID member;
    WORD flags;
    std::vector<Variant> arguments; // in the script's order
    std::vector<DISPID> named;
};

// What a member call answers: a code, and for DISP_E_EXCEPTION the record's fields.
struct FakeAnswer {
    HRESULT code = S_OK;
    Variant result;
    SCODE exceptionCode = 0;
    std::u16string exceptionText;
};

using FakeHandler = std::function<FakeAnswer(IDispatch* self, const RecordedCall& call)>;

// Live fake objects of every kind, to check that a host gives back what it took.
int LiveFakes();

// An object whose type information describes `members`; with `withTypeInfo`
// false it offers none (GetTypeInfoCount 0).
ComPtr<IDispatch> MakeFakeObject(std::vector<FakeMember> members, FakeHandler handler, bool withTypeInfo = true,
                                 GUID type = MakeGuid("6A3E0F52-8F0B-4C1E-9D6B-0C2B5E7A1F01"));

const std::vector<RecordedCall>& CallsOf(IDispatch* object);
int NameLookupsOf(IDispatch* object);
// Drops the recorded calls, and with them the references their arguments hold.
void ForgetCalls(IDispatch* object);

// An enumerator over copies of `items`.
ComPtr<IEnumVARIANT> MakeFakeEnumerator(std::vector<Variant> items);
// An object that answers only IUnknown.
ComPtr<IUnknown> MakePlainUnknown();

} // namespace lz::testing
