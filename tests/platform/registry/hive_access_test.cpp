// Hives the process may not write, cannot create, or cannot read.
#include <sys/stat.h>

#include <fstream>

#include "platform/base/sqlite.h"

#include "tests/platform/registry/child_process.h"
#include "tests/platform/registry/registry_fixture.h"

namespace lz::test {
namespace {

using HiveAccessTest = FreshHives;

// Reads must answer as from an empty registry, while writes are refused with an error.
TEST_F(HiveAccessTest, MachineHiveThatCannotBeCreatedReadsEmptyAndRefusesWrites)
{
    std::filesystem::create_directories(root);
    // A path below a plain file cannot be created by anyone, root included, whereas folder
    // permissions would not stop root. The temporary stream closes at the end of the statement, so
    // the file is there before the path is used.
    std::ofstream(root / "plain-file") << "not a folder";
    const std::string impossible = (root / "plain-file" / "machine").string();
    setenv("LUMENAZEM_MACHINE_DIR", impossible.c_str(), 1);

    OpenKey key;
    // Starts at 9 so that the 0 expected below must have been written by the call.
    DWORD size = 0, subKeys = 9;
    char16_t name[16];
    DWORD nameSize = 16;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software", key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software", key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"v", 1), ERROR_ACCESS_DENIED);

    // The classes view still works from the user's side alone.
    Make(HKEY_CLASSES_ROOT, u"CLSID\\{User}");
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"CLSID\\{User}"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{User}"), ERROR_SUCCESS);
}

TEST_F(HiveAccessTest, DamagedHiveIsReportedAsABadDatabase)
{
    std::filesystem::create_directories(userFolder + "/lumenazem");
    // The content must be wrong rather than absent: SQLite takes an empty file for a new database,
    // but refuses one without its header.
    std::ofstream(userFolder + "/lumenazem/registry.db") << std::string(4096, 'x');
    OpenKey key;
    // Opening must not pass the damage off as a missing key, and creating must not replace the
    // file with a new hive.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software", key), ERROR_BADDB);
    EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Software", key), ERROR_BADDB);
    // The two hives are separate databases, so damage to the user's does not keep the machine's
    // from being written.
    Make(HKEY_LOCAL_MACHINE, u"Software\\Unaffected");
}

// A writer's last close leaves the log empty, so that later opens have none to read
// back and copy into the hive; a process that only reads commits nothing.
TEST_F(HiveAccessTest, AReaderCommitsNothingAndTheLastCloseEmptiesTheLog)
{
    // Whole processes: this one's own connection would keep the log open.
    const std::string lzreg = LZREG_PATH;
    // The command inherits this process's environment, and has closed its connection by the time
    // system returns.
    ASSERT_EQ(std::system((lzreg + " add 'HKCU\\Software\\Read' /v a /d 1 /f >/dev/null").c_str()), 0);
    const std::string database = userFolder + "/lumenazem/registry.db";
    const std::filesystem::path log = database + "-wal";
    // SQLite normally deletes the log when the last connection closes; a log that remains but has
    // no bytes is accepted as well.
    EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0) << "the log was left full";

    sqlite3* raw = nullptr;
    // Opened only after the log was checked: a connection held here earlier would have kept the
    // writer's close from being the last.
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const SqlitePtr watch(raw);
    // SQLite changes data_version when another connection commits. Its values compare only within
    // one connection, so watch stays open across both readings. The statement ends with each call,
    // leaving no read open while the other process runs.
    const auto version = [&] {
        SqliteStatement read(watch.get(), "PRAGMA data_version");
        return read.Step() == SQLITE_ROW ? read.Integer(0) : -1;
    };
    const std::int64_t before = version();
    ASSERT_EQ(std::system((lzreg + " query 'HKCU\\Software\\Read' a >/dev/null").c_str()), 0);
    EXPECT_EQ(version(), before) << "a reader committed to the hive";
}

