/*
 * Implements the endpoint check and the download, verify and install chain. check_for_update reads
 * each endpoint's manifest into a bounded StringSink and passes the first usable one to
 * evaluate_manifest, which compares it with the running version. The offered update then carries
 * the key, kind and program path needed later. fetch_and_install_update streams the package
 * through a PackageSink into a temporary PackageFile, verifies the signature over that file, and
 * only then installs it. The quit gate is passed to the download and the verification so that a
 * quit can end the chain early.
 */
#include "updater/check.hpp"

#include "quenmar/build_config.hpp"
#include "updater/minisign.hpp"
#include "updater/quit_gate.hpp"

namespace quenmar::updater {
namespace {

// Where a package goes while it arrives.
class PackageSink final : public BodySink {
public:
    // The gate may be null, and then nothing but the limits stops the transfer.
    PackageSink(PackageFile& file, std::uint64_t limit, const QuitGate* gate) : file_(file), limit_(limit), gate_(gate) {}

    // Called once the final success head is complete, so an announced Content-Length over the
    // limit is refused before any byte is written.
    Result<> begin(std::optional<std::uint64_t> announced) override {
        if (announced && *announced > limit_) return too_large();
        announced_ = announced;
        return {};
    }
    Result<> write(std::string_view piece) override {
        if (auto going = keep_going(); !going) return going;
        // Written as a subtraction so nothing can overflow; this relies on file_.size() never
        // exceeding limit_, which this same test keeps true. Example: with limit 100 and 90 bytes
        // written, a 20-byte piece fails.
        if (piece.size() > limit_ - file_.size()) return too_large();
        // Holds for the same reason: earlier pieces passed this test, so the file never exceeds
        // the announced length and the subtraction cannot wrap.
        if (announced_ && piece.size() > *announced_ - file_.size())
            return failf("the update package is larger than its announced length of {} bytes", *announced_);
        return file_.append(piece);
    }
    // Polled from the transfer's progress callback as well as before each write, so a quit can end
    // a download between pieces.
    Result<> keep_going() override {
        if (gate_ && gate_->stopping()) return fail(kStoppedForQuit);
        return {};
    }

private:
    std::unexpected<Error> too_large() const {
        return failf("the update package is larger than the limit of {} bytes", limit_);
    }
    PackageFile& file_;
    std::uint64_t limit_;
    const QuitGate* gate_;
    std::optional<std::uint64_t> announced_;
};

constexpr std::string_view kDownloadPrefix = "quenmar-download-";

}  // namespace

Result<std::optional<AvailableUpdate>> check_for_update(const Updater& updater, const HttpGet& get) {
    // Holds the latest recoverable failure. An accepted manifest clears it, so one good endpoint
    // hides the failures of earlier ones.
    std::optional<Error> remembered;
    std::optional<std::pair<UpdateManifest, std::string>> accepted;
    for (const auto& endpoint : updater.endpoints) {
        const std::string address = expand_endpoint(endpoint.href(), updater.current, updater.kind);
        auto target = url::parse(address);
        // A bad address ends the whole check instead of moving on to the next endpoint.
        if (!target) return std::unexpected(target.error());
        StringSink body(kManifestLimit, kManifestTooLong);
        auto answer = get(*target, "application/json", body);
        if (!answer) {
            // Only a transport failure with no response moves on to the next endpoint; build and
            // body failures, such as a manifest over the limit, end the check.
            if (answer.error().kind == HttpFailure::Kind::NoResponse) {
                remembered = Error{answer.error().message};
                continue;
            }
            return fail(answer.error().message);
        }
        // A non-2xx answer is skipped and leaves remembered as it was. If every endpoint answers
        // like this and none failed, the generic failure below is the result.
        if (answer->status < 200 || answer->status > 299) continue;
        // A 204 means no update, even when an earlier endpoint failed.
        if (answer->status == 204) return std::optional<AvailableUpdate>();
        auto value = decode_manifest_body(body.text());
        if (!value) return std::unexpected(value.error());
        auto manifest = parse_manifest(*value);
        if (!manifest) {
            remembered = manifest.error();
            continue;
        }
        // The raw body text is kept alongside the parsed manifest because evaluate_manifest
        // receives both.
        accepted.emplace(std::move(*manifest), body.text());
        remembered.reset();
        break;
    }
    // This can only hold an error when no endpoint was accepted, since acceptance resets it before
    // the break.
    if (remembered) return std::unexpected(*remembered);
    if (!accepted) return fail("Could not fetch a valid release JSON from the remote");
    auto update = evaluate_manifest(accepted->first, accepted->second, updater.current, updater.kind);
    // The target is attached only when an update is actually offered; the install overload below
    // takes its key, kind and path from it.
    if (update && *update) (*update)->target = UpdateTarget{updater.pubkey, updater.kind, updater.program_file_path};
    return update;
}

Result<> download_package(std::string_view package_url, const HttpGet& get, PackageFile& into, std::uint64_t limit,
                          const QuitGate* gate) {
    auto target = url::parse(package_url);
    if (!target) return std::unexpected(target.error());
    PackageSink sink(into, limit, gate);
    auto answer = get(*target, "application/octet-stream", sink);
    // Transport failures and sink refusals alike become a plain error carrying the failure's
    // message.
    if (!answer) return fail(answer.error().message);
    if (answer->status < 200 || answer->status > 299)
        return failf("`Download request failed with status: {} {}`", answer->status, reason_phrase(answer->status));
    return {};
}

Result<> fetch_and_install_update(const AvailableUpdate& update, const HttpGet& get, const InstallContext& context) {
    // The section lives until return, so download, verification and installation all fall inside
    // one section. A gate that is already stopping hands out none, and the chain fails before any
    // file is created.
    std::optional<QuitGate::Section> section = context.gate ? context.gate->enter() : std::nullopt;
    if (context.gate && !section) return fail(kStoppedForQuit);
    // The temporary file is created only after the gate has admitted the run.
    auto package = PackageFile::create(context.temp_parents, kDownloadPrefix, context.names);
    if (!package) return std::unexpected(package.error());
    if (auto got = download_package(update.package_url, get, *package, context.package_limit, context.gate); !got)
        return got;
    // Verification reads back the completed file through its descriptor, so nothing partial or
    // unchecked is installed.
    if (auto verified = verify_package_file(package->fd(), update.signature, update.target.pubkey, context.gate);
        !verified)
        return verified;
    return install_update_package(*package, context);
}

Result<> fetch_and_install_update(const AvailableUpdate& update, const HttpGet& get, CommandRunner& runner) {
    // The context is built from the update's own target, so the kind and path are the ones
    // recorded by the check.
    InstallContext context{update.target.kind, update.target.program_file_path,
                           temp_parents(update.target.program_file_path), &runner, random_names()};
    context.package_limit = build::update_package_limit;
    context.gate = &installation_gate();
    return fetch_and_install_update(update, get, context);
}

}  // namespace quenmar::updater
