// The bridge host's own rules: the framing, the handle table, what a request may
// hold, which sites get in, and the remembered choices.
#include "host/bridge/framing.h"
#include "host/bridge/handle_table.h"
#include "host/bridge/install.h"
#include "host/bridge/session.h"
#include "host/bridge/site_consent.h"
#include "platform/base/folders.h"
#include "platform/com/object.h"
#include "platform/process/module.h"
#include "platform/ui/requesting_site.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using lz::bridge::Session;
using lz::bridge::SiteAnswer;
using nlohmann::json;

// The literal is above INT32_MAX, so the cast makes it negative, the form in which ErrorNumber
// reads it from an answer. Without it the comparisons would mix signed and unsigned values.
constexpr std::int32_t kUserCanceled = static_cast<std::int32_t>(0x80000201);
constexpr const char* kSite = "https://bank.example";

// Owns both ends, so a test can write a stream and then read it back on one thread. That works as
// long as the bytes fit in the pipe's buffer, since nothing drains it during the write.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe()
    {
        for (int end : ends)
            if (end >= 0) close(end);
    }
    // A reader sees the end of the stream only when the last write end is closed; until then a
    // read past the last message would wait forever. The -1 keeps the destructor from closing the
    // same number a second time.
    void CloseWriter()
    {
        close(ends[1]);
        ends[1] = -1;
    }
};

