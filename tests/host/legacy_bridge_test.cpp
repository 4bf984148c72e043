// Legacy pages through the bridge: who may open an endpoint, what its requests reach,
// an object tag's control, and the endpoint's refusals on real loopback sockets.
#include "host/bridge/legacy_endpoint.h"
#include "host/bridge/loopback_peer.h"
#include "host/bridge/param_bag.h"
#include "host/bridge/session.h"
#include "host/bridge/site_consent.h"
#include "platform/base/file_descriptor.h"
#include "platform/com/variant.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "platform/ui/requesting_site.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using lz::bridge::Session;
using nlohmann::json;

// Ask puts this origin on requests that carry none, and TearDown revokes this site alone. A test
// that allows another site has to revoke it itself, or the decision reaches the next test.
constexpr const char* kSite = "http://127.0.0.1:8000";
constexpr const char* kOrvakZem = "{D62D59C7-CBBE-47F6-BFAA-2D37CBF32011}";
// 64 lower-case hexadecimal digits at 4 bits each make 256 bits, the form the session accepts. The
// proof uses another letter because a proof equal to the secret is refused.
const std::string kSecret(64, 'a');
const std::string kProof(64, 'b');

// An answer without an error reads as 0, so comparing with 0 checks for success. The number is
// signed, which is why the tests cast each HRESULT they compare it with.
std::int32_t ErrorNumber(const json& answer) { return answer.contains("error") ? answer["error"]["number"].get<std::int32_t>() : 0; }

// Drives one Session from both of its sides: Ask goes in through Handle with an origin, as a
// page's request does, and Endpoint goes in through HandleLegacy, which works only after Open has
// succeeded on the same session_. No socket is bound here, since the opener set in SetUp only
// records what it is given.
class LegacySession : public testing::Test {
protected:
    // Registers the module's classes once for the whole suite. The tests create the control by
    // progid and by class identifier, and both need the registration.
    static void SetUpTestSuite()
    {
        const HMODULE module = LoadLibraryA(LZ_MODULE_PATH);
        ASSERT_NE(module, nullptr);
        const auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry(), S_OK);
        unsetenv("XDG_RUNTIME_DIR");
    }
    void SetUp() override
    {
        // The settings are recorded before the answer is chosen, so a failed opening also counts
        // in opened_. An empty optional means the endpoint was opened; a text is the reason it was
        // not.
        session_.SetLegacyOpener([this](const lz::bridge::LegacyEndpointSettings& settings) -> std::optional<std::string> {
            opened_.push_back(settings);
            return failure_;
        });
    }
    void TearDown() override
    {
        // Consent is kept outside session_, so a new fixture alone would not start undecided. The
        // result is ignored because a test may have revoked the site already.
        long error = 0;
        (void)lz::bridge::RevokeSite(kSite, error);
        lz::ui::SetRequestingSite(u"");
    }
    // Replaces the earlier decision: Allow(false) after Allow(true) leaves the site allowed but
    // takes the legacy permission away.
    void Allow(bool legacy)
    {
        long error = 0;
        ASSERT_TRUE(lz::bridge::AllowSite(kSite, error, legacy));
    }
    json Ask(json request)
    {
        // Only a missing origin is filled in, so Ask cannot send a request without one. A test
        // that needs that calls session_.Handle directly.
        if (!request.contains("origin")) request["origin"] = kSite;
        return json::parse(session_.Handle(request.dump()));
    }
    // The defaults form a valid request. The port is json rather than a number so that a test can
    // also send a text or a value outside the port range.
    json Open(json port = 61234, std::string secret = kSecret, std::string proof = kProof)
    {
        return Ask({{"id", -1}, {"op", "legacy"}, {"port", port}, {"secret", secret}, {"proof", proof}});
    }
    // A request through the endpoint; nothing when it is refused.
    std::optional<json> Endpoint(const json& request)
    {
        // No origin is added here. A refusal is the absence of an answer, which differs from an
        // answer that holds an error.
        const auto answer = session_.HandleLegacy(request.dump());
        if (!answer) return std::nullopt;
        return json::parse(*answer);
    }

    // Counts how often the user would have been asked for consent. The callback below says yes
    // each time, so an E_ACCESSDENIED in a test cannot come from the user's answer.
    int asked_ = 0;
    Session session_{[this](const std::string&) {
        ++asked_;
        return lz::bridge::SiteAnswer::AllowAlways;
    }};
    std::vector<lz::bridge::LegacyEndpointSettings> opened_;
    // What the opener answers next; while it is empty, openings succeed.
    std::optional<std::string> failure_;
};

