// Access decision: "command NUL window NUL web view NUL caller address", against the compiled-in
// tables. A grant goes only to a caller the tables name: a local caller is the shell's own origin,
// a remote one an https page of the portal domain on its default port; only in the main window;
// only for a command the tables grant such a caller. The decision is the same for the caller's
// address written out and read again.
#include "access/access.hpp"
#include "fuzz.hpp"

using namespace quenmar;

namespace {

const access::AccessAuthority& authority() {
    static const auto a = access::build_access_authority("quenmar.com");
    return *a;
}

bool portal_page(const url::Url& u) {
    if (u.scheme != "https" || !u.host || u.port) return false;
    const std::string& h = *u.host;
    // "*.quenmar.com" matches an empty first label too (".quenmar.com"), as the navigation policy does.
    return h == "quenmar.com" || h.ends_with(".quenmar.com");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::as_text(data, size), 4);
    auto caller = url::parse(f[3]);
    if (!caller) return 0;
    const std::string command(f[0]), window(f[1]), webview(f[2]);
    const access::CallerOrigin origin = access::classify_caller_origin(*caller);
    const auto& a = authority();
    auto decided = a.authorize(command, window, webview, origin);
    auto granted = a.resolve_command_access(command, window, webview, origin);
    const std::string context = fuzz::shown(command) + " in " + fuzz::shown(window) + "/" + fuzz::shown(webview) +
                                " from " + fuzz::shown(caller->href());

    auto again = url::parse(caller->href());
    PROPERTY(again, context + ": the caller's address does not reparse");
    const access::CallerOrigin origin_again = access::classify_caller_origin(*again);
    PROPERTY(bool(a.authorize(command, window, webview, origin_again)) == bool(decided),
             context + ": the reparsed address is decided otherwise");

    if (!decided) {
        PROPERTY(decided.error().message == access::not_allowed_text(command), context + ": refusal text");
        return 0;
    }
    const access::SplitCommand split = access::split_command(command);
    if (!granted) {
        // The two exemptions: the bridge's own fetch channel, and application commands of the
        // shell's own pages while no application manifest exists.
        const bool fetch = split.is_plugin && split.plugin == "__SHELL_CHANNEL__" && split.command == "fetch";
        PROPERTY(fetch || (!split.is_plugin && origin.local && !a.has_app_manifest()), context + ": exempt without cause");
        return 0;
    }
    PROPERTY(!granted->empty(), context);
    PROPERTY(window == "main", context + ": granted outside the main window");
    if (origin.local) {
        PROPERTY(caller->scheme == "shell" && caller->host == std::optional<std::string>("localhost"),
                 context + ": a local grant for a caller that is not the shell's own page");
    } else {
        PROPERTY(portal_page(*caller), context + ": a remote grant outside the portal");
    }
    for (const auto& g : *granted) {
        PROPERTY(g.origin.is_local() == origin.local, context + ": a grant of the other kind of origin");
        PROPERTY(g.origin.matches(origin), context);
    }
    return 0;
}
