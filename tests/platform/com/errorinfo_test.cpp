/*
 * Checks error records and the slot that holds the current one for each thread. A record is filled
 * through its writing interface, read through its reading interface and passed on with
 * SetErrorInfo and GetErrorInfo. Reading the slot empties it, so the tests depend on finding it
 * empty and leave it that way.
 */
#include "platform/com/errorinfo.h"

#include "platform/com/comptr.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using lz::ComPtr;

// The writer goes away on return; the reader keeps the object alive, since both are interfaces of
// one record. A null source leaves that field unset. The casts are needed because the setters take
// non-const text.
ComPtr<IErrorInfo> MakeRecord(const char16_t* description, const char16_t* source = nullptr)
{
    ComPtr<ICreateErrorInfo> writer;
    EXPECT_EQ(CreateErrorInfo(writer.out()), S_OK);
    EXPECT_EQ(writer->SetDescription(const_cast<LPOLESTR>(description)), S_OK);
    if (source) {
        EXPECT_EQ(writer->SetSource(const_cast<LPOLESTR>(source)), S_OK);
    }
    ComPtr<IErrorInfo> reader;
    EXPECT_EQ(writer.as(reader), S_OK);
    return reader;
}

// The getter hands out a string the caller owns; the wrapper holds it while the text is copied.
std::u16string Description(IErrorInfo* record)
{
    lz::Bstr text;
    EXPECT_EQ(record->GetDescription(text.out()), S_OK);
    return std::u16string(text.view());
}

TEST(ErrorInfo, RecordKeepsItsFields)
{
    ComPtr<ICreateErrorInfo> writer;
    ASSERT_EQ(CreateErrorInfo(writer.out()), S_OK);
    const GUID iid = MakeGuid("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    EXPECT_EQ(writer->SetGUID(iid), S_OK);
    EXPECT_EQ(writer->SetSource(const_cast<LPOLESTR>(u"LumenaZem.Certificate.1")), S_OK);
    EXPECT_EQ(writer->SetDescription(const_cast<LPOLESTR>(u"User canceled")), S_OK);
    EXPECT_EQ(writer->SetHelpContext(7), S_OK);

    ComPtr<IErrorInfo> reader;
    ASSERT_EQ(writer.as(reader), S_OK);
    GUID readBack{};
    EXPECT_EQ(reader->GetGUID(&readBack), S_OK);
    EXPECT_EQ(readBack, iid);
    lz::Bstr source, helpFile;
    EXPECT_EQ(reader->GetSource(source.out()), S_OK);
    EXPECT_EQ(source.view(), u"LumenaZem.Certificate.1");
    EXPECT_EQ(Description(reader.get()), u"User canceled");
    EXPECT_EQ(reader->GetHelpFile(helpFile.out()), S_OK);
    EXPECT_EQ(helpFile.get(), nullptr); // never set: no help file
    DWORD context = 0;
    EXPECT_EQ(reader->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 7u);

    // Both interfaces are one object.
    ComPtr<IUnknown> fromWriter, fromReader;
    // COM compares identity through IUnknown pointers. The writer and reader pointers themselves
    // may differ even for one object.
    EXPECT_EQ(writer.as(fromWriter), S_OK);
    EXPECT_EQ(reader.as(fromReader), S_OK);
    EXPECT_EQ(fromWriter.get(), fromReader.get());
    ComPtr<IDispatch> none;
    EXPECT_EQ(reader.as(none), E_NOINTERFACE);
}

TEST(ErrorInfo, GetHandsOutAndClearsTheCurrentRecord)
{
    ComPtr<IErrorInfo> current;
    EXPECT_EQ(GetErrorInfo(0, current.out()), S_FALSE);
    EXPECT_FALSE(current);

    // The temporary record is released at the end of this statement, so the slot must hold a
    // reference of its own.
    ASSERT_EQ(SetErrorInfo(0, MakeRecord(u"first").get()), S_OK);
    ASSERT_EQ(SetErrorInfo(0, MakeRecord(u"second").get()), S_OK); // replaces the first
    ASSERT_EQ(GetErrorInfo(0, current.out()), S_OK);
    EXPECT_EQ(Description(current.get()), u"second");
    // The read just above took the record out, so a second read finds nothing.
    EXPECT_EQ(GetErrorInfo(0, current.out()), S_FALSE);

    ASSERT_EQ(SetErrorInfo(0, MakeRecord(u"cleared").get()), S_OK);
    // Setting null empties the slot without anyone reading the record.
    ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(GetErrorInfo(0, current.out()), S_FALSE);

    // The first argument is reserved and must be 0.
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(CreateErrorInfo(nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, EachThreadHasItsOwnRecord)
{
    ASSERT_EQ(SetErrorInfo(0, MakeRecord(u"main thread").get()), S_OK);
    // Stays "unset" if the thread finds a record, so that failure differs from the expected
    // "none".
    std::u16string seenByOther = u"unset";
    std::thread other([&] {
        ComPtr<IErrorInfo> record;
        if (GetErrorInfo(0, record.out()) == S_FALSE) seenByOther = u"none";
        // A record left behind at thread exit is released with the thread.
        (void)SetErrorInfo(0, MakeRecord(u"other thread").get());
    });
    other.join();
    EXPECT_EQ(seenByOther, u"none");
    ComPtr<IErrorInfo> mine;
    ASSERT_EQ(GetErrorInfo(0, mine.out()), S_OK);
    // Neither the read nor the write in the other thread touched this thread's record.
    EXPECT_EQ(Description(mine.get()), u"main thread");
}

} // namespace