// A short write fails here too. ASSERT_EQ leaves this helper alone, not the test that called it,
// so the caller carries on after a failure.
void WriteRaw(int fd, const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

// Builds a length prefix without its body, so a case can announce more than it sends. The four
// bytes are copied in the machine's own order: 10 becomes 0A 00 00 00 on a little-endian one.
std::string Header(std::uint32_t length)
{
    std::string header(4, '\0');
    std::memcpy(header.data(), &length, 4);
    return header;
}

TEST(BridgeFraming, MessagesTheirEndsAndBadLengths)
{
    {
        Pipe pipe;
        // The raw literal sends the escape as six plain characters, not as a NUL byte. The framing
        // has to hand the text back as it was, without interpreting the JSON.
        ASSERT_TRUE(lz::bridge::WriteMessage(pipe.ends[1], R"({"a":"\u0000b"})"));
        // A length of zero is a valid message. The second read below must report Message with
        // empty text, which a caller can tell from End.
        ASSERT_TRUE(lz::bridge::WriteMessage(pipe.ends[1], ""));
        pipe.CloseWriter();
        std::string message;
        EXPECT_EQ(lz::bridge::ReadMessage(pipe.ends[0], message), lz::bridge::ReadResult::Message);
        EXPECT_EQ(message, R"({"a":"\u0000b"})");
        EXPECT_EQ(lz::bridge::ReadMessage(pipe.ends[0], message), lz::bridge::ReadResult::Message);
        EXPECT_EQ(message, "");
        // The writer closed exactly between two messages, which is a normal end. A stream that
        // stops inside a header or a body is Truncated instead, as the cases below show.
        EXPECT_EQ(lz::bridge::ReadMessage(pipe.ends[0], message), lz::bridge::ReadResult::End);
    }
    struct Case {
        std::string bytes;
        lz::bridge::ReadResult expected;
    };
    // The two oversized lengths come with no body at all, so the length alone has to settle the
    // result: a reader that first tried to fetch the body would report Truncated. The last row is
    // one byte past the limit, which pins the boundary.
    const Case cases[] = {
        {"\x01\x00", lz::bridge::ReadResult::Truncated},                       // half a header
        {Header(10) + "short", lz::bridge::ReadResult::Truncated},             // half a body
        {Header(0xFFFFFFFF), lz::bridge::ReadResult::TooLarge},                // a length no one sends
        {Header(lz::bridge::kMaxIncomingMessage + 1), lz::bridge::ReadResult::TooLarge},
    };
    for (const Case& c : cases) {
        Pipe pipe;
        WriteRaw(pipe.ends[1], c.bytes);
        pipe.CloseWriter();
        std::string message;
        EXPECT_EQ(lz::bridge::ReadMessage(pipe.ends[0], message), c.expected) << c.bytes.size();
    }
    Pipe pipe;
    // One byte over the outgoing limit. The read end is still open, so the failure has to come
    // from the length check and not from a broken pipe.
    EXPECT_FALSE(lz::bridge::WriteMessage(pipe.ends[1], std::string(lz::bridge::kMaxOutgoingMessage + 1, 'x')));
}

// A countable object for the table.
struct Probe : lz::Implements<IDispatch> {
    // The span refers to the table without owning it, so the table needs static storage to outlive
    // the call.
    static std::span<const lz::InterfaceEntry<Probe>> Interfaces()
    {
        static constexpr lz::InterfaceEntry<Probe> entries[] = {lz::Answer<Probe, IDispatch>()};
        return entries;
    }
    // The four IDispatch members are stubs because the handle test compares only pointers and
    // numbers and never calls through the interface.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

TEST(BridgeHandles, OneNumberPerObjectNeverReusedAndCapped)
{
    lz::bridge::HandleTable table;
    lz::ComPtr<Probe> first, second;
    ASSERT_EQ(lz::MakeObject<Probe>(first), S_OK);
    ASSERT_EQ(lz::MakeObject<Probe>(second), S_OK);
    const auto a = table.Add(first.get());
    EXPECT_EQ(table.Add(first.get()), a);
    const auto b = table.Add(second.get());
    EXPECT_NE(a, b);
    EXPECT_EQ(table.Find(b), second.get());
    EXPECT_EQ(table.Find(12345), nullptr);
    // The object was added twice above, yet a single Release removes it: a repeated Add returns
    // the existing number and does not count. The second Release therefore finds nothing and says
    // so.
    EXPECT_TRUE(table.Release(a));
    EXPECT_FALSE(table.Release(a));
    EXPECT_EQ(table.Find(a), nullptr);
    EXPECT_NE(table.Add(first.get()), a); // a released number stays dead
    // Two objects are live at this point, the second one and the first under its new number, so
    // starting from size() fills the table exactly to the cap. `more` gives up its reference each
    // round, so the table has to hold its own: a freed object's address could come back and pass
    // for one already listed.
    for (std::size_t i = table.size(); i < lz::bridge::kMaxHandles; ++i) {
        lz::ComPtr<Probe> more;
        ASSERT_EQ(lz::MakeObject<Probe>(more), S_OK);
        ASSERT_NE(table.Add(more.get()), 0u);
    }
    lz::ComPtr<Probe> one_too_many;
    ASSERT_EQ(lz::MakeObject<Probe>(one_too_many), S_OK);
    // Zero is the answer for a full table, so it can never be a valid handle. Nothing already
    // listed is pushed out to make room.
    EXPECT_EQ(table.Add(one_too_many.get()), 0u);
}

TEST(BridgeSites, OnlyHttpsAndThisComputer)
{
    struct Case {
        const char* origin;
        const char* canonical; // null: refused
    };
    const Case cases[] = {
        {"https://Bank.Example", "https://bank.example"},
        {"https://bank.example:8443/", "https://bank.example:8443"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"HTTPS://BANK.EXAMPLE:443", "https://bank.example"}, // the scheme's own port is no part of an origin
        {"http://localhost:80/", "http://localhost"},
        {"https://bank.example:0443", "https://bank.example"},
        {"https://bank.example:08443", "https://bank.example:8443"},
        {"http://127.0.0.1:443", "http://127.0.0.1:443"},
        {"https://bank.example.", "https://bank.example."}, // another origin to a browser, so another site
        {"https://xn--bnk-qla.example", "https://xn--bnk-qla.example"}, // a browser sends IDNs as punycode
        {"https://b\xc3\xa4nk.example", nullptr},
        {"http://localhost.", nullptr},
        {"https://[::1]:8443", nullptr},
        {"http://bank.example", nullptr},
        {"http://127.0.0.2", nullptr},
        {"file:///etc/passwd", nullptr},
        {"chrome-extension://abc", nullptr},
        {"https://", nullptr},
        {"https://bank.example:0", nullptr},
        {"https://bank.example:99999", nullptr},
        {"https://user@bank.example", nullptr},
        {"https://bank.example/path", nullptr},
        {"https://ba nk.example", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto canonical = lz::bridge::CanonicalOrigin(c.origin);
        // value_or turns an unexpected refusal into readable text in the failure message, where
        // reading an empty optional would be undefined.
        if (c.canonical)
            EXPECT_EQ(canonical.value_or("(refused)"), c.canonical) << c.origin;
        else
            EXPECT_FALSE(canonical) << c.origin;
    }
}

TEST(BridgeSites, RememberedChoicesCanBeListedBlockedAndRevoked)
{
    using Choice = lz::bridge::SiteState::Choice;
    long error = 0;
    // False here means there was nothing to remove. That is why the clean-up calls elsewhere in
    // these tests ignore the result.
    EXPECT_FALSE(lz::bridge::RevokeSite("https://never.example", error));
    ASSERT_TRUE(lz::bridge::AllowSite("https://b.example", error));
    ASSERT_TRUE(lz::bridge::BlockSite("https://a.example:444", error));
    ASSERT_TRUE(lz::bridge::RecordRefusal("https://c.example", 1000, error));
    EXPECT_TRUE(lz::bridge::IsSiteAllowed("https://b.example"));
    EXPECT_FALSE(lz::bridge::IsSiteAllowed("https://a.example:444"));
    // A refusal keeps its time but leaves the choice at None, so the two are separate parts of a
    // site's state.
    EXPECT_EQ(lz::bridge::ReadSiteState("https://c.example").refusedAt, 1000);
    EXPECT_EQ(lz::bridge::ReadSiteState("https://c.example").choice, Choice::None);
    // A refusal's pause is no choice of the user's: not listed.
    const auto sites = lz::bridge::RememberedSites();
    ASSERT_EQ(sites.size(), 2u);
    // b.example was stored first, yet a.example leads: the list is ordered by origin, not by the
    // time of the choice.
    EXPECT_EQ(sites[0].origin, "https://a.example:444");
    EXPECT_EQ(sites[0].choice, Choice::Blocked);
    EXPECT_EQ(sites[1].origin, "https://b.example");
    EXPECT_EQ(sites[1].choice, Choice::Allowed);
    // Allowing a blocked site replaces the block; revoking clears either.
    ASSERT_TRUE(lz::bridge::AllowSite("https://a.example:444", error));
    EXPECT_TRUE(lz::bridge::IsSiteAllowed("https://a.example:444"));
    // c.example has no choice, only a recorded refusal, and revoking it still succeeds because
    // there is something to clear. The loop also leaves the store empty for the tests that follow.
    for (const char* site : {"https://a.example:444", "https://b.example", "https://c.example"}) {
        ASSERT_TRUE(lz::bridge::RevokeSite(site, error)) << site;
        EXPECT_EQ(lz::bridge::ReadSiteState(site).choice, Choice::None);
    }
    EXPECT_TRUE(lz::bridge::RememberedSites().empty());
}

TEST(BridgeSites, KeyPairsAreCountedPerSiteOverARollingMinute)
{
    // Three in any minute, per site; times from another clock (set back) count as now.
    const char* site = "https://keys.example";
    EXPECT_TRUE(lz::bridge::TakeKeyPairSlot(site, 1000));
    EXPECT_TRUE(lz::bridge::TakeKeyPairSlot(site, 1010));
    EXPECT_TRUE(lz::bridge::TakeKeyPairSlot(site, 1020));
    // The slots taken at 1000, 1010 and 1020 are 59, 49 and 39 seconds old, so all three still
    // count and a fourth is denied.
    EXPECT_FALSE(lz::bridge::TakeKeyPairSlot(site, 1059));
    EXPECT_TRUE(lz::bridge::TakeKeyPairSlot("https://other.example", 1059));
    // At 1060 the slot from 1000 is exactly 60 seconds old and no longer counts, so the window
    // excludes its far edge. The live slots are now 1010, 1020 and 1060, which is why 1061 is
    // denied again.
    EXPECT_TRUE(lz::bridge::TakeKeyPairSlot(site, 1060)); // the first has left the minute
    EXPECT_FALSE(lz::bridge::TakeKeyPairSlot(site, 1061));
    // The stored times all lie after 500. Counted as now, they still fill the three slots, so
    // setting the clock back gains a site nothing.
    EXPECT_FALSE(lz::bridge::TakeKeyPairSlot(site, 500));
}

// Fills in the origin only when the request has none, so a test can pass a bad one of its own. The
// request goes in as text and the answer is parsed from text, which covers the whole path through
// Handle; an answer that is not JSON throws and fails the test.
json Ask(Session& session, json request)
{
    if (!request.contains("origin")) request["origin"] = kSite;
    return json::parse(session.Handle(request.dump()));
}

// Steps spelled out, so that brace lists never turn two steps into one object.
json Get(const char* name) { return json::object({{"get", name}}); }
// The value may be any JSON, including a {"$handle": n} object that stands for a live object of
// the connection.
json Put(const char* name, json value) { return json::object({{"put", name}, {"value", std::move(value)}}); }
json Call(const char* name, json args) { return json::object({{"call", name}, {"args", std::move(args)}}); }
json Steps(std::initializer_list<json> steps)
{
    json list = json::array();
    for (const json& step : steps) list.push_back(step);
    return list;
}

// Zero stands for an answer without an error member, so comparing with 0 is how these tests check
// for success.
std::int32_t ErrorNumber(const json& answer) { return answer.contains("error") ? answer["error"]["number"].get<std::int32_t>() : 0; }

std::string Description(const json& answer) { return answer.contains("error") ? answer["error"]["description"].get<std::string>() : ""; }

// Returns the whole answer, not the handle: a refusal carries its error there, and a success has
// the object's number under result.$handle.
json Create(Session& session, int id = 1)
{
    return Ask(session, {{"id", id}, {"op", "create"}, {"progid", "LumenaZem.OrvakZem"}});
}

class BridgeSession : public testing::Test {
protected:
    // Runs once, before the first test of the fixture. The module is not freed, so its code stays
    // loaded while the sessions create objects from it.
    static void SetUpTestSuite()
    {
        // The module's classes and type library, as lzregsvr registers them.
        const HMODULE module = LoadLibraryA(LZ_MODULE_PATH);
        ASSERT_NE(module, nullptr);
        const auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry(), S_OK);
        // The sites' locks go in this test's own data folder.
        unsetenv("XDG_RUNTIME_DIR");
    }
    // Remembered choices and the requesting site live outside the fixture, so they would carry
    // over into the next test. Only kSite is cleared; a test that uses other origins has to revoke
    // them itself.
    void TearDown() override
    {
        long error = 0;
        (void)lz::bridge::RevokeSite(kSite, error);
        lz::ui::SetRequestingSite(u"");
    }
    // A connection that asks through this fixture, at the fixture's time.
    Session Connection()
    {
        // Both callbacks capture the fixture, not copies of its values, so a test can change
        // answer_ or now_ after the connection exists and the next request sees the change. The
        // session must not outlive the fixture.
        return Session([this](const std::string&) { ++asked_; return answer_; }, [this] { return now_; });
    }
    int asked_ = 0;
    SiteAnswer answer_ = SiteAnswer::AllowOnce;
    // Tests move this number instead of sleeping. Only differences matter, so the start value is
    // arbitrary.
    std::int64_t now_ = 1'000'000;
    // Declared last, because its callbacks read the three members above: they are initialised
    // before it and destroyed after it.
    Session session_ = Connection();
};

TEST_F(BridgeSession, ASiteIsAskedOnceAndARefusalStands)
{
    answer_ = SiteAnswer::Refuse;
    EXPECT_EQ(ErrorNumber(Create(session_, 1)), kUserCanceled);
    EXPECT_EQ(ErrorNumber(Create(session_, 2)), kUserCanceled);
    // The second create on the same connection got its refusal without another prompt.
    EXPECT_EQ(asked_, 1);
    EXPECT_FALSE(lz::bridge::IsSiteAllowed(kSite));

    EXPECT_EQ(lz::ui::CaptionNamingSite(u"LumenaZem"), u"LumenaZem");
    // The new connection comes exactly when the pause has run out. Any earlier, it would be
    // refused without a prompt and AllowAlways would never be given.
    now_ += lz::bridge::kRefusalPauseSeconds;
    answer_ = SiteAnswer::AllowAlways;
    Session always = Connection();
    EXPECT_EQ(ErrorNumber(Create(always)), 0);
    EXPECT_TRUE(lz::bridge::IsSiteAllowed(kSite));
    // Every window the module shows from now on names the site.
    EXPECT_EQ(lz::ui::CaptionNamingSite(u"LumenaZem"), u"LumenaZem - https://bank.example");
    lz::ui::SetRequestingSite(u"");
    // The question itself fails the test if it runs, so this connection can get in only through
    // the stored choice.
    Session remembered([](const std::string&) -> SiteAnswer { ADD_FAILURE() << "asked again"; return SiteAnswer::Refuse; });
    EXPECT_EQ(ErrorNumber(Create(remembered)), 0);
}

TEST_F(BridgeSession, ARefusalPausesThePromptsOfTheSiteForAMinute)
{
    // Refusing, and a dialog that could not be shown (the question says Refuse for both).
    answer_ = SiteAnswer::Refuse;
    EXPECT_EQ(ErrorNumber(Create(session_)), kUserCanceled);
    ASSERT_EQ(asked_, 1);
    for (const std::int64_t later : {0, 1, 59}) {
        Session reloaded = Connection();
        const std::int64_t saved = now_;
        // The clock is moved for one request and then put back, so the offsets 0, 1 and 59 are
        // each measured from the refusal instead of adding up.
        now_ += later;
        const json answer = Create(reloaded);
        now_ = saved;
        EXPECT_EQ(ErrorNumber(answer), kUserCanceled) << later;
        // A refusal at the prompt and one during the pause share an error number; the text is what
        // tells them apart.
        EXPECT_NE(Description(answer).find("refused recently"), std::string::npos) << Description(answer);
    }
    EXPECT_EQ(asked_, 1);
    // Exactly 60 seconds after the refusal the pause is over, while 59 was still inside it.
    now_ += 60;
    answer_ = SiteAnswer::AllowOnce;
    Session after = Connection();
    EXPECT_EQ(ErrorNumber(Create(after)), 0);
    EXPECT_EQ(asked_, 2);
    // Allowing this time keeps nothing: the next connection asks again.
    Session next = Connection();
    EXPECT_EQ(ErrorNumber(Create(next)), 0);
    EXPECT_EQ(asked_, 3);
}

// A page that moves to another port or subdomain after each refusal is a new site
// each time: a few refusals of any sites pause every site prompt for a minute.
TEST_F(BridgeSession, RefusalsOfOtherOriginsOfAHostPauseThePrompts)
{
    answer_ = SiteAnswer::Refuse;
    // There must be more origins here than kRefusalsPerMinute, or no request would meet the shared
    // pause. The last one has an unrelated host, so the count cannot be per host.
    const char* origins[] = {"https://bomb.example:8001", "https://a.bomb.example", "https://bomb.example:8002",
                             "https://b.bomb.example", "https://bank.example"};
    for (const char* origin : origins) {
        SCOPED_TRACE(origin);
        Session page = Connection();
        const json answer = Ask(page, {{"id", 1}, {"origin", origin}, {"op", "create"}, {"progid", "LumenaZem.OrvakZem"}});
        EXPECT_EQ(ErrorNumber(answer), kUserCanceled);
    }
    // All five requests were refused, but only the first kRefusalsPerMinute of them showed a
    // prompt; the rest were turned away by the pause.
    EXPECT_EQ(asked_, static_cast<int>(lz::bridge::kRefusalsPerMinute));
    // A Block counts too; a site allowed always is never affected.
    long error = 0;
    ASSERT_TRUE(lz::bridge::AllowSite("https://mail.example", error));
    Session allowed = Connection();
    EXPECT_EQ(ErrorNumber(Ask(allowed, {{"id", 1}, {"origin", "https://mail.example"}, {"op", "create"},
                                        {"progid", "LumenaZem.OrvakZem"}})),
              0);
    (void)lz::bridge::RevokeSite("https://mail.example", error);
    // The clock stood still through the refusals, so all of them leave the minute together.
    now_ += 60;
    answer_ = SiteAnswer::AllowOnce;
    Session later = Connection();
    EXPECT_EQ(ErrorNumber(Ask(later, {{"id", 1}, {"origin", "https://b.bomb.example"}, {"op", "create"},
                                      {"progid", "LumenaZem.OrvakZem"}})),
              0);
    EXPECT_EQ(asked_, static_cast<int>(lz::bridge::kRefusalsPerMinute) + 1);
    // Clears the recorded refusals so that the second half starts its count from nothing.
    for (const char* origin : origins) (void)lz::bridge::RevokeSite(origin, error);

    // A revoke is the user choosing again: it ends the pause at once.
    answer_ = SiteAnswer::Refuse;
    // Builds the same pause again, without looking at the answers; the check after the revoke
    // depends on it.
    for (const char* origin : origins) {
        Session page = Connection();
        (void)Ask(page, {{"id", 1}, {"origin", origin}, {"op", "create"}, {"progid", "LumenaZem.OrvakZem"}});
    }
    (void)lz::bridge::RevokeSite(origins[0], error);
    answer_ = SiteAnswer::AllowOnce;
    Session revoked = Connection();
    // now_ has not moved since the refusals, so only the revoke can have lifted the pause, both
    // the site's own and the shared one.
    EXPECT_EQ(ErrorNumber(Ask(revoked, {{"id", 1}, {"origin", origins[0]}, {"op", "create"},
                                        {"progid", "LumenaZem.OrvakZem"}})),
              0);
    for (const char* origin : origins) (void)lz::bridge::RevokeSite(origin, error);
}

TEST_F(BridgeSession, ABlockIsRememberedUntilRevokedAndNeverAsks)
{
    answer_ = SiteAnswer::Block;
    EXPECT_EQ(ErrorNumber(Create(session_)), kUserCanceled);
    EXPECT_EQ(lz::bridge::ReadSiteState(kSite).choice, lz::bridge::SiteState::Choice::Blocked);
    // An hour is far beyond the refusal pause, so a refusal now can come only from the stored
    // block.
    now_ += 3600;
    Session later = Connection();
    const json refused = Create(later);
    EXPECT_EQ(ErrorNumber(refused), kUserCanceled);
    EXPECT_NE(Description(refused).find("blocked"), std::string::npos) << Description(refused);
    EXPECT_EQ(asked_, 1);
    long error = 0;
    ASSERT_TRUE(lz::bridge::RevokeSite(kSite, error));
    answer_ = SiteAnswer::AllowOnce;
    Session revoked = Connection();
    EXPECT_EQ(ErrorNumber(Create(revoked)), 0);
    EXPECT_EQ(asked_, 2);
}

TEST_F(BridgeSession, RevokeAndBlockReachOpenConnectionsAtTheirNextCall)
{
    struct Case {
        const char* name;
        // The prompt's answer by which the connection got in. AllowAlways is also stored;
        // AllowOnce lives in the connection alone.
        SiteAnswer admitted;
        bool block; // else revoke
        bool refused;
    };
    // A connection let in by a stored permission loses access when that goes away. One let in for
    // this time has nothing stored to revoke, so it keeps working, but a block stops it as well.
    const Case cases[] = {
        {"always, revoked", SiteAnswer::AllowAlways, false, true},
        {"always, blocked", SiteAnswer::AllowAlways, true, true},
        {"this time, blocked", SiteAnswer::AllowOnce, true, true},
        {"this time, revoked (nothing was kept)", SiteAnswer::AllowOnce, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous row stored, a block or a permission, so that each row begins
        // with a prompt.
        long error = 0;
        (void)lz::bridge::RevokeSite(kSite, error);
        answer_ = c.admitted;
        Session open = Connection();
        const json created = Create(open);
        ASSERT_EQ(ErrorNumber(created), 0);
        const auto handle = created["result"]["$handle"].get<std::uint32_t>();
        if (c.block) {
            ASSERT_TRUE(lz::bridge::BlockSite(kSite, error));
        } else {
            (void)lz::bridge::RevokeSite(kSite, error);
        }
        const json next = Ask(open, {{"id", 2}, {"op", "run"}, {"handle", handle}, {"steps", Steps({Get("LangCode")})}});
        EXPECT_EQ(ErrorNumber(next), c.refused ? kUserCanceled : 0);
        EXPECT_EQ(open.LiveHandles(), c.refused ? 0u : 1u); // a refused connection's objects are dropped
        if (c.refused) {
            // answer_ would still let the site in, so a refusal here shows that the connection
            // stays shut and does not ask again.
            EXPECT_EQ(ErrorNumber(Create(open, 3)), kUserCanceled);
        }
    }
}

TEST_F(BridgeSession, OneSitePromptAtATimeAcrossConnections)
{
    // Two connections of one site ask at once: the second waits for the first's
    // prompt, then takes its refusal without a prompt of its own.
    std::promise<void> promptShown;
    std::promise<void> answerNow;
    // Atomic because a failing run could call the question from both threads at once.
    std::atomic<int> prompts = 0;
    auto question = [&](const std::string&) {
        // Only the first prompt waits. A second one, which should not come, returns at once and
        // shows up in the count; waiting as well, it would touch promises that are already used.
        if (prompts++ == 0) {
            promptShown.set_value();
            answerNow.get_future().wait();
        }
        return SiteAnswer::Refuse;
    };
    auto clock = [this] { return now_; };
    Session first(question, clock);
    Session second(question, clock);
    auto firstAnswer = std::async(std::launch::async, [&] { return Create(first); });
    // The second connection starts only once the first prompt is up, so the order does not depend
    // on how the threads are scheduled.
    promptShown.get_future().wait();
    auto secondAnswer = std::async(std::launch::async, [&] { return Create(second); });
    // A slow machine cannot fail this, since the first prompt stays open until answerNow is set.
    // Keep it an EXPECT: leaving the test here would hang, because the future of std::async waits
    // for its thread and that thread waits for answerNow.
    EXPECT_EQ(secondAnswer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    answerNow.set_value();
    EXPECT_EQ(ErrorNumber(firstAnswer.get()), kUserCanceled);
    const json waited = secondAnswer.get();
    EXPECT_EQ(ErrorNumber(waited), kUserCanceled);
    EXPECT_NE(Description(waited).find("refused recently"), std::string::npos) << Description(waited);
    EXPECT_EQ(prompts, 1);
}

TEST_F(BridgeSession, OpaqueAndUnservedOriginsAreRefusedUnasked)
{
    // Browsers send "null" as the origin of a page that has none of its own, such as a sandboxed
    // frame.
    for (const char* origin : {"null", "http://evil.example", "file://", ""}) {
        Session fresh = Connection();
        const json answer = Ask(fresh, {{"id", 1}, {"origin", origin}, {"op", "create"}, {"progid", "LumenaZem.OrvakZem"}});
        EXPECT_EQ(ErrorNumber(answer), static_cast<std::int32_t>(E_ACCESSDENIED)) << origin;
        EXPECT_EQ(answer["id"], 1);
    }
    // The request names no class, yet the answer speaks of the origin: the origin is judged before
    // the rest of the request is looked at.
    EXPECT_NE(Description(Ask(session_, {{"id", 1}, {"origin", "null"}, {"op", "create"}})).find("sandboxed"),
              std::string::npos);
    EXPECT_EQ(asked_, 0);
}

TEST_F(BridgeSession, KeyPairCreationIsLimitedPerSiteAcrossConnections)
{
    ASSERT_EQ(ErrorNumber(Create(session_)), 0);
    // The fixed handle 1 relies on the object being the first one its connection created. The
    // quota is tested on the last of the two steps, a call on the object that CertEnroll returned.
    auto enroll = [](Session& session, const char* member) {
        return Ask(session, {{"id", 5}, {"op", "run"}, {"handle", 1}, {"steps", Steps({Get("CertEnroll"), Call(member, json::array())})}});
    };
    // Each call counts, whatever its outcome: these lack their arguments.
    for (const char* member : {"createPKCS10", "CREATEPKCS10", "createpkcs10"}) {
        const json answer = enroll(session_, member);
        EXPECT_NE(ErrorNumber(answer), 0) << member;
        // The calls fail for want of arguments, so any error but the quota's shows that the call
        // was let through.
        EXPECT_NE(ErrorNumber(answer), lz::bridge::kKeyPairQuota) << member;
    }
    const json limited = enroll(session_, "CreatePkcs10");
    EXPECT_EQ(ErrorNumber(limited), lz::bridge::kKeyPairQuota);
    EXPECT_NE(Description(limited).find("key pairs"), std::string::npos) << Description(limited);
    Session other = Connection();
    ASSERT_EQ(ErrorNumber(Create(other)), 0);
    // The second connection has made no calls of its own and is limited all the same: the count
    // belongs to the site.
    EXPECT_EQ(ErrorNumber(enroll(other, "createPKCS10")), lz::bridge::kKeyPairQuota);
    // Other members are not counted, and a minute later the site may again.
    EXPECT_EQ(ErrorNumber(Ask(session_, {{"id", 6}, {"op", "run"}, {"handle", 1}, {"steps", Steps({Get("CertEnroll"), Get("ContainerName")})}})), 0);
    now_ += 60;
    // The three slots were taken at the same moment and lapse together. The call still fails for
    // its missing arguments, hence the check against the quota's number and not for success.
    EXPECT_NE(ErrorNumber(enroll(session_, "createPKCS10")), lz::bridge::kKeyPairQuota);
}

TEST_F(BridgeSession, AConnectionServesOneSiteAndRefusesOthersOutright)
{
    const json created = Ask(session_, {{"id", 1}, {"op", "create"}, {"progid", "LumenaZem.OrvakZem"}});
    const auto handle = created["result"]["$handle"].get<std::uint32_t>();
    // The handle is live and the step is valid, so the refusal can come only from the changed
    // origin.
    const json other = Ask(session_, {{"id", 2}, {"origin", "https://evil.example"}, {"op", "run"}, {"handle", handle},
                                      {"steps", Steps({Get("LangCode")})}});
    EXPECT_EQ(ErrorNumber(other), static_cast<std::int32_t>(E_ACCESSDENIED));
    Session fresh([this](const std::string&) { ++asked_; return SiteAnswer::AllowOnce; });
    EXPECT_EQ(ErrorNumber(Ask(fresh, {{"id", 1}, {"origin", "http://evil.example"}, {"op", "release"}, {"handle", 1}})),
              static_cast<std::int32_t>(E_ACCESSDENIED));
    // The one prompt was for the first create. The second site on that connection was not asked
    // about either, since the connection was already bound to its first site.
    EXPECT_EQ(asked_, 1); // the plain-HTTP site was never asked about
}

TEST_F(BridgeSession, ValuesAndObjectsBothWays)
{
    const json created = Ask(session_, {{"id", 7}, {"op", "create"}, {"progid", "lumenazem.orvakzem"}});
    ASSERT_EQ(created["id"], 7);
    const auto control = created["result"]["$handle"].get<std::uint32_t>();
    // Steps run as a chain: each works on the object the step before it returned, and the answer
    // carries the last result alone.
    auto run = [&](json steps) { return Ask(session_, {{"id", 8}, {"op", "run"}, {"handle", control}, {"steps", steps}}); };
    EXPECT_EQ(run(Steps({Put("LangCode", "EN")}))["result"], nullptr);
    // Member names are matched without regard to case, as the class name was above.
    EXPECT_EQ(run(Steps({Get("langcode")}))["result"], "EN");
    EXPECT_EQ(run(Steps({Get("MyCertificates"), Get("Count")}))["result"], 0);
    const json filter = run(Steps({Get("Filter")}));
    ASSERT_TRUE(filter["result"].contains("$handle"));
    EXPECT_EQ(run(Steps({Get("Filter")}))["result"], filter["result"]); // one object, one number
    const json listed = Ask(session_, {{"id", 10}, {"op", "enumerate"}, {"handle", run(Steps({Get("MyCertificates")}))["result"]["$handle"]}});
    EXPECT_EQ(listed["result"]["items"], json::array());
    // The control is an object but not a collection, so enumerating it fails as a missing member
    // and not as a bad handle.
    EXPECT_EQ(ErrorNumber(Ask(session_, {{"id", 11}, {"op", "enumerate"}, {"handle", control}})),
              static_cast<std::int32_t>(DISP_E_MEMBERNOTFOUND));
    // The braces become the JSON array [0,0], that is, two integer arguments.
    EXPECT_EQ(ErrorNumber(run(Steps({Get("CertEnroll"), Call("enumProviders", {0, 0})}))), 0);
    EXPECT_EQ(ErrorNumber(run(Steps({Get("Nothing")}))), static_cast<std::int32_t>(DISP_E_UNKNOWNNAME));
    EXPECT_EQ(ErrorNumber(Ask(session_, {{"id", 12}, {"op", "release"}, {"handle", control}})), 0);
    // The same request worked before the release; now the number is unknown to the connection.
    EXPECT_EQ(ErrorNumber(run(Steps({Get("LangCode")}))), static_cast<std::int32_t>(E_HANDLE));
}

TEST_F(BridgeSession, MalformedRequestsAreRefusedWithoutHarm)
{
    ASSERT_EQ(ErrorNumber(Ask(session_, {{"id", 1}, {"op", "create"}, {"progid", "LumenaZem.OrvakZem"}})), 0);
    // The create above made handle 1 live, so the rows that name it get past the handle check and
    // fail on their steps. In the LangCode, Length row the first step yields a string, which has
    // no members for the second step to read.
    const std::string texts[] = {
        "",
        "not json",
        "[1,2]",
        R"({"id":"x","origin":"https://bank.example","op":"create","progid":"LumenaZem.OrvakZem"})",
        R"({"id":1,"op":"create","progid":"LumenaZem.OrvakZem"})",
        R"({"id":1,"origin":5,"op":"create"})",
        R"({"id":1,"origin":"https://bank.example","op":"frobnicate"})",
        R"({"id":1,"origin":"https://bank.example","op":"create","progid":7})",
        R"({"id":1,"origin":"https://bank.example","op":"create","progid":"No.Such.Class"})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":-1,"steps":[{"get":"A"}]})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":99,"steps":[{"get":"A"}]})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":1,"steps":[]})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":1,"steps":"get"})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":1,"steps":[{"jump":"A"}]})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":1,"steps":[{"get":""}]})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":1,"steps":[{"put":"LangCode"}]})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":1,"steps":[{"put":"LangCode","value":[1]}]})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":1,"steps":[{"put":"LangCode","value":{"$handle":99}}]})",
        R"({"id":1,"origin":"https://bank.example","op":"run","handle":1,"steps":[{"get":"LangCode"},{"get":"Length"}]})",
        R"({"id":1,"origin":"https://bank.example","op":"release","handle":"1"})",
    };
    for (const std::string& text : texts) {
        // Handle is called directly because Ask would add the missing origin and could not send
        // text that is not JSON.
        const json answer = json::parse(session_.Handle(text));
        EXPECT_TRUE(answer.contains("error")) << text;
        EXPECT_NE(ErrorNumber(answer), 0) << text;
    }
    // Text that does not parse is still answered with its id when the id came first.
    struct Unparsed {
        std::string text;
        json id;
    };
    // An id is recovered only if it is a number, sits at the top level and comes before the fault.
    // So the nested 44 is passed over for 45, 46 comes too late, and "47" is a string; the last
    // two are answered with a null id.
    const Unparsed unparsed[] = {
        {"{\"handle\":1,\"id\":41,\"op\":\"run\",\"steps\":[{\"put\":\"LangCode\",\"value\":\"\xed\xa0\x80\"}]}", 41},
        {R"({"id":42,"origin":"https://bank.example","op":"run","handle":1,"steps":[{"put":"LangCode","value":"\ud800"}]})", 42},
        {R"({"id":43,"origin":"https://bank.example","op":"run","handle":1,"steps":[{"get":"A"})", 43},
        {R"({"x":{"id":44},"id":45,"op":)", 45},
        {R"({"op":"run","bad":\ud800,"id":46})", nullptr},
        {R"({"id":"47",)", nullptr},
        // A number beyond a double's range is a fault of another kind to the parser.
        {R"({"id":48,"origin":"https://bank.example","op":"release","handle":1e400})", 48},
    };
    for (const Unparsed& c : unparsed) {
        const json answer = json::parse(session_.Handle(c.text));
        EXPECT_EQ(answer["id"], c.id) << c.text;
        EXPECT_EQ(ErrorNumber(answer), static_cast<std::int32_t>(E_INVALIDARG)) << c.text;
    }
    // Nesting as deep as a message may hold is refused like any other wrong type.
    const std::string deep(1 << 20, '[');
    const json nested = json::parse(session_.Handle(
        R"({"id":4,"origin":"https://bank.example","op":"run","handle":1,"steps":[{"get":"A","args":)" + deep +
        std::string(deep.size(), ']') + "}]}"));
    EXPECT_EQ(ErrorNumber(nested), static_cast<std::int32_t>(E_INVALIDARG));
    json many = json::array();
    // Every step is valid by itself, so the number of steps is the only thing that can be refused.
    for (int i = 0; i < 40; ++i) many.push_back(Get("LangCode"));
    EXPECT_EQ(ErrorNumber(Ask(session_, {{"id", 2}, {"op", "run"}, {"handle", 1}, {"steps", many}})),
              static_cast<std::int32_t>(E_INVALIDARG));
    // The connection still works after all of that.
    EXPECT_EQ(Ask(session_, {{"id", 3}, {"op", "run"}, {"handle", 1}, {"steps", Steps({Get("LangCode")})}})["result"], "CN");
}

TEST(BridgeInstall, ManifestsNameOurExtensionOnly)
{
    const json chromium = json::parse(lz::bridge::ManifestText(lz::bridge::Browser::Chromium, "/opt/lz/bin/lzbridge"));
    EXPECT_EQ(chromium["name"], "com.lumenazem.bridge");
    EXPECT_EQ(chromium["path"], "/opt/lz/bin/lzbridge");
    EXPECT_EQ(chromium["type"], "stdio");
    EXPECT_EQ(chromium["allowed_origins"], json::array({std::string("chrome-extension://") + lz::bridge::kChromiumExtensionId + "/"}));
    const json firefox = json::parse(lz::bridge::ManifestText(lz::bridge::Browser::Firefox, "/x"));
    EXPECT_EQ(firefox["allowed_extensions"], json::array({"bridge@lumenazem.org"}));
    // With an empty last argument the places are built from the home folder, in the fixed order
    // that the indexes below rely on.
    const auto places = lz::bridge::ManifestPlaces(true, true, "/home/u", "");
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].folder, "/home/u/.config/chromium/NativeMessagingHosts");
    EXPECT_EQ(places[1].folder, "/home/u/.config/google-chrome/NativeMessagingHosts");
    EXPECT_EQ(places[2].folder, "/home/u/.mozilla/native-messaging-hosts");
    // A last argument that is not empty takes the place of the home folder's path.
    EXPECT_EQ(lz::bridge::ManifestPlaces(true, false, "/home/u", "/p")[0].folder, "/p/NativeMessagingHosts");
    // Where each browser looks for every user's hosts.
    const auto system = lz::bridge::SystemManifestPlaces(true, true);
    ASSERT_EQ(system.size(), 3u);
    EXPECT_EQ(system[0].folder, "/etc/chromium/native-messaging-hosts");
    EXPECT_EQ(system[1].folder, "/etc/opt/chrome/native-messaging-hosts");
    EXPECT_EQ(system[2].folder, "/usr/lib/mozilla/native-messaging-hosts");
    EXPECT_EQ(system[2].browser, lz::bridge::Browser::Firefox);
}

TEST(BridgeInstall, ManifestsAre0644In0755FoldersWhateverTheUmask)
{
    // LZ_TEST_PROFILE has to be set for the run: getenv returns null otherwise, and a string
    // cannot be built from that.
    const std::string root = std::string(std::getenv("LZ_TEST_PROFILE")) + "/manifests";
    const std::string folder = root + "/config/chromium/NativeMessagingHosts";
    // A mask of 0 takes no permission bits away, so a file or folder created with loose bits keeps
    // them and the checks below see it. The mask belongs to the whole process and is put back
    // before those checks.
    const mode_t saved = umask(0);
    ASSERT_TRUE(lz::MakeFolders(root, 0700));
    // An older manifest that anyone could write is replaced by one that no one else can.
    ASSERT_TRUE(lz::MakeFolders(folder, 0755));
    const std::string file = folder + "/com.lumenazem.bridge.json";
    { std::FILE* old = std::fopen(file.c_str(), "w"); ASSERT_NE(old, nullptr); std::fclose(old); }
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    std::string error;
    ASSERT_TRUE(lz::bridge::WriteManifest(folder, "com.lumenazem.bridge.json", "{}\n", error)) << error;
    // Neither new nor new/a exists yet, so WriteManifest has to create both levels, and both modes
    // are checked.
    ASSERT_TRUE(lz::bridge::WriteManifest(root + "/new/a", "m.json", "{}\n", error)) << error;
    umask(saved);
    auto mode = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        // 07777 drops the file type and keeps the set-id and sticky bits beside the permissions,
        // so a stray special bit fails the comparison too.
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(file), 0644u);
    EXPECT_EQ(mode(root + "/new"), 0755u);
    EXPECT_EQ(mode(root + "/new/a"), 0755u);
    EXPECT_EQ(mode(root + "/new/a/m.json"), 0644u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u); // no temporary file left beside it
    // The error text must name the path that was in the way.
    EXPECT_FALSE(lz::bridge::WriteManifest(file, "x.json", "{}", error)); // a file where the folder goes
    EXPECT_NE(error.find(file), std::string::npos) << error;
}

} // namespace
