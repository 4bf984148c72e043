// lzcert import and export: their operands, and export of a certificate alone.
#include "commands.h"
#include "certificate_text.h"
#include "pkcs12_commands.h"

#include "platform/base/file_contents.h"

#include <cctype>
#include <cstdio>

namespace lzcert {
namespace {

// PKCS#12 import and export take the same options, so they are built once here; the initializers
// are positional and must follow the field order of Pkcs12Options.
Pkcs12Options Pkcs12OptionsOf(const Arguments& arguments)
{
    return Pkcs12Options{arguments.machine, arguments.passwordFile, arguments.notExportable, arguments.trustRoots};
}

} // namespace

int Import(const Arguments& arguments)
{
    if (arguments.operands.size() != 1) return kUsage;
    return ImportPfxFile(Pkcs12OptionsOf(arguments), arguments.operands[0]);
}

int Export(const Arguments& arguments)
{
    if (arguments.operands.size() != 3) return kUsage;
    NamedCertificate named;
    // A failed lookup has put its exit status in result, which is passed on as it stands.
    if (int result = 0; !FindNamedCertificate(arguments, false, named, result)) return result;
    const lz::CertContextPtr& found = named.certificate;
    const std::string& path = arguments.operands[2];
    // Only this copy is lower-cased, for the suffix test: Key.PFX counts as PKCS#12 and is still
    // written under that name.
    std::string lower = path;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // --der wins over the name, so --der with a.p12 writes the bare certificate; without it, a
    // password file alone asks for PKCS#12 even for a.cer.
    if (!arguments.der && (lower.ends_with(".p12") || lower.ends_with(".pfx") || !arguments.passwordFile.empty()))
        return ExportPfxFile(Pkcs12OptionsOf(arguments), found.get(), path);
    // The certificate alone: public, so the file gets the usual mode.
    PCCERT_CONTEXT c = found.get();
    // DER may contain zero bytes, so the length comes from cbCertEncoded.
    const std::string bytes = arguments.der ? std::string(reinterpret_cast<const char*>(c->pbCertEncoded),
                                                          c->cbCertEncoded)
                                            : PemText(c);
    std::string error;
    if (!lz::WriteFileContents(path, bytes, lz::FileReaders::Everyone, error)) return Fail(error);
    std::printf("exported %s  %s\n", Sha1Text(c).c_str(), SubjectText(c).c_str());
    return 0;
}

} // namespace lzcert