TEST_F(LegacySession, OnlyASiteAllowedByCommandOpensItsEndpointOnce)
{
    // Neither decided nor allowed without --legacy: refused, and nobody is asked.
    EXPECT_EQ(ErrorNumber(Open()), static_cast<std::int32_t>(E_ACCESSDENIED));
    Allow(false);
    EXPECT_EQ(ErrorNumber(Open()), static_cast<std::int32_t>(E_ACCESSDENIED));
    EXPECT_EQ(asked_, 0);
    EXPECT_TRUE(opened_.empty());

    // Permission has to come first, because without it these requests would end in E_ACCESSDENIED
    // before showing anything about their arguments.
    Allow(true);
    // Each row spoils one argument and leaves the other two good, so E_INVALIDARG can only come
    // from that one. 70000 is above 65535, the highest port, and 63 digits of 4 bits give 252 bits
    // instead of 256.
    const struct {
        json port;
        std::string secret, proof;
    } malformed[] = {
        {80, kSecret, kProof},                          // a port below 1024
        {70000, kSecret, kProof},                       // no port at all
        {"61234", kSecret, kProof},                     // a text
        {61234, std::string(63, 'a'), kProof},          // 252 bits
        {61234, std::string(64, 'A'), kProof},          // capitals: not the form a page makes
        {61234, kSecret, kSecret},                      // the proof would be no proof
    };
    for (const auto& c : malformed)
        EXPECT_EQ(ErrorNumber(Open(c.port, c.secret, c.proof)), static_cast<std::int32_t>(E_INVALIDARG)) << c.port;
    EXPECT_TRUE(opened_.empty());

    // The opener's text has to come back unchanged as the description. A failed opening does not
    // use up the page's single endpoint: the same request succeeds once failure_ is cleared.
    failure_ = "port 61234 of 127.0.0.1 is taken";
    const json taken = Open();
    EXPECT_EQ(ErrorNumber(taken), static_cast<std::int32_t>(0x80072740));
    EXPECT_EQ(taken["error"]["description"], *failure_);
    failure_.reset();
    EXPECT_EQ(ErrorNumber(Open()), 0);
    // One entry is the failed opening and one the successful, so index 1 is the one that opened.
    // The refused and malformed requests did not get as far as the opener.
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(opened_[1].origin, kSite);
    EXPECT_EQ(opened_[1].port, 61234);
    EXPECT_EQ(opened_[1].secret, kSecret);
    EXPECT_EQ(opened_[1].proof, kProof);
    EXPECT_EQ(ErrorNumber(Open()), static_cast<std::int32_t>(E_ACCESSDENIED)); // one endpoint per page
    EXPECT_EQ(asked_, 0);
}

