// lzkey: lists the key providers and the current user's (or the machine's) key
// containers with their key pairs, and deletes a container.
#include "tools/common/usage.h"

#include "platform/base/bstr.h"
#include "platform/base/core_dumps.h"
#include "platform/base/error_names.h"
#include "platform/codepage/codepage.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider.h"
#include "platform/crypt/provider/token/token.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Works on key containers through three sources: the container files, the tokens, and the traces
// that show a container is in use. main parses the options for all commands in one loop, then
// picks a command function by name, options and number of operands. A container counts as unused
// when neither an enrollment record in the registry nor a certificate in a system store names it.
// Both ways of deleting end in Delete, and DeleteUnused asks its one question before the first
// deletion. Results go to standard output, errors to standard error.
constexpr int kFailed = 1;

const char* const kUsageText = "usage: lzkey providers [TYPE]\n"
                               "       lzkey containers [--machine]\n"
                               "       lzkey delete [--machine] [--yes] NAME\n"
                               "       lzkey delete [--machine] [--yes] --unused\n"
                               "       lzkey tokens\n"
                               "delete asks first when certificates are linked to the container (--yes does not ask).\n"
                               "delete --unused removes, after asking, the containers that no certificate links to\n"
                               "and no enrollment awaits.\n"
                               "Containers belong to the current user unless --machine names the local machine's.\n"
                               "Container names are UTF-8 here; every provider opens the same containers.\n";

int Usage(const std::string& reason)
{
    return lztools::UsageError("lzkey", reason);
}

// Puts plain words before the error's name and number; an error outside the list gets just the
// word error there.
std::string ErrorText(DWORD error)
{
    const char* meaning = nullptr;
    switch (error) {
    case NTE_BAD_KEYSET:
        meaning = "no such key container";
        break;
    case NTE_PERM:
        meaning = "access denied";
        break;
    case NTE_KEYSET_ENTRY_BAD:
        meaning = "the container's file is damaged";
        break;
    case NTE_BAD_FLAGS:
        meaning = "bad flags";
        break;
    case NTE_PROV_TYPE_NOT_DEF:
        meaning = "no provider of that type";
        break;
    default:
        break;
    }
    return std::string(meaning ? meaning : "error") + ": " + lz::ErrorNameAndNumber(error);
}

int Providers(const std::vector<std::string>& operands)
{
    if (operands.size() > 1) return Usage("providers takes one provider type at most");
    // A negative value means no filter, which is why a negative operand is refused below.
    long wanted = -1;
    if (!operands.empty()) {
        char* end = nullptr;
        wanted = std::strtol(operands[0].c_str(), &end, 10);
        // Parsing must reach the end of the text: 12x stops at the x and is refused.
        if (!end || *end || wanted < 0) return Usage("not a provider type: " + operands[0]);
    }
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD size = 0;
        // The first call has no name buffer and only asks for the size; its failure ends the list.
        // The second call fills the buffer.
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) break;
        std::u16string name(size / sizeof(char16_t), u'\0');
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &size)) break;
        // The size is in bytes and counts the terminator: 10 bytes are 5 units, of which 4 are the
        // name.
        name.resize(size / sizeof(char16_t) - 1);
        if (wanted >= 0 && type != static_cast<DWORD>(wanted)) continue;
        std::printf("%2u  %s\n", type, lz::Utf16ToUtf8(name).c_str());
    }
    return 0;
}

const char* SpecName(DWORD keySpec)
{
    return keySpec == AT_KEYEXCHANGE ? "exchange" : "signature";
}

// The key pairs on the tokens present, one container each (the user's only).
void TokenContainers()
{
    for (const lz::TokenSummary& token : lz::TokenSummaries())
        for (const lz::TokenKeyPairSummary& pair : token.keyPairs) {
            // Pairs that cannot be used are left out here; Tokens lists them with a remark.
            if (!pair.usable) continue;
            std::printf("%s\n    On token: %s (serial %s), label \"%s\"\n", lz::Utf16ToUtf8(pair.containerName).c_str(),
                        token.label.c_str(), token.serial.c_str(), lz::Utf16ToUtf8(pair.label).c_str());
            // The column has the width that Containers uses, so the lines of both align; the word
            // both stands where SpecName's word would be.
            std::printf("    %-9s RSA %u bits, not exportable\n", "both", pair.bits);
        }
}

