// A PKCS#11 module with the two tokens SoftHSM2 cannot play: slot 1 holds a token
// whose PIN is blocked by the first login attempt, slot 2 one with a PIN pad
// (protected authentication path) whose signatures are all 0x5a bytes. Each holds
// one RSA public key (CKA_ID 01) whose private key appears after the login.
#include <p11-kit/pkcs11.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The module answers PKCS#11 calls from a few globals instead of real tokens. A caller gets the
// function table from C_GetFunctionList and opens a session, whose handle leads back to its slot
// through sessionSlot. A login changes the state of the whole slot, and that state decides whether
// the private key is found and whether signing may start. There is one search position for the
// module, so a search has to be finished before another begins, and nothing here locks. Finalize
// resets none of this.
constexpr CK_SLOT_ID kBlockedSlot = 1;
constexpr CK_SLOT_ID kPinPadSlot = 2;
// In bytes, so the key has 2048 bits; the modulus and the signatures share this length.
constexpr CK_ULONG kModulusSize = 256;

// Set by the first login attempt on the blocked slot and not cleared again while the module is
// loaded.
bool blocked = false;
// Indexed directly by slot id, 1 or 2; index 0 is what SlotOf gives for an unknown session.
bool loggedIn[3] = {};
CK_SLOT_ID sessionSlot[8] = {};
CK_ULONG sessions = 0;
// 0 means the one matching object is still to be returned, 1 that the search is exhausted.
CK_ULONG searchPosition = 0;
CK_OBJECT_CLASS searchedClass = CKO_PUBLIC_KEY;

// Handles count up from 1, so 0 can mean "no such session": after two sessions were opened, handle
// 3 gives slot 0.
CK_SLOT_ID SlotOf(CK_SESSION_HANDLE session)
{
    return session > 0 && session <= sessions ? sessionSlot[session] : 0;
}

