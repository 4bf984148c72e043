// Parses a registration script completely before it touches the registry, so a
// script with a mistake in it writes nothing.
#include "platform/com/registrar.h"

#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"

#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace lz {
namespace {

// Thrown for a malformed script by the substitution, the lexer and the parser.
// RunRegistrationScript turns it into E_FAIL, so the message does not reach the caller.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- Replacements ----

std::string Substitute(std::string_view script, const RegistrarReplacements& replacements)
{
    // Runs over the raw script before it is split into tokens, so a replacement works inside
    // quoted text too, and its value is then read as script text.
    std::string out;
    out.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '%') {
            out += script[i];
            continue;
        }
        const std::size_t close = script.find('%', i + 1);
        if (close == std::string_view::npos) throw ScriptError("unmatched %");
        const std::string_view name = script.substr(i + 1, close - i - 1);
        if (name.empty()) {
            // "%%" has an empty name between its marks and stands for a single "%".
            out += '%';
        } else {
            const auto found = replacements.find(name);
            if (found == replacements.end()) throw ScriptError("unknown replacement");
            // The inserted value is not searched for further names, so a "%" in a module path is
            // kept.
            out += found->second;
        }
        i = close;
    }
    return out;
}

// ---- Tokens ----

enum class TokenKind { Word, Quoted, Equals, Open, Close, End };

// `text` is filled for Word and Quoted only. The kind keeps the two apart, which lets a quoted
// 'Delete' be a key name where the bare word is a mark.
struct Token {
    TokenKind kind;
    std::string text;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Splits the script into tokens on demand. Next either consumes something, throws, or returns End,
// and it goes on returning End once the text is used up.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Token Next()
    {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) return {TokenKind::End, {}};
        const char c = text_[pos_];
        if (c == '\'') return Quoted();
        if (c == '=') return Single(TokenKind::Equals);
        if (c == '}') return Single(TokenKind::Close);
        // BracedName has to decide before "{" is taken as the start of a block, because class
        // identifiers are written in braces as well.
        if (c == '{' && !BracedName()) return Single(TokenKind::Open);
        return Word();
    }

private:
    Token Single(TokenKind kind)
    {
        ++pos_;
        return {kind, {}};
    }

    // "{...}" without blanks inside is a name (a braced identifier), not a block.
    bool BracedName() const
    {
        for (std::size_t i = pos_ + 1; i < text_.size() && !IsSpace(text_[i]); ++i) {
            if (text_[i] == '{' || text_[i] == '\'' || text_[i] == '=') return false;
            // "{12-AB}" is a name, while "{}" has nothing inside and opens a block.
            if (text_[i] == '}') return i > pos_ + 1;
        }
        return false;
    }

    Token Quoted()
    {
        std::string value;
        for (++pos_; pos_ < text_.size(); ++pos_) {
            if (text_[pos_] != '\'') {
                value += text_[pos_];
                continue;
            }
            // Two apostrophes inside quoted text stand for one, so 'it''s' yields it's; a single
            // one closes the text.
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                value += '\'';
                ++pos_;
                continue;
            }
            ++pos_;
            return {TokenKind::Quoted, std::move(value)};
        }
        throw ScriptError("unterminated quoted text");
    }

    Token Word()
    {
        const std::size_t start = pos_;
        if (text_[pos_] == '{') { // a braced name runs up to its closing brace
            // Next comes here with "{" only after BracedName has seen the closing brace, so the
            // search cannot fail.
            pos_ = text_.find('}', pos_) + 1;
            return {TokenKind::Word, std::string(text_.substr(start, pos_ - start))};
        }
        while (pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != '=' && text_[pos_] != '{' &&
               text_[pos_] != '}' && text_[pos_] != '\'')
            ++pos_;
        return {TokenKind::Word, std::string(text_.substr(start, pos_ - start))};
    }

    // Borrowed: the script text must live as long as the lexer.
    std::string_view text_;
    std::size_t pos_ = 0;
};

// ---- The script as a tree ----

struct ScriptValue {
    std::u16string name; // empty: the key's default value
    DWORD type = REG_SZ;
    std::u16string text;
    DWORD number = 0;
};

