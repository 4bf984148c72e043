// HKEY_CLASSES_ROOT: the user's classes over the machine's.
#include "tests/platform/registry/child_process.h"
#include "tests/platform/registry/registry_fixture.h"

namespace lz::test {
namespace {

using ClassesViewTest = FreshHives;
using Names = std::vector<std::u16string>;

// Software\Classes on both sides: a class only the machine has, one only the user
// has, and one both have with a value each and a value they share.
class MergedClasses : public FreshHives {
protected:
    // Both sides hold the class Both, each with its own default value and one value the other
    // lacks. Machine and User exist on one side only and carry no values. The tests below count on
    // exactly these three classes.
    void SetUp() override
    {
        FreshHives::SetUp();
        OpenKey machine, user;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\Both", machine), ERROR_SUCCESS);
        // The other spelling makes the two keys meet only when names compare without regard to
        // case, and a listing then shows whose spelling it took. As the user's first key here, it
        // also fixes the parent's name as "clsid".
        ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Classes\\clsid\\BOTH", user), ERROR_SUCCESS);
        ASSERT_EQ(SetText(machine, nullptr, u"machine default"), ERROR_SUCCESS);
        ASSERT_EQ(SetText(machine, u"MachineOnly", u"m"), ERROR_SUCCESS);
        ASSERT_EQ(SetText(user, nullptr, u"user default"), ERROR_SUCCESS);
        ASSERT_EQ(SetText(user, u"UserOnly", u"u"), ERROR_SUCCESS);
        Make(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\Machine\\InprocServer32");
        Make(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\User");
    }
};

TEST_F(MergedClasses, ReadsMergeBothSidesAndTheUserWins)
{
    OpenKey clsid;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u"CLSID", clsid), ERROR_SUCCESS);
    // The machine holds Both and Machine, the user BOTH and User: four keys, of which two fall
    // together, leaving three. The order does not go by side, for the machine's key stands between
    // the user's two.
    EXPECT_EQ(SubkeyNames(clsid), (Names{u"BOTH", u"Machine", u"User"})) << "each key once, the user's spelling";
    // The count comes from a call of its own, so it could count the shared class twice (2 + 2 = 4)
    // even where the listing is right.
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(clsid, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);

    OpenKey both;
    // Opened relative to a handle of the view and in a third spelling: merging has to carry on
    // below a key that is already open.
    ASSERT_EQ(Open(clsid, u"both", both), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(both, nullptr), u"user default");
    EXPECT_EQ(QueryText(both, u"MachineOnly"), u"m");
    EXPECT_EQ(QueryText(both, u"UserOnly"), u"u");
    // Unlike subkeys, values are expected side by side: the user's first, then those only the
    // machine has. The default value is listed under an empty name, and once, though both sides
    // have one.
    EXPECT_EQ(ValueNames(both), (Names{u"", u"UserOnly", u"MachineOnly"}));

    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\Machine\\InprocServer32"));
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"clsid\\user"));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\Neither"));
    // The later creation of CLSID\User found "clsid" in place and did not rename it, so the root
    // lists the user's first spelling.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), Names{u"clsid"});
}

TEST_F(MergedClasses, WritesGoToTheUserSide)
{
    DWORD disposition = 0;
    OpenKey inproc;
    // The user has no such key yet; the disposition goes by what the view shows, so the machine's
    // key counts as existing.
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID\\Machine\\InprocServer32", inproc, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(SetText(inproc, u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(inproc, u"ThreadingModel"), u"Apartment");

    // The hives are now read directly, since the view would show the value whichever side took it.
    // The whole path must have appeared on the user's side, whether Create or the first SetText
    // made it.
    OpenKey userSide;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\Machine\\InprocServer32", userSide), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(userSide, u"ThreadingModel"), u"Apartment");
    OpenKey machineSide;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\Machine\\InprocServer32", machineSide),
              ERROR_SUCCESS);
    EXPECT_TRUE(ValueNames(machineSide).empty());

    OpenKey progId;
    // Neither side knows this class, so both levels of the path are new, and both must land with
    // the user.
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"LumenaZem.Test.1\\CLSID", progId, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\LumenaZem.Test.1\\CLSID"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\LumenaZem.Test.1"));
}

