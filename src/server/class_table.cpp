#include "src/server/class_table.h"

#include "src/control/cert_enroll.h"
#include "src/control/cert_filter.h"
#include "src/control/certificate.h"
#include "src/control/certificates.h"
#include "src/control/control.h"
#include "platform/com/object.h"
#include "runtime/LumenaZem.h"
#include "src/server/resource_ids.h"

namespace lz {

const std::array<ClassEntry, kClassCount>& ClassTable()
{
    // Both control classes run both control scripts and make the same object.
    static constexpr std::array<ClassEntry, kClassCount> table = {{
        {&CLSID_OrvakZem, "OrvakZem", {IDR_ORVAKZEM, IDR_ORVAKZEMEXT}, &CreateInstance<Control>},
        {&CLSID_Certificate, "Certificate", {IDR_CERTIFICATE, 0}, &CreateInstance<Certificate>},
        {&CLSID_Certificates, "Certificates", {IDR_CERTIFICATES, 0}, &CreateInstance<Certificates>},
        {&CLSID_CertFilter, "CertFilter", {IDR_CERTFILTER, 0}, &CreateInstance<CertFilter>},
        {&CLSID_OrvakZemExt, "OrvakZemExt", {IDR_ORVAKZEM, IDR_ORVAKZEMEXT}, &CreateInstance<Control>},
        {&CLSID_CertEnroll, "CertEnroll", {IDR_CERTENROLL, 0}, &CreateInstance<CertEnroll>},
    }};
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