// PKCS#11 text fields have a fixed width, are filled with blanks and have no terminator. "fake" in
// the 16-byte model field becomes four letters and twelve blanks; longer text is cut at the
// field's width.
void Padded(unsigned char* field, std::size_t size, const char* text)
{
    std::memset(field, ' ', size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

CK_RV Initialize(void*) { return CKR_OK; }
CK_RV Finalize(void*) { return CKR_OK; }
CK_RV GetInfo(CK_INFO* info)
{
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 40};
    Padded(info->manufacturerID, sizeof info->manufacturerID, "LZ tests");
    Padded(info->libraryDescription, sizeof info->libraryDescription, "fake tokens");
    return CKR_OK;
}
CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID* list, CK_ULONG* count)
{
    // A null list only asks for the number of slots; a real one needs room for both.
    if (list && *count < 2) return CKR_BUFFER_TOO_SMALL;
    if (list) {
        list[0] = kBlockedSlot;
        list[1] = kPinPadSlot;
    }
    *count = 2;
    return CKR_OK;
}
CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info)
{
    if (slot != kBlockedSlot && slot != kPinPadSlot) return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    Padded(info->slotDescription, sizeof info->slotDescription, "fake reader");
    Padded(info->manufacturerID, sizeof info->manufacturerID, "LZ tests");
    info->flags = CKF_TOKEN_PRESENT | CKF_HW_SLOT;
    return CKR_OK;
}
CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info)
{
    if (slot != kBlockedSlot && slot != kPinPadSlot) return CKR_SLOT_ID_INVALID;
    std::memset(info, 0, sizeof *info);
    Padded(info->label, sizeof info->label, slot == kBlockedSlot ? "Blocking Card" : "PIN Pad Card");
    Padded(info->manufacturerID, sizeof info->manufacturerID, "LZ tests");
    Padded(info->model, sizeof info->model, "fake");
    Padded(info->serialNumber, sizeof info->serialNumber, slot == kBlockedSlot ? "b10c" : "9ad");
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    // The lock shows only after a login was tried, so a caller sees it by reading the token info
    // again.
    if (slot == kBlockedSlot && blocked) info->flags |= CKF_USER_PIN_LOCKED;
    if (slot == kPinPadSlot) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    return CKR_OK;
}
CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE* session)
{
    // Element 0 is never handed out, so the eight elements serve seven sessions. Closing gives
    // none back, which makes seven the limit for the life of the module.
    if (sessions + 1 >= std::size(sessionSlot)) return CKR_SESSION_COUNT;
    sessionSlot[++sessions] = slot;
    *session = sessions;
    return CKR_OK;
}
CK_RV CloseSession(CK_SESSION_HANDLE) { return CKR_OK; }
CK_RV CloseAllSessions(CK_SLOT_ID) { return CKR_OK; }
CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info)
{
    const CK_SLOT_ID slot = SlotOf(session);
    if (!slot) return CKR_SESSION_HANDLE_INVALID;
    info->slotID = slot;
    info->state = loggedIn[slot] ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    info->ulDeviceError = 0;
    return CKR_OK;
}
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE, CK_UTF8CHAR* pin, CK_ULONG)
{
    const CK_SLOT_ID slot = SlotOf(session);
    if (slot == kBlockedSlot) {
        // The PIN is not looked at: even the first attempt, right or wrong, ends in a locked
        // token.
        blocked = true;
        return CKR_PIN_LOCKED;
    }
    if (pin) return CKR_ARGUMENTS_BAD; // the pad reads the PIN itself
    // The login belongs to the slot, so other sessions on it, open or opened later, are logged in
    // too.
    loggedIn[slot] = true;
    return CKR_OK;
}
CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* templ, CK_ULONG count)
{
    searchPosition = 0;
    // A template without CKA_CLASS leaves this value in place and therefore finds nothing.
    // Attributes other than the class are ignored, so a search by id or label matches any key of
    // that class.
    searchedClass = CKO_DATA;
    for (CK_ULONG i = 0; i < count; ++i)
        if (templ[i].type == CKA_CLASS) std::memcpy(&searchedClass, templ[i].pValue, sizeof searchedClass);
    const bool visible = searchedClass == CKO_PUBLIC_KEY || (searchedClass == CKO_PRIVATE_KEY && loggedIn[SlotOf(session)]);
    // An invisible class is no error: the search starts out exhausted and returns no objects.
    if (!visible) searchPosition = 1;
    return CKR_OK;
}
CK_RV FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE* objects, CK_ULONG, CK_ULONG* found)
{
    *found = 0;
    if (searchPosition == 0) {
        // Object 1 is the public key and 2 the private one. The next call reports zero objects,
        // which is how a caller's loop ends.
        objects[0] = searchedClass == CKO_PUBLIC_KEY ? 1 : 2;
        *found = 1;
        searchPosition = 1;
    }
    return CKR_OK;
}
CK_RV FindObjectsFinal(CK_SESSION_HANDLE) { return CKR_OK; }
CK_RV GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE* templ, CK_ULONG count)
{
    // Built once and kept, since the attribute loop points into it. The first byte has its top bit
    // set, so the number really has 2048 bits, and the last byte makes it odd, as an RSA modulus
    // must be.
    static std::vector<unsigned char> modulus = [] {
        std::vector<unsigned char> bytes(kModulusSize, 0xc3);
        bytes.back() = 0x01;
        return bytes;
    }();
    static const unsigned char exponent[] = {1, 0, 1};
    static const unsigned char id[] = {1};
    static const char label[] = "fake key";
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        const void* value = nullptr;
        CK_ULONG size = 0;
        switch (templ[i].type) {
        case CKA_ID: value = id, size = sizeof id; break;
        // The label's length leaves out the C terminator: 9 bytes in memory, 8 reported.
        case CKA_LABEL: value = label, size = sizeof label - 1; break;
        case CKA_KEY_TYPE: value = &rsa, size = sizeof rsa; break;
        case CKA_MODULUS: value = modulus.data(), size = modulus.size(); break;
        case CKA_PUBLIC_EXPONENT: value = exponent, size = sizeof exponent; break;
        // An unknown attribute is marked unavailable and the loop goes on, so the others are still
        // filled in although the call returns an error.
        default: templ[i].ulValueLen = CK_UNAVAILABLE_INFORMATION; rv = CKR_ATTRIBUTE_TYPE_INVALID; continue;
        }
        // A null pValue asks for the length only, which lets callers size their buffers before a
        // second call.
        if (templ[i].pValue) {
            if (templ[i].ulValueLen < size) return CKR_BUFFER_TOO_SMALL;
            std::memcpy(templ[i].pValue, value, size);
        }
        templ[i].ulValueLen = size;
    }
    return rv;
}
CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM*, CK_OBJECT_HANDLE)
{
    // The blocked slot never becomes logged in, so signing there is always refused; mechanism and
    // key are not checked.
    return loggedIn[SlotOf(session)] ? CKR_OK : CKR_USER_NOT_LOGGED_IN;
}
CK_RV Sign(CK_SESSION_HANDLE, CK_BYTE*, CK_ULONG, CK_BYTE* signature, CK_ULONG* size)
{
    // The data to sign is ignored. A null buffer asks for the length, 256.
    if (signature) std::memset(signature, 0x5a, kModulusSize);
    *size = kModulusSize;
    return CKR_OK;
}

CK_FUNCTION_LIST functions = [] {
    // The braces zero the table, so functions not assigned below stay null and a caller must not
    // call them.
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_Initialize = Initialize;
    list.C_Finalize = Finalize;
    list.C_GetInfo = GetInfo;
    list.C_GetSlotList = GetSlotList;
    list.C_GetSlotInfo = GetSlotInfo;
    list.C_GetTokenInfo = GetTokenInfo;
    list.C_OpenSession = OpenSession;
    list.C_CloseSession = CloseSession;
    list.C_CloseAllSessions = CloseAllSessions;
    list.C_GetSessionInfo = GetSessionInfo;
    list.C_Login = Login;
    list.C_FindObjectsInit = FindObjectsInit;
    list.C_FindObjects = FindObjects;
    list.C_FindObjectsFinal = FindObjectsFinal;
    list.C_GetAttributeValue = GetAttributeValue;
    list.C_SignInit = SignInit;
    list.C_Sign = Sign;
    return list;
}();

} // namespace

// The loader looks this function up by its plain name, so it needs C linkage and default
// visibility. The table belongs to the module, and the caller must not free it.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list)
{
    list[0] = &functions;
    return CKR_OK;
}
