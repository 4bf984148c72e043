// The members of backup, import, check and removal, linked in: what the read-only
// flag and the host's options decide, what each option leaves in the stores and
// key containers, and the files OpenSSL reads and writes.
#include "platform/com/errorinfo.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/scripted.h"
#include "src/control/certificate.h"
#include "src/control/control.h"
#include "src/control/store_holder.h"
#include "src/foundation/result_codes.h"
#include "src/runtime/process_flags.h"
#include "tests/consent/error_records.h"
#include "tests/support/pfx_fixture.h"
#include "tests/support/test_certificates.h"

#include <filesystem>

namespace {

using lz::Bstr;
using lz::Certificate;
using lz::ComPtr;
using lz::Control;
using lz::StoreHolder;
using namespace lz::test;
namespace scripted = lz::ui::scripted;

constexpr HRESULT kAccessDenied = lz::ResultFromPlatformError(ERROR_ACCESS_DENIED);

// The context is built from the encoded bytes alone, so no key container is linked to it; the
// export test relies on this for its case without a key. The caller goes on using the returned
// object after the local context handle is gone.
ComPtr<Certificate> WrapCertificateOf(const Bytes& der)
{
    const lz::CertContextPtr context(
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    ComPtr<Certificate> certificate;
    EXPECT_EQ(lz::WrapCertificate(context.get(), 0, 0, certificate), S_OK);
    return certificate;
}

// The stores of the current user, the read-only flag, the host's options, the scripted message
// boxes and the error record outlive a single test, so every test starts by putting them into a
// known state. Key containers are not removed here; a test that cares about them compares names or
// counts.
class Pkcs12MembersTest : public testing::Test {
protected:
    static void SetUpTestSuite() { RegisterReportingClasses(); }
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
        lz::StoreReadOnly = false;
        lz::HostSafetyOptions = 0;
        // Drops an error record left by an earlier test, which Description() could otherwise
        // report as the result of this one.
        static_cast<void>(SetErrorInfo(0, nullptr));
        ClearStore(u"MY");
        ClearStore(u"CA");
    }
    void TearDown() override
    {
        // The two flags are process-wide, so they are put back for whatever test runs next in the
        // same program.
        lz::StoreReadOnly = false;
        lz::HostSafetyOptions = 0;
        scripted::Reset();
    }

    static void ClearStore(const char16_t* name)
    {
        const lz::CertStorePtr store(
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name));
        // The enumeration restarts from the beginning on each pass because the deletion frees the
        // context it is given, which therefore cannot serve as the previous element. The loop ends
        // when the store has nothing more to return.
        for (PCCERT_CONTEXT c; (c = CertEnumCertificatesInStore(store.get(), nullptr));)
            CertDeleteCertificateFromStore(c);
    }

