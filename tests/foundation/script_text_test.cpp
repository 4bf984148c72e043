#include "src/foundation/script_text.h"

#include "src/foundation/module_member_guard.h"

#include <fstream>
#include <utility>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lz {
namespace {

using namespace std::string_view_literals;

TEST(DecodeInput, ReadsTheArgumentByTheOperationsRule)
{
    const struct {
        std::u16string_view text;
        OptionFlags opt;
        ReadingRule rule;
        std::string_view bytes;
    } cases[] = {
        {u"QUJD", 3, kReadInputText, "ABC"},             // Base64 wins over hexadecimal
        {u"4142", 34, kReadInputText, "AB"},             // hexadecimal wins over UTF-8
        {u"é", 32, kReadInputText, "\xC3\xA9"},          // UTF-8 where honoured
        {u"é", 36, kReadInputAnsi, "\xA8\xA6"},          // the ANSI bytes where not
        {u"é", 0, kReadInputText, "\xA8\xA6"},
        {u"QUJD", 1, kReadMessageText, "QUJD"},          // bit 1 is not the message's Base64 bit
        {u"QUJD", 4, kReadMessageText, "ABC"},
        {u"4142", 8, kReadMessageText, "AB"},
        {u"QUJD\u4e2dREVG", 1, kReadInputText, "ABCDEF"}, // the GBK bytes of 中 are skipped
        {u"a\0b"sv, 0, kReadInputText, "a\0b"sv},         // plain text keeps embedded zeros
        {u"QUJD\0REVG"sv, 1, kReadInputText, "ABC"},      // encoded text ends at the first zero
    };
    for (const auto& c : cases) {
        const Bstr text(c.text);
        EXPECT_EQ(DecodeInput(text.get(), c.opt, c.rule).chars(), c.bytes) << "opt " << c.opt;
    }
    EXPECT_TRUE(DecodeInput(static_cast<BSTR>(nullptr), 1, kReadInputText).empty());
}

TEST(EncodeOutput, TextForms)
{
    const ByteBuffer bytes(std::string_view("A\0B", 3));
    const Bstr plain = EncodeOutput(bytes, 0);
    EXPECT_EQ(plain.view(), u"A\0B"sv);
    EXPECT_EQ(EncodeOutput(bytes, option::OUTPUT_BASE64).view(), u"QQBC");
    EXPECT_EQ(EncodeOutput(bytes, option::OUTPUT_BASE64 | option::OUTPUT_HEX).view(), u"QQBC");
    EXPECT_EQ(EncodeOutput(bytes, option::OUTPUT_HEX).view(), u"410042");
    // Input bits and the signing bits do not choose the output.
    EXPECT_EQ(EncodeOutput(bytes, 1 | 2 | 16 | 32 | 64).view(), u"A\0B"sv);
    EXPECT_EQ(EncodeOutput(ByteBuffer("\xD6\xD0"), 0).view(), u"中");
    EXPECT_TRUE(EncodeOutput(ByteBuffer(), option::OUTPUT_BASE64).empty());
}

TEST(EncodeOutput, FileForm)
{
    const ByteBuffer bytes(std::string_view("A\0B", 3));
    EXPECT_EQ(EncodeOutputForFile(bytes, option::OUTPUT_BASE64).chars(), "QQBC");
    EXPECT_EQ(EncodeOutputForFile(bytes, option::OUTPUT_HEX).chars(), "410042");
    EXPECT_EQ(EncodeOutputForFile(bytes, 0), bytes);
}

#if !defined(__SANITIZE_ADDRESS__)
// A text larger than the memory left: every conversion ends in bad_alloc, which a
// member's guard turns into E_OUTOFMEMORY, with no crash. In a child whose address
// space is capped just above what the text already takes.
TEST(DecodeInput, TextLargerThanTheMemoryLeftIsOutOfMemory)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Bstr text(std::u16string(std::size_t{48} << 20, u'A')); // 96 MB of UTF-16
        rlimit cap{};
        getrlimit(RLIMIT_AS, &cap);
        std::ifstream status("/proc/self/statm");
        std::size_t pages = 0;
        status >> pages;
        cap.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (std::size_t{24} << 20);
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
        // Plain ANSI, UTF-8, Base64 and hexadecimal readings: bit i set when reading i
        // did not end in E_OUTOFMEMORY.
        const std::pair<OptionFlags, ReadingRule> readings[] = {
            {0, kReadInputText}, {32, kReadInputText}, {1, kReadInputText}, {8, kReadMessageText}};
        int wrong = 0;
        for (std::size_t i = 0; i < std::size(readings); ++i) {
            const HRESULT result = GuardMember([&] {
                static_cast<void>(DecodeInput(text.get(), readings[i].first, readings[i].second));
                return S_OK;
            });
            if (result != E_OUTOFMEMORY) wrong |= 1 << i;
        }
        _exit(wrong ? 8 + wrong : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no cap could be set, 8 + bits: the readings that did not end in E_OUTOFMEMORY";
}
#endif

} // namespace
} // namespace lz
