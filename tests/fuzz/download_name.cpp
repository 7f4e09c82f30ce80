// Download names: "folder NUL suggested name NUL address NUL taken-count". The web view's
// proposal and the handler's choice are always one component inside their folder: not empty, no
// '/', no NUL, not "." or "..", UTF-8, short enough for the file system; the handler's choice is the
// file it reserved.
#include "downloads/decisions.hpp"
#include "common/utf8.hpp"
#include "downloads/paths.hpp"
#include "fuzz.hpp"

using namespace quenmar;
using namespace quenmar::downloads;

namespace {

// Passes only when path is folder plus one '/' plus a single component of at most max_name bytes;
// "/d" and "/d/" both give the prefix "/d/", and "/d/a/b" fails because its name "a/b" holds a
// '/'.
void check_inside(std::string_view folder, const std::string& path, std::size_t max_name, const std::string& context) {
    std::string prefix(folder);
    // The slash is added only when missing, so a folder given as "/d/" does not become the prefix
    // "/d//".
    if (!prefix.ends_with('/')) prefix += '/';
    PROPERTY(path.starts_with(prefix), context + ": " + fuzz::shown(path) + " is not inside " + fuzz::shown(folder));
    const std::string name = path.substr(prefix.size());
    PROPERTY(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                 name.find('\0') == std::string::npos,
             context + ": " + fuzz::shown(name) + " is not one file name");
    PROPERTY(name.size() <= max_name, context + ": " + fuzz::shown(name) + " is " + std::to_string(name.size()) + " bytes");
}

// Every folder counts as a directory and every path as its own canonical form; reserve_file
// answers Taken for its first `taken` calls, then records each path it reserves.
struct Env final : HandlerEnv {
    std::string folder;
    unsigned taken = 0;
    std::vector<std::string> reserved;
    std::optional<Settings> load_settings() override { return Settings{folder}; }
    Reservation reserve_file(const std::string& path) override {
        if (taken) {
            --taken;
            return Reservation::Taken;
        }
        reserved.push_back(path);
        return Reservation::Reserved;
    }
    bool is_directory(const std::string&) override { return true; }
    void open_folder_dialog() override {}
    Result<std::string> canonical_path(const std::string& path) override { return path; }
    Result<> reveal(const std::string&) override { return {}; }
    void notify(const std::string&, const std::string&) override {}
    void log(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(fuzz::as_text(data, size), 4);
    const std::string folder(f[0]), suggested(f[1]), address(f[2]);
    // Only the first byte of the fourth field counts, modulo 8, so 0 to 7 reservations are
    // refused; a byte 0x0B gives 3.
    const unsigned taken = f[3].empty() ? 0 : static_cast<unsigned char>(f[3][0]) % 8;

    // The web view's proposal, in its own folder.
    unsigned seen = 0;
    // The callback answers true for its first `taken` calls and false after them.
    const std::string proposal =
        propose_destination("/home/u/İndirilenler", suggested, address, [&](const std::string&) { return seen++ < taken; });
    // npos sets no length bound on the proposal, and an empty proposal is not checked.
    if (!proposal.empty()) check_inside("/home/u/İndirilenler", proposal, std::string::npos, "proposal");

    Env env;
    env.folder = folder;
    env.taken = taken;
    Downloads downloads;
    // destination starts as the proposal and is read after the call as the handler's choice.
    std::string destination = proposal;
    const bool run = download_requested(downloads, env, address, destination);
    // A refused download ends the run with nothing more to check.
    if (!run) return 0;
    PROPERTY(usable_folder_path(folder), "a download into the unusable folder " + fuzz::shown(folder));
    check_inside(folder, destination, kMaxNameBytes, "destination from " + fuzz::shown(proposal));
    // The rfind always finds a '/' here, since check_inside has passed, so only the name is
    // checked.
    PROPERTY(utf8::is_valid(destination.substr(destination.rfind('/') + 1)), "destination name is not UTF-8");
    // The last reservation has to be the destination itself, not an earlier name that was refused.
    PROPERTY(!env.reserved.empty() && env.reserved.back() == destination, "the destination was not reserved");
    return 0;
}