// Shows what the slots hold, including empty slots and key pairs that are not usable, whereas
// TokenContainers prints only what can serve as a container.
int Tokens()
{
    const std::vector<lz::TokenSummary> tokens = lz::TokenSummaries();
    // Having no slots is an ordinary answer, not a failure, so the status stays 0.
    if (tokens.empty()) {
        std::printf("No token slots: p11-kit knows no module with slots.\n");
        return 0;
    }
    for (const lz::TokenSummary& token : tokens) {
        std::printf("Slot %lu of %s: %s\n", token.slotId, token.module.c_str(), token.slotDescription.c_str());
        // The token's own fields are printed only for a slot with a token in it.
        if (!token.tokenPresent) {
            std::printf("    (no initialised token)\n");
            continue;
        }
        std::string flags;
        // The separator goes before each flag except the first, so there is none at the end.
        for (const std::string& flag : token.flags)
            flags += (flags.empty() ? "" : ", ") + flag;
        std::printf("    Token \"%s\", serial %s, manufacturer \"%s\", model \"%s\"\n    Flags: %s\n",
                    token.label.c_str(), token.serial.c_str(), token.manufacturer.c_str(), token.model.c_str(),
                    flags.empty() ? "none" : flags.c_str());
        for (const lz::TokenKeyPairSummary& pair : token.keyPairs)
            std::printf("    Key pair %s, label \"%s\": %s %u bits%s%s\n", lz::Utf16ToUtf8(pair.containerName).c_str(),
                        lz::Utf16ToUtf8(pair.label).c_str(), pair.keyType.c_str(), pair.bits,
                        pair.hasPrivateKey ? "" : ", private key hidden until login",
                        pair.usable ? "" : ", not usable here");
        // Without a container name both the words before it and the name itself print as nothing.
        for (const lz::TokenCertificateSummary& certificate : token.certificates)
            std::printf("    Certificate \"%s\": %s%s%s\n", lz::Utf16ToUtf8(certificate.label).c_str(),
                        certificate.subject.c_str(), certificate.containerName.empty() ? "" : ", key pair ",
                        lz::Utf16ToUtf8(certificate.containerName).c_str());
    }
    return 0;
}

// Declared ahead because UnusedContainers needs it before its definition.
std::vector<std::string> LinkedCertificates(bool machine, const std::u16string& container);