// NoRemove keeps a key when unregistering. ForceRemove deletes the key with all below it before
// registering writes it anew. Delete removes the key when registering and does nothing when
// unregistering.
enum class KeyMark { None, NoRemove, ForceRemove, Delete };

// One key with everything the script puts below it; the nesting of `keys` mirrors the blocks of
// the script.
struct ScriptKey {
    std::u16string name;
    KeyMark mark = KeyMark::None;
    std::optional<ScriptValue> defaultValue;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> keys;
};

struct ScriptRoot {
    HKEY hive;
    std::vector<ScriptKey> keys;
};

// Ignores case for ASCII letters. The casts are needed because tolower is undefined for negative
// char values.
bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

HKEY HiveByName(std::string_view name)
{
    if (SameWord(name, "HKCR") || SameWord(name, "HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (SameWord(name, "HKCU") || SameWord(name, "HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (SameWord(name, "HKLM") || SameWord(name, "HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    throw ScriptError("unknown root key");
}

DWORD ParseNumber(const std::string& text)
{
    if (text.empty()) throw ScriptError("empty number");
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        // "0x" alone is too short to count as hexadecimal; it is then read as decimal, stops after
        // the "0" and is refused below.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
        // Adds the prefix that was cut off, so that `used` can be compared with the full length:
        // "0x1F" uses 2 characters plus 2, which is 4.
        if (hex) used += 2;
    } catch (const std::logic_error&) {
        // Covers both exceptions of stoull, invalid_argument and out_of_range.
        throw ScriptError("bad number");
    }
    // stoull ignores trailing characters and accepts a sign, wrapping "-1" to a huge number, so
    // both are checked here, along with the 32-bit limit of a REG_DWORD.
    if (used != text.size() || text[0] == '-' || text[0] == '+' || value > 0xFFFFFFFFull)
        throw ScriptError("bad number");
    return static_cast<DWORD>(value);
}

// A recursive descent parser with one token of lookahead: current_ is the next token not yet used,
// and each method leaves it just past what it has read. Nothing here touches the registry.
class Parser {
public:
    explicit Parser(std::string_view text) : lexer_(text) { Advance(); }

    std::vector<ScriptRoot> Script()
    {
        std::vector<ScriptRoot> roots;
        while (current_.kind != TokenKind::End) {
            if (current_.kind != TokenKind::Word) throw ScriptError("root key expected");
            ScriptRoot root{HiveByName(current_.text), {}};
            Advance();
            // A root key takes neither a mark nor a value of its own, just a block of keys. If the
            // script ends inside the block, Key throws, so the loop below cannot run on.
            Expect(TokenKind::Open);
            while (current_.kind != TokenKind::Close) root.keys.push_back(Key());
            Advance();
            roots.push_back(std::move(root));
        }
        return roots;
    }

private:
    void Advance() { current_ = lexer_.Next(); }

    void Expect(TokenKind kind)
    {
        if (current_.kind != kind) throw ScriptError("unexpected token");
        Advance();
    }

    bool AtWord(std::string_view word) const { return current_.kind == TokenKind::Word && SameWord(current_.text, word); }

    std::u16string Name()
    {
        if (current_.kind != TokenKind::Word && current_.kind != TokenKind::Quoted) throw ScriptError("name expected");
        std::u16string name = Utf8ToUtf16(current_.text);
        Advance();
        return name;
    }

    // After "=": a type letter and the value.
    ScriptValue Value(std::u16string name)
    {
        ScriptValue value;
        value.name = std::move(name);
        if (current_.kind != TokenKind::Word) throw ScriptError("value type expected");
        // Copied, since Advance replaces current_ with the token of the value.
        const std::string type = current_.text;
        Advance();
        // The value may be quoted or bare, so both d '5' and d 5 are accepted.
        if (current_.kind != TokenKind::Quoted && current_.kind != TokenKind::Word) throw ScriptError("value expected");
        if (SameWord(type, "s")) {
            value.type = REG_SZ;
            value.text = Utf8ToUtf16(current_.text);
        } else if (SameWord(type, "d")) {
            value.type = REG_DWORD;
            value.number = ParseNumber(current_.text);
        } else {
            throw ScriptError("unknown value type");
        }
        Advance();
        return value;
    }

    ScriptKey Key()
    {
        ScriptKey key;
        if (current_.kind == TokenKind::End) throw ScriptError("unexpected end of script");
        // The marks are recognised as bare words only, so a key that bears one of these names has
        // to be quoted.
        if (AtWord("NoRemove")) key.mark = KeyMark::NoRemove;
        else if (AtWord("ForceRemove")) key.mark = KeyMark::ForceRemove;
        else if (AtWord("Delete")) key.mark = KeyMark::Delete;
        if (key.mark != KeyMark::None) Advance();
        key.name = Name();
        // RegCreateKeyExW takes an empty name to mean the parent itself, so such an entry would
        // act on the wrong key.
        if (key.name.empty()) throw ScriptError("empty key name");
        if (current_.kind == TokenKind::Equals) {
            Advance();
            key.defaultValue = Value({});
        }
        // The block is optional: a key without one is complete here, and the current token belongs
        // to whatever follows.
        if (current_.kind != TokenKind::Open) return key;
        Advance();
        while (current_.kind != TokenKind::Close) {
            if (current_.kind == TokenKind::End) throw ScriptError("unexpected end of script");
            // Inside a block the bare word "val" starts a named value; whatever else stands there
            // is read as a child key.
            if (AtWord("val")) {
                Advance();
                std::u16string name = Name();
                Expect(TokenKind::Equals);
                key.values.push_back(Value(std::move(name)));
            } else {
                key.keys.push_back(Key());
            }
        }
        Advance();
        return key;
    }

    // The constructor's Advance uses both members, which are already initialised when its body
    // runs.
    Lexer lexer_;
    Token current_{TokenKind::End, {}};
};

// ---- Running it ----

using OwnedKey = RegistryKeyPtr;

bool Missing(LONG error) { return error == static_cast<LONG>(ERROR_FILE_NOT_FOUND); }

// Registry functions return their error code directly, so the last error is not consulted.
HRESULT FromRegistry(LONG error) { return HRESULT_FROM_WIN32(static_cast<DWORD>(error)); }

[[nodiscard]] HRESULT WriteValue(HKEY key, const ScriptValue& value)
{
    // A null name addresses the key's default value.
    const LPCWSTR name = value.name.empty() ? nullptr : value.name.c_str();
    LONG error;
    if (value.type == REG_DWORD) {
        error = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number), sizeof(DWORD));
    } else {
        // The size of a REG_SZ is in bytes and includes the closing null: "abc" takes (3 + 1) * 2
        // = 8.
        const auto size = static_cast<DWORD>((value.text.size() + 1) * sizeof(char16_t));
        error = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()), size);
    }
    return error == ERROR_SUCCESS ? S_OK : FromRegistry(error);
}

