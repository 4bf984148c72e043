// lztlb: prints what a type library (a library file or a module carrying one)
// describes: its entries in order, each interface's members with their dispatch ids,
// parameters, defaults and help strings, enumerations and coclasses.
#include "description_text.h"
#include "tools/common/usage.h"

#include "platform/base/bstr.h"
#include "platform/base/error_names.h"
#include "platform/com/comptr.h"
#include "platform/com/typelib.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace {

// Kinds without a case of their own, such as records, aliases, unions and modules, print as
// "entry", so the listing still shows them.
const char* KindName(TYPEKIND kind)
{
    switch (kind) {
    case TKIND_ENUM: return "enum";
    case TKIND_INTERFACE: return "interface";
    case TKIND_DISPATCH: return "dispinterface";
    case TKIND_COCLASS: return "coclass";
    default: return "entry";
    }
}

// Returns the name and, when help is not null, stores the help string there. MEMBERID_NIL asks
// about the type itself, any other id about that member. A failed lookup is not reported to the
// caller.
std::string Documented(ITypeInfo* info, MEMBERID member, std::string* help)
{
    lz::Bstr name;
    lz::Bstr doc;
    (void)info->GetDocumentation(member, name.out(), doc.out(), nullptr, nullptr);
    if (help) *help = doc.utf8();
    return name.utf8();
}

// An implemented type is reached in two steps: the index gives a reference handle, and the handle
// gives the type information. The || keeps the second call from using a handle the first did not
// deliver. "?" stands in when either fails, so the rest of the entry still prints.
std::string BaseName(ITypeInfo* info, UINT index)
{
    HREFTYPE reference = 0;
    lz::ComPtr<ITypeInfo> base;
    if (FAILED(info->GetRefTypeOfImplType(index, &reference)) || FAILED(info->GetRefTypeInfo(reference, base.out())))
        return "?";
    return Documented(base.get(), MEMBERID_NIL, nullptr);
}

// Prints a heading line, then functions, variables and, for a coclass, its interfaces. An entry
// whose information or attributes cannot be had is left out, so the printed indices can skip a
// number.
void PrintEntry(ITypeLib* library, UINT index)
{
    lz::ComPtr<ITypeInfo> info;
    if (FAILED(library->GetTypeInfo(index, info.out()))) return;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) return;
    std::string help;
    const std::string name = Documented(info.get(), MEMBERID_NIL, &help);
    std::string heading = std::string(KindName(attr->typekind)) + " " + name;
    // For an interface, implemented type 0 is its base. A root interface has a count of zero and
    // gets no " : " part.
    if ((attr->typekind == TKIND_INTERFACE || attr->typekind == TKIND_DISPATCH) && attr->cImplTypes)
        heading += " : " + BaseName(info.get(), 0);
    std::printf("[%u] %s", index, heading.c_str());
    if (attr->guid != GUID_NULL) std::printf(" %s", lz::tlb::GuidText(attr->guid).c_str());
    if (!help.empty()) std::printf(" \"%s\"", help.c_str());
    const std::string flags = lz::tlb::TypeFlagsText(attr->wTypeFlags);
    if (!flags.empty()) std::printf(" [%s]", flags.c_str());
    std::printf("\n");

    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        // Nothing was handed out on failure, so skipping ahead of ReleaseFuncDesc leaks nothing.
        if (FAILED(info->GetFuncDesc(i, &function))) continue;
        std::printf("    %s\n", lz::tlb::MemberText(info.get(), *function).c_str());
        info->ReleaseFuncDesc(function);
    }
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* variable = nullptr;
        if (FAILED(info->GetVarDesc(i, &variable))) continue;
        std::printf("    %s = %d\n", Documented(info.get(), variable->memid, nullptr).c_str(),
                    variable->lpvarValue ? variable->lpvarValue->lVal : 0);
        info->ReleaseVarDesc(variable);
    }
    if (attr->typekind == TKIND_COCLASS) {
        for (UINT i = 0; i < attr->cImplTypes; ++i) {
            // Starting from 0 means that a failed flags call leaves the interface unmarked.
            INT implFlags = 0;
            (void)info->GetImplTypeFlags(i, &implFlags);
            std::printf("    %sinterface %s\n", (implFlags & IMPLTYPEFLAG_FDEFAULT) ? "[default] " : "",
                        BaseName(info.get(), i).c_str());
        }
    }
    // attr is read up to here, and a return added after GetTypeAttr would have to release it too.
    info->ReleaseTypeAttr(attr);
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: lztlb FILE\n"
                              "Prints the type library in FILE (a library file or a module).\n";
    // Help and version count only as the sole argument: "--help x" ends in "one file only".
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("lztlb %s\n", LZ_VERSION);
        return 0;
    }
    if (argc != 2) return lztools::UsageError("lztlb", argc < 2 ? "no file given" : "one file only");
    // A lone "-" passes as a file name, while "-x" is refused; a file of that name can be given as
    // "./-x".
    if (argv[1][0] == '-' && argv[1][1] != '\0')
        return lztools::UsageError("lztlb", std::string("unknown option ") + argv[1]);
    // Zeroed because the message below tests st_mode even when stat failed; S_ISDIR is then false
    // and the errno text is printed.
    struct stat status {};
    if (stat(argv[1], &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "lztlb: cannot read %s: %s\n", argv[1],
                     S_ISDIR(status.st_mode) ? "is a folder, not a file" : std::strerror(errno));
        return 1;
    }
    const std::u16string path = lz::Utf8ToUtf16(argv[1]);
    lz::ComPtr<ITypeLib> library;
    if (const HRESULT hr = LoadTypeLib(path.c_str(), library.out()); FAILED(hr)) {
        std::fprintf(stderr, "lztlb: %s holds no type library: %s\n", argv[1],
                     lz::ErrorNameAndNumber(static_cast<DWORD>(hr)).c_str());
        return 1;
    }
    TLIBATTR* attr = nullptr;
    if (FAILED(library->GetLibAttr(&attr))) return 1;
    lz::Bstr name;
    // Index -1 asks for the documentation of the library itself, not of an entry.
    lz::Bstr help;
    (void)library->GetDocumentation(-1, name.out(), help.out(), nullptr, nullptr);
    std::printf("library %s %s version %u.%u lcid 0x%X", name.utf8().c_str(), lz::tlb::GuidText(attr->guid).c_str(),
                attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid);
    if (!help.empty()) std::printf(" \"%s\"", help.utf8().c_str());
    std::printf("\n");
    // The heading above reads the GUID and version through attr, so the release has to follow it.
    library->ReleaseTLibAttr(attr);
    // Entries that PrintEntry leaves out do not change the exit status.
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) PrintEntry(library.get(), i);
    return 0;
}
