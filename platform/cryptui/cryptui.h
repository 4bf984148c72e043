// The certificate viewer module, loaded at run time as "CryptUI.dll": a read-only
// window with the fields of one certificate, through the platform's active
// user-interface backend.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/certificate/certificate_context.h"
#include "platform/ui/window.h"

constexpr DWORD CRYPTUI_HIDE_HIERARCHYPAGE = 0x00000001;
constexpr DWORD CRYPTUI_HIDE_DETAILPAGE = 0x00000002;
constexpr DWORD CRYPTUI_DISABLE_EDITPROPERTIES = 0x00000004;
constexpr DWORD CRYPTUI_ENABLE_EDITPROPERTIES = 0x00000008;

// The viewer's settings. Purposes, stores and extra pages are accepted and not
// shown: this viewer has one page.
struct CRYPTUI_VIEWCERTIFICATE_STRUCTW {
    DWORD dwSize = sizeof(CRYPTUI_VIEWCERTIFICATE_STRUCTW);
    HWND hwndParent = nullptr;
    DWORD dwFlags = 0;
    LPCWSTR szTitle = nullptr; // null: "Certificate"
    PCCERT_CONTEXT pCertContext = nullptr;
    LPCSTR* rgszPurposes = nullptr;
    DWORD cPurposes = 0;
    const void* pCryptProviderData = nullptr;
    BOOL fpCryptProviderDataTrustedUsage = FALSE;
    DWORD idxSigner = 0;
    DWORD idxCert = 0;
    BOOL fCounterSigner = FALSE;
    DWORD idxCounterSigner = 0;
    DWORD cStores = 0;
    HCERTSTORE* rghStores = nullptr;
    DWORD cPropSheetPages = 0;
    const void* rgPropSheetPages = nullptr;
    DWORD nStartPage = 0;
};
using PCCRYPTUI_VIEWCERTIFICATE_STRUCTW = const CRYPTUI_VIEWCERTIFICATE_STRUCTW*;

// The viewer's entry point as GetProcAddress finds it.
using CryptUIDlgViewCertificateWProc = BOOL (*)(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW settings, BOOL* propertiesChanged);

extern "C" {
// Shows the certificate modally. TRUE once the user closed the window; FALSE with
// the last error ERROR_INVALID_PARAMETER for missing settings or certificate,
// ERROR_NOT_SUPPORTED when nothing can be shown. *propertiesChanged (may be null)
// is always FALSE: nothing can be edited.
__attribute__((visibility("default"))) BOOL CryptUIDlgViewCertificateW(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW settings,
                                                                      BOOL* propertiesChanged);
}