[[nodiscard]] HRESULT DeleteSubtree(HKEY parent, const std::u16string& name)
{
    const LONG error = RegDeleteTreeW(parent, name.c_str());
    // A key that is not there counts as deleted, so registering for the first time and
    // unregistering twice both succeed.
    return error == ERROR_SUCCESS || Missing(error) ? S_OK : FromRegistry(error);
}

// Writes a key before its children, as they are created under its handle. The first failure ends
// the walk, and what was written up to then stays.
[[nodiscard]] HRESULT RegisterKey(HKEY parent, const ScriptKey& script)
{
    if (script.mark == KeyMark::Delete) return DeleteSubtree(parent, script.name);
    if (script.mark == KeyMark::ForceRemove) {
        if (const HRESULT hr = DeleteSubtree(parent, script.name); FAILED(hr)) return hr;
    }
    HKEY raw = nullptr;
    // Opens the key if it exists already; values in it that the script does not name are left as
    // they are.
    const LONG error = RegCreateKeyExW(parent, script.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, &raw, nullptr);
    if (error != ERROR_SUCCESS) return FromRegistry(error);
    const OwnedKey key(raw);
    if (script.defaultValue) {
        if (const HRESULT hr = WriteValue(key.get(), *script.defaultValue); FAILED(hr)) return hr;
    }
    for (const ScriptValue& value : script.values)
        if (const HRESULT hr = WriteValue(key.get(), value); FAILED(hr)) return hr;
    for (const ScriptKey& child : script.keys)
        if (const HRESULT hr = RegisterKey(key.get(), child); FAILED(hr)) return hr;
    return S_OK;
}