TEST_F(MergedClasses, DeletingThroughTheViewLeavesNothingOnEitherSide)
{
    OpenKey both;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u"CLSID\\Both", both, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // This value lies in the machine's hive alone, so a deletion through the view has to reach
    // past the user's side.
    EXPECT_EQ(RegDeleteValueW(both, u"MachineOnly"), ERROR_SUCCESS);
    // Both sides have a default value. Removing only the user's would uncover "machine default"
    // instead of leaving none.
    EXPECT_EQ(RegDeleteValueW(both, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(both, nullptr), u"<missing>") << "the machine's default value went too";
    EXPECT_EQ(RegDeleteValueW(both, u"Nothing"), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\Machine"), ERROR_ACCESS_DENIED) << "it has a subkey";
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\Machine"), ERROR_SUCCESS);
    // Both still holds UserOnly here; values do not stop RegDeleteKeyW, only subkeys do.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\Both"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\User"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\User"), ERROR_FILE_NOT_FOUND);

    // The handle opened at the start outlives its key and must report the deletion rather than a
    // missing value.
    EXPECT_EQ(RegQueryValueExW(both, u"UserOnly", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // Each hive is checked by itself, because a leftover on the machine's side could be hidden
    // from a look through the view.
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        OpenKey clsid;
        ASSERT_EQ(Open(hive, u"Software\\Classes\\CLSID", clsid), ERROR_SUCCESS) << "CLSID itself stays";
        EXPECT_TRUE(SubkeyNames(clsid).empty());
    }
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED) << "the view's root";
}

TEST_F(MergedClasses, EnumerationThroughOneHandleSeesLaterChanges)
{
    OpenKey clsid;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u"CLSID", clsid, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(SubkeyNames(clsid).size(), 3u);
    // Written straight to the machine's hive, past the open handle, which was already listed once
    // and must not answer from that listing.
    Make(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\Later");
    EXPECT_EQ(SubkeyNames(clsid), (Names{u"BOTH", u"Later", u"Machine", u"User"}));

    // A change committed by another process.
    ASSERT_EQ(RunInChild([](ChildChecks& checks) {
                  // The child reports by text, as a failed gtest check there would not reach the
                  // parent; 0 is ERROR_SUCCESS.
                  checks.ExpectEq(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\User"), 0,
                                  "delete in another process");
              }),
              "");
    EXPECT_EQ(SubkeyNames(clsid), (Names{u"BOTH", u"Later", u"Machine"}));
    ASSERT_EQ(SetText(clsid, u"Added", u"v"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(clsid), Names{u"Added"});
}

TEST_F(ClassesViewTest, RootExistsBeforeAnythingIsRegistered)
{
    DWORD size = 0;
    // With nothing registered on either side, the root still answers as an existing key that lacks
    // the value.
    EXPECT_EQ(RegQueryValueExW(HKEY_CLASSES_ROOT, u"x", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT).empty());
    OpenKey missing;
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, u"CLSID", missing), ERROR_FILE_NOT_FOUND);
    OpenKey view_root;
    // An empty path opens the root itself. The value set through this handle is then read through
    // the predefined one, so both must mean the same key.
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, u"", view_root, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(SetText(view_root, u"v", u"1"), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(HKEY_CLASSES_ROOT, u"v"), u"1");
}

TEST_F(MergedClasses, AnOverriddenClassesRootWritesToTheMachineUntilUndone)
{
    OpenKey machineClasses;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Classes", machineClasses), ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, machineClasses), ERROR_SUCCESS);
    // The path now resolves below the machine's Software\Classes. Where the key really went is
    // checked after the override is undone, through the two hives.
    Make(HKEY_CLASSES_ROOT, u"CLSID\\Registered");
    // The user's classes are out of sight while the override holds.
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\User"));
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\Registered"));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\Registered"));
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\User")) << "the merged view is back";

    OpenKey readOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes", 0, KEY_READ, readOnly.put()), ERROR_SUCCESS);
    // The machine's hive is writable, as the registration above showed, so the refusal below can
    // come only from this handle's KEY_READ.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, readOnly), ERROR_SUCCESS);
    OpenKey refused;
    EXPECT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID\\Another", refused), ERROR_ACCESS_DENIED) << "the handle's rights hold";
    // An override holds for the whole process, so it is undone before the test ends and readOnly
    // closes.
    EXPECT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegOverridePredefKey(machineClasses, nullptr), ERROR_INVALID_HANDLE) << "only predefined keys";
}

} // namespace
} // namespace lz::test