    // A linked certificate put into MY, and the object that MY lists for it.
    ComPtr<Certificate> InPersonalStore(const std::string& name, bool exportable = true)
    {
        LinkedCertificate linked = MakeLinkedCertificate(name, exportable);
        // Remembered so that a test can ask, after an export or a removal, whether the container
        // made for the newest certificate is still there.
        containers_.push_back(linked.container);
        const lz::CertStorePtr my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
        EXPECT_TRUE(CertAddCertificateContextToStore(my.get(), linked.certificate.get(),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        // The object is fetched by listing the store again, not wrapped from the linked context,
        // so the members under test work on the stored certificate.
        return Listed(name);
    }
    // The object MY lists now for the certificate of that name, or none.
    ComPtr<Certificate> Listed(const std::string& name)
    {
        // The store is opened anew for every lookup instead of reusing an earlier listing. Objects
        // returned before stay usable, since each caller holds its own reference.
        EXPECT_EQ(StoreHolder::OpenSystemStore("MY", 0, 0, holder_), S_OK);
        for (std::size_t i = 0; i < holder_->Collection().Size(); ++i) {
            Certificate* c = holder_->Collection().CertificateAt(i);
            // The whole subject text is compared, so this finds certificates whose subject is
            // nothing but the common name. The first match wins.
            if (lz::Utf16ToUtf8(c->SubjectText()) == "CN=" + name) return ComPtr<Certificate>(c);
        }
        return {};
    }
    static bool ContainerExists(const std::u16string& name)
    {
        for (const auto& summary : lz::KeyContainerSummaries(false))
            if (summary.name == name) return true;
        return false;
    }
    static std::u16string Description()
    {
        const auto record = TakeRecord();
        // A missing record reads as an empty text, so a comparison with an expected description
        // fails with a readable message instead of dereferencing nothing.
        return record ? record->description : u"";
    }

    // In order of creation; back() belongs to the certificate most recently made by
    // InPersonalStore.
    std::vector<std::u16string> containers_;
    std::unique_ptr<StoreHolder> holder_;
};

TEST_F(Pkcs12MembersTest, RemoveAsksWhenGuardedRefusesReadOnlyAndKeepsTheKey)
{
    ComPtr<Certificate> first = InPersonalStore("first");
    // With the flag clear and no safety options, the removal runs without a message box. It takes
    // the certificate out of the store but leaves the key container.
    EXPECT_EQ(first->Remove(), S_OK);
    EXPECT_TRUE(scripted::Shown().empty());
    EXPECT_FALSE(Listed("first"));
    EXPECT_EQ(lz::Utf16ToUtf8(first->SubjectText()), "CN=first"); // the object still reads it
    EXPECT_TRUE(ContainerExists(containers_.back()));

    ComPtr<Certificate> second = InPersonalStore("second");
    lz::StoreReadOnly = true;
    // The refusal comes before the store is touched: the user sees one warning, the caller gets
    // the code and the record, and the certificate is still listed.
    EXPECT_EQ(second->Remove(), kAccessDenied);
    EXPECT_EQ(Description(), u"ERROR_ACCESS_DENIED");
    ASSERT_EQ(scripted::Shown().size(), 1u);
    EXPECT_EQ(scripted::Shown()[0].style, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_TRUE(Listed("second"));

    // RemoveEx does not look at the flag; its prompt comes with bFlag.
    scripted::Reset();
    // The flag is still set from the step above, so the prompt and the later success both show
    // that RemoveEx ignores it. Declining leaves the certificate in place and is reported as a
    // cancellation, not as a quiet success.
    scripted::QueueAnswer(IDNO);
    EXPECT_EQ(second->RemoveEx(VARIANT_TRUE), lz::E_USER_CANCELED);
    EXPECT_EQ(Description(), u"User canceled");
    EXPECT_TRUE(Listed("second"));
    scripted::QueueAnswer(IDYES);
    EXPECT_EQ(second->RemoveEx(VARIANT_TRUE), S_OK);
    // The declined and the accepted prompt both count, since the script was last reset before the
    // first of them.
    ASSERT_EQ(scripted::Shown().size(), 2u);
    EXPECT_EQ(scripted::Shown()[1].text, u"正在试图删除主题为“CN=second”的证书。是否继续？");
    EXPECT_FALSE(Listed("second"));
    // Unlike Remove, which left the first object able to read its subject, RemoveEx empties the
    // object. A second call therefore ends in E_POINTER, even with the prompt switched off.
    EXPECT_EQ(second->Context(), nullptr);
    EXPECT_EQ(second->RemoveEx(VARIANT_FALSE), E_POINTER);
    EXPECT_TRUE(ContainerExists(containers_.back()));

    // Safety options make Remove ask too.
    lz::StoreReadOnly = false;
    lz::HostSafetyOptions = 1;
    ComPtr<Certificate> third = InPersonalStore("third");
    scripted::Reset();
    scripted::QueueAnswer(IDYES);
    EXPECT_EQ(third->Remove(), S_OK);
    ASSERT_EQ(scripted::Shown().size(), 1u);
    // The wording differs from the RemoveEx prompt above: this one says that the current website
    // is attempting the removal.
    EXPECT_EQ(scripted::Shown()[0].text, u"当前网站正在试图删除主题为“CN=third”的证书。是否继续？");
}

TEST_F(Pkcs12MembersTest, ExportWritesOneCertificateAndHonoursReadOnlyOnlyInThePlainMember)
{
    // The certificate's issuer is in the intermediate store; the file still holds one.
    const Bytes authority = MakeCertificate("authority");
    const lz::CertStorePtr ca(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"CA"));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(ca.get(), X509_ASN_ENCODING, authority.data(),
                                                 static_cast<DWORD>(authority.size()), CERT_STORE_ADD_NEW, nullptr));
    ComPtr<Certificate> certificate = InPersonalStore("exported");
    const std::string path = ScratchPath("exported.pfx");
    const Bstr password(u"pw");
    const Bstr name = Bstr::FromUtf8(path);
    Bstr out;

    lz::StoreReadOnly = true;
    // The same arguments go to both members while the flag is set. The plain one refuses and
    // creates no file; the Ex one ignores the flag, writes the file and hands back its path.
    EXPECT_EQ(certificate->ExportPKCS12(password.get(), EXPORT_CHAIN, name.get(), out.out()), kAccessDenied);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(certificate->ExportPKCS12Ex(password.get(), EXPORT_CHAIN, name.get(), VARIANT_FALSE, out.out()), S_OK);
    EXPECT_EQ(out.utf8(), path);
    // OpenSSL acts as an independent reader of the file. With -nodes it prints the key
    // unencrypted, which is why the plain private key heading can be searched for below.
    const CommandResult read = RunCommand("openssl pkcs12 -in '" + path + "' -passin pass:pw -nodes");
    EXPECT_EQ(read.status, 0) << read.output;
    std::size_t certificates = 0;
    // Each search starts one character after the previous hit, so a heading is counted once and
    // the loop ends at npos. A chain in the file would raise the count above 1.
    for (auto at = read.output.find("BEGIN CERTIFICATE"); at != std::string::npos;
         at = read.output.find("BEGIN CERTIFICATE", at + 1))
        ++certificates;
    EXPECT_EQ(certificates, 1u);
    EXPECT_NE(read.output.find("BEGIN PRIVATE KEY"), std::string::npos);

    // Without a key nothing is written.
    lz::StoreReadOnly = false;
    ComPtr<Certificate> bare = WrapCertificateOf(MakeCertificate("bare"));
    const std::string barePath = ScratchPath("bare.pfx");
    // The certificate made from bare bytes has no linked key. The export reports that as not
    // found, leaves no file behind and returns no path.
    EXPECT_EQ(bare->ExportPKCS12(password.get(), EXPORT_CHAIN, Bstr::FromUtf8(barePath).get(), out.out()),
              static_cast<HRESULT>(CRYPT_E_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(barePath));
    EXPECT_EQ(out.get(), nullptr);
}

TEST_F(Pkcs12MembersTest, DisableReplacesTheKeyAndDeleteRemovesOnlyWhereAsked)
{
    ComPtr<Certificate> certificate = InPersonalStore("disabled");
    const std::u16string oldContainer = containers_.back();
    const Bstr password(u"pw");
    Bstr out;
    EXPECT_EQ(certificate->ExportPKCS12(password.get(), EXPORT_DISABLE, Bstr::FromUtf8(ScratchPath("d1.pfx")).get(),
                                        out.out()),
              S_OK);
    ComPtr<Certificate> again = Listed("disabled");
    ASSERT_TRUE(again);
    const auto link = lz::GetKeyProviderInfo(again->Context());
    ASSERT_TRUE(link);
    EXPECT_NE(link->containerName, oldContainer);
    // The exportable copy of the key goes once nothing links to it.
    EXPECT_FALSE(ContainerExists(oldContainer));
    EXPECT_EQ(again->ExportPKCS12(password.get(), EXPORT_CHAIN, Bstr::FromUtf8(ScratchPath("d2.pfx")).get(), out.out()),
              static_cast<HRESULT>(NTE_BAD_KEY_STATE));

    ComPtr<Certificate> kept = InPersonalStore("kept");
    EXPECT_EQ(kept->ExportPKCS12Ex(password.get(), EXPORT_DELETE, Bstr::FromUtf8(ScratchPath("k.pfx")).get(),
                                   VARIANT_FALSE, out.out()),
              S_OK);
    EXPECT_TRUE(Listed("kept"));
    ComPtr<Certificate> deleted = InPersonalStore("deleted");
    EXPECT_EQ(
        deleted->ExportPKCS12(password.get(), EXPORT_DELETE, Bstr::FromUtf8(ScratchPath("x.pfx")).get(), out.out()),
        S_OK);
    EXPECT_FALSE(Listed("deleted"));
    EXPECT_EQ(lz::Utf16ToUtf8(deleted->SubjectText()), "CN=deleted");
    EXPECT_TRUE(scripted::Shown().empty());
}

class Pkcs12ImportTest : public Pkcs12MembersTest {
protected:
    void SetUp() override
    {
        // The base class runs first, so the control is created against emptied stores and cleared
        // flags. TearDown goes the other way round and releases the control before the shared
        // state is reset.
        Pkcs12MembersTest::SetUp();
        ASSERT_EQ(lz::MakeObject<Control>(control), S_OK);
    }
    void TearDown() override
    {
        control.reset();
        Pkcs12MembersTest::TearDown();
    }
    static std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = ScratchPath(name);
        WriteFile(path, bytes);
        return path;
    }
    HRESULT Import(const std::string& path, const char16_t* password, LONG option, ComPtr<ICertificate>& cert)
    {
        // These two own the texts for the length of the call. The variants merely borrow the
        // pointers, so they must not be cleared or used after this function returns.
        Bstr name = Bstr::FromUtf8(path);
        Bstr secret(password);
        VARIANT file{}, pass{}, opt{};
        file.vt = VT_BSTR;
        file.bstrVal = name.get();
        pass.vt = VT_BSTR;
        // A null password is passed on as a null BSTR and an empty one through its own text, which
        // lets a test try the two forms separately.
        pass.bstrVal = password ? secret.get() : nullptr;
        opt.vt = VT_I4;
        opt.lVal = option;
        return control->ImportPKCS12(file, pass, opt, cert.out());
    }
    ComPtr<Control> control;
};

TEST_F(Pkcs12ImportTest, TwoKeyBearingCertificatesAndTheVariantsThatAreRefused)
{
    LinkedCertificate one = MakeLinkedCertificate("one", true);
    LinkedCertificate two = MakeLinkedCertificate("two", true);
    const lz::CertStorePtr both(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    for (const auto* linked : {&one, &two})
        ASSERT_TRUE(
            CertAddCertificateContextToStore(both.get(), linked->certificate.get(), CERT_STORE_ADD_NEW, nullptr));
    CRYPT_DATA_BLOB blob{0, nullptr};
    // The first call has no buffer and just fills in the needed size; the second, with pbData set,
    // writes the file into it.
    ASSERT_TRUE(PFXExportCertStoreEx(both.get(), &blob, u"pw", nullptr, 7));
    Bytes pfx(blob.cbData);
    blob.pbData = pfx.data();
    ASSERT_TRUE(PFXExportCertStoreEx(both.get(), &blob, u"pw", nullptr, 7));
    const std::string path = Write("two.pfx", pfx);

    lz::StoreReadOnly = true;
    ComPtr<ICertificate> cert;
    // The flag is set beforehand to show that the import does not obey the old value: it succeeds
    // and leaves the flag cleared.
    ASSERT_EQ(Import(path, u"pw", 0, cert), S_OK);
    EXPECT_FALSE(lz::StoreReadOnly); // the personal store was writable
    ASSERT_TRUE(cert);
    // Both certificates land in the personal store, but the caller gets one object, here the one
    // that was added to the file's store last.
    EXPECT_EQ(lz::Utf16ToUtf8(static_cast<Certificate*>(cert.get())->SubjectText()), "CN=two");
    EXPECT_TRUE(Listed("one"));
    EXPECT_TRUE(Listed("two"));

    // A variant holding a reference to a text is not a text.
    Bstr name = Bstr::FromUtf8(path);
    Bstr secret(u"pw");
    BSTR reference = name.get();
    VARIANT file{}, pass{}, opt{};
    file.vt = VT_BSTR | VT_BYREF;
    file.pbstrVal = &reference;
    pass.vt = VT_BSTR;
    pass.bstrVal = secret.get();
    opt.vt = VT_I4;
    // The password and the option are valid here, so the by-reference file name alone causes the
    // refusal.
    EXPECT_EQ(control->ImportPKCS12(file, pass, opt, cert.out()), E_INVALIDARG);
    // The Ex member takes its texts directly, which leaves the option as the one variant to get
    // wrong. A 16-bit integer is refused even though its value, zero, would fit.
    opt.vt = VT_I2;
    EXPECT_EQ(control->ImportPKCS12Ex(name.get(), secret.get(), opt, VARIANT_FALSE, cert.out()), E_INVALIDARG);
}

TEST_F(Pkcs12ImportTest, EmptyPasswordsEitherWayAndACheckThatKeepsNothing)
{
    RsaIdentity identity = MakeRsaIdentity("empty");
    // An empty PKCS#12 password can enter the key derivation as no bytes at all or as a two-byte
    // terminator, and writers differ in this. Two files times a null and an empty password give
    // the four combinations tried below.
    const std::string openssl = Write("empty.p12", OpensslPfx(identity.key.get(), identity.certificate, ""));
    LinkedCertificate linked = MakeLinkedCertificate("absent", true);
    const lz::CertStorePtr single(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    ASSERT_TRUE(CertAddCertificateContextToStore(single.get(), linked.certificate.get(), CERT_STORE_ADD_NEW, nullptr));
    CRYPT_DATA_BLOB blob{0, nullptr};
    ASSERT_TRUE(PFXExportCertStoreEx(single.get(), &blob, nullptr, nullptr, 7));
    Bytes pfx(blob.cbData);
    blob.pbData = pfx.data();
    ASSERT_TRUE(PFXExportCertStoreEx(single.get(), &blob, nullptr, nullptr, 7));
    const std::string ours = Write("absent.pfx", pfx);

    // Counted after the linked certificate was made, since making it adds a container of its own.
    const std::size_t containers = ContainerCount();
    VARIANT_BOOL opened = 0;
    for (const std::string& path : {openssl, ours}) {
        for (const char16_t* password : {static_cast<const char16_t*>(nullptr), u""}) {
            Bstr secret(password);
            EXPECT_EQ(control->CheckPKCS12(Bstr::FromUtf8(path).get(), password ? secret.get() : nullptr, &opened),
                      S_OK);
            // Success is reported as 1, not as VARIANT_TRUE, which is -1, so callers should test
            // for nonzero.
            EXPECT_EQ(opened, 1);
        }
    }
    // For a check, a wrong password is an answer and not an error: the call succeeds and the
    // result is 0. The import below reports the same mistake as E_PKCS12_PASSWORD.
    EXPECT_EQ(control->CheckPKCS12(Bstr::FromUtf8(ours).get(), Bstr(u"wrong").get(), &opened), S_OK);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(ContainerCount(), containers);
    EXPECT_FALSE(Listed("empty"));

    ComPtr<ICertificate> cert;
    EXPECT_EQ(Import(ours, u"", 0, cert), S_OK);
    EXPECT_TRUE(cert);
    // Option 2 makes the difference for the key: the import works as before, but the key it stores
    // is not exportable.
    EXPECT_EQ(Import(openssl, nullptr, 2, cert), S_OK);
    ASSERT_TRUE(cert);
    const auto key = lz::CertificatePrivateKey(static_cast<Certificate*>(cert.get())->Context());
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->exportable);
    EXPECT_EQ(Import(openssl, u"wrong", 0, cert), lz::E_PKCS12_PASSWORD);
    // The two successful imports add one container each; the import with the wrong password adds
    // none.
    EXPECT_EQ(ContainerCount(), containers + 2);
}

// Importing a file again links the certificate to a new container with the same key:
// the one it replaces goes, unless another certificate still links to it.
TEST_F(Pkcs12ImportTest, AReplacedContainerWithTheSameKeyGoesWhenNothingLinksToIt)
{
    RsaIdentity identity = MakeRsaIdentity("twice");
    const std::string path = Write("twice.p12", OpensslPfx(identity.key.get(), identity.certificate, "pw"));
    auto linkOf = [&] {
        ComPtr<Certificate> listed = Listed("twice");
        return listed ? lz::GetKeyProviderInfo(listed->Context()) : std::nullopt;
    };
    ComPtr<ICertificate> cert;
    ASSERT_EQ(Import(path, u"pw", 0, cert), S_OK);
    const auto first = linkOf();
    ASSERT_TRUE(first);
    const std::size_t containers = ContainerCount();
    ASSERT_EQ(Import(path, u"pw", 0, cert), S_OK);
    const auto second = linkOf();
    ASSERT_TRUE(second);
    EXPECT_NE(second->containerName, first->containerName);
    EXPECT_FALSE(ContainerExists(first->containerName));
    EXPECT_EQ(ContainerCount(), containers);

    // A copy in another store that links to the container keeps it.
    const lz::CertStorePtr book(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"AddressBook"));
    ASSERT_TRUE(CertAddCertificateContextToStore(book.get(), static_cast<Certificate*>(cert.get())->Context(),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    ASSERT_EQ(Import(path, u"pw", 0, cert), S_OK);
    EXPECT_TRUE(ContainerExists(second->containerName));
    EXPECT_EQ(ContainerCount(), containers + 1);
    ClearStore(u"AddressBook");
}

TEST_F(Pkcs12ImportTest, TheConfirmedFileIsAskedForOnce)
{
    RsaIdentity identity = MakeRsaIdentity("asked");
    const Bytes pfx = OpensslPfx(identity.key.get(), identity.certificate, "pw");
    const std::string first = Write("first.p12", pfx);
    const std::string second = Write("second.p12", pfx);
    lz::HostSafetyOptions = 1;
    ComPtr<ICertificate> cert;
    // Three answers serve four imports. The first file is asked for, its repetition is not, the
    // second file is asked for, and the first is asked for again, because just the last confirmed
    // file is remembered.
    for (int answer : {IDYES, IDYES, IDYES})
        scripted::QueueAnswer(answer);
    EXPECT_EQ(Import(first, u"pw", 0, cert), S_OK);
    EXPECT_EQ(Import(first, u"pw", 0, cert), S_OK);
    EXPECT_EQ(Import(second, u"pw", 0, cert), S_OK);
    EXPECT_EQ(Import(first, u"pw", 0, cert), S_OK);
    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text,
              u"当前网站正在试图将证书备份文件" + lz::Utf8ToUtf16(first) + u"导入到当前计算机。是否继续？");
    EXPECT_EQ(shown[1].text.find(lz::Utf8ToUtf16(second)) != std::u16string::npos, true);
    // The last confirmed file is now the first one, so importing the second asks again, and this
    // time the refusal comes back as a cancellation.
    scripted::QueueAnswer(IDNO);
    EXPECT_EQ(Import(second, u"pw", 0, cert), lz::E_USER_CANCELED);
    EXPECT_EQ(Description(), u"User canceled");
}

} // namespace