// The containers of the enrollments that await their certificate: the user's
// records under Software\Quillmere\CertEnroll name them.
std::vector<std::u16string> AwaitedContainers()
{
    std::vector<std::u16string> awaited;
    HKEY opened = nullptr;
    // Without the records key no enrollment awaits a certificate, and the empty list says so.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quillmere\\CertEnroll", 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return awaited;
    const lz::RegistryKeyPtr records(opened);
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        // The size counts characters, and the call overwrites it with the length of the name it
        // read, so it must be set again for each index. A registry key name has at most 255
        // characters, which leaves room for the terminator.
        DWORD size = 256;
        if (RegEnumKeyExW(records.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY record = nullptr;
        if (RegOpenKeyExW(records.get(), name, 0, KEY_READ, &record) != ERROR_SUCCESS) continue;
        const lz::RegistryKeyPtr owned(record);
        char container[1024];
        DWORD length = sizeof container;
        DWORD type = 0;
        if (RegQueryValueExA(owned.get(), "ContainerName", nullptr, &type, reinterpret_cast<BYTE*>(container),
                             &length) == ERROR_SUCCESS &&
            type == REG_SZ)
        {
            // A registry string may be stored with or without its terminator. The four bytes of
            // abc and a zero are cut to abc; without a zero, find gives npos and substr takes the
            // whole text. The result is widened because container names are compared as UTF-16.
            const std::string_view text(container, length);
            awaited.push_back(lz::AnsiToUtf16(text.substr(0, text.find('\0'))));
        }
    }
    return awaited;
}

// A container no certificate links to and no enrollment awaits holds a key that
// nothing uses.
std::vector<std::u16string> UnusedContainers(bool machine)
{
    // Read once before the loop, because the records do not depend on the container being tested.
    const std::vector<std::u16string> awaited = AwaitedContainers();
    std::vector<std::u16string> unused;
    for (const lz::KeyContainerSummary& container : lz::KeyContainerSummaries(machine)) {
        // This test costs little, so it comes before LinkedCertificates, which opens the system
        // stores anew for each container.
        if (std::find(awaited.begin(), awaited.end(), container.name) != awaited.end()) continue;
        if (LinkedCertificates(machine, container.name).empty()) unused.push_back(container.name);
    }
    return unused;
}

int Containers(bool machine)
{
    const std::vector<lz::KeyContainerSummary> containers = lz::KeyContainerSummaries(machine);
    // A user without containers on disk may still have some on a token, so those are listed before
    // returning. Tokens are left out for the machine because they belong to the user only.
    if (containers.empty()) {
        std::printf("No key containers in %s.\n", lz::KeyContainerFolderPath(machine).c_str());
        if (!machine) TokenContainers();
        return 0;
    }
    // Worked out once for the whole list, since it searches the certificate stores; the loop below
    // only looks names up in it.
    const std::vector<std::u16string> unused = UnusedContainers(machine);
    for (const lz::KeyContainerSummary& container : containers) {
        const bool isUnused = std::find(unused.begin(), unused.end(), container.name) != unused.end();
        std::printf("%s\n    Unique name: %s\n", lz::Utf16ToUtf8(container.name).c_str(), container.uniqueName.c_str());
        if (isUnused) std::printf("    Unused: no certificate links to it (lzkey delete --unused)\n");
        if (container.keyPairs.empty()) std::printf("    (no key pairs)\n");
        for (const lz::KeyPairSummary& pair : container.keyPairs)
            std::printf("    %-9s %s %u bits, %s%s\n", SpecName(pair.keySpec), pair.ellipticCurve ? "EC" : "RSA",
                        pair.bits,
                        pair.exportable ? "exportable" : "not exportable",
                        pair.hasCertificate ? ", certificate stored" : "");
    }
    if (!machine) TokenContainers();
    return 0;
}

// "STORE  SUBJECT" of every certificate whose key link names the container.
std::vector<std::string> LinkedCertificates(bool machine, const std::u16string& container)
{
    std::vector<std::string> linked;
    const DWORD location = machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    for (const std::u16string& name : lz::SystemStoreNames(location)) {
        // Read-only and existing-only: looking for links must neither create a store nor need the
        // right to write one.
        const lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                                   location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                                                   name.c_str()));
        if (!store) continue;
        // The enumeration frees the context it is given back, so running to the end leaks nothing,
        // and c must not be kept past its turn. What the list needs is copied into strings.
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));) {
            const auto link = lz::GetKeyProviderInfo(c);
            // Certificates without a key link are passed over; the others must name exactly this
            // container.
            if (!link || link->containerName != container) continue;
            linked.push_back(lz::Utf16ToUtf8(name) + "  " +
                             lz::Utf16ToUtf8(lz::NameToString(c->pCertInfo->Subject)));
        }
    }
    return linked;
}

