// Error records as a scripting caller reads them, with the classes' ProgIDs
// registered so that each record names its reporting class.
#pragma once

#include "platform/base/types.h"

#include <optional>
#include <string>

namespace lz::test {

inline constexpr char16_t kCertificateSource[] = u"LumenaZem.Certificate.1";
inline constexpr char16_t kControlSource[] = u"LumenaZem.OrvakZemExt.1";
inline constexpr char16_t kEnrollSource[] = u"LumenaZem.CertEnroll.1";
inline constexpr char16_t kCollectionSource[] = u"LumenaZem.Certificates.1";

// Registers the ProgIDs of the reporting classes in the test's profile.
void RegisterReportingClasses();

struct Record {
    std::u16string description;
    std::u16string source;
};

// The thread's current record, taken away; none when nothing was posted.
std::optional<Record> TakeRecord();

} // namespace lz::test