TEST_F(LegacySession, EndpointRequestsReachTheSessionWhileTheSiteKeepsLegacy)
{
    Allow(true);
    // The site already has its legacy permission here, so permission alone is not enough; the
    // endpoint must have been opened through this session as well.
    EXPECT_FALSE(Endpoint({{"op", "hello"}})); // no endpoint was opened on this connection
    ASSERT_EQ(ErrorNumber(Open()), 0);
    // The request has no id, and the answer says so with a null id. The result is null too: the
    // proof is not part of the session's answer.
    EXPECT_EQ(Endpoint({{"op", "hello"}}), json({{"id", nullptr}, {"result", nullptr}}));

    const json created = *Endpoint({{"op", "create"}, {"progid", "LumenaZem.OrvakZem"}});
    const json control = created["result"];
    ASSERT_TRUE(control.contains("$handle")) << created;
    EXPECT_TRUE(control.contains("$type"));
    EXPECT_FALSE(control.contains("$value")); // the control has no default member
    // Reads one member of an object by its handle. An answer with an error has no result and gives
    // null here, so the check of an unknown name below looks at the whole answer instead.
    auto access = [&](const json& object, const char* name) {
        return (*Endpoint({{"op", "access"}, {"handle", object["$handle"]}, {"name", name}}))["result"];
    };
    EXPECT_EQ(access(control, "langcode"), "CN");
    const json certificates = access(control, "MyCertificates");
    EXPECT_EQ(certificates["$value"], true); // Item is its default member: coll(1)
    EXPECT_EQ(access(certificates, "Count"), 0);
    EXPECT_EQ(access(certificates, "Item"), json({{"$function", true}}));
    // A member to call is named, not run: no key pair is counted for it.
    const json enroll = access(control, "CertEnroll");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(access(enroll, "createPKCS10"), json({{"$function", true}}));
    EXPECT_EQ(ErrorNumber(*Endpoint({{"op", "access"}, {"handle", control["$handle"]}, {"name", "Nothing"}})),
              static_cast<std::int32_t>(DISP_E_UNKNOWNNAME));
    // The endpoint cannot open another, nor list the sites.
    for (const char* op : {"legacy", "legacy-sites"})
        EXPECT_EQ(ErrorNumber(*Endpoint({{"op", op}})), static_cast<std::int32_t>(E_ACCESSDENIED)) << op;

    // Permission is looked up again for each request, not just at opening. After legacy is
    // withdrawn the endpoint gets nothing, and once it is granted again the same endpoint works
    // without a second Open.
    Allow(false); // still allowed, no longer for legacy pages
    EXPECT_FALSE(Endpoint({{"op", "hello"}}));
    long error = 0;
    ASSERT_TRUE(lz::bridge::AllowSite(kSite, error, true));
    EXPECT_TRUE(Endpoint({{"op", "hello"}}));
    ASSERT_TRUE(lz::bridge::RevokeSite(kSite, error));
    EXPECT_FALSE(Endpoint({{"op", "hello"}}));
}