// The answer to a yes-or-no question: from the terminal, or from standard input when
// there is no terminal but input comes through a pipe or a file. No by default.
bool Confirmed(const std::string& question)
{
    // Opening the terminal directly lets the question reach the user even when standard input is
    // redirected.
    int input = open("/dev/tty", O_RDWR | O_CLOEXEC);
    const bool terminal = input >= 0;
    // Standard input serves only when it is not a terminal itself. With neither source, input
    // stays negative and the answer is No.
    if (!terminal && isatty(STDIN_FILENO) == 0) input = STDIN_FILENO;
    if (input < 0) return false;
    const std::string prompt = question + " [y/N] ";
    // The prompt goes to standard error when there is no terminal or writing to it fails, which
    // keeps it out of the results on standard output.
    if (!terminal || write(input, prompt.data(), prompt.size()) < 0) std::fputs(prompt.c_str(), stderr);
    std::string answer;
    // One byte is read at a time so that nothing after the newline is taken from a pipe; a later
    // reader still finds it. The end of the input ends the answer too, so empty input means No.
    char c = 0;
    while (read(input, &c, 1) == 1 && c != '\n') answer += c;
    // Only the descriptor opened here is closed; standard input is left open.
    if (terminal) close(input);
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

int Delete(bool machine, bool yes, const std::string& name)
{
    // The stores are searched only when a question may follow. A container without linked
    // certificates is deleted without asking, even without --yes.
    if (!yes) {
        const std::vector<std::string> linked = LinkedCertificates(machine, lz::Utf8ToUtf16(name));
        if (!linked.empty()) {
            std::fprintf(stderr, "These certificates are linked to %s and lose their private key:\n", name.c_str());
            for (const std::string& certificate : linked) std::fprintf(stderr, "    %s\n", certificate.c_str());
            if (!Confirmed("Delete the key container " + name + "?")) {
                std::fprintf(stderr, "lzkey: %s was not deleted (--yes deletes without asking)\n", name.c_str());
                return kFailed;
            }
        }
    }
    HCRYPTPROV provider = 0;
    const std::u16string wide = lz::Utf8ToUtf16(name);
    // With CRYPT_DELETEKEYSET the acquire call deletes the container instead of opening it and
    // gives no usable handle, so provider is not released afterwards.
    const DWORD flags = CRYPT_DELETEKEYSET | (machine ? CRYPT_MACHINE_KEYSET : 0);
    // No provider is named and the type is fixed, which suffices because every provider opens the
    // same containers.
    if (!CryptAcquireContextW(&provider, wide.c_str(), nullptr, PROV_RSA_FULL, flags)) {
        std::fprintf(stderr, "lzkey: cannot delete %s: %s\n", name.c_str(), ErrorText(GetLastError()).c_str());
        return kFailed;
    }
    std::printf("Deleted %s.\n", name.c_str());
    return 0;
}

// Every unused container, after one question that lists them (No by default).
int DeleteUnused(bool machine, bool yes)
{
    // The same list is shown, confirmed and deleted. It is not worked out again after the
    // question, so no container is added that the user did not see.
    const std::vector<std::u16string> unused = UnusedContainers(machine);
    if (unused.empty()) {
        std::printf("No unused key containers.\n");
        return 0;
    }
    if (!yes) {
        std::fprintf(stderr, "No certificate links to these key containers; their keys are lost when deleted:\n");
        for (const std::u16string& name : unused) std::fprintf(stderr, "    %s\n", lz::Utf16ToUtf8(name).c_str());
        if (!Confirmed("Delete these " + std::to_string(unused.size()) + " key containers?")) {
            std::fprintf(stderr, "lzkey: nothing was deleted (--yes deletes without asking)\n");
            return kFailed;
        }
    }
    int result = 0;
    // Delete gets true for yes because the question has been answered for all. A failure does not
    // stop the loop; the exit status remembers it while the remaining containers are still tried.
    for (const std::u16string& name : unused)
        if (const int deleted = Delete(machine, true, lz::Utf16ToUtf8(name))) result = deleted;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    lz::DisableCoreDumps(); // keys and PINs stay out of core files
    if (argc < 2) {
        return Usage("no command given");
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("lzkey %s\n", LZ_VERSION);
        return 0;
    }
    bool machine = false;
    bool yes = false;
    bool unused = false;
    std::vector<std::string> operands;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // Help is honoured anywhere after the command, even when the command itself is unknown.
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsageText, stdout);
            return 0;
        }
        if (argument == "--machine")
            machine = true;
        else if (argument == "--yes")
            yes = true;
        else if (argument == "--unused" && command == "delete")
            unused = true;
        else if (argument.size() > 1 && argument[0] == '-' && argument[1] == '-') {
            // Only two leading dashes make an option: a container name such as -x passes as an
            // operand, while a bare -- is refused.
            return Usage("unknown option " + argument);
        }
        else
            operands.push_back(argument);
    }
    // Each line accepts one command only with the options and operands it supports. Whatever does
    // not fit falls through to the end, where a known command gets a message about its operands
    // and other words are reported as unknown.
    if (command == "providers" && !machine) return Providers(operands);
    if (command == "containers" && operands.empty()) return Containers(machine);
    // The option --unused and a container name exclude each other, so delete with both, or with
    // neither, ends as wrong operands.
    if (command == "delete" && unused && operands.empty()) return DeleteUnused(machine, yes);
    if (command == "delete" && !unused && operands.size() == 1) return Delete(machine, yes, operands[0]);
    if (command == "tokens" && operands.empty() && !machine) return Tokens();
    if (command == "providers" || command == "containers" || command == "delete" || command == "tokens")
        return Usage("wrong operands for " + command);
    return Usage("unknown command " + command);
}