// The machine hive as an ordinary user sees it: written by an administrator, in a
// folder the user may read but not write.
TEST(ReadOnlyMachineHive, ReadsWorkAndWritesAreRefused)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lz-readonly-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path base = pattern;
    // mkdtemp makes the folder for its owner alone; without this the child running as kNobody
    // could not pass through it.
    chmod(pattern, 0755);
    const std::string machine = (base / "machine").string();
    const std::string user = (base / "user").string();
    std::filesystem::create_directories(user);
    // Only root can give the folder away, and only then does the second child change user.
    // Otherwise that child runs as the folder's owner already.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(user.c_str(), kNobody, kNobody), 0);
    }
    // Set before either child is forked, so both inherit the same two folders.
    setenv("LUMENAZEM_MACHINE_DIR", machine.c_str(), 1);
    setenv("XDG_DATA_HOME", user.c_str(), 1);

    // Written in a child so that this process never holds the hive open.
    EXPECT_EQ(RunInChild([](ChildChecks& checks) {
                  OpenKey vendor, server;
                  checks.ExpectEq(Create(HKEY_LOCAL_MACHINE, u"Software\\Vendor", vendor), 0, "create machine key");
                  checks.ExpectEq(SetDword(vendor, u"v", 5), 0, "set machine value");
                  checks.ExpectEq(Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{M}", server), 0,
                                  "create machine class");
                  checks.ExpectEq(SetText(server, nullptr, u"machine"), 0, "set machine class");
              }),
              "");
    // The reader owns the folder but may not write it; the files stay the writer's.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(machine.c_str(), kNobody, kNobody), 0);
    }
    // Read and search without write, for the owner. SQLite can then create no files beside the
    // hive, which reading has to cope with.
    ASSERT_EQ(chmod(machine.c_str(), 0500), 0);

    EXPECT_EQ(RunInChild(
                  [](ChildChecks& checks) {
                      OpenKey vendor, created;
                      // Full access is granted on opening even though the hive cannot be written;
                      // the refusal comes with each write.
                      checks.ExpectEq(Open(HKEY_LOCAL_MACHINE, u"Software\\Vendor", vendor, KEY_ALL_ACCESS), 0,
                                      "open machine key");
                      DWORD value = 0, size = sizeof value;
                      checks.ExpectEq(RegQueryValueExW(vendor, u"v", nullptr, nullptr,
                                                       reinterpret_cast<BYTE*>(&value), &size),
                                      0, "read machine value");
                      checks.ExpectEq(value, 5u, "machine value");
                      // The 5 expected here and below is ERROR_ACCESS_DENIED, written as a number
                      // like the 0 for success.
                      checks.ExpectEq(SetDword(vendor, u"v", 6), 5, "set machine value");
                      checks.ExpectEq(RegDeleteValueW(vendor, u"v"), 5, "delete machine value");
                      checks.ExpectEq(Create(HKEY_LOCAL_MACHINE, u"Software\\New", created), 5, "create machine key");
                      checks.ExpectEq(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Vendor"), 5,
                                      "delete machine key");

                      checks.Expect(QueryText(HKEY_CLASSES_ROOT, nullptr) == u"<missing>", "classes root value");
                      OpenKey server;
                      checks.ExpectEq(Open(HKEY_CLASSES_ROOT, u"CLSID\\{M}", server), 0, "open machine class");
                      checks.Expect(QueryText(server, nullptr) == u"machine", "machine class through the view");
                      // The view passes deletions on to the machine's side, so a class found only
                      // there must report the refusal instead of success.
                      checks.ExpectEq(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{M}"), 5,
                                      "delete a class only the machine has");
                      OpenKey mine;
                      // New classes go to the user's hive, which this child may write, so the
                      // locked machine folder hinders neither the creation nor the deletion.
                      checks.ExpectEq(Create(HKEY_CLASSES_ROOT, u"CLSID\\{U}", mine), 0, "register for the user");
                      checks.ExpectEq(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{U}"), 0, "unregister for the user");
                  },
                  true),
              "");

    // Permissions and owner are put back before this process first opens the machine's hive.
    chmod(machine.c_str(), 0755);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(machine.c_str(), 0, 0), 0);
    }
    EXPECT_EQ(QueryText(HKEY_CLASSES_ROOT, u"CLSID\\{M}"), u"<missing>") << "a key path is not a value name";
    OpenKey server;
    // Opened in the machine's hive itself, so that nothing on the user's side can stand in for the
    // class.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{M}", server), ERROR_SUCCESS)
        << "the refused deletion left the machine's class alone";
    std::filesystem::remove_all(base);
}

} // namespace
} // namespace lz::test