// Looks at the descendants only; UnregisterKey tests the key's own mark separately.
bool KeepsSomethingBelow(const ScriptKey& script)
{
    for (const ScriptKey& child : script.keys)
        if (child.mark == KeyMark::NoRemove || KeepsSomethingBelow(child)) return true;
    return false;
}

// Keeps the earliest failure and lets the caller carry on, so one stubborn entry does not stop the
// removal of the rest.
void Note(HRESULT& first, HRESULT hr)
{
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
}

[[nodiscard]] HRESULT UnregisterKey(HKEY parent, const ScriptKey& script)
{
    if (script.mark == KeyMark::Delete) return S_OK;
    const bool keep = script.mark == KeyMark::NoRemove;
    // With nothing to preserve, the whole subtree goes, including entries the script does not
    // list. For NoRemove CLSID { {12-AB} } this applies to the inner key, while CLSID itself takes
    // the path below.
    if (!keep && !KeepsSomethingBelow(script)) return DeleteSubtree(parent, script.name);

    // Walk in, removing only what the script lists, so that the NoRemove keys stay.
    HKEY raw = nullptr;
    const LONG error = RegOpenKeyExW(parent, script.name.c_str(), 0, KEY_ALL_ACCESS, &raw);
    if (Missing(error)) return S_OK;
    if (error != ERROR_SUCCESS) return FromRegistry(error);
    HRESULT first = S_OK;
    {
        // The inner block ends this handle's lifetime before RegDeleteKeyW is called on the same
        // key.
        const OwnedKey key(raw);
        for (const ScriptValue& value : script.values) {
            const LONG deleted = RegDeleteValueW(key.get(), value.name.c_str());
            if (deleted != ERROR_SUCCESS && !Missing(deleted)) Note(first, FromRegistry(deleted));
        }
        for (const ScriptKey& child : script.keys) Note(first, UnregisterKey(key.get(), child));
    }
    if (!keep) {
        // Goes only when nothing kept is left below it.
        const LONG deleted = RegDeleteKeyW(parent, script.name.c_str());
        // RegDeleteKeyW refuses a key that still has subkeys with ERROR_ACCESS_DENIED. That is the
        // expected outcome when a NoRemove key remains below, so it is not noted as a failure.
        if (deleted != ERROR_SUCCESS && !Missing(deleted) && deleted != static_cast<LONG>(ERROR_ACCESS_DENIED))
            Note(first, FromRegistry(deleted));
    }
    return first;
}

} // namespace

HRESULT RunRegistrationScript(std::string_view script, RegistrarMode mode, const RegistrarReplacements& replacements,
                              HKEY root)
{
    return lz::GuardHresult([&]() -> HRESULT {
        std::vector<ScriptRoot> roots;
        try {
            // The substituted text is a temporary that lives until the end of this statement. That
            // is long enough, since the tree holds its own strings and no views into it.
            roots = Parser(Substitute(script, replacements)).Script();
        } catch (const ScriptError&) {
            return E_FAIL;
        }
        HRESULT first = S_OK;
        for (const ScriptRoot& block : roots) {
            // A `root` given by the caller replaces the hive of every block, though the names in
            // the script must still be valid ones.
            const HKEY hive = root ? root : block.hive;
            for (const ScriptKey& key : block.keys) {
                if (mode == RegistrarMode::Register) {
                    // Registering gives up at the first failure, whereas unregistering visits
                    // every key and reports the first failure at the end.
                    if (const HRESULT hr = RegisterKey(hive, key); FAILED(hr)) return hr;
                } else {
                    Note(first, UnregisterKey(hive, key));
                }
            }
        }
        return first;
    });
}

// The counterpart of the lexer's quoting: "it's" becomes "it''s", which reads back as the original
// between apostrophes.
std::string DoubleApostrophes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

} // namespace lz
