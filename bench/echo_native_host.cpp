// The least a native messaging host can do, as the floor of the bridge benchmark:
// it answers "create" with object 1 and anything else with "EN", echoing the id,
// without parsing more of the request than that.
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

bool ReadMessage(std::string& message)
{
    std::uint32_t length = 0;
    if (std::fread(&length, sizeof length, 1, stdin) != 1) return false;
    message.resize(length);
    return length == 0 || std::fread(message.data(), 1, length, stdin) == length;
}

std::string IdOf(const std::string& message)
{
    const auto at = message.find("\"id\":");
    if (at == std::string::npos) return "null";
    std::string id;
    for (std::size_t i = at + 5; i < message.size() && (message[i] == '-' || (message[i] >= '0' && message[i] <= '9'));
         ++i)
        id += message[i];
    return id.empty() ? "null" : id;
}

} // namespace

int main()
{
    std::string message;
    while (ReadMessage(message)) {
        const bool create = message.find("\"op\":\"create\"") != std::string::npos;
        const std::string answer =
            "{\"id\":" + IdOf(message) + ",\"result\":" + (create ? "{\"$handle\":1}" : "\"EN\"") + "}";
        const auto length = static_cast<std::uint32_t>(answer.size());
        std::fwrite(&length, sizeof length, 1, stdout);
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