TEST_F(LegacySession, AnObjectTagGetsOurControlsAloneLoadedFromItsParams)
{
    Allow(true);
    // Another maker's class, registered here.
    lz::RegistryKeyPtr other;
    // This makes the foreign class a registered one, so its refusal further down shows that being
    // registered is not enough.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{3F4DACA4-160D-11D2-A8E9-00104B365C9F}\\ProgID", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, other.put(), nullptr),
              ERROR_SUCCESS);
    const std::u16string progid = u"Other.Control.1";
    // The size is in bytes and includes the terminator: 15 characters plus one, at 2 bytes each,
    // is 32.
    ASSERT_EQ(RegSetValueExW(other.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progid.c_str()),
                             static_cast<DWORD>((progid.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    // The first param of a name counts, whatever its case, as a browser hands them over.
    const json made = Ask({{"id", 1}, {"op", "create"}, {"classid", kOrvakZem},
                           {"params", json::array({json::array({"langcode", "EN"}), json::array({"LangCode", "JP"})})}});
    ASSERT_EQ(ErrorNumber(made), 0) << made;
    // The control starts with "CN" when it gets no params, as the endpoint test above shows, so
    // "EN" can only come from the first pair. "JP" would mean that the later spelling had replaced
    // it.
    const json read =
        Ask({{"id", 2}, {"op", "run"}, {"handle", made["result"]["$handle"]}, {"steps", json::array({{{"get", "LangCode"}}})}});
    EXPECT_EQ(read["result"], "EN");
    EXPECT_EQ(ErrorNumber(Ask({{"id", 3}, {"op", "create"}, {"classid", kOrvakZem}})), 0); // no params: left as created

    // A well-formed identifier that may not be created gives REGDB_E_CLASSNOTREG, and anything
    // else gives E_INVALIDARG. The foreign class and the one that is not registered share a
    // number, so the number does not tell a page which of them exists.
    const struct {
        json classid;
        HRESULT expected;
    } cases[] = {
        {"{3F4DACA4-160D-11D2-A8E9-00104B365C9F}", REGDB_E_CLASSNOTREG}, // registered here, but not ours
        {"{00000000-0000-0000-0000-000000000001}", REGDB_E_CLASSNOTREG},
        {"clsid:D62D59C7-CBBE-47F6-BFAA-2D37CBF32011", E_INVALIDARG},    // the tag's text, not the identifier
        {7, E_INVALIDARG},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorNumber(Ask({{"id", 4}, {"op", "create"}, {"classid", c.classid}})), static_cast<std::int32_t>(c.expected))
            << c.classid;
    // Each param must be a pair of name and value. One bare text spoils the request although the
    // class itself is good.
    EXPECT_EQ(ErrorNumber(Ask({{"id", 5}, {"op", "create"}, {"classid", kOrvakZem}, {"params", json::array({"LangCode"})}})),
              static_cast<std::int32_t>(E_INVALIDARG));
}

TEST_F(LegacySession, OnlyTheExtensionItselfListsTheLegacySites)
{
    long error = 0;
    Allow(true);
    ASSERT_TRUE(lz::bridge::AllowSite("https://plain.example", error));
    // Sent past Ask, which would add the origin. The missing origin is what marks the request as
    // the extension's own.
    const json listed = json::parse(session_.Handle(R"({"id":1,"op":"legacy-sites"})"));
    EXPECT_EQ(listed["result"], json::array({kSite}));
    // A page's request always carries its origin: to a page this is no operation.
    EXPECT_EQ(ErrorNumber(Ask({{"id", 2}, {"op", "legacy-sites"}})), static_cast<std::int32_t>(E_NOTIMPL));
    // The exact count relies on earlier tests having left no site behind, and the indices on kSite
    // being listed first. The second site was allowed without a legacy argument, which leaves
    // legacy off.
    const auto sites = lz::bridge::RememberedSites();
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_TRUE(sites[0].legacy);
    EXPECT_FALSE(sites[1].legacy);
    // TearDown revokes only kSite, so this site has to go here.
    ASSERT_TRUE(lz::bridge::RevokeSite("https://plain.example", error));
}

TEST(LegacyParamBag, ReadsByNameInTheTypeAsked)
{
    lz::ComPtr<lz::bridge::ParamBag> bag;
    ASSERT_EQ(lz::MakeObject<lz::bridge::ParamBag>(
                  bag, std::vector<std::pair<std::u16string, std::u16string>>{{u"Count", u"12"}, {u"Name", u"x"}}),
              S_OK);
    // The `given` column is compared only when the read succeeds; in the failing rows it has no
    // effect.
    const struct {
        const char16_t* name;
        VARTYPE asked;
        HRESULT expected;
        VARTYPE given;
    } cases[] = {
        {u"count", VT_I4, S_OK, VT_I4},
        {u"COUNT", VT_EMPTY, S_OK, VT_BSTR}, // no type asked: the text
        {u"name", VT_I4, DISP_E_TYPEMISMATCH, VT_EMPTY},
        {u"missing", VT_BSTR, E_INVALIDARG, VT_BSTR},
    };
    for (const auto& c : cases) {
        lz::Variant value;
        // The type goes in through the same variant that brings the value out, so it has to be set
        // before the read.
        value.get()->vt = c.asked;
        EXPECT_EQ(bag->Read(c.name, value.get(), nullptr), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(value.type(), c.given);
        }
    }
    // The bag holds the text "12"; asking for VT_I4 turns it into the number 12. Writing is
    // refused, so the params stay as the page gave them.
    lz::Variant count;
    count.get()->vt = VT_I4;
    ASSERT_EQ(bag->Read(u"Count", count.get(), nullptr), S_OK);
    EXPECT_EQ(count.get()->lVal, 12);
    EXPECT_EQ(bag->Write(u"Count", count.get()), E_NOTIMPL);
}

// A listening socket on 127.0.0.1 at a free port.
lz::FileDescriptor Listen(std::uint16_t& port)
{
    lz::FileDescriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, which lets the system pick a free one; getsockname then reads which it
    // was. On failure the descriptor is empty and `port` keeps the caller's value.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener.get(), 4) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    port = ntohs(address.sin_port);
    return listener;
}

// Returns an empty descriptor when the connection fails. `own` receives the port the system gave
// the client's end, and keeps its value if that cannot be read.
lz::FileDescriptor Connect(std::uint16_t port, std::uint16_t* own = nullptr)
{
    lz::FileDescriptor client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    socklen_t length = sizeof address;
    if (own && getsockname(client.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) *own = ntohs(address.sin_port);
    return client;
}

TEST(LoopbackPeer, TheClientSocketsOwnerOrNothing)
{
    std::uint16_t port = 0;
    const lz::FileDescriptor listener = Listen(port);
    ASSERT_TRUE(listener);
    std::uint16_t clientPort = 0;
    // Nobody accepts this connection. The system completes it from the listener's queue, so
    // connect still returns.
    const lz::FileDescriptor client = Connect(port, &clientPort);
    ASSERT_TRUE(client);
    EXPECT_EQ(lz::bridge::PeerOwner({0x7F000001u, clientPort, 0x7F000001u, port}), getuid());
    EXPECT_FALSE(lz::bridge::PeerOwner({0x7F000001u, static_cast<std::uint16_t>(clientPort + 1), 0x7F000001u, port}));
    EXPECT_FALSE(lz::bridge::PeerOwner({0x7F000002u, clientPort, 0x7F000001u, port}));
    EXPECT_EQ(lz::bridge::Ipv4Address("127.0.0.1"), 0x7F000001u);
    EXPECT_FALSE(lz::bridge::Ipv4Address("::1"));
}

// One HTTP/1.1 exchange over a fresh connection: the status and the rest of the answer.
std::pair<int, std::string> Exchange(std::uint16_t port, const std::string& request)
{
    const lz::FileDescriptor client = Connect(port);
    // A failed connection or a short write gives status 0, which matches none of the statuses the
    // tests expect.
    if (!client || write(client.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) return {0, ""};
    std::string answer;
    char buffer[4096];
    // Reads until the server closes the connection, which Request asks for with "Connection:
    // close". On a connection kept open this loop would wait for more.
    for (ssize_t got; (got = read(client.get(), buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
    if (answer.rfind("HTTP/1.1 ", 0) == 0) status = std::stoi(answer.substr(9, 3));
    return {status, answer};
}

// An empty host or origin leaves its header out altogether, which is how the rows about missing
// headers are made.
std::string Request(const std::string& method, const std::string& path, const std::string& host, const std::string& origin,
                    const std::string& body)
{
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    if (!host.empty()) text += "Host: " + host + "\r\n";
    if (!origin.empty()) text += "Origin: " + origin + "\r\n";
    return text + "Connection: close\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST(LegacyEndpoint, AnswersThePagesOwnRequestsAndRefusesEveryOther)
{
    std::uint16_t port = 0;
    { const lz::FileDescriptor probe = Listen(port); } // a port that was free a moment ago
    // Still 0 if Listen failed. Otherwise the probe was closed at the end of its block, so the
    // endpoint can bind the same port.
    ASSERT_NE(port, 0);
    std::vector<std::string> ran;
    std::string failure;
    // The callback plays the session: a text becomes a 200, nothing becomes a 403 and an exception
    // becomes a 503. `ran` is declared before the endpoint and so outlives it, which the captured
    // reference needs.
    const auto endpoint = lz::bridge::LegacyEndpoint::Open(
        {kSite, port, kSecret, kProof},
        [&](const std::string& body) -> std::optional<std::string> {
            ran.push_back(body);
            if (body == "forbidden") return std::nullopt;
            if (body == "gone") throw std::runtime_error("the connection has ended");
            return std::string(R"({"result":"ran"})");
        },
        failure);
    ASSERT_TRUE(endpoint) << failure;
    const std::string path = "/" + kSecret;
    const std::string host = "127.0.0.1:" + std::to_string(port);

    auto [status, answer] = Exchange(port, Request("POST", path, host, kSite, R"({"op":"hello"})"));
    EXPECT_EQ(status, 200);
    // The callback would have answered "ran", so the proof in this body was put there by the
    // endpoint itself.
    EXPECT_NE(answer.find(R"({"result":")" + kProof + R"("})"), std::string::npos) << answer;
    EXPECT_NE(answer.find(std::string("Access-Control-Allow-Origin: ") + kSite + "\r\n"), std::string::npos);
    std::tie(status, answer) = Exchange(port, Request("POST", path, host, kSite, "call"));
    EXPECT_EQ(status, 200);
    EXPECT_NE(answer.find(R"({"result":"ran"})"), std::string::npos);
    std::tie(status, answer) = Exchange(port, Request("OPTIONS", path, host, kSite, ""));
    EXPECT_EQ(status, 204);
    EXPECT_NE(answer.find("Access-Control-Allow-Private-Network: true"), std::string::npos);
    // Forgets the good requests, so that the comparison after the loop sees only what the refused
    // ones ran.
    ran.clear();

    // Apart from the last two, each row changes one part of a request that would succeed. The cut
    // path is 64 of 65 characters, the slash and 63 digits, so a matching beginning of the secret
    // is not enough. In the last two the request is good and the callback fails.
    const struct {
        const char* what;
        std::string request;
        int expected;
    } refused[] = {
        {"no secret", Request("POST", "/", host, kSite, "call"), 403},
        {"another secret", Request("POST", "/" + std::string(64, 'c'), host, kSite, "call"), 403},
        {"the secret cut short", Request("POST", path.substr(0, 64), host, kSite, "call"), 403},
        {"another origin", Request("POST", path, host, "http://127.0.0.1:8001", "call"), 403},
        {"no origin", Request("POST", path, host, "", "call"), 403},
        {"a rebound host name", Request("POST", path, "bank.example:" + std::to_string(port), kSite, "call"), 403},
        {"no host", Request("POST", path, "", kSite, "call"), 403},
        {"a GET", Request("GET", path, host, kSite, ""), 403},
        {"another origin's preflight", Request("OPTIONS", path, host, "https://evil.example", ""), 403},
        {"the session refusing", Request("POST", path, host, kSite, "forbidden"), 403},
        {"the connection ending", Request("POST", path, host, kSite, "gone"), 503},
    };
    for (const auto& c : refused) {
        std::tie(status, answer) = Exchange(port, c.request);
        EXPECT_EQ(status, c.expected) << c.what;
        // Nothing else: no body and no word for another origin.
        EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << c.what;
        // Refusals are checked to look alike, with an empty body, so an answer does not say which
        // check stopped the request.
        EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << c.what << answer;
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"forbidden", "gone"})); // the others never reached the session

    // The port is ours alone now: another endpoint, or anyone, cannot take it.
    const auto second = lz::bridge::LegacyEndpoint::Open({kSite, port, std::string(64, 'd'), kProof},
                                                         [](const std::string&) { return std::optional<std::string>(); }, failure);
    EXPECT_FALSE(second);
    // `endpoint` is still in scope and holds the port. The second one has a well-formed secret of
    // its own, so the port is the only thing that can stop it.
    EXPECT_NE(failure.find("is taken"), std::string::npos) << failure;
}

} // namespace
