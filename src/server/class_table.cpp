#include "src/server/class_table.h"

#include "src/control/cert_enroll.h"
#include "src/control/cert_filter.h"
#include "src/control/certificate.h"
#include "src/control/certificates.h"
#include "src/control/control.h"
#include "platform/com/object.h"
#include "src/server/resource_ids.h"

namespace lz {
namespace {

// What the module does for a coclass: the scripts that register it and how an
// object of it is made. Names, identifiers and order come from the description.
struct ClassBehaviour {
    const CLSID* clsid;
    std::array<WORD, 2> scripts;
    HRESULT (*create)(IUnknown* outer, REFIID iid, void** result);
};

// Both control classes run both control scripts and make the same object.
constexpr ClassBehaviour kBehaviours[] = {
    {&CLSID_OrvakZem, {IDR_ORVAKZEM, IDR_ORVAKZEMEXT}, &CreateInstance<Control>},
    {&CLSID_Certificate, {IDR_CERTIFICATE, 0}, &CreateInstance<Certificate>},
    {&CLSID_Certificates, {IDR_CERTIFICATES, 0}, &CreateInstance<Certificates>},
    {&CLSID_CertFilter, {IDR_CERTFILTER, 0}, &CreateInstance<CertFilter>},
    {&CLSID_OrvakZemExt, {IDR_ORVAKZEM, IDR_ORVAKZEMEXT}, &CreateInstance<Control>},
    {&CLSID_CertEnroll, {IDR_CERTENROLL, 0}, &CreateInstance<CertEnroll>},
};
static_assert(std::size(kBehaviours) == kClassCount, "every coclass has one behaviour, and no other class does");

constexpr std::array<ClassEntry, kClassCount> MakeClassTable()
{
    std::array<ClassEntry, kClassCount> table{};
    for (std::size_t i = 0; i < kClassCount; ++i) {
        const CoclassInfo& coclass = LumenaZemLib::kCoclasses[i];
        const ClassBehaviour* behaviour = nullptr;
        // Values, not addresses: the sanitizer build cannot compare the addresses of
        // two objects at compile time.
        for (const ClassBehaviour& candidate : kBehaviours)
            if (*candidate.clsid == *coclass.clsid) behaviour = &candidate;
        // Fails the build: a coclass of the description without a behaviour here.
        if (!behaviour) throw "coclass without a behaviour";
        table[i] = {coclass.clsid, coclass.name, behaviour->scripts, behaviour->create};
    }
    return table;
}

} // namespace

const std::array<ClassEntry, kClassCount>& ClassTable()
{
    static constexpr std::array<ClassEntry, kClassCount> table = MakeClassTable();
    return table;
}

std::size_t FindClass(REFCLSID clsid)
{
    const auto& table = ClassTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (*table[i].clsid == clsid) return i;
    return kClassCount;
}

} // namespace lz
