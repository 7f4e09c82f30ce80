// q_url_cli: reads JSON lines {"input": "...", "base": "..." | null} from standard input and
// prints one JSON line per input with the URL's components, or {"failure": true}. The
// differential test compares these lines with Node's URL.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        nlohmann::json out;
        try {
            auto in = nlohmann::json::parse(line);
            std::string input = in.at("input").get<std::string>();
            quenmar::Result<quenmar::url::Url> url =
                in.contains("base") && in["base"].is_string()
                    ? quenmar::url::parse(input, std::string_view(in["base"].get<std::string>()))
                    : quenmar::url::parse(input);
            if (!url) {
                out = {{"failure", true}, {"error", url.error().message}};
            } else {
                out = {{"href", url->href()},         {"origin", url->origin()},
                       {"protocol", url->protocol()}, {"username", url->username},
                       {"password", url->password},   {"host", url->host_port()},
                       {"hostname", url->hostname()}, {"port", url->port_string()},
                       {"pathname", url->pathname()}, {"search", url->search()},
                       {"hash", url->hash()}};
            }
        } catch (const std::exception& e) {
            out = {{"failure", true}, {"error", std::string("bad input line: ") + e.what()}};
        }
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return 0;
}
